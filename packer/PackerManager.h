#pragma once

#include "StereoBuffer.h"

namespace stereo {

class PackInfo;

// The one entry of the packing layer: runs the XMP, customized-data and JPEG packers in their
// fixed order in each direction.
class PackerManager {
 public:
  // Runs the writing direction and returns packInfo->packedJpgBuf: empty when the pack was
  // refused (nothing may be written then) or packInfo is null.
  StereoBuffer pack(PackInfo* packInfo);
  // A new record over jpeg (viewed, not copied) with every unpacked field filled; the caller
  // deletes it.
  PackInfo* unpack(StereoBuffer& jpeg);
};

}  // namespace stereo
