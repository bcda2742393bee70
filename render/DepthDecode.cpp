/*
 * Turns a GDepth map into a raster of distances. The format and range are checked before the
 * costlier decode, then each grey sample goes through dd::decodeDepth and is raised to a floor
 * above 0, so later divisions by a distance hold.
 */
#include "render/DepthDecode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "format/DepthCodec.h"

namespace stereo {
namespace render {

Result<DepthRaster> depthInMetres(const GoogleStereoInfo& google) {
  const std::string& format = google.depthFormat;
  const double near = google.depthNear;
  const double far = google.depthFar;
  if (format != "RangeInverse" && format != "RangeLinear") {
    return Status(Reason::BadValue, "GDepth Format '" + format + "' is not a depth range");
  }
  if (!(std::isfinite(near) && std::isfinite(far) && near >= 0 && far > near)) {
    return Status(Reason::BadValue, "GDepth Near " + std::to_string(near) + " and Far " +
                                        std::to_string(far) + " hold no depth range");
  }
  // Inverse coding works on 1 / distance, which has no value at 0 m; RangeLinear may start there.
  if (format == "RangeInverse" && !(near > 0)) {
    return Status(Reason::BadValue, "GDepth RangeInverse needs a Near above 0");
  }
  dd::GreyImage grey;
  // Only the exact text "image/jpeg" picks the JPEG decoder; every other type, an empty one
  // included, is tried as PNG.
  const bool decoded = google.depthMime == "image/jpeg" ? dd::decodeGreyJpeg(google.depthMap, grey)
                                                        : dd::decodePng(google.depthMap, grey);
  if (!decoded || grey.width <= 0 || grey.height <= 0) {
    return Status(Reason::BadImage, "the depth map (" + google.depthMime + ") does not decode");
  }
  const double max = grey.bits == 16 ? 65535 : 255;
  // A RangeLinear map from 0 m codes its nearest samples as 0 m: they are taken as half a code
  // step instead, a distance a lens can focus on.
  const double nearest = std::max(near, (far - near) / max / 2);
  DepthRaster depth;
  depth.width = grey.width;
  depth.height = grey.height;
  depth.metres.resize(grey.samples.size());
  for (size_t i = 0; i < grey.samples.size(); ++i) {
    const double d = dd::decodeDepth(format, near, far, grey.samples[i], max);
    // With Near 0, Far 5.1 and 8 bits the floor is 5.1 / 255 / 2 = 0.01 m, so a sample at 0 m
    // becomes 0.01.
    depth.metres[i] = static_cast<float>(std::max(d, nearest));
  }
  return depth;
}

}  // namespace render
}  // namespace stereo
