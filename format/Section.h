#pragma once

#include <string>

#include "StereoBuffer.h"

namespace stereo {

// One JPEG marker segment: it occupies bytes offset .. offset + length + 2, payload from offset + 4.
struct Section {
  int marker = 0;
  int offset = 0;
  int length = 0;
  std::string type;
  StereoBuffer buffer;
};

}  // namespace stereo
