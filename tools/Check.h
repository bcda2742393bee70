// The validator behind `parallaxor check` (the library's Photo::check), also run by the demo on
// its photo.
#pragma once

#include <vector>

#include "ParallaxorFindings.h"
#include "tools/Cli.h"

namespace cli {

using Finding = stereo::Finding;
using stereo::severityName;

std::vector<Finding> checkPhoto(stereo::ByteSpan file);
size_t countErrors(const std::vector<Finding>& findings);

}  // namespace cli
