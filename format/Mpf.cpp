#include "format/Mpf.h"

#include <cstring>
#include <string>

#include "bytes/ByteReader.h"
#include "format/Layout.h"

namespace stereo {
namespace mpf {

namespace {

constexpr uint8_t kIntelOrder[] = {'I', 'I', 0x2A, 0x00};
constexpr uint8_t kMotorolaOrder[] = {'M', 'M', 0x00, 0x2A};
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeUndefined = 7;
constexpr size_t kIfdFieldBytes = 12;

// Reads of the header's byte order.
struct OrderedReader {
  ByteReader& in;
  bool bigEndian;

  Result<uint16_t> u16(const char* what) {
    return bigEndian ? in.readU16(what) : in.readU16Le(what);
  }
  Result<uint32_t> u32(const char* what) {
    return bigEndian ? in.readU32(what) : in.readU32Le(what);
  }
};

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
  if (list.count % kEntryBytes != 0 || list.count / kEntryBytes != images) {
    return header.fault(Reason::BadContainer, "MPEntry holds " + std::to_string(list.count) +
                                                  " bytes for " + std::to_string(images) +
                                                  " images");
  }
  PX_TRY(header.seek(list.value, "MPEntry list"));
  PX_TRY(header.need(list.count, "MPEntry list"));
  OrderedReader in{header, bigEndian};
  index.entries.reserve(images);
  for (uint32_t i = 0; i < images; ++i) {
    MpEntry entry;
    entry.at = MpfSegment::kHeaderPos + header.position();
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

bool isMpfPayload(ByteSpan payload) {
  return payload.data != nullptr && payload.size >= layout::kMpfSignatureBytes &&
         std::memcmp(payload.data, layout::kMpfSignature, layout::kMpfSignatureBytes) == 0;
}

Result<MpIndex> parseMpf(ByteSpan payload) {
  ByteReader segment(payload.data, payload.size, "MPF");
  if (!isMpfPayload(payload)) return segment.fault(Reason::BadContainer, "no MPF signature");
  PX_TRY(segment.skip(MpfSegment::kHeaderPos, "MPF signature"));
  // Offsets inside count from the byte order mark: a reader over the rest keeps them as stored.
  ByteReader header(payload.data + MpfSegment::kHeaderPos, payload.size - MpfSegment::kHeaderPos,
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

  std::optional<uint32_t> images;
  std::optional<IfdField> list;
  for (uint16_t i = 0; i < fields; ++i) {
    IfdField field;
    PX_ASSIGN_OR_RETURN(field.tag, in.u16("IFD tag"));
    PX_ASSIGN_OR_RETURN(field.type, in.u16("IFD type"));
    PX_ASSIGN_OR_RETURN(field.count, in.u32("IFD count"));
    PX_ASSIGN_OR_RETURN(field.value, in.u32("IFD value"));
    if (field.tag == kTagNumberOfImages) {
      if (field.type != kTypeLong || field.count != 1) {
        return header.fault(Reason::BadContainer, "NumberOfImages is not one LONG");
      }
      images = field.value;
    } else if (field.tag == kTagEntries) {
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
    if (s.marker != layout::kApp2) continue;
    const ByteSpan payload = s.payloadIn(jpeg);
    if (!isMpfPayload(payload)) continue;
    return MpfSegment{s.offset, s.payloadOffset(), payload.size};
  }
  return std::nullopt;
}

uint64_t imageStart(const MpfSegment& segment, const MpIndex& index, size_t i) {
  if (i == 0 || i >= index.entries.size()) return 0;
  return uint64_t{segment.headerOffset()} + index.entries[i].offset;
}

}  // namespace mpf
}  // namespace stereo
