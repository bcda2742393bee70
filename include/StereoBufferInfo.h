#pragma once

#include <string>

#include "ParallaxorExport.h"
#include "StereoBuffer.h"

namespace stereo {

// The side-by-side stereo (JPS) image and its mask, stored in APP15 "JPSDATA" and "JPSMASK".
class PARALLAXOR_EXPORT StereoBufferInfo {
 public:
  StereoBufferInfo() = default;
  virtual ~StereoBufferInfo();
  std::string toString();

  std::string debugDir;
  StereoBuffer jpsBuffer;
  StereoBuffer maskBuffer;
};

}  // namespace stereo
