// Joins the standard XMP packets of one photo into one. Photos edited by several tools can carry
// more than one standard-XMP APP1 (ours and, say, one that holds only dc:title); readers that
// keep only one of them, and writes that pack only one back, would lose the others' properties.
#pragma once

#include <vector>

#include "StereoBuffer.h"

namespace stereo {

class StandardXmpMerge {
 public:
  // packets: the standard packets (behind their signature) in file order. out becomes a new
  // pool buffer with the properties of all of them. On a property that several hold, the packet
  // with the library's own properties wins, then later packets over earlier ones (so that where
  // none is ours the result agrees with readers that keep the last packet). false, with out
  // unchanged, when a packet does not parse or the toolkit refuses their union.
  static bool merge(const std::vector<StereoBuffer>& packets, StereoBuffer& out);
};

}  // namespace stereo
