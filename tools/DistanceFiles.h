// The distances of a photo's depth map as files other tools read, which read google --extract
// writes beside the record's buffers:
//   depth-mm.png       16-bit grey PNG, one distance per pixel in millimetres; 0 = unknown
//                      (also a distance of 65.536 m or more, which 16 bits can not hold)
//   depth-metres.pfm   32-bit float PFM (greyscale "Pf", little-endian), distances in metres
//   depth-preview.png  the distances drawn near bright (tools/DepthPreview.h)
#pragma once

#include <string>
#include <vector>

#include "ParallaxorApi.h"
#include "tools/Cli.h"

namespace cli {

struct DerivedFile {
  std::string name;  // in the extraction's directory
  Bytes bytes;
  std::string what;
};

// The three files of the photo's distances (on the depth map's own grid). False, with why in
// note, when the photo has no distances (no depth map, no range, units that are no length):
// the record's other files are still worth writing. error for a file that can not be made.
bool distanceFiles(const stereo::Photo& photo, std::vector<DerivedFile>& files, std::string& note);

// Millimetres of 16-bit PNGs: metres rounded, 1 at least (0 is kept for "unknown"), 0 beyond
// 65535 mm.
uint16_t millimetresOf(float metres);

}  // namespace cli
