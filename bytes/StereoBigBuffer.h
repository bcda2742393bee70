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
  // Whether the pool may keep the slab's memory for another operation once it is released
  // (not a file's mapping).
  virtual bool reusable() const { return true; }
  // Starts the slab over as a slab of size bytes (at most mCapacity), every byte free.
  void reuse(uint32_t size) {
    mTotalSize = size;
    mUsedSize = 0;
    mRemainSize = size;
  }
  // Carves the next size bytes into out; does nothing when fewer remain.
  void allocate(uint32_t size, StereoBuffer& out);

  uint8_t* mData = nullptr;
  uint32_t mTotalSize = 0;
  uint32_t mUsedSize = 0;
  uint32_t mRemainSize = 0;
  // The bytes the slab holds, which a reuse may carve up to.
  uint64_t mCapacity = 0;
  // How far from its start buffers have been carved, over all its uses.
  uint64_t mTouched = 0;

 protected:
  // A slab over size bytes that the subclass owns and frees itself (mData null afterwards).
  StereoBigBuffer(uint8_t* data, uint32_t size);
};

}  // namespace stereo
