#include "format/JpegFrame.h"

#include "bytes/ByteReader.h"

namespace stereo {

namespace {

// SOF0..SOF15 less the three markers of that range that are no frame header: DHT, JPG, DAC.
bool isFrameHeader(int marker) {
  return marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 &&
         marker != 0xFFCC;
}

}  // namespace

Result<FrameSize> readFrameSize(ByteSpan jpeg) {
  PX_ASSIGN_OR_RETURN(const JpegWalk walk, walkJpeg(jpeg, WalkMode::Lenient));
  for (const JpegSegment& segment : walk.segments) {
    if (!isFrameHeader(segment.marker)) continue;
    const ByteSpan payload = segment.payloadIn(jpeg);
    ByteReader reader(payload.data, payload.size, "frame header");
    PX_TRY(reader.skip(1, "the sample precision"));
    PX_ASSIGN_OR_RETURN(const uint16_t height, reader.readU16("the picture's height"));
    PX_ASSIGN_OR_RETURN(const uint16_t width, reader.readU16("the picture's width"));
    if (height == 0 || width == 0) {
      return Status(Reason::BadContainer, "the frame header states no picture size",
                    segment.offset);
    }
    return FrameSize{width, height};
  }
  return Status(Reason::BadContainer, "no frame header (SOF) in front of the picture's scan");
}

}  // namespace stereo
