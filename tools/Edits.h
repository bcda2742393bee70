// What every edit of a stored record checks before the library writes it (ParallaxorEdits.h),
// in the tool's form: false with the sentence in error.
#pragma once

#include <string>

#include "ParallaxorEdits.h"
#include "tools/Cli.h"
#include "tools/Records.h"

namespace cli {

using stereo::FieldNamer;
using stereo::SizedBuffer;
using stereo::sizedBuffers;

bool checkBufferSize(Record& record, const SizedBuffer& sized, const FieldNamer& shown,
                     std::string& error);

// The depth map bytes for the depth record (stereo::depthMapToStore): raw depth in bytes is
// replaced by its PNG, which encoded says; a PNG is left where it is.
bool prepareDepthMapBytes(const stereo::StereoDepthInfo& depth, const std::string& shown,
                          Bytes& bytes, bool& encoded, std::string& error);

}  // namespace cli
