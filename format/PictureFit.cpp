#include "format/PictureFit.h"

#include <cstdlib>
#include <numeric>

#include "bytes/ByteReader.h"

namespace stereo {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
const char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// The Orientation entry of the TIFF structure behind the Exif header (offsets count from it);
// payload starts with the header.
Result<int> orientationIn(ByteSpan payload) {
  ByteReader tiff(payload.data + sizeof(kExifHeader), payload.size - sizeof(kExifHeader),
                  "Exif TIFF structure");
  PX_ASSIGN_OR_RETURN(const std::string order, tiff.readText(2, "the byte order"));
  const bool little = order == "II";
  if (!little && order != "MM") return 1;
  auto u16 = [&](const char* what) { return little ? tiff.readU16Le(what) : tiff.readU16(what); };
  auto u32 = [&](const char* what) { return little ? tiff.readU32Le(what) : tiff.readU32(what); };
  PX_TRY(tiff.skip(2, "the TIFF mark"));
  PX_ASSIGN_OR_RETURN(const uint32_t ifd, u32("the offset of IFD0"));
  PX_TRY(tiff.seek(ifd, "IFD0"));
  PX_ASSIGN_OR_RETURN(const uint16_t count, u16("the entry count of IFD0"));
  for (uint16_t i = 0; i < count; ++i) {
    PX_ASSIGN_OR_RETURN(const uint16_t tag, u16("an entry's tag"));
    PX_ASSIGN_OR_RETURN(const uint16_t type, u16("an entry's type"));
    PX_TRY(tiff.skip(4, "an entry's count"));
    if (tag != kOrientationTag || type != kShortType) {
      PX_TRY(tiff.skip(4, "an entry's value"));
      continue;
    }
    PX_ASSIGN_OR_RETURN(const uint16_t value, u16("the orientation"));
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

}  // namespace

bool sameAspect(int width, int height, int pictureWidth, int pictureHeight) {
  if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return false;
  // The raster's width that the picture's ratio gives its height, against the width it has.
  const long long off = std::llabs(static_cast<long long>(width) * pictureHeight -
                                   static_cast<long long>(pictureWidth) * height);
  return off <= pictureHeight;
}

std::string sizeAndRatio(int width, int height) {
  const int g = std::gcd(width, height);
  std::string text = std::to_string(width) + " x " + std::to_string(height);
  if (g > 0) text += " (" + std::to_string(width / g) + ":" + std::to_string(height / g) + ")";
  return text;
}

int exifOrientation(ByteSpan jpeg) {
  const Result<JpegWalk> walk = walkJpeg(jpeg, WalkMode::Lenient);
  if (!walk.isOk()) return 1;
  for (const JpegSegment& segment : walk->segments) {
    if (segment.marker != 0xFFE1) continue;
    const ByteSpan payload = segment.payloadIn(jpeg);
    if (payload.size < sizeof(kExifHeader) ||
        std::string(reinterpret_cast<const char*>(payload.data), sizeof(kExifHeader)) !=
            std::string(kExifHeader, sizeof(kExifHeader))) {
      continue;
    }
    const Result<int> orientation = orientationIn(payload);
    return orientation.isOk() ? orientation.value() : 1;
  }
  return 1;
}

}  // namespace stereo
