#pragma once

#include <cstdint>
#include <string>

#include "ParallaxorExport.h"
#include "StereoBuffer.h"

namespace stereo {

// Segmentation of the subject: eight segment-schema integers (standard XMP) and the mask bytes
// (APP15 "JPSMASK", shared with StereoBufferInfo::maskBuffer).
class PARALLAXOR_EXPORT SegmentMaskInfo {
 public:
  SegmentMaskInfo() = default;
  virtual ~SegmentMaskInfo();
  std::string toString();

  std::string debugDir;
  int32_t maskWidth = 0;
  int32_t maskHeight = 0;
  int32_t segmentX = 0;
  int32_t segmentY = 0;
  int32_t segmentLeft = 0;
  int32_t segmentTop = 0;
  int32_t segmentRight = 0;
  int32_t segmentBottom = 0;
  StereoBuffer maskBuffer;
};

}  // namespace stereo
