// Reading a Dynamic Depth container: its Device tree, taken from whichever XMP packet holds it,
// and then the checks of its layout in the file.
#pragma once

#include "StereoBuffer.h"
#include "format/DynamicDepth.h"

namespace stereo {
namespace dd {

// Reads and checks the container of a whole JPEG file whose standard and extended XMP packets
// are given (the extended one joined from its chunks). Never reads outside the file.
Container readContainer(const StereoBuffer& file, const StereoBuffer& standardXmp,
                        const StereoBuffer& extendedXmp);

// The same from the file alone: the packets are taken from its segments. walked, when given, is
// the lenient walk of file that the caller keeps.
Container readContainer(const StereoBuffer& file, const JpegWalk* walked = nullptr);

}  // namespace dd
}  // namespace stereo
