// export, and what inspect and check show of a Dynamic Depth container.
#pragma once

#include <vector>

#include "tools/Check.h"
#include "tools/Cli.h"
#include "tools/Records.h"

namespace cli {

// The container's items and depth map, for inspect; nothing when the photo has none.
void printDynamicDepth(stereo::ByteSpan file);
// The same as the member "dynamicDepth" of inspect's JSON object: null when there is none.
void writeDynamicDepthJson(JsonWriter& w, stereo::ByteSpan file);
// The container's faults (errors) and remarks (notes), for check.
void checkDynamicDepth(stereo::ByteSpan file, std::vector<Finding>& out);

}  // namespace cli
