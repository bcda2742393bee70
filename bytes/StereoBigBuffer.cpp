// Hands out memory by advancing one offset through a single block: each carve moves the same
// amount from mRemainSize to mUsedSize, so their sum stays mTotalSize. Carved buffers are bare
// addresses into the block and dangle once it is destroyed. Nothing here locks, so callers must
// serialise carving.
#define LOG_TAG "Parallaxor/BufferManager"

#include "bytes/StereoBigBuffer.h"

#include <unistd.h>

#include "platform/Log.h"

namespace stereo {

// A size of 0 still allocates one byte, giving mData an address while the counters stay 0.
StereoBigBuffer::StereoBigBuffer(uint32_t size)
    // Not value-initialised: every caller fills its bytes at once.
    : mData(new uint8_t[size == 0 ? 1 : size]),
      mTotalSize(size),
      mUsedSize(0),
      mRemainSize(size),
      mCapacity(size) {
  ALOGI("<StereoBigBuffer> new, tid: %d, addr: %p, totalSize: %d", gettid(), mData,
        static_cast<int>(size));
}

StereoBigBuffer::StereoBigBuffer(uint8_t* data, uint32_t size)
    : mData(data), mTotalSize(size), mUsedSize(0), mRemainSize(size), mCapacity(size) {}

StereoBigBuffer::~StereoBigBuffer() {
  if (mData != nullptr) {
    delete[] mData;
    mData = nullptr;
    ALOGI("<~StereoBigBuffer> delete StereoBigBuffer, totalSize = %d", static_cast<int>(mTotalSize));
  }
}

void StereoBigBuffer::allocate(uint32_t size, StereoBuffer& out) {
  if (mRemainSize < size) return;
  out.data = mData + mUsedSize;
  out.size = size;
  mUsedSize += size;
  mRemainSize -= size;
  ALOGD("<allocate> allocate, tid: %d, addr: %p, size: %d", gettid(), out.data,
        static_cast<int>(size));
}

}  // namespace stereo
