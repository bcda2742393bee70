#pragma once

#include <cstdint>
#include <string>

#include "IStereoInfo.h"
#include "ParallaxorExport.h"

namespace stereo {

// What a photo carries in the published GFocus, GImage and GDepth schemas. clearImage is GImage
// "Data"; depthBuffer (one byte per pixel) is what the writer encodes into GDepth "Data";
// depthMap is GDepth "Data" as read, still encoded.
class PARALLAXOR_EXPORT GoogleStereoInfo : public IStereoInfo {
 public:
  GoogleStereoInfo();
  ~GoogleStereoInfo() override;
  std::string toString();

  double focusBlurAtInfinity = 0;
  double focusFocalDistance = 0;
  double focusFocalPointX = 0;
  double focusFocalPointY = 0;
  std::string imageMime;
  std::string depthFormat;
  double depthNear = 0;
  double depthFar = 255;
  std::string depthMime;
  std::string extendedXmpGuid;
  int32_t depthBufferWidth = -1;
  int32_t depthBufferHeight = -1;
};

}  // namespace stereo
