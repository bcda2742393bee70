#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "StereoBuffer.h"
#include "buffer/StereoBigBuffer.h"
#include "platform/Mutex.h"

namespace stereo {

// The per-thread buffer pool. Every byte buffer the library creates comes from here; all of a
// thread's buffers are freed together by releaseAll() on that thread.
class BufferManager {
 public:
  static constexpr uint32_t SLAB_SIZE = 2097152;

  // out receives size bytes from a slab of the calling thread (content undefined).
  static void createBuffer(uint32_t size, StereoBuffer& out);
  // The same, but refuses (returns false, out untouched) a size that does not fit 32 bits, so
  // callers that compute sizes in 64 bits never request a wrapped size.
  static bool createBufferChecked(uint64_t size, StereoBuffer& out);
  // A pool buffer of size bytes, all zero.
  static bool createZeroedBuffer(uint64_t size, StereoBuffer& out);
  // Frees every slab of the calling thread.
  static void releaseAll();

  // Test and diagnostic views of the calling thread's slabs.
  static size_t slabCount();
  static uint64_t slabBytes();
  // Slabs held by all threads together.
  static uint64_t totalSlabBytes();
  static bool hasSlabsForThread(int tid);

 private:
  static std::vector<StereoBigBuffer*>* findBigBuffers();
  static void pushBigBuffer(StereoBigBuffer* buffer);
  static std::vector<StereoBigBuffer*>* popBigBuffers();

  static std::map<int, std::vector<StereoBigBuffer*>*>& buffers();
  static android::Mutex& bufferLock();
};

}  // namespace stereo
