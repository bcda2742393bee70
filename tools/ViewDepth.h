// The depth that `parallaxor view` shows and refocuses with: distances in metres where the photo
// states a range coding, else the map's relative nearness. The one place the page's depth comes
// from.
#pragma once

#include <string>
#include <vector>

#include "ParallaxorApi.h"
#include "tools/Records.h"

namespace cli {

struct ViewDepth {
  bool held = false;    // false: the photo has no depth the page can use (note says why)
  bool metric = false;  // samples are metres; otherwise nearness, 1 nearest and 0 farthest
  int width = 0;
  int height = 0;
  std::vector<float> samples;  // rows from the top, the picture's stored grid
  double nearest = 0;          // the range the samples span: metres, or nearness 1
  double farthest = 0;         // metres, or nearness 0
  std::string source;          // "GDepth", "Dynamic Depth", "depth buffer"
  std::string format;          // "RangeInverse", "RangeLinear" when metric
  std::string note;            // why not metric, or why nothing is held
};

// The photo's depth map as distances (stereo::Photo::readDistances); a map whose codes are no
// distances as its codes' order; without a map, the depth record's raw buffer.
ViewDepth viewDepthOf(const stereo::Photo& photo, const Record& depth);

}  // namespace cli
