// Renders the scalar fields of a depth record and the byte counts of its three buffers as one
// multi-line text, which the parser uses for its debug log and its text dump.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoDepthInfo.h"

#include <sstream>

#include "platform/Log.h"

namespace stereo {

StereoDepthInfo::~StereoDepthInfo() { ALOGD("~StereoDepthInfo"); }

// Buffers appear by size only, so the text stays short for large maps, and debugDir is left out.
std::string StereoDepthInfo::toString() {
  std::ostringstream out;
  out << "StereoDepthInfo:"
      << "\n    metaBufferWidth  = " << metaBufferWidth
      << "\n    metaBufferHeight = " << metaBufferHeight
      << "\n    touchCoordXLast = " << touchCoordXLast
      << "\n    touchCoordYLast = " << touchCoordYLast
      << "\n    depthOfFieldLast = " << depthOfFieldLast
      << "\n    depthBufferWidth = " << depthBufferWidth
      << "\n    depthBufferHeight = " << depthBufferHeight
      << "\n    depthMapWidth = " << depthMapWidth << "\n    depthMapHeight = " << depthMapHeight
      << "\n    depthBuffer length = " << depthBuffer.size
      << "\n    depthMap length = " << depthMap.size
      << "\n    debugBuffer length = " << debugBuffer.size;
  return out.str();
}

}  // namespace stereo
