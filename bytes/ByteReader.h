#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "StereoBuffer.h"
#include "base/Status.h"

namespace stereo {

// A bounded cursor over outside bytes (a file, a segment payload) that live elsewhere, at least
// as long as the reader. Every read checks its length against what is left (`n <= size - pos`)
// before it touches memory; a short read fails with Reason::Truncated, names the place and what
// was read, and carries the offset in the outermost input:
//   "JPEG walk: DEPTHBF length past end (at 0x29925)".
// A failed read leaves the position where it was. No lock: a reader belongs to one walk.
class ByteReader {
 public:
  ByteReader() = default;
  // place names the walk in messages ("JPEG walk"); it must outlive the reader (a literal).
  ByteReader(const uint8_t* data, size_t size, const char* place = "");
  explicit ByteReader(const StereoBuffer& buffer, const char* place = "");

  const uint8_t* data() const { return mData; }
  size_t size() const { return mSize; }
  size_t position() const { return mPos; }
  size_t remaining() const { return mSize - mPos; }
  bool atEnd() const { return mPos == mSize; }
  // True when n more bytes are there; for lenient walks that stop without a reason.
  bool has(size_t n) const { return n <= mSize - mPos; }
  // Offset of the current position in the outermost input.
  size_t offset() const { return mBase + mPos; }

  // Ok when n more bytes are there, else the Truncated failure for what.
  Status need(size_t n, const char* what) const;
  // Moves to offset (0 .. size(), the end included).
  Status seek(size_t offset, const char* what);
  Status skip(size_t n, const char* what);

  Result<uint8_t> readU8(const char* what);
  // Big-endian.
  Result<uint16_t> readU16(const char* what);
  Result<uint32_t> readU32(const char* what);
  // Little-endian, for TIFF-style structures in Intel byte order.
  Result<uint16_t> readU16Le(const char* what);
  Result<uint32_t> readU32Le(const char* what);
  // The next n bytes in place, without a copy; valid as long as the input.
  Result<StereoBuffer> readView(size_t n, const char* what);
  // The next n bytes as text (any bytes, NULs included).
  Result<std::string> readText(size_t n, const char* what);
  // A reader over the next n bytes, named place, whose offsets stay those of the outer input;
  // this reader moves past them.
  Result<ByteReader> sub(size_t n, const char* what, const char* place);

  // True when the next bytes are prefix; moves nowhere.
  bool startsWith(const void* prefix, size_t n) const;

  // A failure found in what was read, named after this place, at offset() or at a position.
  Status fault(Reason reason, const std::string& detail) const;
  Status faultAt(Reason reason, const std::string& detail, size_t position) const;

 private:
  ByteReader(const uint8_t* data, size_t size, const char* place, size_t base);

  const uint8_t* mData = nullptr;
  size_t mSize = 0;
  size_t mPos = 0;
  size_t mBase = 0;
  const char* mPlace = "";
};

}  // namespace stereo
