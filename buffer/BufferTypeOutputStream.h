#pragma once

#include <cstdint>
#include <vector>

#include "StereoBuffer.h"
#include "platform/Mutex.h"

namespace stereo {

// A growable byte sink that doubles its room when full. Bytes leave it only through toBuffer(),
// which copies them into one new pool buffer. A write that would take the stream past what a
// StereoBuffer can hold (4 GiB - 1) is refused and marks the stream as failed.
class BufferTypeOutputStream {
 public:
  BufferTypeOutputStream();
  explicit BufferTypeOutputStream(int size);
  virtual ~BufferTypeOutputStream() = default;

  void write(int b);
  void writeShort(int v);
  void write(const StereoBuffer& buffer);
  void ensureCapacity(int minCapacity);
  void reset();
  int size();
  void toBuffer(StereoBuffer& out);

  size_t capacity();
  // True once a write was refused because the result would not fit a buffer.
  bool failed();

 private:
  void grow(size_t minCapacity);
  bool fits(size_t extra);

  android::Mutex mLock;
  std::vector<uint8_t> mBuf;
  size_t mCount = 0;
  bool mFailed = false;
};

}  // namespace stereo
