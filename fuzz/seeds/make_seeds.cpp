// Writes the seed corpora of the fuzz targets, made by the library itself: photos from the
// facade's capture and writes, photos packed with small extended chunks and customized sections,
// their XMP packets, and capture configurations. No outside file is used.
//
//   parallaxor_fuzz_seeds OUT_DIR  ->  OUT_DIR/{jpeg,xmp,json,facade,dynamic_depth}_fuzzer/seed-NN
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Parallaxor.h"
#include "base/Switches.h"
#include "facade/DynamicDepthExport.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "container/PackerManager.h"
#include "bytes/Utils.h"

using namespace stereo;
using fuzzsupport::Bytes;

namespace {

// Builds sample inputs in memory and writes each through a Corpus, which numbers the files of one
// target's directory. main first collects a list of photos, some hand-assembled and some passed
// through the library's capture, rewrite and export paths. It then derives the jpeg, facade and
// xmp seeds from each photo, and after that makes the Dynamic Depth, cut-packet and JSON seeds.
// Later steps pick photos by index, so the order of the list matters. An empty photo or a failed
// export ends the run with status 1, leaving the seeds already written in place.
const int kDepthWidth = 16;
const int kDepthHeight = 12;

// Numbering starts at 00 for each object, so two Corpus objects on one directory would overwrite
// each other's files. A rerun replaces files of the same number but does not remove
// higher-numbered ones left from before.
class Corpus {
 public:
  Corpus(const std::string& root, const std::string& name) : mDir(root + "/" + name) {
    // mkdir creates one level only, so the root has to exist first; main makes it before the first
    // Corpus. A directory left from an earlier run is simply reused.
    mkdir(mDir.c_str(), 0755);
  }
  void add(const Bytes& bytes) {
    char file[32];
    std::snprintf(file, sizeof(file), "/seed-%02d", mCount++);
    std::ofstream out(mDir + file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Puts the option byte in front of the text, the layout xmp_fuzzer reads. Empty text still gives
  // a one-byte file.
  void add(uint8_t options, const std::string& text) {
    Bytes bytes(1, options);
    bytes.insert(bytes.end(), text.begin(), text.end());
    add(bytes);
  }

 private:
  std::string mDir;
  int mCount = 0;
};

// The characters of a signature or type name, without its NUL.
Bytes textBytes(const char* text) { return Bytes(text, text + std::strlen(text)); }

// The length field is big-endian and counts its own two bytes but not the marker: a 16-byte
// payload is stored with length 18, as 00 12. Only 16 bits are kept, so a payload must not exceed
// 65533 bytes.
Bytes segment(int marker, const Bytes& payload) {
  const size_t length = payload.size() + 2;
  Bytes s = {static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker & 0xFF),
             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// The first two bytes must be the SOI marker. The new segments follow it in the order given, ahead
// of every segment the JPEG already had.
Bytes insertAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes exifSegment() {
  // The explicit size of 16 is needed because the literal contains NULs; without it the string
  // would end after "Exif". The bytes after the Exif signature are a big-endian TIFF header
  // pointing to a directory at offset 8 with zero entries.
  const std::string text = std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16);
  return segment(stereo::layout::kApp1, Bytes(text.begin(), text.end()));
}

// Most significant byte first: 90 becomes 00 00 00 5A.
void putU32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// A capture through the facade over a small camera JPEG with an Exif segment.
Bytes capture(bool gdepth) {
  Bytes camera = insertAfterSoi(fuzzsupport::makeJpeg(48, 32, 1), {exifSegment()});
  Bytes jps = fuzzsupport::makeJpeg(kDepthWidth * 2, kDepthHeight, 2);
  Bytes clear = fuzzsupport::makeJpeg(24, 16, 3);
  Bytes depth = fuzzsupport::pattern(kDepthWidth * kDepthHeight, 4);
  Bytes depthMap = fuzzsupport::pattern(kDepthWidth * kDepthHeight, 5);
  Bytes ldc = fuzzsupport::pattern(16 * 12 * 2, 6);
  Bytes debug = fuzzsupport::pattern(200, 7);
  std::string config = fuzzsupport::captureConfig(16, 12, kDepthWidth, kDepthHeight);

  // The record holds views only, so the local buffers above must stay alive until the capture call
  // returns.
  StereoCaptureInfo info;
  info.jpgBuffer = fuzzsupport::view(camera);
  info.jpsBuffer = fuzzsupport::view(jps);
  info.clearImage = fuzzsupport::view(clear);
  info.depthBuffer = fuzzsupport::view(depth);
  info.depthMap = fuzzsupport::view(depthMap);
  info.ldcBuffer = fuzzsupport::view(ldc);
  info.debugBuffer = fuzzsupport::view(debug);
  info.configBuffer = fuzzsupport::view(config);
  info.debugDir = "IMG_seed.jpg";
  // This setting is not tied to the Parallaxor object, so it is turned off again after the
  // capture; otherwise the rewrites and exports that follow would run with it on.
  stereo::setGdepthEnabled(gdepth);
  android::sp<Parallaxor> px = new Parallaxor();
  StereoBuffer out;
  px->parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_CAPTURE);
  stereo::setGdepthEnabled(false);
  // The JPEG is a pool buffer that dies with px, so it is copied out while px still exists.
  return fuzzsupport::copyOf(out);
}

// The photo after each facade write, as a file on disk goes through them.
Bytes rewritten(const Bytes& photo, const std::string& dir) {
  const std::string path = dir + "/rewrite.jpg";
  {
    // The inner scope closes the stream, so all bytes are in the file before the library opens it
    // by path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
  }
  Bytes depthBuffer = fuzzsupport::pattern(300, 8);
  Bytes mask = fuzzsupport::pattern(100, 9);
  Bytes picture = fuzzsupport::makeJpeg(48, 32, 10);
  {
    // The three writes run on the same file in turn, each starting from the previous result. A
    // write that fails only logs and leaves the file as it was, so the function still returns a
    // photo.
    android::sp<Parallaxor> px = new Parallaxor();
    StereoDepthInfo depth;
    depth.touchCoordXLast = 12;
    // 20 x 15 matches the 300 bytes of depthBuffer, as 10 x 10 below matches the 100 bytes of the
    // mask. Change a size and its pattern together.
    depth.depthBufferWidth = 20;
    depth.depthBufferHeight = 15;
    depth.depthBuffer = fuzzsupport::view(depthBuffer);
    px->writeStereoDepthInfo(path, depth);
    SegmentMaskInfo segment;
    segment.maskWidth = 10;
    segment.maskHeight = 10;
    segment.maskBuffer = fuzzsupport::view(mask);
    px->writeSegmentMaskInfo(path, segment);
    StereoConfigInfo config;
    config.jpsWidth = 32;
    config.dofLevel = 7;
    StereoBuffer image = fuzzsupport::view(picture);
    px->writeRefocusImage(path, config, image);
  }
  std::ifstream in(path, std::ios::binary);
  Bytes result((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return result;
}

// A photo whose extended packet stands in three small chunks (named by the standard packet)
// and whose JPSDATA buffer stands in three small sections, beside an unknown APP15.
Bytes smallChunks() {
  std::string extended = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                         "<rdf:Description rdf:about=\"\" "
                         "xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\" "
                         "GDepth:Data=\"AAECAwQFBgcICQoLDA0ODw==\"/></rdf:RDF></x:xmpmeta>";
  // The digest is taken over the finished text, and the same string goes into the standard packet
  // and every chunk. Any later edit to the extended text would break that match.
  const std::string guid = PackUtils::getMD5(fuzzsupport::view(extended));
  std::string standard = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                         "<rdf:Description rdf:about=\"\" "
                         "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                         "xmpNote:HasExtendedXMP=\"" + guid + "\"/></rdf:RDF></x:xmpmeta>";
  std::vector<Bytes> segments = {exifSegment()};
  Bytes payload = textBytes(layout::kStandardXmpSignature);
  // textBytes leaves out the NUL that ends the signature, so it is added here, and again for each
  // chunk.
  payload.push_back(0);
  payload.insert(payload.end(), standard.begin(), standard.end());
  segments.push_back(segment(stereo::layout::kApp1, payload));

  const size_t third = extended.size() / 3;
  // The division rounds down and the last chunk takes the remainder: 100 bytes would be cut at 0,
  // 33, 66 and 100, giving chunks of 33, 33 and 34.
  const size_t cuts[] = {0, third, 2 * third, extended.size()};
  for (int i = 2; i >= 0; --i) {  // stored last chunk first: the offsets put them in order
    Bytes chunk = textBytes(layout::kExtendedXmpSignature);
    chunk.push_back(0);
    chunk.insert(chunk.end(), guid.begin(), guid.end());
    // Each chunk carries the size of the whole extended packet, followed by its own start offset
    // within it.
    putU32(chunk, static_cast<uint32_t>(extended.size()));
    putU32(chunk, static_cast<uint32_t>(cuts[i]));
    chunk.insert(chunk.end(), extended.begin() + cuts[i], extended.begin() + cuts[i + 1]);
    segments.push_back(segment(stereo::layout::kApp1, chunk));
  }

  const Bytes data = fuzzsupport::pattern(90, 11);
  for (int i = 0; i < 3; ++i) {
    Bytes section;
    // This is the size of the whole buffer, 90, not of the 30 bytes in this section. The third
    // section thus holds 90, the type name, index 2 and bytes 60 to 89.
    putU32(section, static_cast<uint32_t>(data.size()));
    const Bytes type = textBytes(layout::kTypeJpsData);
    section.insert(section.end(), type.begin(), type.end());
    section.push_back(static_cast<uint8_t>(i));
    section.insert(section.end(), data.begin() + i * 30, data.begin() + (i + 1) * 30);
    segments.push_back(segment(stereo::layout::kApp15, section));
  }
  Bytes unknown;
  // Same layout as the sections above: size 4, a seven-character name, index 0, then the four data
  // bytes 1 to 4.
  putU32(unknown, 4);
  const std::string name = "XMPDEPT";
  unknown.insert(unknown.end(), name.begin(), name.end());
  unknown.insert(unknown.end(), {0, 1, 2, 3, 4});
  segments.push_back(segment(stereo::layout::kApp15, unknown));
  return insertAfterSoi(fuzzsupport::makeJpeg(16, 16, 12), segments);
}

// Copies the bytes, so the string does not depend on the buffer's lifetime; an empty buffer's
// pointer is never read.
std::string asText(const StereoBuffer& buffer) {
  return buffer.isEmpty() ? std::string()
                          : std::string(reinterpret_cast<const char*>(buffer.data), buffer.size);
}

// The photo exported to Dynamic Depth; empty (with a line on stderr) when that fails.
Bytes dynamicDepth(const Bytes& photo, DynamicDepthOptions::Profile profile) {
  Bytes source = photo;
  DynamicDepthOptions options;
  options.profile = profile;
  const ConversionResult r = exportDynamicDepth(fuzzsupport::view(source), options);
  if (!r.ok) std::fprintf(stderr, "Dynamic Depth seed: %s\n", r.error.c_str());
  return r.ok ? r.bytes : Bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  fuzzsupport::quietLogs();
  stereo::setBufferDumpEnabled(false);
  const std::string root = argv[1];
  mkdir(root.c_str(), 0755);

  // Indexes 2 and 3 are the captures without and with GDepth, and are used by number below. The
  // facade loop also treats indexes 0 and 1 specially, so append new photos at the end.
  std::vector<Bytes> photos;
  photos.push_back(fuzzsupport::makeJpeg(16, 16, 0));
  photos.push_back(insertAfterSoi(fuzzsupport::makeJpeg(16, 16, 1), {exifSegment()}));
  photos.push_back(capture(false));
  photos.push_back(capture(true));
  photos.push_back(smallChunks());
  photos.push_back(rewritten(photos[2], root));
  photos.push_back(rewritten(photos[3], root));
  // A Dynamic Depth photo: every record write on it must keep its appended items.
  photos.push_back(dynamicDepth(photos[3], DynamicDepthOptions::Profile::Android));

  Corpus jpeg(root, "jpeg_fuzzer");
  Corpus facade(root, "facade_fuzzer");
  Corpus xmp(root, "xmp_fuzzer");
  for (size_t i = 0; i < photos.size(); ++i) {
    const Bytes& photo = photos[i];
    if (photo.empty()) {
      std::fprintf(stderr, "seed photo %zu is empty\n", i);
      return 1;
    }
    // The option byte goes last here, so the photo still starts at offset 0.
    for (uint8_t options : {0, 1, 2}) {
      Bytes seed = photo;
      seed.push_back(options);
      jpeg.add(seed);
    }
    // The facade target takes a record of 64 bytes, the GDepth switch and the operation from
    // the end: one seed per operation.
    for (uint8_t op = 0; op < 8; op += (i < 2 ? 4 : 1)) {
      Bytes seed = photo;
      const Bytes record = fuzzsupport::pattern(64, 100 + op);
      seed.insert(seed.end(), record.begin(), record.end());
      // The switch follows the lowest bit of the operation, so odd operations run with GDepth on
      // and even ones with it off.
      seed.push_back(op & 1);
      seed.push_back(op);
      facade.add(seed);
    }
    Bytes copy = photo;
    PackerManager manager;
    StereoBuffer view = fuzzsupport::view(copy);
    std::unique_ptr<PackInfo> info(manager.unpack(view));
    const std::string standard = asText(info->unpackedStandardXmpBuf);
    const std::string extended = asText(info->unpackedExtendedXmpBuf);
    if (!standard.empty()) {
      xmp.add(0, standard);
      // In xmp_fuzzer, bit 2 runs the setters, bit 8 writes the records back and bit 4 hands the
      // packet over as the extended one. The high four bits stay 0, which gives array index 0 - 2
      // = -2.
      xmp.add(8 | 2, standard);
    }
    if (!extended.empty()) xmp.add(4 | 8, extended);
  }
  // The smallest input that target does not reject at once: an option byte and an empty packet.
  xmp.add(0, "");
  xmp.add(1, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");

  // Dynamic Depth exports of the GDepth capture, and the hostile shapes a reader must refuse:
  // a short last item, unlisted bytes in front of the items, a length that lies about the
  // trailer, a padding that is negative, a MIME whose bytes are another format's.
  Corpus ddCorpus(root, "dynamic_depth_fuzzer");
  ddCorpus.add(photos[3]);
  for (auto profile :
       {DynamicDepthOptions::Profile::Android, DynamicDepthOptions::Profile::Lossless}) {
    Bytes made = dynamicDepth(photos[3], profile);
    if (made.empty()) return 1;
    // Offsets and lengths come from the unmodified export, and every variant below is made from a
    // fresh copy of it. items[1] requires a container with at least two items.
    const dd::Container c = dd::readContainer(fuzzsupport::view(made));
    ddCorpus.add(made);
    // The directory still lists the full length, so the last item now runs one byte past the end
    // of the file.
    Bytes shortItem(made.begin(), made.end() - 1);
    ddCorpus.add(shortItem);
    Bytes unlisted = made;
    // Five extra bytes push every later item back while the directory stays unchanged.
    unlisted.insert(unlisted.begin() + static_cast<long>(c.primaryEnd), 5, 0xAB);
    ddCorpus.add(unlisted);
    // Changes the first match only. If the text is not found the copy comes back unchanged, so
    // these patterns must follow the exporter's attribute order and spacing.
    auto replaced = [&made](const std::string& from, const std::string& to) {
      std::string text(made.begin(), made.end());
      const size_t at = text.find(from);
      if (at != std::string::npos) text.replace(at, from.size(), to);
      return Bytes(text.begin(), text.end());
    };
    // The closing quote keeps a length such as 12 from matching the start of 120.
    const std::string length = "Item:Length=\"" + std::to_string(c.items[1].length) + "\"";
    ddCorpus.add(replaced(length, "Item:Length=\"" + std::to_string(c.items[1].length + 1) + "\""));
    ddCorpus.add(replaced("Item:Length=\"0\"", "Item:Length=\"0\" Item:Padding=\"-8\""));
    ddCorpus.add(
        replaced("Item:Mime=\"image/jpeg\" Item:Length=\"" + std::to_string(c.items[1].length),
                 "Item:Mime=\"image/png\" Item:Length=\"" + std::to_string(c.items[1].length)));
  }

  // Packets whose values are long base64 runs (byte 2 and a selector stand for one), in the
  // attribute and the element form, wrapped and not.
  Corpus cut(root, "xmp_cut_fuzzer");
  // The rdf:Description start tag is left open, so a packet can add attributes before the ">" or
  // close it at once and add elements.
  const std::string head =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:GDepth=\"http://ns.google.com/photos/1.0/depthmap/\" "
      "xmlns:GImage=\"http://ns.google.com/photos/1.0/image/\"";
  const std::string tail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
  // The selector is appended as a char, so selector 0 survives as a real NUL byte and expand still
  // sees two bytes.
  auto run = [](uint8_t selector) { return std::string("\x02") + static_cast<char>(selector); };
  // No option byte here: this target reads the packet from its first byte.
  auto addText = [&cut](const std::string& text) { cut.add(Bytes(text.begin(), text.end())); };
  // Selector 0x00 gives one unbroken run. 0x13 breaks lines with "\n" after 60 characters and
  // encodes 3 x 37 = 111 bytes more than the minimum.
  addText(head + " GDepth:Data=\"" + run(0x00) + "\" GImage:Data='" + run(0x13) + "'>" + tail);
  // Both selectors break lines with "\r\n"; the top bit of 0xA4 widens its lines from 60 to 76
  // characters.
  addText(head + "><GDepth:Data>" + run(0x21) + "</GDepth:Data><GImage:Data>" + run(0xA4) +
          "</GImage:Data>" + tail);
  // 0x3E starts its run with a blank, and 0x0F puts a "!" in the middle of an unbroken one, so
  // that value is not valid base64.
  addText(head + "><GDepth:Data><rdf:Seq><rdf:li>" + run(0x3E) + "</rdf:li><rdf:li>" +
          run(0x0F) + "</rdf:li></rdf:Seq></GDepth:Data>" + tail);
  addText("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + head + "><GDepth:Data>" +
          run(0x45) + "<!-- c --></GDepth:Data><GImage:Data><![CDATA[" + run(0x01) +
          "]]></GImage:Data>" + tail + "<?xpacket end=\"w\"?>");

  Corpus json(root, "json_fuzzer");
  json.add(0, fuzzsupport::captureConfig(16, 12, kDepthWidth, kDepthHeight));
  json.add(1, fuzzsupport::captureConfig(16, 12, kDepthWidth, kDepthHeight));
  json.add(3, fuzzsupport::captureConfig(16, 12, kDepthWidth, kDepthHeight));
  json.add(1, fuzzsupport::captureConfig(7, 3, 4, 4));
  // The mask declares 2 x 2 but has three rows, one of them short and one ending in a string.
  json.add(0, "{\"verify_geo_data\": {\"quality_level\": 3}, \"mask_info\": {\"width\": 2, "
              "\"height\": 2, \"mask\": [[0, 1], [3], [2, \"x\"]]}}");
  // Valid JSON whose root is an array rather than an object.
  json.add(0, "[1, 2.5, \"text\", true, null, {\"a\": {}}]");
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}
