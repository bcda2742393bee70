// How a raster stored beside the picture (a depth map or buffer, a mask) lies on the picture's
// grid, and the picture's Exif orientation. Rasters are aligned with the stored grid (the frame
// header's size, before any Exif orientation): a viewer scales one to the picture, so one of
// another aspect ratio ends up misaligned for every reader.
#pragma once

#include <string>

#include "format/JpegSegments.h"

namespace stereo {

// The same aspect ratio as the picture's, within one of the raster's own pixels (a map of a
// 4:3 picture may be 320 x 240 or 321 x 240). False when a size is not positive.
bool sameAspect(int width, int height, int pictureWidth, int pictureHeight);

// "320 x 240 (4:3)": a size and its reduced ratio, for messages.
std::string sizeAndRatio(int width, int height);

// IFD0's Orientation (tag 0x0112) of the first Exif APP1 segment: 1 to 8, or 1 when the photo
// states none, or states it out of range or in a segment cut short.
int exifOrientation(ByteSpan jpeg);

}  // namespace stereo
