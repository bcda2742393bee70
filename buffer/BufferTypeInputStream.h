#pragma once

#include <cstdint>

#include "StereoBuffer.h"
#include "platform/Mutex.h"

namespace stereo {

// A bounded read cursor over a buffer that outlives it. End of data is -1, never an error;
// seek() outside the buffer throws std::invalid_argument. Every read checks the remaining
// length before touching memory.
class BufferTypeInputStream {
 public:
  explicit BufferTypeInputStream(const StereoBuffer& buffer);
  virtual ~BufferTypeInputStream() = default;

  // Next byte 0..255, or -1 at the end.
  int read();
  // Copies min(out.size, left) bytes into out.data; -1 when out is empty or at the end.
  int read(StereoBuffer& out);
  // Takes a new pool buffer of min(count, left) bytes into out and fills it; -1 on bad args or
  // at the end, 0 for count 0.
  int read(StereoBuffer& out, int offset, int count);
  // Points out at the next min(count, left) bytes of the buffer itself, without copying, and
  // advances by as many; -1 on a negative count or at the end. out lives as long as the buffer.
  int readView(StereoBuffer& out, int count);
  // Big-endian 16-bit value, or -1 when fewer than two bytes are left.
  int readUnsignedShort();
  long getFilePointer();
  void seek(long offset);
  long skip(long n);

  // Bytes left from the position to the end.
  uint32_t remaining();
  uint32_t length() const { return mBuffer.size; }
  // The whole buffer the stream reads, whatever its position.
  const StereoBuffer& buffer() const { return mBuffer; }

 private:
  android::Mutex mLock;
  StereoBuffer mBuffer;
  long mPos = 0;
};

}  // namespace stereo
