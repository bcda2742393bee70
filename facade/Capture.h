// The capture with its GDepth choice made by the caller for this one call, for callers inside the
// project (the tool, the Python module) that run captures on many threads at once. The facade's
// parseInfoAndWriteJPGHeader keeps taking the choice from Utils::ENABLE_GDEPTH.
#pragma once

#include "Parallaxor.h"
#include "StereoCaptureInfo.h"

namespace stereo {

// parseInfoAndWriteJPGHeader(info, out, Parallaxor::TYPE_CAPTURE) with GDepth and GImage output
// on exactly when gdepth, whatever the process-wide switch says meanwhile.
void captureWithGDepth(Parallaxor& px, StereoCaptureInfo* info, StereoBuffer& out, bool gdepth);

}  // namespace stereo
