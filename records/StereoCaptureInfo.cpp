// Holds the capture record's destructor, which only logs.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoCaptureInfo.h"

#include "platform/Log.h"

namespace stereo {

StereoCaptureInfo::~StereoCaptureInfo() { ALOGD("~StereoCaptureInfo"); }

}  // namespace stereo
