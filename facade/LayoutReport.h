// The layout behind Photo::layout(), over bytes the caller holds (the tool's mapped files).
#pragma once

#include "ParallaxorFindings.h"
#include "format/JpegSegments.h"

namespace stereo {

PhotoLayout inspectLayout(ByteSpan file);

}  // namespace stereo
