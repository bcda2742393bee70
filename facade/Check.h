// The validator behind Photo::check(): every fault of the segment structure, the XMP packets,
// the customized sections, the embedded images, the picture, MPF, a Motion Photo and a Dynamic
// Depth container, in that order.
#pragma once

#include <vector>

#include "ParallaxorFindings.h"
#include "format/JpegSegments.h"

namespace stereo {
namespace inspect {

std::vector<Finding> checkPhoto(ByteSpan file);

}  // namespace inspect
}  // namespace stereo
