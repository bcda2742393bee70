// The photo's depth map in metres.
//
// An adapter over the container layer's depth coding (format/DepthCodec), kept here only until
// the public API's decoded depth (distances at the picture's size) takes its place; it is the
// one place where the renderer reaches below ParallaxorApi.h.
#pragma once

#include "GoogleStereoInfo.h"
#include "ParallaxorRender.h"

namespace stereo {
namespace render {

// GDepth's map decoded (an 8- or 16-bit grey PNG, or a grey JPEG) and each code turned into
// metres by Format, Near and Far. bad-value for a range that is not one; bad-image for a map
// that does not decode.
Result<DepthRaster> depthInMetres(const GoogleStereoInfo& google);

}  // namespace render
}  // namespace stereo
