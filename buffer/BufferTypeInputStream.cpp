// Reads a memory buffer through the cursor mPos. Each read takes the smaller of what was asked and
// what is left, advances by that amount and returns it, or -1 at the end. The methods that touch
// mPos hold mLock or go through one that does. mPos stays between 0 and the buffer's size, and the
// subtractions for the bytes left rely on it.
#define LOG_TAG "Parallaxor/BufferTypeInputStream"

#include "buffer/BufferTypeInputStream.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "buffer/BufferManager.h"
#include "platform/Log.h"

namespace stereo {

BufferTypeInputStream::BufferTypeInputStream(const StereoBuffer& buffer) {
  if (buffer.data == nullptr || buffer.size == 0) {
    ALOGE("cannot use enpty buffer");
    // An unusable buffer is logged, not thrown, and leaves the stream on a default StereoBuffer.
    mBuffer = StereoBuffer();
    return;
  }
  mBuffer = buffer;
}

uint32_t BufferTypeInputStream::remaining() {
  android::Mutex::Autolock lock(mLock);
  return static_cast<uint32_t>(static_cast<long>(mBuffer.size) - mPos);
}

int BufferTypeInputStream::read() {
  android::Mutex::Autolock lock(mLock);
  if (mPos >= static_cast<long>(mBuffer.size)) return -1;
  return mBuffer.data[mPos++];
}

int BufferTypeInputStream::read(StereoBuffer& out) {
  android::Mutex::Autolock lock(mLock);
  if (out.data == nullptr || out.size == 0) return -1;
  const long left = static_cast<long>(mBuffer.size) - mPos;
  if (left <= 0) return -1;
  // out.size is not changed on a short read: with room for 10 and 4 bytes left, 4 are copied and
  // returned, and only those are valid.
  const long n = static_cast<long>(out.size) < left ? static_cast<long>(out.size) : left;
  std::memcpy(out.data, mBuffer.data + mPos, static_cast<size_t>(n));
  mPos += n;
  return static_cast<int>(n);
}

int BufferTypeInputStream::read(StereoBuffer& out, int offset, int count) {
  android::Mutex::Autolock lock(mLock);
  if (offset < 0 || count < 0) return -1;
  const long left = static_cast<long>(mBuffer.size) - mPos;
  // Tested before count, so a count of 0 at the end gives -1, not 0.
  if (left <= 0) return -1;
  if (count == 0) return 0;
  const long n = static_cast<long>(count) < left ? static_cast<long>(count) : left;
  // n is at least 1 here. The buffer belongs to the calling thread's pool and lives until that
  // thread calls releaseAll().
  BufferManager::createBuffer(static_cast<uint32_t>(n), out);
  std::memcpy(out.data, mBuffer.data + mPos, static_cast<size_t>(n));
  mPos += n;
  return static_cast<int>(n);
}

int BufferTypeInputStream::readView(StereoBuffer& out, int count) {
  android::Mutex::Autolock lock(mLock);
  if (count < 0) return -1;
  const long left = static_cast<long>(mBuffer.size) - mPos;
  if (left <= 0) return -1;
  const long n = static_cast<long>(count) < left ? static_cast<long>(count) : left;
  out.data = mBuffer.data + mPos;
  out.size = static_cast<uint32_t>(n);
  mPos += n;
  return static_cast<int>(n);
}

// Takes no lock itself, because read() does. Bytes 0x12 and 0x34 give 0x1234; a single last byte
// is consumed even though the result is -1.
int BufferTypeInputStream::readUnsignedShort() {
  const int high = read();
  const int low = read();
  if (high < 0 || low < 0) return -1;
  return (high << 8) | low;
}

long BufferTypeInputStream::getFilePointer() {
  android::Mutex::Autolock lock(mLock);
  return mPos;
}

void BufferTypeInputStream::seek(long offset) {
  android::Mutex::Autolock lock(mLock);
  // The end itself is refused: a 100-byte buffer accepts 0 to 99. The position is unchanged when
  // this throws.
  if (offset < 0 || offset >= static_cast<long>(mBuffer.size)) {
    char message[128];
    std::snprintf(message, sizeof(message), "offset out of buffer range, offset: %ld, buffer count: %ld",
                  offset, static_cast<long>(mBuffer.size));
    throw std::invalid_argument(message);
  }
  mPos = offset;
}

// Clamps instead of throwing, so unlike seek() it can reach the end: at 90 of 100, skip(50) moves
// 10 and returns 10. It never moves backwards.
long BufferTypeInputStream::skip(long n) {
  if (n <= 0) return 0;
  android::Mutex::Autolock lock(mLock);
  const long left = static_cast<long>(mBuffer.size) - mPos;
  const long k = n < left ? n : left;
  mPos += k;
  return k;
}

}  // namespace stereo
