// The one walk over the marker segments of a JPEG, from SOI to SOS. The library walks leniently,
// the way it has always read photos (it takes what is there and stops where the bytes end);
// `check` and `inspect` walk strictly and stop at the first structural fault. Both come from the
// same loop, so the tool reports what the library reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Status.h"
#include "format/CustomizedSections.h"

namespace stereo {

// ByteSpan (StereoBuffer.h): the bytes the walk reads; they outlive every segment that views
// them.

// The classes of segments the library tells apart.
enum class SegmentType : uint8_t {
  Other,
  StandardXmp,   // APP1 by its signature
  ExtendedXmp,   // APP1 by its signature
  Exif,          // APP1 by its signature
  UnknownApp15,  // APP15 of no customized type
  // APP15 of a customized type: this value plus the CustomizedType's, one class for each type
  // (segmentTypeOf), so that the types are listed once.
  Customized,
};

SegmentType segmentTypeOf(CustomizedType type);
// The customized type of an APP15 section; none for every other class.
std::optional<CustomizedType> customizedTypeOf(SegmentType type);
// The name logs and the tool print: "standardXmp", "extendedXmp", "exif", "unknownApp15", the
// customized type's own ("JPSDATA", ...), empty for every other segment.
const char* segmentTypeName(SegmentType type);

struct JpegSegment {
  int marker = 0;
  size_t offset = 0;  // of the 0xFF in front of the marker code
  size_t length = 0;  // the length field as stored (it counts itself)
  SegmentType type = SegmentType::Other;

  // Payload bytes the length field declares (never negative).
  size_t declaredPayload() const { return length > 2 ? length - 2 : 0; }
  size_t payloadOffset() const { return offset + 4; }
  // First byte behind the segment by its declared length (may lie past the end of the file).
  size_t end() const { return payloadOffset() + declaredPayload(); }
  // The payload cut to the bytes that bytes holds.
  ByteSpan payloadIn(ByteSpan bytes) const;
};

enum class WalkMode {
  // Any two bytes read as a marker, a length past the end still records its segment, the walk
  // ends quietly where the bytes do. Bounded: a walk keeps at most kMaxWalkedSegments.
  Lenient,
  // Markers must start with 0xFF, lengths must fit the file, standalone markers are faults.
  Strict,
};

struct FillRun {
  size_t offset;
  size_t count;  // 0xFF fill bytes in front of a marker
};

struct JpegWalk {
  std::vector<JpegSegment> segments;  // in front of SOS, classified
  bool reachedSos = false;
  size_t sosOffset = 0;
  std::vector<FillRun> fill;
  // Why the walk ended before SOS, with the offset where it did; ok when it reached SOS.
  // In lenient mode a fault only tells where the reading stopped: the segments stand.
  Status stop;
};

// Records a walk keeps at most. Real photos hold a few dozen segments, and even 4 GiB of
// customized data needs fewer than 66,000 sections; beyond that a hostile file of tiny segments
// would only make the records outgrow the file many times over.
constexpr size_t kMaxWalkedSegments = size_t{1} << 20;

// Walks made on the calling thread so far. A read walks a photo's segments once and hands what
// it found on; the library only counts, tests look.
uint64_t walksOnThisThread();

bool startsWithSoi(ByteSpan bytes);
// The walk of bytes; a failure (NotAJpeg at 0) only when they do not start with SOI.
Result<JpegWalk> walkJpeg(ByteSpan bytes, WalkMode mode);
// The library's class of a segment of bytes: XMP and Exif APP1 by signature, APP15 by type name.
SegmentType classifySegment(ByteSpan bytes, int marker, size_t offset, size_t length);
// Offset of the first DQT in front of SOS; NotAJpeg when there is none (or no SOI).
Result<size_t> findFirstDqt(ByteSpan bytes);
// Table, frame and other segments that belong to the coded picture: what a replacement picture
// brings and what it replaces (SOF0..SOF15, DHT, JPG, DAC, DQT, DNL, DRI, DHP, EXP).
bool isPictureData(int marker);
// "APP1", "DQT", "SOF0", ... for a marker value such as 0xFFE1; "?" for none.
std::string markerName(int marker);

}  // namespace stereo
