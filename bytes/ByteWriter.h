#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "StereoBuffer.h"
#include "base/Status.h"

namespace stereo {

// A growable byte sink that doubles its room when full. Bytes leave it only through toBuffer(),
// which copies them into one new pool buffer. A write that would take it past what a
// StereoBuffer can hold (4 GiB - 1) is refused with Reason::TooLarge and writes nothing.
// No lock: a writer belongs to the one operation that fills it.
class ByteWriter {
 public:
  explicit ByteWriter(size_t capacity = 32);

  Status writeU8(uint8_t b);
  // Big-endian.
  Status writeU16(uint16_t v);
  Status write(const uint8_t* data, size_t size);
  Status write(const StereoBuffer& buffer) { return write(buffer.data, buffer.size); }
  void ensureCapacity(size_t minCapacity);
  // Forgets the bytes, keeps the room.
  void reset() { mCount = 0; }

  size_t size() const { return mCount; }
  size_t capacity() const { return mBuf.size(); }
  // A pool buffer with a copy of the bytes (of size 0 when there are none).
  Result<StereoBuffer> toBuffer() const;

 private:
  Status fits(size_t extra) const;
  void grow(size_t minCapacity);

  std::vector<uint8_t> mBuf;
  size_t mCount = 0;
};

}  // namespace stereo
