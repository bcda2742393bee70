// Logs the destruction of a segment mask record and renders its fields as text, which
// SegmentMaskInfoParser uses for its log line and text dump.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "SegmentMaskInfo.h"

#include <sstream>

#include "platform/Log.h"

namespace stereo {

SegmentMaskInfo::~SegmentMaskInfo() { ALOGD("~SegmentMaskInfo"); }

// The mask appears only as its size, so the text stays short however large the buffer is.
std::string SegmentMaskInfo::toString() {
  std::ostringstream out;
  out << "SegmentMaskInfo:"
      << "\n    maskWidth  = " << maskWidth << "\n    maskHeight = " << maskHeight
      << "\n    segmentX = " << segmentX << "\n    segmentY = " << segmentY
      << "\n    segmentLeft = " << segmentLeft << "\n    segmentTop = " << segmentTop
      << "\n    segmentRight = " << segmentRight << "\n    segmentBottom = " << segmentBottom
      << "\n    maskBuffer length = " << maskBuffer.size;
  return out.str();
}

}  // namespace stereo
