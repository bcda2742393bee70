#pragma once

#include <string>

#include "IStereoInfo.h"
#include "ParallaxorExport.h"

namespace stereo {

// Everything the camera pipeline hands over for one new photo. The caller owns the record and
// every byte its buffers point to; the library only reads it.
class PARALLAXOR_EXPORT StereoCaptureInfo : public IStereoInfo {
 public:
  StereoCaptureInfo() = default;
  ~StereoCaptureInfo() override;

  StereoBuffer jpsBuffer;
  StereoBuffer configBuffer;
  StereoBuffer ldcBuffer;
  StereoBuffer debugBuffer;
};

}  // namespace stereo
