// check: a validator for the stereo layout of a photo, the findings with their offsets.
#include "facade/Check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "ParallaxorApi.h"
#include "bytes/BufferManager.h"
#include "bytes/Base64.h"
#include "bytes/ByteReader.h"
#include "facade/RasterFit.h"
#include "facade/StereoLayout.h"
#include "facade/XmpView.h"
#include "format/CustomizedSections.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"
#include "format/ExtendedXmp.h"
#include "format/ImageDecode.h"
#include "container/MotionPhoto.h"
#include "format/Mpf.h"
#include "stores/Namespaces.h"
#include "format/PackInfo.h"

namespace stereo {
namespace inspect {

namespace {

// Upper-case hexadecimal with a 0x prefix, padded with zeros to digits places: hex(225) gives 0xE1
// and hex(225, 4) gives 0x00E1. The longest 64-bit value needs 18 characters, so the 32-byte
// buffer holds it.
std::string hex(int64_t value, int digits = 0) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<long long>(value));
  return text;
}

// Findings carry signed offsets because -1 marks a finding that belongs to no particular byte of
// the file.
int64_t offsetOf(size_t offset) { return static_cast<int64_t>(offset); }

// Collects findings in the order the checks report them; nothing here sorts by offset or severity,
// so the order of the calls in checkPhoto is the order of the result.
class Findings {
 public:
  void error(int64_t offset, const std::string& message) {
    mList.push_back({Finding::Severity::Error, offset, message});
  }
  void note(int64_t offset, const std::string& message) {
    mList.push_back({Finding::Severity::Note, offset, message});
  }
  // For a severity that is chosen at run time, and for warnings, which have no shorthand of their
  // own.
  void add(const Finding& finding) { mList.push_back(finding); }
  // Moves the list out, so it is the last call on a collector.
  std::vector<Finding> take() { return std::move(mList); }

 private:
  std::vector<Finding> mList;
};

// The strict walk, with a file that does not start with SOI as its one fault at 0.
struct StrictWalk {
  // Stays default-constructed when the file could not be walked at all; after a stop part-way it
  // holds what was read up to there.
  JpegWalk walk;
  std::vector<std::pair<int64_t, std::string>> faults;
};

// Two kinds of failure end up in faults: walkJpeg refusing the file outright, reported at offset
// 0, and a walk that began but stopped early, reported where it stopped. In the second case the
// partial walk is kept, so the later checks still see the segments in front of the damage.
StrictWalk strictWalk(ByteSpan file) {
  StrictWalk out;
  Result<JpegWalk> walked = walkJpeg(file, WalkMode::Strict);
  if (!walked.isOk()) {
    out.faults.emplace_back(0, walked.status().detail());
    return out;
  }
  // The walk is moved out first, so the stop status has to be read from out.walk and no longer
  // from walked.
  out.walk = std::move(walked).value();
  if (!out.walk.stop.isOk()) {
    out.faults.emplace_back(offsetOf(out.walk.stop.offset()), out.walk.stop.detail());
  }
  return out;
}

bool sameSegment(const JpegSegment& a, const JpegSegment& b) {
  return a.marker == b.marker && a.offset == b.offset && a.length == b.length;
}

// Reports the strict walk's faults and fill bytes, then walks the file again in lenient mode and
// compares the two segment lists, first entry by entry and then by count. Only the first
// difference is reported, since everything after it would differ as a consequence.
void checkStructure(ByteSpan file, const StrictWalk& strict, Findings& out) {
  const JpegWalk& walk = strict.walk;
  for (const auto& fault : strict.faults) out.error(fault.first, fault.second);
  for (const FillRun& fill : walk.fill) {
    out.note(offsetOf(fill.offset),
             std::to_string(fill.count) +
                 " fill byte(s) 0xFF in front of a marker (allowed; readers that take "
                 "every two bytes for a marker misplace what follows)");
  }
  // The library reads the segments its own way; where it parts from the file's structure it
  // would read or rewrite the wrong bytes.
  const Result<JpegWalk> lenient = walkJpeg(file, WalkMode::Lenient);
  // A lenient walk that fails counts as one that found no segments, which then shows up in the
  // count comparison below.
  const std::vector<JpegSegment> library =
      lenient.isOk() ? lenient->segments : std::vector<JpegSegment>();
  const size_t common = std::min(library.size(), walk.segments.size());
  for (size_t i = 0; i < common; ++i) {
    if (!sameSegment(library[i], walk.segments[i])) {
      const JpegSegment& s = library[i];
      out.error(offsetOf(walk.segments[i].offset),
                "the library's segment walk parts from the file here: it reads marker " +
                    hex(s.marker) + " at " + hex(offsetOf(s.offset)) + " with length " +
                    std::to_string(s.length));
      return;
    }
  }
  // The counts are compared only when the strict walk had no fault, as a walk cut short has fewer
  // segments for a reason already reported. With 3 library segments against 5 in the file, common
  // is 3 and the finding points at the fourth segment, the first one missed. When the library
  // finds more than the file has, no file segment can be named and the offset is -1.
  if (strict.faults.empty() && library.size() != walk.segments.size()) {
    const int64_t at = common < walk.segments.size() ? offsetOf(walk.segments[common].offset) : -1;
    out.error(at, "the library's segment walk finds " + std::to_string(library.size()) +
                      " segments in front of SOS, the file has " +
                      std::to_string(walk.segments.size()));
  }
}

// Both letter cases pass, since writers differ; 32 digits are the 128 bits of an MD5. The GUID's
// case is settled later, when it is compared with the digest.
bool isHexGuid(const std::string& guid) {
  return guid.size() == 32 && guid.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// The packet parsed, kept for the checks of its content (it runs to megabytes).
struct ExtendedPacket {
  // Declared before xmp so that it is destroyed after it: the view is built over these bytes.
  Bytes bytes;
  std::unique_ptr<XmpView> xmp;
};

// Checks the chunks of one GUID in three stages: they agree on the full length, they cover the
// packet from 0 to that length without gap or overlap, and the joined packet matches its GUID and
// parses. Each stage needs the one before it, so a failure ends the check. chunks must not be
// empty. parsed is filled only when the last stage is reached.
void checkExtendedGroup(const std::vector<const ExtendedChunk*>& chunks, const std::string& guid,
                        Findings& out, ExtendedPacket& parsed) {
  const int64_t first = offsetOf(chunks.front()->segmentOffset);
  const uint32_t full = chunks.front()->fullLength;
  for (const ExtendedChunk* chunk : chunks) {
    if (chunk->fullLength != full) {
      out.error(chunk->segmentOffset, "extended XMP chunk declares a full length of " +
                                          std::to_string(chunk->fullLength) +
                                          ", the first chunk of its GUID " + std::to_string(full));
      return;
    }
  }
  // Sorted on a copy, because comparing it with the original order is what shows that the chunks
  // are stored out of order. The stable sort keeps chunks of equal offset in file order, so
  // duplicates alone do not raise that note; they are reported as an overlap instead.
  std::vector<const ExtendedChunk*> sorted(chunks);
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const ExtendedChunk* a, const ExtendedChunk* b) { return a->offset < b->offset; });
  if (sorted != chunks) {
    out.note(first,
             "extended XMP chunks are stored out of offset order (allowed; readers that "
             "join chunks in file order get a wrong packet)");
  }
  // cursor is the first packet byte not covered yet. With cursor at 100, a chunk starting at 150
  // leaves the gap 100 to 149, and one starting at 80 overlaps. The sums are made in 64 bits so
  // that a large offset plus a chunk's size does not wrap around.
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
    // The maximum keeps a chunk that lies wholly inside an earlier one from moving the cursor
    // back, which would report a false gap at the next chunk.
    cursor = std::max(cursor, end);
  }
  if (cursor < full) {
    out.error(sorted.back()->segmentOffset, "extended XMP ends at byte " + std::to_string(cursor) +
                                                " of its full length " + std::to_string(full) +
                                                " (the last chunk is missing or cut)");
    covered = false;
  }
  // The digest and the parse would only repeat the damage for a packet with holes or overlaps, so
  // they are left out.
  if (!covered) return;

  Bytes packet;
  if (!joinChunks(chunks, packet)) return;
  const std::string md5 = extended_xmp::guidOf(ByteSpan{packet.data(), packet.size()});
  // Phones write the hex digits in lower case; the case only has to agree with the chunks'.
  std::string upperGuid = guid;
  std::transform(upperGuid.begin(), upperGuid.end(), upperGuid.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  // A GUID that differs from the digest is a note and not an error: the chunks still join and the
  // packet can still be read.
  if (md5 != upperGuid) {
    if (guid == PackInfo::DEFAULT_EXTENDED_XMP_GUID) {
      out.note(first,
               "extended XMP GUID is the fixed GUID of the format's own writers, not the "
               "MD5 of the packet (" +
                   md5 + ")");
    } else {
      out.note(first,
               "extended XMP GUID " + guid + " is not the MD5 of the joined packet (" + md5 + ")");
    }
  }
  // The swap comes before the view is built, so the view gets the buffer that lives on in parsed
  // and not the local one that ends with this function.
  parsed.bytes.swap(packet);
  parsed.xmp.reset(new XmpView(parsed.bytes.data(), parsed.bytes.size()));
  if (!parsed.xmp->parsed()) out.error(first, "the extended XMP packet does not parse");
}

// Reads the last standard packet for the GUID it names, then judges the chunks against that name.
// Only the chunks of the named GUID get the full group check and can fill extended; those of other
// GUIDs are reported once per GUID.
void checkXmp(const StereoLayout& layout, Findings& out, ExtendedPacket& extended) {
  // Still empty after the standard packet is read means that it announces no extended XMP.
  std::string named;
  bool standardParsed = false;
  if (layout.standardOffsets.size() > 1) {
    out.error(offsetOf(layout.standardOffsets.back()),
              std::to_string(layout.standardOffsets.size()) +
                  " standard XMP segments; readers keep only the last");
  }
  if (!layout.standardOffsets.empty()) {
    const int64_t at = offsetOf(layout.standardOffsets.back());
    if (!layout.standardSignatureTerminated) {
      out.error(at, "the standard XMP signature is not followed by its zero byte");
    }
    XmpView standard(layout.standardPacket.data, layout.standardPacket.size);
    standardParsed = standard.parsed();
    if (!standardParsed) {
      out.error(at, "the standard XMP packet does not parse");
    } else {
      standard.get(ns::kXmpNote.uri, ns::kHasExtendedXmp, named);
    }
  }

  // One finding per chunk at most, for the earliest fault: with an incomplete header the fields
  // behind it, the GUID among them, say nothing.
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
  // Without a readable standard packet it is unknown which GUID is named, so calling any chunk
  // unnamed would be a guess. The parse failure itself is reported above.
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
  // The comparison is exact, letter case included: a packet naming a GUID in lower case is not
  // matched by chunks that carry it in upper case.
  if (std::find(guids.begin(), guids.end(), named) == guids.end()) {
    out.error(offsetOf(layout.standardOffsets.back()),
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
  std::vector<StereoBuffer> payloads;
  for (const CustomSection& s : layout.sections) {
    payloads.push_back(BufferManager::viewOf(s.payload));
  }
  for (const SectionFault& d : findSectionFaults(payloads)) {
    // A fault names its section by type and by its position among the sections of that type, so
    // index counts matching names only. For sections of types A, B, A, a fault of type A at
    // section 1 belongs to the third entry. The offset stays -1 when no section matches.
    int64_t offset = -1;
    size_t index = 0;
    for (const CustomSection& s : layout.sections) {
      if (s.name != d.type) continue;
      if (index++ == d.section) {
        offset = offsetOf(s.segmentOffset);
        break;
      }
    }
    out.error(offset, d.status.detail());
  }
  for (const JpegSegment& s : layout.unknownApp15) {
    out.note(offsetOf(s.offset),
             "APP15 segment of a type this library does not know (kept, not read)");
  }
}

// Whether bytes decode as the image a Mime type names; why when not.
bool decodesAs(const std::string& mime, const std::vector<uint8_t>& bytes, std::string& why) {
  if (mime == "image/png") return ImageDecode::png(bytes.data(), bytes.size(), &why);
  if (mime == "image/jpeg") return ImageDecode::jpeg(bytes.data(), bytes.size(), &why);
  // An unknown Mime passes, as there is no decoder here to contradict it; why is read by the
  // caller only after a failure.
  why = "a Mime this check does not know";
  return true;
}

// GDepth and GImage Data are images of their Mime: readers hand the bytes to that decoder. The
// data may sit in the extended packet, or in the standard one as other writers leave it.
void checkEmbeddedImages(const StereoLayout& layout, const ExtendedPacket& named, Findings& out) {
  if (layout.standardOffsets.empty()) return;
  const int64_t at = offsetOf(layout.standardOffsets.back());
  XmpView standard(layout.standardPacket.data, layout.standardPacket.size);
  if (!standard.parsed()) return;
  // Null unless checkXmp found a complete, joinable group for the named GUID, so damaged extended
  // XMP is not searched for image data.
  const XmpView* extended = named.xmp.get();
  const struct {
    const char* schema;
    const char* ns;
  } images[] = {{ns::kGDepth.prefix, ns::kGDepth.uri}, {ns::kGImage.prefix, ns::kGImage.uri}};
  for (const auto& image : images) {
    std::string text;
    // The extended packet is asked first and the standard one only when it yields nothing. The
    // Mime below is taken from the standard packet alone, and the findings point at that segment
    // even when the data came from the extended one.
    const bool found =
        (extended != nullptr && extended->parsed() && extended->get(image.ns, "Data", text)) ||
        standard.get(image.ns, "Data", text);
    if (!found) continue;
    const std::string name = std::string(image.schema) + ":Data";
    std::string mime;
    if (!standard.get(image.ns, "Mime", mime)) {
      out.note(at, name + " without " + image.schema + ":Mime: readers have to guess what it is");
      continue;
    }
    std::vector<uint8_t> bytes;
    // Base64 text that does not decode ends this image's check but not the loop: the other image
    // is still looked at.
    if (!Base64::decode(text.data(), text.size(), &bytes)) {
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

// Decodes the whole file, as an error in the compressed data does not show in the segment
// structure.
void checkPicture(ByteSpan file, const StrictWalk& strict, Findings& out) {
  const JpegWalk& walk = strict.walk;
  if (!walk.reachedSos) return;  // the structure's fault is reported already
  std::string why;
  if (!ImageDecode::jpeg(file.data, file.size, &why)) {
    out.error(offsetOf(walk.sosOffset), "the picture does not decode (" + why + ")");
  }
}

// Every MP Entry of an MPF segment names an image of the file: the first one the primary image
// (its size the primary's), every other one a JPEG whose SOI lies at its offset inside the file
// and whose size fits there.
void checkMpf(ByteSpan file, Findings& out) {
  const std::optional<mpf::MpfSegment> segment = mpf::findMpfSegment(file);
  if (!segment) return;
  const int64_t at = offsetOf(segment->offset);
  const Result<mpf::MpIndex> index =
      mpf::parseMpf(ByteSpan{file.data + segment->payloadOffset, segment->payloadSize});
  if (!index.isOk()) {
    out.error(at, "the MPF segment does not read: " + index.status().message());
    return;
  }
  // When the primary image's end can not be found, the two checks that depend on it are skipped;
  // the others still run.
  size_t primaryEnd = 0;
  const bool ended = dd::findPrimaryEnd(file.data, file.size, primaryEnd);
  for (size_t i = 0; i < index->entries.size(); ++i) {
    const mpf::MpEntry& entry = index->entries[i];
    const std::string name = "MP Entry " + std::to_string(i + 1);
    if (i == 0) {
      if (ended && entry.size != primaryEnd) {
        out.error(at, name + " gives the primary image " + std::to_string(entry.size) +
                          " bytes, it has " + std::to_string(primaryEnd));
      }
      continue;
    }
    if (entry.format() != layout::kMpfFormatJpeg) continue;  // no signature to look for
    // The tests below depend on their order. A start at or past the end of the file is caught
    // first, so file.size - start can not wrap. In a file of 1000 bytes, an image of 200 bytes at
    // 900 is reported, because only 100 bytes remain. Subtracting also avoids the overflow that
    // start + entry.size could run into. Each entry gets one finding at most.
    const uint64_t start = mpf::imageStart(*segment, index.value(), i);
    ByteReader image(file.data, file.size, "MPF image");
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
void checkMotionPhoto(ByteSpan file, Findings& out) {
  const StereoBuffer bytes = BufferManager::viewOf(file);
  const motion::MotionPhoto m = motion::readMotionPhoto(bytes);
  for (const dd::Finding& f : m.findings) {
    if (f.error) {
      // The reader's findings carry no file position here, hence -1.
      out.error(-1, "Motion Photo: " + f.text);
    } else {
      out.note(-1, "Motion Photo: " + f.text);
    }
  }
}

// The container's faults (errors), what Android's reader does not match (warnings) and remarks
// (notes).
void checkDynamicDepth(ByteSpan file, Findings& out) {
  // Reads the container from the file's bytes again and independently of the strict walk, so a
  // structural fault does not keep it from being checked.
  const dd::Container c = dd::readContainer(BufferManager::viewOf(file));
  if (c.olderGoogleContainer) {
    out.note(-1, "an older Google container (not Dynamic Depth) is not checked");
  }
  if (!c.found) return;
  for (const dd::Finding& f : c.findings) {
    // The error flag outranks the warning flag when both are set; with neither, the finding is a
    // note.
    const Finding::Severity severity =
        f.error ? Finding::Severity::Error
                : (f.warning ? Finding::Severity::Warning : Finding::Severity::Note);
    out.add({severity, -1, "Dynamic Depth: " + f.text});
  }
}

// A depth raster or mask of another aspect ratio than the picture's, or an input image of
// another size, reads well and is misaligned for every reader: a warning.
void checkRasterFit(ByteSpan file, Findings& out) {
  // Looping over a member of the returned object keeps that whole object alive until the loop
  // ends, so no named copy is needed.
  for (const PhotoLayout::Picture::Raster& raster : pictureOf(file).rasters) {
    if (!raster.fits) out.add({Finding::Severity::Warning, -1, raster.text});
  }
}

}  // namespace

// Runs every check even when an earlier one found errors. Two orders matter: the strict walk comes
// first, as the layout is described from its segments, and checkXmp comes before
// checkEmbeddedImages, which reads the extended packet it leaves behind. For a file without SOI
// the segment list is empty, and the layout is described over no segments.
std::vector<Finding> checkPhoto(ByteSpan file) {
  Findings out;
  const StrictWalk walk = strictWalk(file);
  checkStructure(file, walk, out);
  const StereoLayout layout = describeLayout(file, walk.walk.segments);
  ExtendedPacket extended;
  checkXmp(layout, out, extended);
  checkCustomized(layout, out);
  checkEmbeddedImages(layout, extended, out);
  checkPicture(file, walk, out);
  checkMpf(file, out);
  checkMotionPhoto(file, out);
  checkDynamicDepth(file, out);
  checkRasterFit(file, out);
  return out.take();
}

}  // namespace inspect

// There is no default case, so a compiler can warn when a new severity is not handled; a value
// outside the listed ones reads as a note.
const char* severityName(Finding::Severity severity) {
  switch (severity) {
    case Finding::Severity::Error:
      return "error";
    case Finding::Severity::Warning:
      return "warning";
    case Finding::Severity::Note:
      break;
  }
  return "note";
}

std::vector<Finding> Photo::check() const { return inspect::checkPhoto(ByteSpan{data(), size()}); }

}  // namespace stereo
