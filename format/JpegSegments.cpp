/*
 * Walks the marker segments in front of a JPEG's image data and records where each lies, how long
 * it claims to be and what class its payload shows. walkJpeg drives the loop and hands each record
 * to classifySegment, which looks only at the bytes that payloadIn lets through. Records hold
 * offsets, not bytes, so the caller's buffer must still be there when a payload is read later.
 * Both modes share one loop and differ in which checks end it. The state kept between calls is a
 * walk counter for each thread.
 */
#include "format/JpegSegments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "format/Layout.h"

namespace stereo {

namespace {

std::string hexText(size_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%zX", value);
  return text;
}

// Codes of markers that stand alone, without a length field: TEM and RST0..7, SOI, EOI.
bool isStandalone(int code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD9); }

// Big-endian, as JPEG stores its numbers: 0xFF, 0xE1 gives 0xFFE1. There is no bounds check here,
// so callers first make sure that two bytes are left.
unsigned readU16(const uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

thread_local uint64_t tWalks = 0;

// The size test comes first so that memcmp never reads behind a short payload.
bool hasPrefix(ByteSpan payload, const char* signature, size_t length) {
  return payload.size >= length && std::memcmp(payload.data, signature, length) == 0;
}

constexpr unsigned kCustomizedBase = static_cast<unsigned>(SegmentType::Customized);
// Counts on LdcData having the highest value of CustomizedType. A type numbered above it would be
// taken for none by customizedTypeOf until this line names the new last one.
constexpr unsigned kCustomizedCount = static_cast<unsigned>(CustomizedType::LdcData) + 1;
static_assert(kCustomizedBase + kCustomizedCount <= 0xFF, "every class fits the enum's byte");

}  // namespace

SegmentType segmentTypeOf(CustomizedType type) {
  return static_cast<SegmentType>(kCustomizedBase + static_cast<unsigned>(type));
}

std::optional<CustomizedType> customizedTypeOf(SegmentType type) {
  const unsigned value = static_cast<unsigned>(type);
  // Customized is 5, so value 5 maps back to the customized type 0, while 4 (UnknownApp15) gives
  // none.
  if (value < kCustomizedBase || value - kCustomizedBase >= kCustomizedCount) return std::nullopt;
  return static_cast<CustomizedType>(value - kCustomizedBase);
}

// Customized types are asked for first because their values have no enumerators of their own for
// the switch to name.
const char* segmentTypeName(SegmentType type) {
  if (const std::optional<CustomizedType> customized = customizedTypeOf(type)) {
    return customizedTypeName(*customized);
  }
  switch (type) {
    case SegmentType::StandardXmp:
      return "standardXmp";
    case SegmentType::ExtendedXmp:
      return "extendedXmp";
    case SegmentType::Exif:
      return "exif";
    case SegmentType::UnknownApp15:
      return "unknownApp15";
    default:
      return "";
  }
}

ByteSpan JpegSegment::payloadIn(ByteSpan bytes) const {
  // Compared by subtraction once offset is known to be within size, so neither side can wrap. With
  // 10 bytes, offset 4 and length 20, the payload starts at 8 and is cut from 18 bytes to the 2
  // present. A header that is itself cut off gives an empty span.
  if (offset > bytes.size || layout::kSegmentHeaderBytes > bytes.size - offset) return ByteSpan{};
  const size_t start = payloadOffset();
  return ByteSpan{bytes.data + start, std::min(declaredPayload(), bytes.size - start)};
}

bool startsWithSoi(ByteSpan bytes) {
  return bytes.data != nullptr && bytes.size >= layout::kMarkerBytes &&
         readU16(bytes.data) == static_cast<unsigned>(layout::kSoi);
}

SegmentType classifySegment(ByteSpan bytes, int marker, size_t offset, size_t length) {
  JpegSegment segment;
  segment.offset = offset;
  segment.length = length;
  // Only bytes inside the segment's own payload take part: a short segment is never classified
  // by the bytes of the segment behind it.
  const ByteSpan payload = segment.payloadIn(bytes);
  if (marker == layout::kApp15) {
    constexpr size_t nameEnd = layout::kSectionTypeNamePos + layout::kTypeNameChars;
    // An APP15 too short to hold the whole type name is still APP15, so it falls through to
    // UnknownApp15 and not to Other.
    if (payload.size >= nameEnd) {
      const std::optional<CustomizedType> customized = customizedTypeOf(
          std::string(reinterpret_cast<const char*>(payload.data) + layout::kSectionTypeNamePos,
                      layout::kTypeNameChars));
      if (customized) return segmentTypeOf(*customized);
    }
    return SegmentType::UnknownApp15;
  }
  if (marker != layout::kApp1) return SegmentType::Other;
  if (hasPrefix(payload, layout::kExtendedXmpSignature, layout::kExtendedXmpSignatureBytes)) {
    return SegmentType::ExtendedXmp;
  }
  if (hasPrefix(payload, layout::kStandardXmpSignature, layout::kStandardXmpSignatureBytes)) {
    return SegmentType::StandardXmp;
  }
  if (hasPrefix(payload, layout::kExifSignature, layout::kExifSignatureBytes)) {
    return SegmentType::Exif;
  }
  return SegmentType::Other;
}

uint64_t walksOnThisThread() { return tWalks; }

Result<JpegWalk> walkJpeg(ByteSpan bytes, WalkMode mode) {
  // Counted before the SOI test, so a walk that fails at once counts too.
  ++tWalks;
  if (!startsWithSoi(bytes)) {
    return Status(Reason::NotAJpeg, "the file does not start with the JPEG start-of-image marker",
                  0);
  }
  const bool strict = mode == WalkMode::Strict;
  const uint8_t* const d = bytes.data;
  const size_t n = bytes.size;
  JpegWalk walk;
  auto stop = [&walk](Reason reason, size_t at, std::string detail) {
    walk.stop = Status(reason, std::move(detail), at);
  };

  size_t pos = layout::kMarkerBytes;
  // On each pass pos <= n holds, because the step at the bottom is clamped to n. The subtractions
  // from n below depend on it.
  while (true) {
    const size_t start = pos;
    while (n - pos >= 2 && d[pos] == 0xFF && d[pos + 1] == 0xFF) ++pos;
    if (pos > start) walk.fill.push_back(FillRun{start, pos - start});
    if (pos >= n) {
      stop(Reason::Truncated, pos,
           "the file ends at " + hexText(pos) + ", before any image data (no SOS)");
      break;
    }
    if (strict && d[pos] != 0xFF) {
      char text[96];
      std::snprintf(text, sizeof(text), "byte 0x%02X where a marker should start", d[pos]);
      stop(Reason::BadContainer, pos, std::string(text) + " (stray bytes between segments)");
      break;
    }
    if (n - pos < layout::kMarkerBytes) {
      stop(Reason::Truncated, pos, "the file ends inside a marker");
      break;
    }
    const int marker = static_cast<int>(readU16(d + pos));
    const int code = marker & 0xFF;
    // A lenient walk accepts SOS by its marker alone, even when its length field is cut off. A
    // strict walk goes on and accepts it further down, after its length has been checked.
    if (!strict && marker == layout::kSos) {
      walk.reachedSos = true;
      walk.sosOffset = pos;
      break;
    }
    // These have no length field, so the two bytes behind them would be misread as one. The
    // lenient walk does read them that way.
    if (strict && (code == 0x00 || isStandalone(code))) {
      stop(Reason::BadContainer, pos,
           "marker " + hexText(static_cast<size_t>(marker)) + " (" + markerName(marker) +
               ") has no place in front of SOS");
      break;
    }
    // Tested behind the lenient SOS check, so a file with exactly the maximum number of segments
    // still reaches its SOS.
    if (!strict && walk.segments.size() >= kMaxWalkedSegments) {
      stop(Reason::TooLarge, pos, "more than " + std::to_string(kMaxWalkedSegments) + " segments");
      break;
    }
    if (n - pos - layout::kMarkerBytes < layout::kLengthFieldBytes) {
      stop(Reason::Truncated, pos, markerName(marker) + " segment is cut off inside its length field");
      break;
    }
    const size_t length = readU16(d + pos + layout::kMarkerBytes);
    if (strict && length < layout::kLengthFieldBytes) {
      stop(Reason::BadContainer, pos,
           markerName(marker) + " segment has length " + std::to_string(length) +
               ", below the minimum of 2");
      break;
    }
    const size_t left = n - pos - layout::kSegmentHeaderBytes;
    // The subtraction relies on the minimum check above, as a length of 0 or 1 would wrap. A
    // length of 0x10 needs 14 payload bytes.
    if (strict && length - layout::kLengthFieldBytes > left) {
      stop(Reason::Truncated, pos,
           markerName(marker) + " segment of length " + hexText(length) +
               " runs past the end of the file (" + std::to_string(left) + " of " +
               std::to_string(length - 2) + " payload bytes present): truncated");
      break;
    }
    if (marker == layout::kSos) {
      walk.reachedSos = true;
      walk.sosOffset = pos;
      break;
    }
    JpegSegment segment;
    segment.marker = marker;
    segment.offset = pos;
    segment.length = length;
    segment.type = classifySegment(bytes, marker, pos, length);
    // A length past the end still records its segment (lenient); the next marker would lie
    // behind the bytes, so the walk ends there.
    pos = std::min(segment.end(), n);
    walk.segments.push_back(std::move(segment));
  }
  return walk;
}

// A walk that stopped early is still searched, so a table in front of the damage is found. Each
// call walks the segments anew and raises the thread's counter.
Result<size_t> findFirstDqt(ByteSpan bytes) {
  PX_ASSIGN_OR_RETURN(const JpegWalk walk, walkJpeg(bytes, WalkMode::Lenient));
  for (const JpegSegment& segment : walk.segments) {
    if (segment.marker == layout::kDqt) return segment.offset;
  }
  return Status(Reason::NotAJpeg, "no quantisation table (DQT) in front of SOS");
}

bool isPictureData(int marker) {
  // The second range starts at DQT to leave out RST, SOI, EOI and SOS, which lie just below it.
  return (marker >= 0xFFC0 && marker <= 0xFFCF) || (marker >= layout::kDqt && marker <= 0xFFDF);
}

std::string markerName(int marker) {
  const int code = marker & 0xFF;
  if ((marker & 0xFF00) != 0xFF00) return "?";
  // Single names go first because some lie inside a family's range: 0xC4 must give "DHT", not
  // "SOF4". What is left is numbered from its family's start, so 0xFFE1 gives "APP1".
  switch (code) {
    case 0xC4: return "DHT";
    case 0xC8: return "JPG";
    case 0xCC: return "DAC";
    case 0xD8: return "SOI";
    case 0xD9: return "EOI";
    case 0xDA: return "SOS";
    case 0xDB: return "DQT";
    case 0xDC: return "DNL";
    case 0xDD: return "DRI";
    case 0xDE: return "DHP";
    case 0xDF: return "EXP";
    case 0xFE: return "COM";
    case 0x01: return "TEM";
    default: break;
  }
  // The numbered families, each counted from its first code (the codes named above excepted).
  struct Family {
    int first;
    int last;
    const char* prefix;
  };
  static const Family kFamilies[] = {
      {0xE0, 0xEF, "APP"}, {0xD0, 0xD7, "RST"}, {0xC0, 0xCF, "SOF"}, {0xF0, 0xFD, "JPG"}};
  for (const Family& family : kFamilies) {
    if (code >= family.first && code <= family.last) {
      return family.prefix + std::to_string(code - family.first);
    }
  }
  return "?";
}

}  // namespace stereo
