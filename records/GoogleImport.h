// The Google record from a Dynamic Depth container, for photos that carry no GDepth values.
#pragma once

#include <string>
#include <vector>

#include "GoogleStereoInfo.h"
#include "StereoBuffer.h"

namespace stereo {
namespace dd {

// Fills depthMap (the depth item's bytes as stored), depthMime, depthFormat, depthNear, depthFar
// and, from the first Original image, clearImage and imageMime. notes says what was taken and
// what has no field in the record. false, with the record untouched, when the photo has no
// valid container with a depth map; damage, when given, then says what is wrong with a
// container that is there (empty when there is none).
bool fillGoogleRecord(const StereoBuffer& file, const StereoBuffer& standardXmp,
                      const StereoBuffer& extendedXmp, GoogleStereoInfo& info,
                      std::vector<std::string>& notes, std::string* damage = nullptr);

}  // namespace dd
}  // namespace stereo
