/*
 * Builds camera JPEGs that carry further images and a video after the primary's EOI, and checks
 * that a rewritten file still leads to them. cameraPhotoWithTrailer lays out the segments and
 * computes the offsets, with mpfPayload writing the MPF index and fakeMp4 able to supply a video.
 * The TrailerPhoto it returns is then the reference for trailerFaults, which parses the file under
 * test and compares what its pointers reach with the stored images and video. Two kinds of pointer
 * are involved: MPF offsets count forward from the MP header, while MicroVideoOffset counts back
 * from the end of the file.
 */
#include "support/OtherPhones.h"

#include <cstring>
#include <regex>

#include "format/DynamicDepth.h"
#include "format/Mpf.h"

namespace testsupport {

const char kTrailerPhotoConfig[] = R"({
  "JPS_size": {"width": 64, "height": 24},
  "depth_buffer_size": {"width": 16, "height": 12, "meta_width": 32, "meta_height": 24},
  "input_image_size": {"width": 64, "height": 48},
  "dof_level": 3
})";

namespace {

void put16(Bytes& out, bool bigEndian, uint16_t v) {
  if (bigEndian) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
}

// Splits the value into halves and orders them like the bytes within put16, so 0x12345678 comes
// out as 12 34 56 78 or as 78 56 34 12.
void put32(Bytes& out, bool bigEndian, uint32_t v) {
  if (bigEndian) {
    put16(out, true, static_cast<uint16_t>(v >> 16));
    put16(out, true, static_cast<uint16_t>(v));
  } else {
    put16(out, false, static_cast<uint16_t>(v));
    put16(out, false, static_cast<uint16_t>(v >> 16));
  }
}

// Writes one 12-byte IFD field. The value is laid out as a full 32-bit number, which suits a
// number of that width or an offset. Shorter values packed into the slot, like the version bytes
// in mpfPayload, have to be written by hand.
void putField(Bytes& out, bool bigEndian, uint16_t tag, uint16_t type, uint32_t count,
              uint32_t value) {
  put16(out, bigEndian, tag);
  put16(out, bigEndian, type);
  put32(out, bigEndian, count);
  put32(out, bigEndian, value);
}

// The video is the last thing in the file, so its size is also its distance from the end.
std::string motionPhotoPacket(size_t videoBytes) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
         "GCamera:MicroVideo=\"1\" GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
         std::to_string(videoBytes) +
         "\" GCamera:MicroVideoPresentationTimestampUs=\"0\"/></rdf:RDF></x:xmpmeta>";
}

// The first test makes the subtraction in the second one unable to wrap, so an offset far outside
// the file gives false instead of a read past the end.
bool sameBytes(const Bytes& file, size_t at, const Bytes& expected) {
  return at <= file.size() && expected.size() <= file.size() - at &&
         std::equal(expected.begin(), expected.end(), file.begin() + static_cast<long>(at));
}

}  // namespace

Bytes mpfPayload(bool bigEndian, const std::vector<MpEntryFields>& entries) {
  constexpr uint32_t kIfdAt = 8;
  constexpr uint16_t kFields = 3;
  // Offsets count from the MP header, which starts after the four bytes "MPF\0". The header takes
  // 8 bytes, then come the field count (2), three fields (36) and the next-IFD offset (4), so the
  // entry list begins at 50. A change in the number of fields must be made in kFields too.
  const uint32_t listAt = kIfdAt + 2 + kFields * 12 + 4;
  Bytes out = {'M', 'P', 'F', 0};
  if (bigEndian) {
    out.insert(out.end(), {'M', 'M', 0x00, 0x2A});
  } else {
    out.insert(out.end(), {'I', 'I', 0x2A, 0x00});
  }
  put32(out, bigEndian, kIfdAt);
  put16(out, bigEndian, kFields);
  const uint8_t version[4] = {'0', '1', '0', '0'};
  put16(out, bigEndian, 0xB000);
  put16(out, bigEndian, 7);
  put32(out, bigEndian, 4);
  out.insert(out.end(), version, version + 4);  // the value itself, in no byte order
  putField(out, bigEndian, 0xB001, 4, 1, static_cast<uint32_t>(entries.size()));
  // The count is in bytes, 16 per entry, matching the five values written for each entry in the
  // loop below.
  putField(out, bigEndian, 0xB002, 7, static_cast<uint32_t>(entries.size() * 16), listAt);
  put32(out, bigEndian, 0);  // no further IFD
  for (const MpEntryFields& e : entries) {
    put32(out, bigEndian, e.attributes);
    put32(out, bigEndian, e.size);
    put32(out, bigEndian, e.offset);
    put16(out, bigEndian, e.dependent1);
    put16(out, bigEndian, e.dependent2);
  }
  return out;
}

// The ftyp box takes 20 bytes and the mdat header 8, so a size of 100 leaves 72 pattern bytes and
// an mdat length of 80, which includes its own header. Sizes of 28 or less give the same 28 bytes
// with no data.
Bytes fakeMp4(size_t size, uint32_t seed) {
  Bytes box = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'};
  const Bytes data = pattern(size > box.size() + 8 ? size - box.size() - 8 : 0, seed);
  const uint32_t mdat = static_cast<uint32_t>(data.size() + 8);
  box.insert(box.end(),
             {static_cast<uint8_t>(mdat >> 24), static_cast<uint8_t>(mdat >> 16),
              static_cast<uint8_t>(mdat >> 8), static_cast<uint8_t>(mdat), 'm', 'd', 'a', 't'});
  box.insert(box.end(), data.begin(), data.end());
  return box;
}

// Expects primary to end at its EOI, because the trailer is appended directly behind it and the
// first MP entry takes the whole length as the primary's size.
TrailerPhoto cameraPhotoWithTrailer(const Bytes& primary, const std::vector<Bytes>& mpImages,
                                    const Bytes& video, bool bigEndian) {
  TrailerPhoto photo;
  photo.mpImages = mpImages;
  photo.video = video;
  std::vector<Bytes> segments = {exifSegment()};
  if (!video.empty()) segments.push_back(standardXmpSegment(motionPhotoPacket(video.size())));
  // The MPF payload's size does not depend on its values: laid out once with zeros, then filled.
  std::vector<MpEntryFields> entries(mpImages.empty() ? 0 : 1 + mpImages.size());
  // File position of the MP header, from which the entries' offsets count: the SOI (2), the
  // segments before the MPF one, then 8 bytes. With the 24-byte Exif segment alone that is 34.
  size_t headerAt = 2;
  for (const Bytes& s : segments) headerAt += s.size();
  headerAt += 8;  // marker, length, "MPF\0"
  if (!entries.empty()) segments.push_back(segment(0xFFE2, mpfPayload(bigEndian, entries)));
  const Bytes withSegments = insertAfterSoi(primary, segments);
  if (!entries.empty()) {
    // The primary's own entry has offset 0 rather than a position relative to the MP header.
    entries[0] = {0x20030000u, static_cast<uint32_t>(withSegments.size()), 0, 0, 0};
    size_t at = withSegments.size();
    // The images follow one another directly. With a primary of 1000 bytes, headerAt 34 and a
    // first image of 200 bytes, the offsets are 966 and 1166.
    for (size_t i = 0; i < mpImages.size(); ++i) {
      entries[i + 1] = {0x00020002u, static_cast<uint32_t>(mpImages[i].size()),
                        static_cast<uint32_t>(at - headerAt), 0, 0};
      at += mpImages[i].size();
    }
    // The MPF segment was pushed last, so back() is the placeholder. Its replacement has the same
    // length, which keeps the offsets just computed true.
    segments.back() = segment(0xFFE2, mpfPayload(bigEndian, entries));
  }
  photo.bytes = insertAfterSoi(primary, segments);
  for (const Bytes& image : mpImages) {
    photo.trailer.insert(photo.trailer.end(), image.begin(), image.end());
  }
  photo.trailer.insert(photo.trailer.end(), video.begin(), video.end());
  photo.bytes.insert(photo.bytes.end(), photo.trailer.begin(), photo.trailer.end());
  return photo;
}

// Collects faults rather than stopping at the first, except where later checks would have nothing
// to work on: no primary end, no MPF segment, an unreadable index or an empty one.
std::vector<std::string> trailerFaults(const Bytes& file, const TrailerPhoto& photo) {
  std::vector<std::string> faults;
  size_t end = 0;
  if (!stereo::dd::findPrimaryEnd(file.data(), file.size(), end)) {
    return {"the primary image has no end"};
  }
  if (file.size() - end != photo.trailer.size() || !sameBytes(file, end, photo.trailer)) {
    faults.push_back("the trailer is not kept byte for byte (" + std::to_string(file.size() - end) +
                     " bytes after the EOI, " + std::to_string(photo.trailer.size()) +
                     " expected)");
  }
  if (!photo.mpImages.empty()) {
    const stereo::ByteSpan bytes{file.data(), file.size()};
    const std::optional<stereo::mpf::MpfSegment> segment = stereo::mpf::findMpfSegment(bytes);
    if (!segment) return faults.push_back("no MPF segment"), faults;
    const stereo::Result<stereo::mpf::MpIndex> index = stereo::mpf::parseMpf(
        stereo::ByteSpan{file.data() + segment->payloadOffset, segment->payloadSize});
    if (!index.isOk()) return faults.push_back("MPF: " + index.status().message()), faults;
    if (index->entries.size() != photo.mpImages.size() + 1) faults.push_back("MP entry count");
    if (index->entries.empty()) return faults;
    if (index->entries[0].offset != 0 || index->entries[0].size != end) {
      faults.push_back("MP entry 1 is " + std::to_string(index->entries[0].size) +
                       " bytes, the primary " + std::to_string(end));
    }
    // Bounded by both lists, since a wrong entry count is recorded above without returning.
    // Entries are numbered from 1 in the messages, so index 1 is reported as MP entry 2.
    for (size_t i = 1; i < index->entries.size() && i <= photo.mpImages.size(); ++i) {
      const uint64_t at = stereo::mpf::imageStart(*segment, index.value(), i);
      const Bytes& image = photo.mpImages[i - 1];
      if (index->entries[i].size != image.size() || !sameBytes(file, at, image)) {
        faults.push_back("MP entry " + std::to_string(i + 1) + " does not point at its image (at " +
                         std::to_string(at) + ", " + std::to_string(index->entries[i].size) +
                         " bytes)");
      }
    }
  }
  if (!photo.video.empty()) {
    // Searches the primary image alone, so matching text within the trailer can't pass for the XMP
    // value.
    const std::string text(file.begin(), file.begin() + static_cast<long>(end));
    std::smatch match;
    // Accepts the property written as an attribute or as an element, because a writer may
    // serialise the XMP either way.
    if (!std::regex_search(text, match, std::regex("MicroVideoOffset(?:=\"|>)([0-9]+)"))) {
      faults.push_back("no MicroVideoOffset");
    } else {
      const size_t offset = std::stoul(match[1]);
      // The size test comes first so that the subtraction can't wrap. The equality with the
      // video's size is needed too, as sameBytes accepts a match that has further bytes behind it.
      if (offset > file.size() || !sameBytes(file, file.size() - offset, photo.video) ||
          offset != photo.video.size()) {
        faults.push_back("MicroVideoOffset " + std::to_string(offset) +
                         " does not count back to the video");
      }
    }
  }
  return faults;
}

// Ends each line with a newline; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace testsupport
