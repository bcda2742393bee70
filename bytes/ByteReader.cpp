/*
 * Decodes integers, text, views and nested readers from a byte range at a moving position. Reads
 * and skips go through need() first, so the position advances only once the length is known to
 * fit. Failures end in faultAt(), which adds the range's base to a local position; sub() sets that
 * base for a nested reader.
 */
#include "bytes/ByteReader.h"

#include <cstring>
#include <limits>

namespace stereo {

ByteReader::ByteReader(const uint8_t* data, size_t size, const char* place)
    : ByteReader(data, size, place, 0) {}

ByteReader::ByteReader(const StereoBuffer& buffer, const char* place)
    : ByteReader(buffer.data, buffer.size, place, 0) {}

// Null data forces the size to 0, so has() refuses any n above 0 and the null pointer is not read.
// A null place becomes "" because faultAt() dereferences it.
ByteReader::ByteReader(const uint8_t* data, size_t size, const char* place, size_t base)
    : mData(data), mSize(data == nullptr ? 0 : size), mBase(base),
      mPlace(place == nullptr ? "" : place) {}

Status ByteReader::faultAt(Reason reason, const std::string& detail, size_t position) const {
  std::string text = *mPlace == '\0' ? detail : std::string(mPlace) + ": " + detail;
  return Status(reason, std::move(text), mBase + position);
}

Status ByteReader::fault(Reason reason, const std::string& detail) const {
  return faultAt(reason, detail, mPos);
}

Status ByteReader::need(size_t n, const char* what) const {
  if (has(n)) return Status::ok();
  return fault(Reason::Truncated, std::string(what) + " past end");
}

Status ByteReader::seek(size_t offset, const char* what) {
  if (offset > mSize) {
    // Reports the end of the range, not the requested offset: seek(12) in 10 bytes fails at mBase
    // + 10.
    return faultAt(Reason::Truncated, std::string(what) + " past end", mSize);
  }
  mPos = offset;
  return Status::ok();
}

Status ByteReader::skip(size_t n, const char* what) {
  PX_TRY(need(n, what));
  mPos += n;
  return Status::ok();
}

Result<uint8_t> ByteReader::readU8(const char* what) {
  PX_TRY(need(1, what));
  return mData[mPos++];
}

Result<uint16_t> ByteReader::readU16(const char* what) {
  PX_TRY(need(2, what));
  const uint16_t value = static_cast<uint16_t>((mData[mPos] << 8) | mData[mPos + 1]);
  mPos += 2;
  return value;
}

Result<uint32_t> ByteReader::readU32(const char* what) {
  PX_TRY(need(4, what));
  const uint8_t* p = mData + mPos;
  // Each byte is widened before its shift; as a promoted int, 0x80 << 24 would not fit.
  const uint32_t value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                         uint32_t{p[3]};
  mPos += 4;
  return value;
}

Result<uint16_t> ByteReader::readU16Le(const char* what) {
  PX_TRY(need(2, what));
  const uint16_t value = static_cast<uint16_t>(mData[mPos] | (mData[mPos + 1] << 8));
  mPos += 2;
  return value;
}

Result<uint32_t> ByteReader::readU32Le(const char* what) {
  PX_TRY(need(4, what));
  const uint8_t* p = mData + mPos;
  const uint32_t value = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                         (uint32_t{p[3]} << 24);
  mPos += 4;
  return value;
}

Result<StereoBuffer> ByteReader::readView(size_t n, const char* what) {
  PX_TRY(need(n, what));
  // A buffer counts its bytes in 32 bits.
  if (n > std::numeric_limits<uint32_t>::max()) {
    return fault(Reason::TooLarge, std::string(what) + " of " + std::to_string(n) +
                                       " bytes does not fit one buffer");
  }
  // The view aliases the input, so writing through it would change those bytes.
  StereoBuffer view{const_cast<uint8_t*>(mData) + mPos, static_cast<uint32_t>(n)};
  mPos += n;
  return view;
}

Result<std::string> ByteReader::readText(size_t n, const char* what) {
  PX_TRY(need(n, what));
  std::string text(reinterpret_cast<const char*>(mData) + mPos, n);
  mPos += n;
  return text;
}

Result<ByteReader> ByteReader::sub(size_t n, const char* what, const char* place) {
  PX_TRY(need(n, what));
  // Built before mPos moves: with mBase 100 and mPos 20 the inner base is 120, and a fault at its
  // position 3 reports 123.
  ByteReader inner(mData + mPos, n, place, mBase + mPos);
  mPos += n;
  return inner;
}

bool ByteReader::startsWith(const void* prefix, size_t n) const {
  // An empty prefix matches even at the end, without handing memcmp a possibly null pointer.
  return has(n) && (n == 0 || std::memcmp(mData + mPos, prefix, n) == 0);
}

}  // namespace stereo
