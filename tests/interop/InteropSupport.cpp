/*
 * Gives the interop tests three things: child processes for ExifTool and exiv2 with their output
 * parsed into reports, functions that take JPEG segments and XMP packets apart and put them
 * together again, and synthetic captures. Both tools are started through run(), and the segment
 * functions rest on segmentsOf(), which stops at the start of scan. leavesOf() parses a packet
 * with Exempi, and the key functions translate its leaves into the names the two tools print.
 * CaptureInputs prepares consistent buffers and capture() turns them into a JPEG.
 */
#include "InteropSupport.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "bytes/Base64.h"
#include "stores/XmpToolkit.h"
#include "bytes/Utils.h"

// POSIX leaves the declaration of environ to the program. It is passed to the child so that it
// inherits the PATH and other settings.
extern char** environ;

namespace interop {

namespace {

// Reads a whole file; empty when it can not be opened.
std::string slurp(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) out.append(chunk, n);
  std::fclose(f);
  return out;
}

// A private scratch file for one stream of one process.
class ScratchFile {
 public:
  // An empty TMPDIR counts as unset. mkstemp replaces the X characters in place, so the name is
  // kept in a writable array with its own terminating zero.
  ScratchFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/parallaxor-interop-XXXXXX";
    mPath.assign(pattern.begin(), pattern.end());
    mPath.push_back('\0');
    mFd = mkstemp(mPath.data());
  }
  ~ScratchFile() {
    // A negative descriptor means mkstemp failed, so there is nothing to close or delete.
    if (mFd >= 0) {
      close(mFd);
      unlink(mPath.data());
    }
  }
  // A copy would close the same descriptor and delete the same file a second time.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  bool ok() const { return mFd >= 0; }
  int fd() const { return mFd; }
  // Opens the file anew by name. The child's writes moved the position of the shared descriptor to
  // the end, so reading through mFd would find nothing without a seek.
  std::string content() const { return slurp(mPath.data()); }

 private:
  std::vector<char> mPath;
  int mFd = -1;
};

// exiftoolRead has numbers parsed as strings, so they take the first branch and keep the digits
// ExifTool printed. Arrays and objects fall through to the writer and come back as JSON text.
std::string valueText(const rapidjson::Value& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  if (v.IsNull()) return std::string();
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// ExifTool writes binary values in JSON as "base64:" followed by the bytes in base64.
std::string decodeBinary(const std::string& text) {
  static const std::string kPrefix = "base64:";
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return text;
  std::vector<uint8_t> bytes;
  // Text that has the prefix but does not decode is returned unchanged, prefix included.
  if (!stereo::Base64::decode(text.data() + kPrefix.size(), text.size() - kPrefix.size(), &bytes)) {
    return text;
  }
  return std::string(bytes.begin(), bytes.end());
}

// Family 4 groups number the duplicates ("ExifTool:Copy3:Warning"); the number is dropped.
std::string withoutCopyNumber(const std::string& key) {
  // With "XMP-dc:Copy1:Title" the part between the first and second colon starts with "Copy", so
  // the result is "XMP-dc:Title". A key with a single colon, such as "ExifTool:Warning", is
  // returned as it is.
  const size_t first = key.find(':');
  if (first == std::string::npos) return key;
  const size_t second = key.find(':', first + 1);
  if (second == std::string::npos || key.compare(first + 1, 4, "Copy") != 0) return key;
  return key.substr(0, first) + key.substr(second);
}

// Without a line break, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// "QavRefocus:FDInfo0/FD:FaceLeft" -> "FDInfo0FaceLeft"; array indexes are dropped.
std::string flatten(const std::string& path) {
  std::string out;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    const size_t bracket = part.find('[');
    // The index is cut before the prefix: "a:list[2]" becomes "a:list", then "list", and is added
    // as "List".
    if (bracket != std::string::npos) part.erase(bracket);
    const size_t colon = part.find(':');
    if (colon != std::string::npos) part.erase(0, colon + 1);
    if (!part.empty()) {
      part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
      out += part;
    }
    // After the last part this is one past the end of the path, which ends the loop.
    pos = end + 1;
  }
  return out;
}

}  // namespace

// Runs a program to its end and collects both output streams. They go to files, not pipes, so the
// child can write any amount to either one without blocking while the parent waits.
ProcessResult run(const std::vector<std::string>& argv) {
  ProcessResult result;
  if (argv.empty()) return result;
  ScratchFile out, err;
  // Without both files the default result is returned and nothing is started.
  if (!out.ok() || !err.ok()) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that tries to read input gets end of file at once and does not wait for a terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which live until the call returns. The const_cast
  // is needed because the spawn interface takes char* for historical C reasons.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The argument array must end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawnp returns the error number itself, so the message is built from rc and not from
    // errno.
    result.err = std::string("can not start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled in the parent can interrupt the wait, which is then repeated; any other
    // failure gives up with the output unread.
    if (errno != EINTR) return result;
  }
  // A child killed by a signal has no exit code and is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The files are read only after waitpid, when the child has finished writing.
  result.out = out.content();
  result.err = err.content();
  return result;
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries, which a shell would take as the current directory, are skipped.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string exiftoolVersion() {
  if (!haveProgram("exiftool")) return std::string();
  return firstLine(run({"exiftool", "-ver"}).out);
}

std::string exiv2Version() {
  if (!haveProgram("exiv2")) return std::string();
  // "exiv2 0.27.6"
  const std::string line = firstLine(run({"exiv2", "--version"}).out);
  // Takes the text after the last space; a line without a space is returned whole.
  const size_t space = line.rfind(' ');
  return space == std::string::npos ? line : line.substr(space + 1);
}

std::string exiftoolConfigPath() { return PARALLAXOR_EXIFTOOL_CONFIG; }

// Returns the first tag with this key, or nullptr, so check before dereferencing. The pointer
// leads into the report's own tags and is valid only while the report lives; use all() to see
// duplicates.
const std::string* ExifToolReport::find(const std::string& key) const {
  for (const auto& tag : tags) {
    if (tag.first == key) return &tag.second;
  }
  return nullptr;
}

std::vector<std::string> ExifToolReport::all(const std::string& key) const {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    if (tag.first == key) out.push_back(tag.second);
  }
  return out;
}

std::string ExifToolReport::warningText() const {
  std::string out;
  for (const std::string& w : warnings) out += "  warning: " + w + "\n";
  for (const std::string& e : errors) out += "  error: " + e + "\n";
  return out;
}

// ExifTool requires -config to be its first argument. The others ask for JSON, duplicates, group
// names with copy numbers, unconverted values and binary data, and -validate adds ExifTool's own
// checks to the warnings.
ExifToolReport exiftoolRead(const std::string& path) {
  ExifToolReport report;
  const ProcessResult r = run({"exiftool", "-config", exiftoolConfigPath(), "-j", "-a", "-G1:4", "-n",
                               "-b", "-all", "-validate", "-warning", "-error", "--", path});
  report.raw = r.out + r.err;
  rapidjson::Document doc;
  // Keeping numbers as text avoids a round trip through double, so "12.5" is compared exactly as
  // it was printed.
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(r.out.c_str());
  if (doc.HasParseError() || !doc.IsArray() || doc.Size() != 1 || !doc[0].IsObject()) {
    // The report goes back with parsed still false; raw already holds both output streams and
    // shows what went wrong.
    return report;
  }
  report.parsed = true;
  for (auto m = doc[0].MemberBegin(); m != doc[0].MemberEnd(); ++m) {
    const std::string key = withoutCopyNumber(std::string(m->name.GetString(), m->name.GetStringLength()));
    std::vector<std::string> values;
    // Several warnings under one key are split into separate entries, while an array under another
    // key stays a single JSON text.
    if (m->value.IsArray() && (key == "ExifTool:Warning" || key == "ExifTool:Error")) {
      for (const auto& item : m->value.GetArray()) values.push_back(valueText(item));
    } else {
      values.push_back(decodeBinary(valueText(m->value)));
    }
    for (const std::string& value : values) {
      if (key == "ExifTool:Warning") report.warnings.push_back(value);
      if (key == "ExifTool:Error") report.errors.push_back(value);
      // Warnings and errors are stored as tags too, so find() and all() also see them.
      report.tags.emplace_back(key, value);
    }
  }
  return report;
}

const std::vector<std::string>& explainedExifToolWarnings() {
  static const std::vector<std::string> warnings = {
      // The packet is serialised bare (no <?xpacket?> processing instructions, no padding).
      "[minor] XMP is missing xpacket wrapper",
      // ExifTool knows no APP15 layout; the customized-data sections are the format's own.
      "[minor] Unknown APP15 segment",
  };
  return warnings;
}

// The text must match in full, so a known warning with anything added to it counts as unexplained.
bool isExplainedExifToolWarning(const std::string& warning) {
  const auto& known = explainedExifToolWarnings();
  return std::find(known.begin(), known.end(), warning) != known.end();
}

// An empty out edits the input in place, and -overwrite_original keeps ExifTool from leaving a
// backup beside it. With -o, ExifTool does not replace an existing file, so out must name a new
// one.
ProcessResult exiftoolWrite(const std::string& in, const std::string& out,
                            const std::vector<std::string>& assignments) {
  std::vector<std::string> argv = {"exiftool", "-config", exiftoolConfigPath()};
  if (out.empty()) {
    argv.push_back("-overwrite_original");
  } else {
    argv.push_back("-o");
    argv.push_back(out);
  }
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.push_back("--");
  argv.push_back(in);
  return run(argv);
}

Bytes cameraJpeg(int width, int height, int seed) {
  const Bytes picture = testsupport::makeJpeg(width, height, seed);
  // Without ExifTool a ready-made Exif segment is inserted instead, so captures can still be
  // built. If ExifTool is present but fails, the result is empty.
  if (!haveProgram("exiftool")) return testsupport::insertAfterSoi(picture, {testsupport::exifSegment()});
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("picture.jpg"), picture);
  const ProcessResult r = exiftoolWrite(
      dir.file("picture.jpg"), dir.file("camera.jpg"),
      {"-IFD0:Make=Parallaxor", "-IFD0:Model=Dual camera", "-IFD0:XResolution=72",
       "-IFD0:YResolution=72", "-IFD0:ResolutionUnit=inches", "-IFD0:YCbCrPositioning=Centered",
       "-ExifIFD:DateTimeOriginal=2024:05:01 10:20:30",
       "-ExifIFD:ExifImageWidth=" + std::to_string(width),
       "-ExifIFD:ExifImageHeight=" + std::to_string(height)});
  if (r.exitCode != 0) return Bytes();
  return testsupport::readFile(dir.file("camera.jpg"));
}

// Calls exiv2 twice, once for the list of properties and once for the raw packet. The exit code is
// that of the first call, while the error text is gathered from both.
Exiv2Report exiv2Read(const std::string& path) {
  Exiv2Report report;
  // k: key, v: value, one property per line; warnings go to stderr.
  const ProcessResult listing = run({"exiv2", "-PXkv", "--", path});
  report.exitCode = listing.exitCode;
  report.err = listing.err;
  std::stringstream lines(listing.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) {
      // A line without a space is a key with an empty value.
      report.properties[line] = std::string();
      continue;
    }
    // Skips the run of spaces between key and value; if nothing follows, the value is empty.
    const size_t value = line.find_first_not_of(' ', space);
    report.properties[line.substr(0, space)] =
        value == std::string::npos ? std::string() : line.substr(value);
  }
  const ProcessResult raw = run({"exiv2", "-pX", "--", path});
  report.packet = raw.out;
  if (!raw.err.empty()) report.err += raw.err;
  return report;
}

// The toolkit must be acquired before any xmp_ call. An empty packet and one that can not be
// parsed both give an empty list, so callers can not tell them apart.
std::vector<XmpLeaf> leavesOf(const std::string& packet) {
  std::vector<XmpLeaf> leaves;
  if (!stereo::XmpToolkit::acquire() || packet.empty()) return leaves;
  XmpPtr xmp = xmp_new(packet.data(), packet.size());
  if (xmp == nullptr) return leaves;
  XmpIteratorPtr it = xmp_iterator_new(xmp, nullptr, nullptr, XMP_ITER_JUSTLEAFNODES);
  if (it != nullptr) {
    stereo::XmpString schema, name, value;
    uint32_t options = 0;
    while (xmp_iterator_next(it, schema.get(), name.get(), value.get(), &options)) {
      // Keeps simple values only; structs, arrays and qualifiers such as xml:lang are passed over.
      if (options & (XMP_PROP_COMPOSITE_MASK | XMP_PROP_IS_QUALIFIER)) continue;
      XmpLeaf leaf;
      leaf.ns = schema.str();
      leaf.path = name.str();
      // The prefix ends at the first colon of the path, so for "QavRefocus:FDInfo0/FD:FaceLeft" it
      // is "QavRefocus".
      const size_t colon = leaf.path.find(':');
      leaf.prefix = colon == std::string::npos ? std::string() : leaf.path.substr(0, colon);
      leaf.flatName = flatten(leaf.path);
      leaf.value = value.str();
      leaves.push_back(leaf);
    }
    // The iterator works on the packet, so it is freed first.
    xmp_iterator_free(it);
  }
  xmp_free(xmp);
  return leaves;
}

// ExifTool has names of its own for three properties of the depth schemas. The rest follow its
// usual pattern, such as "XMP-QavRefocus:FDInfo0FaceLeft".
std::string exiftoolKeyOf(const XmpLeaf& leaf) {
  if (leaf.ns == kGDepthNs && leaf.flatName == "Data") return "XMP-GDepth:DepthImage";
  if (leaf.ns == kGImageNs && leaf.flatName == "Data") return "XMP-GImage:ImageData";
  if (leaf.ns == kGImageNs && leaf.flatName == "Mime") return "XMP-GImage:ImageMimeType";
  return "XMP-" + leaf.prefix + ":" + leaf.flatName;
}

// exiv2 keeps the nested path, so only the first prefix is removed:
// "QavRefocus:FDInfo0/FD:FaceLeft" becomes "Xmp.QavRefocus.FDInfo0/FD:FaceLeft".
std::string exiv2KeyOf(const XmpLeaf& leaf) {
  const size_t colon = leaf.path.find(':');
  return "Xmp." + leaf.prefix + "." +
         (colon == std::string::npos ? leaf.path : leaf.path.substr(colon + 1));
}

// Lists the segments between the start of image and the start of scan, in file order. Input
// without the start marker gives an empty list, and a truncated segment ends the walk with the
// earlier ones kept.
std::vector<RawSegment> segmentsOf(const Bytes& jpeg) {
  std::vector<RawSegment> out;
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return out;
  size_t pos = 2;
  // The length check below never lets pos pass the end, so this unsigned subtraction can not wrap.
  while (jpeg.size() - pos >= 4) {
    const int marker = (jpeg[pos] << 8) | jpeg[pos + 1];
    if (marker == 0xFFDA) break;
    // The stored length counts its own two bytes but not the marker. With 00 10 it is 16: the
    // payload has 14 bytes and the next segment starts 18 bytes further on.
    const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    if (length < 2 || length - 2 > jpeg.size() - pos - 4) break;
    RawSegment s;
    s.marker = marker;
    s.bytes.assign(jpeg.begin() + pos, jpeg.begin() + pos + 2 + length);
    out.push_back(std::move(s));
    pos += 2 + length;
  }
  return out;
}

namespace {
// The explicit lengths keep the terminating zero, which is part of each signature: 28 + 1 and 34 +
// 1 bytes.
const std::string kStandardSignature("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kExtendedSignature("http://ns.adobe.com/xmp/extension/\0", 35);

// The four bytes skipped are the marker and the length.
bool payloadStartsWith(const RawSegment& s, const std::string& text) {
  return s.bytes.size() >= 4 + text.size() &&
         std::memcmp(s.bytes.data() + 4, text.data(), text.size()) == 0;
}

// The caller must make sure that four bytes are there. Widening before the shift keeps the top
// byte out of a signed int's sign bit.
uint32_t be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         uint32_t{b[at + 3]};
}
}  // namespace

RawSegment makeSegment(int marker, const Bytes& payload) {
  RawSegment s;
  s.marker = marker;
  s.bytes = testsupport::segment(marker, payload);
  return s;
}

// Replaces all segments ahead of the scan and copies the rest unchanged. The input must have at
// least its two start bytes, and the new segments are written in the order given.
Bytes withSegments(const Bytes& jpeg, const std::vector<RawSegment>& segments) {
  // Segments follow each other without gaps, so the sum of their sizes finds the scan: with two of
  // 18 and 20 bytes it starts at 2 + 38 = 40.
  size_t sos = 2;
  for (const RawSegment& s : segmentsOf(jpeg)) sos += s.bytes.size();
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const RawSegment& s : segments) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  out.insert(out.end(), jpeg.begin() + sos, jpeg.end());
  return out;
}

Bytes withStandardPacket(const Bytes& jpeg, const std::string& packet) {
  std::vector<RawSegment> segments = segmentsOf(jpeg);
  for (RawSegment& s : segments) {
    if (s.marker == 0xFFE1 && payloadStartsWith(s, kStandardSignature)) {
      // The segment is rebuilt at its old position with a new length field, so the order in the
      // file does not change.
      s = makeSegment(0xFFE1, bytesOfString(kStandardSignature + packet));
    }
  }
  return withSegments(jpeg, segments);
}

std::string standardPacketOf(const Bytes& jpeg) {
  std::string packet;
  for (const RawSegment& s : segmentsOf(jpeg)) {
    if (s.marker == 0xFFE1 && payloadStartsWith(s, kStandardSignature)) {
      // If several segments have the signature, the last one wins.
      packet.assign(s.bytes.begin() + 4 + kStandardSignature.size(), s.bytes.end());
    }
  }
  return packet;
}

bool isExtendedChunk(const RawSegment& segment) {
  return segment.marker == 0xFFE1 && payloadStartsWith(segment, kExtendedSignature);
}

std::vector<Bytes> extendedChunksOf(const Bytes& jpeg) {
  std::vector<Bytes> out;
  for (const RawSegment& s : segmentsOf(jpeg)) {
    if (isExtendedChunk(s)) out.push_back(s.payload());
  }
  return out;
}

std::string chunkGuid(const Bytes& chunk) {
  // The GUID is the 32 bytes after the 35-byte signature, up to byte 67. A shorter payload gives
  // an empty string; the signature itself is not checked.
  return chunk.size() < 67 ? std::string() : std::string(chunk.begin() + 35, chunk.begin() + 67);
}

// Joins the chunks of one GUID by their offsets, whatever their order in the file. The header is
// 35 bytes of signature, 32 of GUID, 4 of full length and 4 of offset, so the data starts at 75.
std::string extendedPacketOf(const Bytes& jpeg, const std::string& guid) {
  std::string packet;
  for (const Bytes& chunk : extendedChunksOf(jpeg)) {
    if (chunk.size() < 75 || chunkGuid(chunk) != guid) continue;
    const uint32_t full = be32(chunk, 67);
    const uint32_t offset = be32(chunk, 71);
    const size_t data = chunk.size() - 75;
    // Written with subtractions so that a large offset can not overflow a sum. With full 150 and
    // offset 100, 60 data bytes exceed the 50 that remain, and the whole packet is given up.
    if (offset > full || data > full - offset) return std::string();
    // New bytes are zero, so a missing chunk leaves zeros in its range and is not reported here.
    packet.resize(full);
    std::copy(chunk.begin() + 75, chunk.end(), packet.begin() + offset);
  }
  return packet;
}

std::string hasExtendedXmpOf(const Bytes& jpeg) {
  // Looks the property up in the parsed packet, so it does not matter whether it was written as an
  // attribute or as an element.
  for (const XmpLeaf& leaf : leavesOf(standardPacketOf(jpeg))) {
    if (leaf.ns == kNoteNs && leaf.flatName == "HasExtendedXMP") return leaf.value;
  }
  return std::string();
}

Bytes depthPng(int width, int height, uint32_t seed, bool noise) {
  // Widened before multiplying so that the size is not computed as an int.
  Bytes raster = noise ? pattern(static_cast<size_t>(width) * height, seed)
                       : Bytes(static_cast<size_t>(width) * height);
  if (!noise) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // A gradient that wraps at 256. For 80 x 60 with seed 7 the last sample is 79 + 118 + 7 =
        // 204.
        raster[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(x + 2 * y + seed);
      }
    }
  }
  stereo::StereoBuffer png;
  stereo::Utils::encodeDepthToPng(testsupport::view(raster), width, height, png);
  return testsupport::copyOf(png);
}

Bytes bytesOfString(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string stringOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

namespace {

// The sizes in this text must agree with the buffers that the CaptureInputs constructor makes, so
// change both together.
std::string configJson(const CaptureInputs& in) {
  const int maskW = in.depthWidth, maskH = in.depthHeight;
  const int maskSize = maskW * maskH;
  std::string json = "{\n";
  json += "  \"verify_geo_data\": {\"quality_level\": 2},\n";
  json += "  \"verify_pho_data\": {\"quality_level\": 1},\n";
  json += "  \"verify_qav_cha\": {\"quality_level\": 0},\n";
  json += "  \"JPS_size\": {\"width\": " + std::to_string(in.depthWidth * 2) +
          ", \"height\": " + std::to_string(in.depthHeight) + "},\n";
  json += "  \"mask_info\": {\"width\": " + std::to_string(maskW) +
          ", \"height\": " + std::to_string(maskH) + ", \"mask\": [[0, " + std::to_string(maskW) +
          "], [" + std::to_string(maskSize / 2) + ", 9]]},\n";
  json += "  \"depth_buffer_size\": {\"width\": " + std::to_string(in.depthWidth) +
          ", \"height\": " + std::to_string(in.depthHeight) +
          ", \"meta_width\": 240, \"meta_height\": 136},\n";
  json += "  \"main_cam_align_shift\": {\"x\": 12.7, \"y\": -3.9},\n";
  json += "  \"input_image_size\": {\"width\": " + std::to_string(in.width) +
          ", \"height\": " + std::to_string(in.height) + "},\n";
  json += "  \"capture_orientation\": {\"orientation\": 90},\n";
  json += "  \"depthmap_orientation\": {\"orientation\": 270},\n";
  json += "  \"sensor_relative_position\": {\"relative_position\": 1},\n";
  json += "  \"focus_roi\": {\"left\": 280, \"top\": 200, \"right\": 361, \"bottom\": 280},\n";
  json += "  \"face_detections\": [\n";
  json += "    {\"left\": 10, \"top\": 20, \"right\": 30, \"bottom\": 40, \"rotation-in-plane\": 0},\n";
  json +=
      "    {\"left\": 250, \"top\": 90, \"right\": 280, \"bottom\": 125, \"rotation-in-plane\": 90}\n";
  json += "  ],\n";
  json += "  \"dof_level\": 16,\n";
  json += "  \"conv_offset\": 0.25,\n";
  // Matches the ldc buffer of 40 * 30 * 2 bytes.
  json += "  \"ldc_size\": {\"width\": 40, \"height\": 30},\n";
  json +=
      "  \"focus_info\": {\"is_face\": true, \"face_ratio\": 0.125, \"dac_cur\": 310, "
      "\"dac_min\": 100, \"dac_max\": 600, \"focus_type\": 3}\n";
  json += "}\n";
  return json;
}

}  // namespace

// Uses the image and depth sizes already set when the body starts. The seeds differ from buffer to
// buffer, so one stored in another's place would be noticed in a comparison.
CaptureInputs::CaptureInputs() {
  camera = cameraJpeg(width, height, 1);
  jps = testsupport::makeJpeg(depthWidth * 2, depthHeight, 2);
  // Two bytes for each depth sample.
  depthBuffer = pattern(static_cast<size_t>(depthWidth) * depthHeight * 2, 3);
  // Longer than the 65535 that a segment length can express, so it can not fit into a single
  // segment.
  debugBuffer = pattern(70000, 4);
  ldc = pattern(40 * 30 * 2, 5);
  // Large enough that GImage "Data" spans several extended chunks.
  clearImage = testsupport::makeJpeg(width, height, 6, 98);
  depthMap.resize(static_cast<size_t>(depthWidth) * depthHeight);
  for (int y = 0; y < depthHeight; ++y) {
    for (int x = 0; x < depthWidth; ++x) {
      // The mask wraps the value: x = 100, y = 0 gives 300, stored as 44.
      depthMap[static_cast<size_t>(y) * depthWidth + x] = static_cast<uint8_t>((x * 3 + y) & 0xFF);
    }
  }
  config = testsupport::bytesOf(configJson(*this));
}

// Passes views of this object's members, so keep the object alive and unchanged while info is in
// use.
void CaptureInputs::fill(stereo::StereoCaptureInfo& info) {
  info.jpgBuffer = testsupport::view(camera);
  info.jpsBuffer = testsupport::view(jps);
  info.depthBuffer = testsupport::view(depthBuffer);
  info.debugBuffer = testsupport::view(debugBuffer);
  info.ldcBuffer = testsupport::view(ldc);
  info.clearImage = testsupport::view(clearImage);
  info.depthMap = testsupport::view(depthMap);
  info.configBuffer = testsupport::view(config);
  info.debugDir = "IMG_interop.jpg";
}

Bytes capture(CaptureInputs& in, bool gdepth) {
  // Declared first, so it is in place before the Parallaxor is created and stays until the capture
  // has been copied out.
  GDepthSwitch sw(gdepth);
  stereo::StereoCaptureInfo info;
  in.fill(info);
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  stereo::StereoBuffer out;
  px->parseInfoAndWriteJPGHeader(&info, out, stereo::Parallaxor::TYPE_CAPTURE);
  // The result is copied into a container of its own before out and px go out of scope.
  return testsupport::copyOf(out);
}

}  // namespace interop
