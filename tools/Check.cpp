// check: a validator for the stereo layout of a photo.
#include "tools/Check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Parallaxor.h"
#include "format/Namespaces.h"
#include "bytes/Base64.h"
#include "bytes/ByteReader.h"
#include "format/CustomizedSections.h"
#include "format/DynamicDepth.h"
#include "format/MotionPhoto.h"
#include "format/Mpf.h"
#include "tools/Batch.h"
#include "tools/Commands.h"
#include "tools/Export.h"
#include "tools/Console.h"
#include "tools/Records.h"
#include "tools/Segments.h"
#include "tools/XmpView.h"
#include "format/ImageDecode.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor check FILE... [-r DIR] [--json | --jsonl] [-j N] [-q]\n"
    "\n"
    "Validates the stereo layout of a photo and prints one line per finding:\n"
    "  - every segment length lies within the file, nothing but fill bytes between segments\n"
    "    up to SOS, and the library walks the segments as they are;\n"
    "  - extended XMP only with a standard packet whose xmpNote:HasExtendedXMP names the\n"
    "    chunks' GUID; the chunks of that GUID cover their full length once, without gap or\n"
    "    overlap; whether the GUID is the MD5 of the joined packet (a note: the format's own\n"
    "    writers use a fixed GUID);\n"
    "  - the sections of every customized (APP15) type carry exactly their declared total,\n"
    "    with serial numbers in sequence;\n"
    "  - both XMP packets parse;\n"
    "  - GDepth and GImage Data decode as the image their Mime names;\n"
    "  - the picture itself decodes to its end;\n"
    "  - a Dynamic Depth container lists every appended item at its true length, in the file,\n"
    "    without gap or overlap, with the elements a reader needs, each item's bytes of its\n"
    "    Mime; prefixes Android's reader does not match are warnings;\n"
    "  - every MP Entry of an MPF segment points at a JPEG SOI inside the file and fits there,\n"
    "    the first one's size is the primary image's;\n"
    "  - a Motion Photo's GCamera:MicroVideoOffset and container directory lead to a video\n"
    "    (an ISO BMFF ftyp box) inside the file.\n"
    "Exit code 0 when nothing is wrong (warnings and notes allowed), 1 when something is.\n"
    "\n"
    "  --json   one JSON object instead of text (an array of them for several files)\n"
    "%s"
    "\n"
    "example: parallaxor check parallaxor-demo/photo.jpg\n";

class Findings {
 public:
  void error(long offset, const std::string& message) {
    mList.push_back({Finding::Error, offset, message});
  }
  void note(long offset, const std::string& message) {
    mList.push_back({Finding::Note, offset, message});
  }
  std::vector<Finding> take() { return std::move(mList); }

 private:
  std::vector<Finding> mList;
};

bool sameSegment(const Segment& a, const Segment& b) {
  return a.marker == b.marker && a.offset == b.offset && a.length == b.length;
}

void checkStructure(stereo::ByteSpan file, const StrictWalk& walk, Findings& out) {
  for (const StrictWalk::Fault& fault : walk.faults) out.error(fault.offset, fault.message);
  for (const auto& fill : walk.fill) {
    out.note(fill.first, std::to_string(fill.second) +
                             " fill byte(s) 0xFF in front of a marker (allowed; readers that take "
                             "every two bytes for a marker misplace what follows)");
  }
  // The library reads the segments its own way; where it parts from the file's structure it
  // would read or rewrite the wrong bytes.
  const std::vector<Segment> library = libraryWalk(file);
  const size_t common = std::min(library.size(), walk.segments.size());
  for (size_t i = 0; i < common; ++i) {
    if (!sameSegment(library[i], walk.segments[i])) {
      const Segment& s = library[i];
      out.error(walk.segments[i].offset,
                "the library's segment walk parts from the file here: it reads marker " +
                    hex(s.marker) + " at " + hex(s.offset) + " with length " +
                    std::to_string(s.length));
      return;
    }
  }
  if (walk.faults.empty() && library.size() != walk.segments.size()) {
    const long at = common < walk.segments.size() ? walk.segments[common].offset : -1;
    out.error(at, "the library's segment walk finds " + std::to_string(library.size()) +
                      " segments in front of SOS, the file has " +
                      std::to_string(walk.segments.size()));
  }
}

bool isHexGuid(const std::string& guid) {
  return guid.size() == 32 && guid.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// The packet parsed, kept for the checks of its content (it runs to megabytes).
struct ExtendedPacket {
  Bytes bytes;
  std::unique_ptr<XmpView> xmp;
};

void checkExtendedGroup(const std::vector<const ExtendedChunk*>& chunks, const std::string& guid,
                        Findings& out, ExtendedPacket& parsed) {
  const long first = chunks.front()->segmentOffset;
  const uint32_t full = chunks.front()->fullLength;
  for (const ExtendedChunk* chunk : chunks) {
    if (chunk->fullLength != full) {
      out.error(chunk->segmentOffset,
                "extended XMP chunk declares a full length of " + std::to_string(chunk->fullLength) +
                    ", the first chunk of its GUID " + std::to_string(full));
      return;
    }
  }
  std::vector<const ExtendedChunk*> sorted(chunks);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ExtendedChunk* a, const ExtendedChunk* b) { return a->offset < b->offset; });
  if (sorted != chunks) {
    out.note(first, "extended XMP chunks are stored out of offset order (allowed; readers that "
                    "join chunks in file order get a wrong packet)");
  }
  uint64_t cursor = 0;
  bool covered = true;
  for (const ExtendedChunk* chunk : sorted) {
    const uint64_t start = chunk->offset;
    const uint64_t end = start + chunk->data.size;
    if (start > cursor) {
      out.error(chunk->segmentOffset, "extended XMP has a gap: bytes " + std::to_string(cursor) +
                                          " to " + std::to_string(start - 1) +
                                          " are in no chunk (a chunk is missing)");
      covered = false;
    } else if (start < cursor) {
      out.error(chunk->segmentOffset, "extended XMP chunk at packet offset " +
                                          std::to_string(start) + " overlaps the bytes before " +
                                          std::to_string(cursor));
      covered = false;
    }
    if (end > full) {
      out.error(chunk->segmentOffset, "extended XMP chunk runs to packet byte " +
                                          std::to_string(end) + ", past the full length " +
                                          std::to_string(full));
      covered = false;
    }
    cursor = std::max(cursor, end);
  }
  if (cursor < full) {
    out.error(sorted.back()->segmentOffset,
              "extended XMP ends at byte " + std::to_string(cursor) + " of its full length " +
                  std::to_string(full) + " (the last chunk is missing or cut)");
    covered = false;
  }
  if (!covered) return;

  Bytes packet;
  if (!joinChunks(chunks, packet)) return;
  const std::string md5 = md5Hex(packet.data(), packet.size());
  // Phones write the hex digits in lower case; the case only has to agree with the chunks'.
  std::string upperGuid = guid;
  std::transform(upperGuid.begin(), upperGuid.end(), upperGuid.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (md5 != upperGuid) {
    if (guid == kFixedExtendedGuid) {
      out.note(first, "extended XMP GUID is the fixed GUID of the format's own writers, not the "
                      "MD5 of the packet (" + md5 + ")");
    } else {
      out.note(first, "extended XMP GUID " + guid + " is not the MD5 of the joined packet (" +
                          md5 + ")");
    }
  }
  parsed.bytes.swap(packet);
  parsed.xmp.reset(new XmpView(parsed.bytes.data(), parsed.bytes.size()));
  if (!parsed.xmp->parsed()) out.error(first, "the extended XMP packet does not parse");
}

void checkXmp(const StereoLayout& layout, Findings& out, ExtendedPacket& extended) {
  std::string named;
  bool standardParsed = false;
  if (layout.standardOffsets.size() > 1) {
    out.error(layout.standardOffsets.back(),
              std::to_string(layout.standardOffsets.size()) +
                  " standard XMP segments; readers keep only the last");
  }
  if (!layout.standardOffsets.empty()) {
    const long at = layout.standardOffsets.back();
    if (!layout.standardSignatureTerminated) {
      out.error(at, "the standard XMP signature is not followed by its zero byte");
    }
    XmpView standard(layout.standardPacket.data, layout.standardPacket.size);
    standardParsed = standard.parsed();
    if (!standardParsed) {
      out.error(at, "the standard XMP packet does not parse");
    } else {
      standard.get(stereo::ns::kXmpNote.uri, stereo::ns::kHasExtendedXmp, named);
    }
  }

  for (const ExtendedChunk& chunk : layout.chunks) {
    if (!chunk.headerComplete) {
      out.error(chunk.segmentOffset, "extended XMP chunk is shorter than its 75-byte header");
    } else if (!chunk.signatureTerminated) {
      out.error(chunk.segmentOffset, "extended XMP signature is not followed by its zero byte");
    } else if (!isHexGuid(chunk.guid)) {
      out.error(chunk.segmentOffset, "extended XMP chunk GUID is not 32 hexadecimal digits");
    }
  }
  const std::vector<std::string> guids = chunkGuids(layout);
  if (layout.standardOffsets.empty()) {
    if (!layout.chunks.empty()) {
      out.error(layout.chunks.front().segmentOffset,
                "extended XMP without a standard XMP packet (readers ignore it)");
    }
    return;
  }
  if (!standardParsed) return;
  if (named.empty()) {
    if (!layout.chunks.empty()) {
      out.error(layout.chunks.front().segmentOffset,
                std::to_string(layout.chunks.size()) +
                    " extended XMP chunks, but the standard packet has no xmpNote:HasExtendedXMP "
                    "(readers ignore them)");
    }
    return;
  }
  if (std::find(guids.begin(), guids.end(), named) == guids.end()) {
    out.error(layout.standardOffsets.back(),
              "the standard packet names extended XMP " + named + ", but no chunk carries it");
  }
  for (const std::string& guid : guids) {
    const std::vector<const ExtendedChunk*> chunks = chunksOf(layout, guid);
    if (guid != named) {
      out.error(chunks.front()->segmentOffset,
                std::to_string(chunks.size()) + " extended XMP chunk(s) of GUID " + guid +
                    ", which the standard packet does not name (readers ignore them)");
      continue;
    }
    checkExtendedGroup(chunks, guid, out, extended);
  }
}

void checkCustomized(const StereoLayout& layout, Findings& out) {
  // The library's own judgement of damage: what is reported here is what a rewrite keeps as it
  // stands rather than re-cut.
  std::vector<stereo::StereoBuffer> payloads;
  for (const CustomSection& s : layout.sections) {
    payloads.push_back(stereo::StereoBuffer{const_cast<uint8_t*>(s.payload.data),
                                            static_cast<uint32_t>(s.payload.size)});
  }
  for (const stereo::SectionFault& d : stereo::findSectionFaults(payloads)) {
    long offset = -1;
    size_t index = 0;
    for (const CustomSection& s : layout.sections) {
      if (s.name != d.type) continue;
      if (index++ == d.section) {
        offset = s.segmentOffset;
        break;
      }
    }
    out.error(offset, d.status.detail());
  }
  for (const Segment& s : layout.unknownApp15) {
    out.note(s.offset, "APP15 segment of a type this library does not know (kept, not read)");
  }
}

// Whether bytes decode as the image a Mime type names; why when not.
bool decodesAs(const std::string& mime, const std::vector<uint8_t>& bytes, std::string& why) {
  if (mime == "image/png") return stereo::ImageDecode::png(bytes.data(), bytes.size(), &why);
  if (mime == "image/jpeg") return stereo::ImageDecode::jpeg(bytes.data(), bytes.size(), &why);
  why = "a Mime this check does not know";
  return true;
}

// GDepth and GImage Data are images of their Mime: readers hand the bytes to that decoder. The
// data may sit in the extended packet, or in the standard one as other writers leave it.
void checkEmbeddedImages(const StereoLayout& layout, const ExtendedPacket& named, Findings& out) {
  if (layout.standardOffsets.empty()) return;
  const long at = layout.standardOffsets.back();
  XmpView standard(layout.standardPacket.data, layout.standardPacket.size);
  if (!standard.parsed()) return;
  const XmpView* extended = named.xmp.get();
  const struct {
    const char* schema;
    const char* ns;
  } images[] = {{stereo::ns::kGDepth.prefix, stereo::ns::kGDepth.uri},
                {stereo::ns::kGImage.prefix, stereo::ns::kGImage.uri}};
  for (const auto& image : images) {
    std::string text;
    const bool found = (extended != nullptr && extended->parsed() && extended->get(image.ns, "Data", text)) ||
                       standard.get(image.ns, "Data", text);
    if (!found) continue;
    const std::string name = std::string(image.schema) + ":Data";
    std::string mime;
    if (!standard.get(image.ns, "Mime", mime)) {
      out.note(at, name + " without " + image.schema + ":Mime: readers have to guess what it is");
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!stereo::Base64::decode(text.data(), text.size(), &bytes)) {
      out.error(at, name + " is not base64 text");
      continue;
    }
    std::string why;
    if (!decodesAs(mime, bytes, why)) {
      out.error(at, name + " (" + std::to_string(bytes.size()) + " bytes) does not decode as its " +
                        "Mime " + mime + " (" + why + ")");
    }
  }
}

void checkPicture(stereo::ByteSpan file, const StrictWalk& walk, Findings& out) {
  if (!walk.reachedSos) return;  // the structure's fault is reported already
  std::string why;
  if (!stereo::ImageDecode::jpeg(file.data, file.size, &why)) {
    out.error(walk.sosOffset, "the picture does not decode (" + why + ")");
  }
}

std::string counted(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Every MP Entry of an MPF segment names an image of the file: the first one the primary image
// (its size the primary's), every other one a JPEG whose SOI lies at its offset inside the file
// and whose size fits there.
void checkMpf(stereo::ByteSpan file, Findings& out) {
  const std::optional<stereo::mpf::MpfSegment> segment = stereo::mpf::findMpfSegment(file);
  if (!segment) return;
  const long at = static_cast<long>(segment->offset);
  const stereo::Result<stereo::mpf::MpIndex> index = stereo::mpf::parseMpf(
      stereo::ByteSpan{file.data + segment->payloadOffset, segment->payloadSize});
  if (!index.isOk()) {
    out.error(at, "the MPF segment does not read: " + index.status().message());
    return;
  }
  size_t primaryEnd = 0;
  const bool ended = stereo::dd::findPrimaryEnd(file.data, file.size, primaryEnd);
  for (size_t i = 0; i < index->entries.size(); ++i) {
    const stereo::mpf::MpEntry& entry = index->entries[i];
    const std::string name = "MP Entry " + std::to_string(i + 1);
    if (i == 0) {
      if (ended && entry.size != primaryEnd) {
        out.error(at, name + " gives the primary image " + std::to_string(entry.size) +
                          " bytes, it has " + std::to_string(primaryEnd));
      }
      continue;
    }
    if (entry.format() != stereo::mpf::kFormatJpeg) continue;  // no signature to look for
    const uint64_t start = stereo::mpf::imageStart(*segment, index.value(), i);
    stereo::ByteReader image(file.data, file.size, "MPF image");
    static const uint8_t kSoi[] = {0xFF, 0xD8};
    if (start >= file.size || !image.seek(start, "MP Entry offset").isOk() ||
        !image.startsWith(kSoi, sizeof(kSoi))) {
      out.error(at, name + " points at byte " + std::to_string(start) +
                        (start >= file.size ? ", past the end of the file"
                                            : ", which is not the SOI of a JPEG image") +
                        " (offset " + std::to_string(entry.offset) + " from the MP header)");
    } else if (entry.size > file.size - start) {
      out.error(at, name + "'s image of " + std::to_string(entry.size) + " bytes at byte " +
                        std::to_string(start) + " runs past the end of the file");
    } else if (ended && start < primaryEnd) {
      out.error(at, name + " points into the primary image (byte " + std::to_string(start) + ")");
    }
  }
}

// A Motion Photo's pointers (GCamera:MicroVideoOffset, the older container's directory) lead
// to a video inside the file.
void checkMotionPhoto(stereo::ByteSpan file, Findings& out) {
  const stereo::StereoBuffer bytes{const_cast<uint8_t*>(file.data),
                                   static_cast<uint32_t>(file.size)};
  const stereo::motion::MotionPhoto m = stereo::motion::readMotionPhoto(bytes);
  for (const stereo::dd::Finding& f : m.findings) {
    if (f.error) {
      out.error(-1, "Motion Photo: " + f.text);
    } else {
      out.note(-1, "Motion Photo: " + f.text);
    }
  }
}

void printText(const std::string& path, const std::vector<Finding>& findings) {
  size_t errors = 0;
  size_t warnings = 0;
  for (const Finding& f : findings) {
    const char* severity = severityName(f.severity);
    if (f.severity == Finding::Error) ++errors;
    if (f.severity == Finding::Warning) ++warnings;
    if (f.offset >= 0) {
      out("%s: %s at %s: %s\n", path.c_str(), severity, hex(f.offset, 8).c_str(),
                  f.message.c_str());
    } else {
      out("%s: %s: %s\n", path.c_str(), severity, f.message.c_str());
    }
  }
  const size_t notes = findings.size() - errors - warnings;
  const std::string warned = warnings == 0 ? "" : counted(warnings, "warning") + ", ";
  if (errors == 0) {
    std::string told = warned + (notes == 0 ? "" : counted(notes, "note"));
    if (notes == 0 && !told.empty()) told.resize(told.size() - 2);  // the ", "
    out("%s: OK%s\n", path.c_str(), told.empty() ? "" : (" (" + told + ")").c_str());
  } else {
    out("%s: %s, %s%s\n", path.c_str(), counted(errors, "error").c_str(), warned.c_str(),
        counted(notes, "note").c_str());
  }
}

void printJson(const std::string& path, const std::vector<Finding>& findings) {
  stereo::JsonStringBuffer out;
  JsonWriter w(out);
  const size_t errors = countErrors(findings);
  w.StartObject();
  w.Key("file");
  w.String(path.c_str());
  w.Key("ok");
  w.Bool(errors == 0);
  w.Key("errors");
  w.Uint64(errors);
  const size_t warnings =
      static_cast<size_t>(std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
        return f.severity == Finding::Warning;
      }));
  w.Key("warnings");
  w.Uint64(warnings);
  w.Key("notes");
  w.Uint64(findings.size() - errors - warnings);
  w.Key("findings");
  w.StartArray();
  for (const Finding& f : findings) {
    w.StartObject();
    w.Key("severity");
    w.String(severityName(f.severity));
    w.Key("offset");
    if (f.offset >= 0) {
      w.Int64(f.offset);
    } else {
      w.Null();
    }
    w.Key("message");
    w.String(f.message.c_str());
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  emitJson(out.GetString());
}

}  // namespace

std::vector<Finding> checkPhoto(stereo::ByteSpan file) {
  Findings out;
  const StrictWalk walk = strictWalk(file);
  checkStructure(file, walk, out);
  const StereoLayout layout = describeLayout(file, walk.segments);
  ExtendedPacket extended;
  checkXmp(layout, out, extended);
  checkCustomized(layout, out);
  checkEmbeddedImages(layout, extended, out);
  checkPicture(file, walk, out);
  checkMpf(file, out);
  checkMotionPhoto(file, out);
  std::vector<Finding> findings = out.take();
  checkDynamicDepth(file, findings);
  return findings;
}

const char* severityName(Finding::Severity severity) {
  switch (severity) {
    case Finding::Error:
      return "error";
    case Finding::Warning:
      return "warning";
    case Finding::Note:
      break;
  }
  return "note";
}

size_t countErrors(const std::vector<Finding>& findings) {
  return static_cast<size_t>(std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
    return f.severity == Finding::Error;
  }));
}

int runCheck(const Words& argv) {
  return runOverPhotos("check", helpWithBatchOptions(kHelp), argv,
                       [](const std::string& path, stereo::ByteSpan file, bool json) {
                         const std::vector<Finding> findings = checkPhoto(file);
                         if (json) {
                           printJson(path, findings);
                         } else {
                           printText(path, findings);
                         }
                         return static_cast<int>(countErrors(findings) == 0 ? kExitOk
                                                                            : kExitFailed);
                       });
}

}  // namespace cli
