// Holds the IStereoInfo destructor, which only writes a log line.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "IStereoInfo.h"

#include "platform/Log.h"

namespace stereo {

IStereoInfo::~IStereoInfo() { ALOGD("~IStereoInfo"); }

}  // namespace stereo
