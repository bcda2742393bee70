#pragma once

#include <cstddef>

#include "StereoBuffer.h"
#include "format/JpegSegments.h"

namespace stereo {

// One JPEG marker segment: it occupies bytes offset .. offset + length + 2, payload from offset + 4.
struct Section {
  int marker = 0;
  size_t offset = 0;
  size_t length = 0;
  SegmentType type = SegmentType::Other;
  StereoBuffer buffer;
};

}  // namespace stereo
