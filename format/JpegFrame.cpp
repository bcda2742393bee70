/*
 * Goes through a JPEG's segments to its first frame header and returns the size stated there, with
 * the Exif orientation met on the way. exifOrientation() reads the TIFF structure inside the Exif
 * payload and answers 1 on any trouble, so damaged Exif contents do not make readFrameSize() fail.
 */
#include "format/JpegFrame.h"

#include "bytes/ByteReader.h"

namespace stereo {

namespace {

// SOF0..SOF15 less the three markers of that range that are no frame header: DHT, JPG, DAC.
bool isFrameHeader(int marker) {
  return marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 &&
         marker != 0xFFCC;
}

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

}  // namespace

int exifOrientation(ByteSpan payload) {
  ByteReader r(payload.data, payload.size, "Exif");
  if (!r.startsWith("Exif\0\0", 6) || !r.skip(6, "Exif signature").isOk()) return 1;
  // IFD offsets count from the TIFF header, not from the start of the payload, so they are sought
  // in a reader of their own.
  Result<ByteReader> tiff = r.sub(r.remaining(), "TIFF", "Exif TIFF");
  if (!tiff.isOk()) return 1;
  ByteReader& t = tiff.value();
  const bool little = t.startsWith("II", 2);
  if (!little && !t.startsWith("MM", 2)) return 1;
  auto u16 = [&](const char* what) { return little ? t.readU16Le(what) : t.readU16(what); };
  auto u32 = [&](const char* what) { return little ? t.readU32Le(what) : t.readU32(what); };
  if (!t.skip(4, "TIFF header").isOk()) return 1;
  const Result<uint32_t> ifd = u32("IFD0 offset");
  if (!ifd.isOk() || !t.seek(ifd.value(), "IFD0").isOk()) return 1;
  const Result<uint16_t> count = u16("IFD0 count");
  if (!count.isOk()) return 1;
  for (uint16_t i = 0; i < count.value(); ++i) {
    // An entry is 12 bytes: tag 2, type 2, count 4, value 4. A short sits in the first two of the
    // four value bytes in either byte order, so one 16-bit read gets it.
    const Result<uint16_t> tag = u16("tag");
    const Result<uint16_t> type = u16("type");
    if (!tag.isOk() || !type.isOk() || !t.skip(4, "count").isOk()) return 1;
    if (tag.value() == kOrientationTag && type.value() == kShortType) {
      const Result<uint16_t> value = u16("orientation");
      return value.isOk() && value.value() >= 1 && value.value() <= 8 ? value.value() : 1;
    }
    if (!t.skip(4, "value").isOk()) return 1;
  }
  return 1;
}

Result<FrameSize> readFrameSize(ByteSpan jpeg) {
  PX_ASSIGN_OR_RETURN(const JpegWalk walk, walkJpeg(jpeg, WalkMode::Lenient));
  // 0 means that no Exif segment was seen yet; exifOrientation() returns 1 to 8, so a later Exif
  // segment cannot replace the first one's answer.
  int orientation = 0;
  for (const JpegSegment& segment : walk.segments) {
    if (segment.type == SegmentType::Exif && orientation == 0) {
      orientation = exifOrientation(segment.payloadIn(jpeg));
    }
    if (!isFrameHeader(segment.marker)) continue;
    const ByteSpan payload = segment.payloadIn(jpeg);
    ByteReader reader(payload.data, payload.size, "frame header");
    PX_TRY(reader.skip(1, "the sample precision"));
    // Height comes before width: 0B D0 0F C0 is 3024 high and 4032 wide.
    PX_ASSIGN_OR_RETURN(const uint16_t height, reader.readU16("the picture's height"));
    PX_ASSIGN_OR_RETURN(const uint16_t width, reader.readU16("the picture's width"));
    if (height == 0 || width == 0) {
      return Status(Reason::BadContainer, "the frame header states no picture size",
                    segment.offset);
    }
    return FrameSize{width, height, orientation == 0 ? 1 : orientation};
  }
  return Status(Reason::BadContainer, "no frame header (SOF) in front of the picture's scan");
}

}  // namespace stereo
