// Reads the image list in a JPEG's MPF segment, and after a write has moved those images, stores
// their new places in the copied segment. Both repointIn overloads follow one path: originalMpf
// finds and parses the original's segment and measures its primary image, repointed builds a
// patched payload, and the overload puts that into a finished buffer or a piece layout. Parsing
// and patching are tied together by MpEntry::at, the payload position noted while reading and
// written to later. A file whose MPF is absent or unreadable passes through unchanged, with an ok
// status.
#define LOG_TAG "Parallaxor/Mpf"

#include "format/Mpf.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bytes/ByteReader.h"
#include "format/DynamicDepth.h"
#include "format/JpgLayout.h"
#include "format/Layout.h"
#include "platform/Log.h"

namespace stereo {
namespace mpf {

namespace {

// Both marks are four bytes long, so parseMpf can skip sizeof(kIntelOrder) whichever one matched.
constexpr uint8_t kIntelOrder[] = {'I', 'I', 0x2A, 0x00};
constexpr uint8_t kMotorolaOrder[] = {'M', 'M', 0x00, 0x2A};
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeUndefined = 7;
constexpr size_t kIfdFieldBytes = 12;

// Reads of the header's byte order.
struct OrderedReader {
  // A reference, so each read advances the caller's own reader and seeks made there are seen here.
  ByteReader& in;
  bool bigEndian;

  Result<uint16_t> u16(const char* what) {
    return bigEndian ? in.readU16(what) : in.readU16Le(what);
  }
  Result<uint32_t> u32(const char* what) {
    return bigEndian ? in.readU32(what) : in.readU32Le(what);
  }
};

// One IFD field as stored, 2 + 2 + 4 + 4 bytes, which is kIfdFieldBytes.
struct IfdField {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // the value itself when it fits four bytes, else its offset
};

Status readEntries(ByteReader& header, bool bigEndian, const IfdField& list, uint32_t images,
                   MpIndex& index) {
  if (list.type != kTypeUndefined) {
    return header.fault(Reason::BadContainer, "MPEntry is not of type UNDEFINED");
  }
  if (images == 0) return header.fault(Reason::BadContainer, "NumberOfImages is 0");
  // Dividing the byte count avoids a product of a file-supplied image number that could wrap. With
  // 3 images only 48 bytes pass: 50 fails on the remainder, 64 on the quotient.
  if (list.count % layout::kMpfEntryBytes != 0 || list.count / layout::kMpfEntryBytes != images) {
    return header.fault(Reason::BadContainer, "MPEntry holds " + std::to_string(list.count) +
                                                  " bytes for " + std::to_string(images) +
                                                  " images");
  }
  // With at least one image the list takes 16 bytes or more, too many for the four-byte value
  // field, so value has to be an offset.
  PX_TRY(header.seek(list.value, "MPEntry list"));
  // Checked before the reserve below, so a huge image count can't ask for more memory than a list
  // inside the payload justifies.
  PX_TRY(header.need(list.count, "MPEntry list"));
  OrderedReader in{header, bigEndian};
  index.entries.reserve(images);
  for (uint32_t i = 0; i < images; ++i) {
    MpEntry entry;
    // Taken before the reads move the position. The reader starts behind the 4-byte signature, so
    // an entry at header position 50 is at payload byte 54.
    entry.at = layout::kMpfHeaderPos + header.position();
    PX_ASSIGN_OR_RETURN(entry.attributes, in.u32("MP Entry attributes"));
    PX_ASSIGN_OR_RETURN(entry.size, in.u32("MP Entry size"));
    PX_ASSIGN_OR_RETURN(entry.offset, in.u32("MP Entry offset"));
    PX_ASSIGN_OR_RETURN(entry.dependent1, in.u16("MP Entry dependent"));
    PX_ASSIGN_OR_RETURN(entry.dependent2, in.u16("MP Entry dependent"));
    index.entries.push_back(entry);
  }
  return Status::ok();
}

}  // namespace

// The compared length includes the signature's zero byte, and the size test in front keeps the
// compare inside the payload.
bool isMpfPayload(ByteSpan payload) {
  return payload.data != nullptr && payload.size >= layout::kMpfSignatureBytes &&
         std::memcmp(payload.data, layout::kMpfSignature, layout::kMpfSignatureBytes) == 0;
}

Result<MpIndex> parseMpf(ByteSpan payload) {
  ByteReader segment(payload.data, payload.size, "MPF");
  // Has to come before the header reader is built: on a payload shorter than 4 bytes the size
  // subtraction there would wrap.
  if (!isMpfPayload(payload)) return segment.fault(Reason::BadContainer, "no MPF signature");
  PX_TRY(segment.skip(layout::kMpfHeaderPos, "MPF signature"));
  // Offsets inside count from the byte order mark: a reader over the rest keeps them as stored.
  ByteReader header(payload.data + layout::kMpfHeaderPos, payload.size - layout::kMpfHeaderPos,
                    "MPF");
  MpIndex index;
  if (header.startsWith(kIntelOrder, sizeof(kIntelOrder))) {
    index.bigEndian = false;
  } else if (header.startsWith(kMotorolaOrder, sizeof(kMotorolaOrder))) {
    index.bigEndian = true;
  } else {
    return segment.fault(Reason::BadContainer, "no TIFF byte order mark in the MP header");
  }
  PX_TRY(header.skip(sizeof(kIntelOrder), "MP header"));
  OrderedReader in{header, index.bigEndian};
  PX_ASSIGN_OR_RETURN(const uint32_t ifd, in.u32("MP Index IFD offset"));
  PX_TRY(header.seek(ifd, "MP Index IFD"));
  PX_ASSIGN_OR_RETURN(const uint16_t fields, in.u16("MP Index IFD count"));
  PX_TRY(header.need(size_t{fields} * kIfdFieldBytes, "MP Index IFD fields"));

  // The two fields may come in either order, so the entries are read only after the loop, which
  // also keeps the seek to the list from disturbing the field reads. If a tag is repeated, the
  // last one wins.
  std::optional<uint32_t> images;
  std::optional<IfdField> list;
  for (uint16_t i = 0; i < fields; ++i) {
    IfdField field;
    PX_ASSIGN_OR_RETURN(field.tag, in.u16("IFD tag"));
    PX_ASSIGN_OR_RETURN(field.type, in.u16("IFD type"));
    PX_ASSIGN_OR_RETURN(field.count, in.u32("IFD count"));
    PX_ASSIGN_OR_RETURN(field.value, in.u32("IFD value"));
    if (field.tag == layout::kMpfTagNumberOfImages) {
      if (field.type != kTypeLong || field.count != 1) {
        return header.fault(Reason::BadContainer, "NumberOfImages is not one LONG");
      }
      images = field.value;
    } else if (field.tag == layout::kMpfTagEntries) {
      list = field;
    }
  }
  if (!images) return header.fault(Reason::BadContainer, "the MP Index IFD has no NumberOfImages");
  if (!list) return header.fault(Reason::BadContainer, "the MP Index IFD has no MPEntry");
  PX_TRY(readEntries(header, index.bigEndian, *list, *images, index));
  return index;
}

std::optional<MpfSegment> findMpfSegment(ByteSpan jpeg) {
  const Result<JpegWalk> walk = walkJpeg(jpeg, WalkMode::Lenient);
  if (!walk.isOk()) return std::nullopt;
  for (const JpegSegment& s : walk->segments) {
    // APP2 is shared with other data, such as ICC profiles, so the marker alone isn't enough and
    // the signature decides.
    if (s.marker != layout::kApp2) continue;
    const ByteSpan payload = s.payloadIn(jpeg);
    if (!isMpfPayload(payload)) continue;
    return MpfSegment{s.offset, s.payloadOffset(), payload.size};
  }
  return std::nullopt;
}

// An index past the list also gives 0, the same as the primary image. The sum is made in 64 bits,
// so a large 32-bit offset doesn't wrap.
uint64_t imageStart(const MpfSegment& segment, const MpIndex& index, size_t i) {
  if (i == 0 || i >= index.entries.size()) return 0;
  return uint64_t{segment.headerOffset()} + index.entries[i].offset;
}

ByteSpan trailerOf(ByteSpan jpeg) {
  size_t end = 0;
  if (!dd::findPrimaryEnd(jpeg.data, jpeg.size, end)) return ByteSpan{};
  return ByteSpan{jpeg.data + end, jpeg.size - end};
}

namespace {

void storeU32(uint8_t* at, bool bigEndian, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    // For 0x01020304 big-endian shifts by 24, 16, 8, 0 and stores 01 02 03 04; little-endian
    // shifts by 0, 8, 16, 24 and stores 04 03 02 01.
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    at[i] = static_cast<uint8_t>(v >> shift);
  }
}

// Whether entry i names a JPEG image of the original file: an SOI where it points. Its bytes
// there, up to its size or the file's end (an image cut short by another program still moves
// with the rest).
std::optional<ByteSpan> imageOf(ByteSpan original, const OriginalMpf& mpf, size_t i) {
  const uint64_t at = imageStart(mpf.segment, mpf.index, i);
  // The tests depend on their order: the first keeps the subtraction from wrapping, the second
  // makes sure both SOI bytes exist before they are read.
  if (at >= original.size || original.size - at < 2 || original.data[at] != 0xFF ||
      original.data[at + 1] != 0xD8) {
    return std::nullopt;
  }
  const uint64_t size = std::min<uint64_t>(mpf.index.entries[i].size, original.size - at);
  return ByteSpan{original.data + at, static_cast<size_t>(size)};
}

// The image must lie in one run, since neighbouring runs may land apart in the new file. The
// result points into kept and is valid only as long as that vector is.
const KeptRun* runHolding(const std::vector<KeptRun>& kept, uint64_t at, uint64_t size) {
  for (const KeptRun& run : kept) {
    // Written as subtractions so that no sum can overflow. In a run from 1000 of size 500, an
    // image at 1200 fits with 300 bytes but not with 301.
    if (at >= run.from && at - run.from <= run.size && size <= run.size - (at - run.from)) {
      return &run;
    }
  }
  return nullptr;
}

// Messages count entries from 1, while i counts from 0.
Status cannotRepoint(size_t i, const std::string& why) {
  return Status(Reason::Unsupported, "MP entry " + std::to_string(i + 1) + " " + why +
                                         ", so the MPF can not be repointed");
}

}  // namespace

// For a 10000-byte file whose primary ends at 4000, and a new end of 4500, the run is 6000 bytes
// from 4000 to 4500.
std::vector<KeptRun> OriginalMpf::trailerBehind(uint64_t newPrimaryEnd) const {
  return {KeptRun{primaryEnd, fileSize - primaryEnd, newPrimaryEnd}};
}

std::optional<OriginalMpf> originalMpf(ByteSpan original) {
  const std::optional<MpfSegment> segment = findMpfSegment(original);
  if (!segment) return std::nullopt;
  Result<MpIndex> index =
      parseMpf(ByteSpan{original.data + segment->payloadOffset, segment->payloadSize});
  // A warning and no result, not an error, so a damaged MPF segment doesn't make the whole write
  // fail.
  if (!index.isOk()) {
    ALOGW("<repointMpf> %s, the segment is kept as it is", index.status().message().c_str());
    return std::nullopt;
  }
  size_t end = 0;
  if (!dd::findPrimaryEnd(original.data, original.size, end)) return std::nullopt;
  return OriginalMpf{*segment, std::move(index).value(), end, original.size};
}

// Patches four-byte fields in a copy, so the length stays the same and the result fits where the
// old payload was. original must be the bytes mpf was read from, because its positions are used
// here without another check.
Result<std::vector<uint8_t>> repointed(ByteSpan original, const OriginalMpf& mpf,
                                       const NewPlaces& places) {
  const uint8_t* from = original.data + mpf.segment.payloadOffset;
  std::vector<uint8_t> payload(from, from + mpf.segment.payloadSize);
  const bool bigEndian = mpf.index.bigEndian;
  for (size_t i = 0; i < mpf.index.entries.size(); ++i) {
    const MpEntry& entry = mpf.index.entries[i];
    // The primary starts at file byte 0, so its end is also its size; its stored offset is left
    // alone.
    if (i == 0) {
      if (places.primaryEnd > UINT32_MAX) return cannotRepoint(i, "would exceed 4 GiB");
      storeU32(payload.data() + entry.at + layout::kMpfEntrySizePos, bigEndian,
               static_cast<uint32_t>(places.primaryEnd));
      continue;
    }
    const std::optional<ByteSpan> image = imageOf(original, mpf, i);
    if (!image) {
      ALOGW("<repointMpf> MP entry %zu points at no image, kept as stored", i + 1);
      continue;
    }
    const uint64_t at = static_cast<uint64_t>(image->data - original.data);
    const KeptRun* run = runHolding(places.kept, at, image->size);
    if (run == nullptr) {
      return cannotRepoint(i, at < mpf.primaryEnd ? "points inside the primary image"
                                                  : "points at bytes that the write does not keep");
    }
    // With a run from 4000 to 4500, an image at 7000 moves to 7500; if the new MP header is at
    // 300, the stored offset becomes 7200.
    const uint64_t moved = run->to + (at - run->from);
    // Offsets are unsigned and count forward from the header, so an image in front of it can't be
    // expressed; testing that first also keeps the subtraction from wrapping.
    if (moved < places.headerOffset || moved - places.headerOffset > UINT32_MAX) {
      return cannotRepoint(i, "would point where an offset can not reach");
    }
    storeU32(payload.data() + entry.at + layout::kMpfEntryOffsetPos, bigEndian,
             static_cast<uint32_t>(moved - places.headerOffset));
  }
  return payload;
}

Status repointIn(ByteSpan original, uint8_t* out, size_t outSize,
                 const std::vector<KeptRun>* kept) {
  const std::optional<OriginalMpf> mpf = originalMpf(original);
  if (!mpf) return Status::ok();
  const ByteSpan written{out, outSize};
  const std::optional<MpfSegment> copy = findMpfSegment(written);
  // Only the original's own segment, carried over, is this write's to repoint.
  if (!copy || copy->payloadSize != mpf->segment.payloadSize ||
      std::memcmp(out + copy->payloadOffset, original.data + mpf->segment.payloadOffset,
                  copy->payloadSize) != 0) {
    return Status::ok();
  }
  size_t end = 0;
  if (!dd::findPrimaryEnd(out, outSize, end)) {
    return Status(Reason::Internal,
                  "the new primary image has no end: its MPF can not be repointed");
  }
  // Only lengths are compared, and only for the default run. A caller that passes kept answers for
  // its runs itself.
  if (kept == nullptr && outSize - end != mpf->fileSize - mpf->primaryEnd) {
    return Status(Reason::Internal, "the new file does not end with the original's trailer");
  }
  const NewPlaces places{copy->headerOffset(), end, kept ? *kept : mpf->trailerBehind(end)};
  // The payload is complete before out is touched, so a failure leaves out as it was. The equal
  // sizes checked above make the copy fit.
  PX_ASSIGN_OR_RETURN(const std::vector<uint8_t> payload, repointed(original, *mpf, places));
  std::memcpy(out + copy->payloadOffset, payload.data(), payload.size());
  return Status::ok();
}

Status repointIn(ByteSpan original, JpgLayout& layout, std::vector<uint8_t>& storage) {
  const std::optional<OriginalMpf> mpf = originalMpf(original);
  if (!mpf) return Status::ok();
  const uint8_t* payload = original.data + mpf->segment.payloadOffset;
  // The copied segment is found by address, because the layout's pieces view original's own bytes;
  // no match means it wasn't carried over.
  const std::optional<uint64_t> at = layout.offsetOf(payload);
  if (!at) return Status::ok();
  const uint64_t trailer = mpf->fileSize - mpf->primaryEnd;
  if (layout.size() < trailer) {
    return Status(Reason::Internal, "the new file does not end with the original's trailer");
  }
  // There is no joined buffer to search for an EOI, so the end follows from the trailer being
  // last: 10500 bytes with a 6000-byte trailer gives 4500.
  const uint64_t end = layout.size() - trailer;
  PX_ASSIGN_OR_RETURN(
      storage, repointed(original, *mpf,
                         NewPlaces{*at + layout::kMpfHeaderPos, end, mpf->trailerBehind(end)}));
  // Done last, once storage holds its final bytes: the layout keeps viewing them, so storage must
  // not be resized afterwards.
  layout.replaceData(payload, storage.data());
  return Status::ok();
}

}  // namespace mpf
}  // namespace stereo
