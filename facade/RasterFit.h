// The picture's grid and what a photo stores beside it, for inspect (PhotoLayout::picture) and
// check (a warning for each raster that does not fit).
#pragma once

#include "ParallaxorFindings.h"
#include "format/JpegSegments.h"

namespace stereo {

PhotoLayout::Picture pictureOf(ByteSpan file);

}  // namespace stereo
