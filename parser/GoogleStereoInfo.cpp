// Gives a new record its default MIME types, depth format and extended-XMP GUID, and renders its
// values as text for logs and dumps. Images appear in the text by byte count only, so it stays
// short however large they are.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "GoogleStereoInfo.h"

#include <sstream>

#include "packer/PackInfo.h"
#include "platform/Log.h"

namespace stereo {

GoogleStereoInfo::GoogleStereoInfo()
    : imageMime("image/jpeg"),
      depthFormat("RangeLinear"),
      depthMime("image/png"),
      extendedXmpGuid(PackInfo::DEFAULT_EXTENDED_XMP_GUID) {}

GoogleStereoInfo::~GoogleStereoInfo() { ALOGD("~GoogleStereoInfo"); }

std::string GoogleStereoInfo::toString() {
  std::ostringstream out;
  // The stream's default of 6 significant digits would print 1234.5678 as 1234.57.
  out.precision(15);
  // clang-format off
  out << "GoogleStereoInfo:"
      << "\n    focusBlurAtInfinity = " << focusBlurAtInfinity
      << "\n    focusFocalDistance = " << focusFocalDistance
      << "\n    focusFocalPointX = " << focusFocalPointX
      << "\n    focusFocalPointY = " << focusFocalPointY
      << "\n    imageMime = " << imageMime
      << "\n    depthFormat = " << depthFormat
      << "\n    depthNear = " << depthNear
      << "\n    depthFar = " << depthFar
      << "\n    depthMime = " << depthMime
      << "\n    clearImage length = " << clearImage.size
      << "\n    depthMap length = " << depthMap.size;
  // clang-format on
  return out.str();
}

}  // namespace stereo
