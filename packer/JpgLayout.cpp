/*
 * Collects the parts of a JPEG stream as a list of pieces and emits them in the order added,
 * either into one memory block or piece by piece into a stream. A piece points at the caller's
 * bytes instead of copying them, so those bytes must stay alive and unchanged until copyTo or
 * writeTo has run.
 */
#include "packer/JpgLayout.h"

#include <algorithm>
#include <cstring>

#include "StereoBuffer.h"

namespace stereo {

void JpgLayout::addBytes(const uint8_t* data, size_t size) {
  if (size == 0) return;
  mPieces.push_back(Piece{{}, false, data, size, 0});
  mSize += size;
}

// The output gets exactly declared payload bytes: a longer payload is cut and a shorter one is
// filled up with zeros. With present 10 and declared 14, 10 bytes and 4 zeros follow the 4-byte
// header, and mSize grows by 18.
void JpgLayout::addSegment(int marker, int lengthField, const uint8_t* payload, size_t present,
                           size_t declared) {
  Piece piece{{static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker),
               static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField)},
              true,
              payload,
              std::min(present, declared),
              declared - std::min(present, declared)};
  mSize += sizeof(piece.header) + piece.size + piece.zeros;
  mPieces.push_back(piece);
}

void JpgLayout::copyTo(uint8_t* out) const {
  for (const Piece& piece : mPieces) {
    if (piece.hasHeader) {
      std::memcpy(out, piece.header, sizeof(piece.header));
      out += sizeof(piece.header);
    }
    if (piece.size > 0) std::memcpy(out, piece.data, piece.size);
    out += piece.size;
    if (piece.zeros > 0) std::memset(out, 0, piece.zeros);
    out += piece.zeros;
  }
}

void JpgLayout::writeTo(BufferTypeOutputStream& out) const {
  static const uint8_t zeros[4096] = {};
  for (const Piece& piece : mPieces) {
    if (piece.hasHeader) {
      out.write(StereoBuffer{const_cast<uint8_t*>(piece.header), sizeof(piece.header)});
    }
    if (piece.size > 0) {
      out.write(StereoBuffer{const_cast<uint8_t*>(piece.data), static_cast<uint32_t>(piece.size)});
    }
    for (size_t left = piece.zeros; left > 0;) {
      const size_t n = std::min(left, sizeof(zeros));
      out.write(StereoBuffer{const_cast<uint8_t*>(zeros), static_cast<uint32_t>(n)});
      left -= n;
    }
  }
}

}  // namespace stereo
