// How a raster stored beside the picture (a depth map or buffer, a mask) lies on the picture's
// grid, and how a viewer turns the picture by its Exif orientation. Rasters are aligned with the
// stored grid (the frame header's size, before any Exif orientation): a viewer scales one to the
// picture, so one of another aspect ratio ends up misaligned for every reader.
#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "format/JpegSegments.h"

namespace stereo {

// The same aspect ratio as the picture's, within one of the raster's own pixels (a map of a
// 4:3 picture may be 320 x 240 or 321 x 240). False when a size is not positive.
bool sameAspect(int width, int height, int pictureWidth, int pictureHeight);

// "320 x 240 (4:3)": a size and its reduced ratio, for messages.
std::string sizeAndRatio(int width, int height);

// A raster a photo or a capture states beside the picture: what it is ("the depth buffer"), its
// size, and whether it must be the picture's size (a grid of pixel positions, such as the
// configuration's input image) or only of its aspect ratio (a map scaled onto the picture).
struct StatedRaster {
  std::string what;
  int width = 0;
  int height = 0;
  bool exactSize = false;
};

// Whether the raster fits a picture of width x height, and the sentence that says how it lies
// on it ("the depth buffer 320 x 240 (4:3) has the picture's aspect ratio", "... is 1280 x 480
// (8:3), not of the picture's aspect ratio: scaled onto it, it lies misaligned").
bool fits(const StatedRaster& raster, int pictureWidth, int pictureHeight);
std::string howItLies(const StatedRaster& raster, int pictureWidth, int pictureHeight);

// A sentence for each raster of a stated size that does not fit the picture.
std::vector<std::string> misfits(const std::vector<StatedRaster>& rasters, int pictureWidth,
                                 int pictureHeight);

// What a new picture (a refocused one) does to what the photo stores for its old one: a
// sentence when its size is not the stored picture's (the depth map and masks lie misaligned on
// one of another aspect ratio; touch points and rectangles are in the old one's pixels); none
// when the sizes agree or either is unknown.
std::vector<std::string> pictureMisfits(const StereoBuffer& photo, const StereoBuffer& picture);

// How a viewer shows the stored picture for an orientation: "as stored", "turned 90 degrees
// clockwise", ...
const char* orientationText(int orientation);

}  // namespace stereo
