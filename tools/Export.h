// export, and what inspect and check show of a Dynamic Depth container.
#pragma once

#include <vector>

#include "tools/Check.h"
#include "tools/Cli.h"

namespace cli {

// The container's items and depth map, for inspect; nothing when the photo has none.
void printDynamicDepth(Bytes& file);
// The container's faults (errors) and remarks (notes), for check.
void checkDynamicDepth(Bytes& file, std::vector<Finding>& out);

}  // namespace cli
