/*
 * Judges whether rasters stored beside a picture line up with it, and words the outcome as
 * sentences for messages. The decision lies in fits, which asks for the exact size or just the
 * ratio; misfits runs a list through it and has howItLies phrase each failure. pictureMisfits
 * compares two JPEGs by their frame sizes instead. No state is kept between calls.
 */
#include "format/PictureFit.h"

#include <cstdlib>
#include <numeric>

#include "format/JpegFrame.h"

namespace stereo {

bool sameAspect(int width, int height, int pictureWidth, int pictureHeight) {
  if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return false;
  // The raster's width that the picture's ratio gives its height, against the width it has.
  const long long off = std::llabs(static_cast<long long>(width) * pictureHeight -
                                   static_cast<long long>(pictureWidth) * height);
  // Both sides are multiplied by pictureHeight, which avoids a rounding division; one raster pixel
  // of width is then worth pictureHeight. For a 4000 x 3000 picture, 321 x 240 is off by 963000 -
  // 960000 = 3000 and passes, while 322 x 240 is off by 6000 and fails.
  return off <= pictureHeight;
}

std::string sizeAndRatio(int width, int height) {
  // The divisor is 0 only for 0 x 0, where the ratio is left out rather than divided by zero.
  const int g = std::gcd(width, height);
  std::string text = std::to_string(width) + " x " + std::to_string(height);
  if (g > 0) text += " (" + std::to_string(width / g) + ":" + std::to_string(height / g) + ")";
  return text;
}

bool fits(const StatedRaster& raster, int pictureWidth, int pictureHeight) {
  // The ratio does not help here: 2000 x 1500 fails against 4000 x 3000.
  if (raster.exactSize) return raster.width == pictureWidth && raster.height == pictureHeight;
  return sameAspect(raster.width, raster.height, pictureWidth, pictureHeight);
}

std::string howItLies(const StatedRaster& raster, int pictureWidth, int pictureHeight) {
  const std::string picture = sizeAndRatio(pictureWidth, pictureHeight);
  const std::string head = raster.what + " " + sizeAndRatio(raster.width, raster.height);
  if (raster.exactSize) {
    return fits(raster, pictureWidth, pictureHeight)
               ? head + " is the picture's size"
               : head + " is not the picture's " + picture +
                     ": what it places (touch points, focus and face rectangles) is off on it";
  }
  return fits(raster, pictureWidth, pictureHeight)
             ? head + " has the picture's aspect ratio"
             : head + " is not of the picture's aspect ratio (" + picture +
                   "): scaled onto the picture, it lies misaligned";
}

std::vector<std::string> misfits(const std::vector<StatedRaster>& rasters, int pictureWidth,
                                 int pictureHeight) {
  std::vector<std::string> out;
  for (const StatedRaster& raster : rasters) {
    // A raster without a stated size is skipped; fits could report it as a misfit.
    if (raster.width <= 0 || raster.height <= 0) continue;
    if (!fits(raster, pictureWidth, pictureHeight)) {
      out.push_back(howItLies(raster, pictureWidth, pictureHeight));
    }
  }
  return out;
}

std::vector<std::string> pictureMisfits(const StereoBuffer& photo, const StereoBuffer& picture) {
  const Result<FrameSize> old = readFrameSize(ByteSpan{photo.data, photo.size});
  const Result<FrameSize> now = readFrameSize(ByteSpan{picture.data, picture.size});
  if (!old.isOk() || !now.isOk()) return {};
  if (old->width == now->width && old->height == now->height) return {};
  const std::string sizes = "the new picture " + sizeAndRatio(now->width, now->height) +
                            " is not the photo's " + sizeAndRatio(old->width, old->height);
  // The new picture stands in the raster's place, so the tolerance is one pixel of its own width.
  if (sameAspect(now->width, now->height, old->width, old->height)) {
    return {sizes + ": touch points, focus and face rectangles stay in the old picture's pixels"};
  }
  return {sizes + ", nor of its aspect ratio: the depth map and masks lie misaligned on it, " +
          "touch points and rectangles are off"};
}

// Takes the Exif orientation values; 1 and anything outside 2 to 8 read as stored. For 5 and 7 the
// left-to-right mirroring comes before the turn: in the other order the two would swap.
const char* orientationText(int orientation) {
  switch (orientation) {
    case 2:
      return "mirrored left to right";
    case 3:
      return "turned 180 degrees";
    case 4:
      return "mirrored top to bottom";
    case 5:
      return "mirrored and turned 90 degrees counter-clockwise";
    case 6:
      return "turned 90 degrees clockwise";
    case 7:
      return "mirrored and turned 90 degrees clockwise";
    case 8:
      return "turned 90 degrees counter-clockwise";
    default:
      return "as stored";
  }
}

}  // namespace stereo
