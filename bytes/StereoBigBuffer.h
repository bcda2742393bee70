#pragma once

#include <cstdint>

#include "StereoBuffer.h"

namespace stereo {

// One slab of the buffer pool. Buffers are carved end to end from its start and never returned
// one by one; the slab frees its bytes when destroyed.
class StereoBigBuffer {
 public:
  explicit StereoBigBuffer(uint32_t size);
  virtual ~StereoBigBuffer();

  StereoBigBuffer(const StereoBigBuffer&) = delete;
  StereoBigBuffer& operator=(const StereoBigBuffer&) = delete;

  bool isAvailable(uint32_t size) const { return mRemainSize >= size; }
  // Carves the next size bytes into out; does nothing when fewer remain.
  void allocate(uint32_t size, StereoBuffer& out);

  uint8_t* mData = nullptr;
  uint32_t mTotalSize = 0;
  uint32_t mUsedSize = 0;
  uint32_t mRemainSize = 0;

 protected:
  // A slab over size bytes that the subclass owns and frees itself (mData null afterwards).
  StereoBigBuffer(uint8_t* data, uint32_t size);
};

}  // namespace stereo
