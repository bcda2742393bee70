/*
 * Collects bytes in a vector whose size is the room, while mCount marks how much of it is used.
 * The integer writers lay out their bytes and call write(), which checks the limit, grows the room
 * if needed and appends at mCount.
 */
#include "bytes/ByteWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "bytes/BufferManager.h"

namespace stereo {

namespace {
constexpr size_t kMaxBytes = std::numeric_limits<uint32_t>::max();
}

ByteWriter::ByteWriter(size_t capacity) : mBuf(capacity, 0) {}

Status ByteWriter::fits(size_t extra) const {
  // mCount never passes kMaxBytes, so this subtraction cannot wrap, whereas mCount + extra could.
  if (extra <= kMaxBytes - mCount) return Status::ok();
  return Status(Reason::TooLarge, "output would exceed " + std::to_string(kMaxBytes) +
                                      " bytes, write refused");
}

void ByteWriter::grow(size_t minCapacity) {
  const size_t old = mBuf.size();
  size_t next = old > kMaxBytes / 2 ? kMaxBytes : old * 2;
  // From 32 bytes with 100 needed, doubling gives 64, so 100 is taken; this also gets a capacity
  // of 0 growing.
  if (next < minCapacity) next = minCapacity;
  if (next > old) mBuf.resize(next, 0);
}

Status ByteWriter::writeU8(uint8_t b) { return write(&b, 1); }

Status ByteWriter::writeU16(uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return write(bytes, sizeof bytes);
}

Status ByteWriter::write(const uint8_t* data, size_t size) {
  // Null data is Ok even with a nonzero size, and adds nothing.
  if (data == nullptr || size == 0) return Status::ok();
  PX_TRY(fits(size));
  if (size > mBuf.size() - mCount) grow(mCount + size);
  std::memcpy(mBuf.data() + mCount, data, size);
  mCount += size;
  return Status::ok();
}

void ByteWriter::ensureCapacity(size_t minCapacity) {
  if (mBuf.size() < minCapacity) grow(std::min(minCapacity, kMaxBytes));
}

Result<StereoBuffer> ByteWriter::toBuffer() const {
  StereoBuffer b;
  if (!BufferManager::createBufferChecked(mCount, b)) {
    return Status(Reason::OutOfMemory, "no pool buffer of " + std::to_string(mCount) + " bytes");
  }
  if (mCount > 0) std::memcpy(b.data, mBuf.data(), mCount);
  return b;
}

}  // namespace stereo
