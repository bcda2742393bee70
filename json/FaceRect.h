#pragma once

#include <cstdint>

namespace stereo {

// One face rectangle of the capture configuration, in the camera image's pixel grid.
struct FaceRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

}  // namespace stereo
