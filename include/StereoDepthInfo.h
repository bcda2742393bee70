#pragma once

#include <cstdint>
#include <string>

#include "ParallaxorExport.h"
#include "StereoBuffer.h"

namespace stereo {

// Depth side of a photo: nine refocus integers (standard XMP), the depth map (GDepth "Data",
// extended XMP) and the raw depth and debug buffers (APP15 "DEPTHBF", "DEBUGBF").
class PARALLAXOR_EXPORT StereoDepthInfo {
 public:
  StereoDepthInfo() = default;
  virtual ~StereoDepthInfo();
  std::string toString();

  std::string debugDir;
  int32_t metaBufferWidth = 0;
  int32_t metaBufferHeight = 0;
  int32_t touchCoordXLast = 0;
  int32_t touchCoordYLast = 0;
  int32_t depthOfFieldLast = 0;
  int32_t depthBufferWidth = 0;
  int32_t depthBufferHeight = 0;
  StereoBuffer depthBuffer;
  int32_t depthMapWidth = 0;
  int32_t depthMapHeight = 0;
  StereoBuffer depthMap;
  StereoBuffer debugBuffer;
};

}  // namespace stereo
