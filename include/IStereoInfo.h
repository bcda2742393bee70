#pragma once

#include <string>

#include "ParallaxorExport.h"
#include "StereoBuffer.h"

namespace stereo {

// Base of the two records that carry capture images (GoogleStereoInfo, StereoCaptureInfo).
// Buffers are views: the record never frees them.
class PARALLAXOR_EXPORT IStereoInfo {
 public:
  IStereoInfo() = default;
  virtual ~IStereoInfo();

  StereoBuffer jpgBuffer;
  StereoBuffer clearImage;
  StereoBuffer depthBuffer;
  StereoBuffer depthMap;
  std::string debugDir;
};

}  // namespace stereo
