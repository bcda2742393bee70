// Logs the destruction of a stereo buffer record and describes it by the sizes of its two buffers,
// without their contents.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoBufferInfo.h"

#include <sstream>

#include "platform/Log.h"

namespace stereo {

StereoBufferInfo::~StereoBufferInfo() { ALOGD("~StereoBufferInfo"); }

std::string StereoBufferInfo::toString() {
  std::ostringstream out;
  out << "StereoBufferInfo:"
      << "\n    jpsBuffer length = " << jpsBuffer.size
      << "\n    maskBuffer length = " << maskBuffer.size;
  return out.str();
}

}  // namespace stereo
