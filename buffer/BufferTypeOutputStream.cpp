// Collects bytes in a vector whose size is the capacity, while mCount says how many are written. A
// write first asks fits() whether the total stays within the limit, then calls grow() if room is
// short, then copies; both helpers expect mLock to be held. toBuffer() copies the written part
// into the pool and leaves the stream as it was.
#define LOG_TAG "Parallaxor/BufferTypeOutputStream"

#include "buffer/BufferTypeOutputStream.h"

#include <cstring>
#include <limits>

#include "buffer/BufferManager.h"
#include "platform/Log.h"

namespace stereo {

namespace {
constexpr size_t kMaxStreamBytes = std::numeric_limits<uint32_t>::max();
}

BufferTypeOutputStream::BufferTypeOutputStream() : mBuf(32, 0) {}

BufferTypeOutputStream::BufferTypeOutputStream(int size) {
  if (size < 0) {
    ALOGW("<BufferTypeOutputStream> size can not less than 0");
    // Leaves a capacity of 0, which still works: the first write grows it.
    return;
  }
  mBuf.assign(static_cast<size_t>(size), 0);
}

bool BufferTypeOutputStream::fits(size_t extra) {
  if (mFailed) return false;
  // Subtracting cannot wrap, since mCount never exceeds the limit, whereas mCount + extra could
  // where size_t has 32 bits.
  if (extra > kMaxStreamBytes - mCount) {
    ALOGE("<write> stream would exceed %zu bytes, write refused", kMaxStreamBytes);
    // Stays set, so later small writes are refused too and the content has no gap in the middle.
    mFailed = true;
    return false;
  }
  return true;
}

void BufferTypeOutputStream::grow(size_t minCapacity) {
  const size_t old = mBuf.size();
  // From 32, a need of 33 gives 64 and a need of 100 gives 100. Above half the limit it jumps to
  // the limit instead of doubling past it.
  size_t next = old > kMaxStreamBytes / 2 ? kMaxStreamBytes : old * 2;
  if (next < minCapacity) next = minCapacity;
  if (next > old) mBuf.resize(next, 0);
}

void BufferTypeOutputStream::write(int b) {
  android::Mutex::Autolock lock(mLock);
  if (!fits(1)) return;
  if (mCount + 1 > mBuf.size()) grow(mCount + 1);
  mBuf[mCount++] = static_cast<uint8_t>(b & 0xFF);
}

void BufferTypeOutputStream::writeShort(int v) {
  // High byte first, the order readUnsignedShort() expects; write() masks off the bits above.
  write(v >> 8);
  write(v & 0xFF);
}

void BufferTypeOutputStream::write(const StereoBuffer& buffer) {
  if (buffer.data == nullptr || buffer.size == 0) return;
  android::Mutex::Autolock lock(mLock);
  if (!fits(buffer.size)) return;
  if (mCount + buffer.size > mBuf.size()) grow(mCount + buffer.size);
  std::memcpy(mBuf.data() + mCount, buffer.data, buffer.size);
  mCount += buffer.size;
}

void BufferTypeOutputStream::ensureCapacity(int minCapacity) {
  if (minCapacity <= 0) return;
  android::Mutex::Autolock lock(mLock);
  if (mBuf.size() < static_cast<size_t>(minCapacity)) grow(static_cast<size_t>(minCapacity));
}

void BufferTypeOutputStream::reset() {
  android::Mutex::Autolock lock(mLock);
  // Keeps the capacity and also mFailed, so a failed stream goes on refusing writes.
  mCount = 0;
}

int BufferTypeOutputStream::size() {
  android::Mutex::Autolock lock(mLock);
  // Saturates at 2147483647, because the stream can hold more than an int can express.
  return mCount > static_cast<size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(mCount);
}

size_t BufferTypeOutputStream::capacity() {
  android::Mutex::Autolock lock(mLock);
  return mBuf.size();
}

bool BufferTypeOutputStream::failed() {
  android::Mutex::Autolock lock(mLock);
  return mFailed;
}

void BufferTypeOutputStream::toBuffer(StereoBuffer& out) {
  android::Mutex::Autolock lock(mLock);
  StereoBuffer b;
  // The cast loses nothing, since fits() keeps mCount within 32 bits. After a refused write this
  // yields only the bytes before it, so check failed() first.
  BufferManager::createBuffer(static_cast<uint32_t>(mCount), b);
  if (mCount > 0) std::memcpy(b.data, mBuf.data(), mCount);
  out = b;
}

}  // namespace stereo
