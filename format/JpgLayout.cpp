/*
 * Collects the parts of an output JPEG in order and then delivers them as one copy, as writes to a
 * ByteWriter or as a list of runs. The add methods keep mSize equal to the bytes those outputs
 * produce. Payloads are borrowed pointers, so their memory must live until the last output is
 * done.
 */
#include "format/JpgLayout.h"

#include <algorithm>
#include <cstring>

#include "StereoBuffer.h"

namespace stereo {

void JpgLayout::addBytes(const uint8_t* data, size_t size) {
  if (size == 0) return;
  mPieces.push_back(Piece{{}, false, data, size, 0});
  mSize += size;
}

void JpgLayout::addSegment(int marker, int lengthField, const uint8_t* payload, size_t present,
                           size_t declared) {
  // The length field is stored as given and not checked against declared, so callers must keep the
  // two in step. With 10 bytes present of 16 declared, the piece holds 10 bytes and 6 zeros;
  // surplus present bytes are dropped.
  Piece piece{{static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker),
               static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField)},
              true,
              payload,
              std::min(present, declared),
              declared - std::min(present, declared)};
  mSize += sizeof(piece.header) + piece.size + piece.zeros;
  mPieces.push_back(piece);
}

// Matches by address, not by content. The header is added before the comparison, so a segment
// right behind a 2-byte SOI piece gives 6, its payload's position.
std::optional<uint64_t> JpgLayout::offsetOf(const uint8_t* data) const {
  uint64_t at = 0;
  for (const Piece& piece : mPieces) {
    if (piece.hasHeader) at += sizeof(piece.header);
    if (piece.size > 0 && piece.data == data) return at;
    at += piece.size + piece.zeros;
  }
  return std::nullopt;
}

void JpgLayout::replaceData(const uint8_t* data, const uint8_t* replacement) {
  for (Piece& piece : mPieces) {
    if (piece.size > 0 && piece.data == data) {
      // Size and zeros stay as they were, so mSize and all offsets remain valid.
      piece.data = replacement;
      return;
    }
  }
}

void JpgLayout::copyTo(uint8_t* out) const {
  for (const Piece& piece : mPieces) {
    if (piece.hasHeader) {
      std::memcpy(out, piece.header, sizeof(piece.header));
      out += sizeof(piece.header);
    }
    // Skipped for an empty payload, whose pointer may be null, which memcpy does not allow even
    // for zero bytes.
    if (piece.size > 0) std::memcpy(out, piece.data, piece.size);
    out += piece.size;
    if (piece.zeros > 0) std::memset(out, 0, piece.zeros);
    out += piece.zeros;
  }
}

namespace {

// Where zeros are written from: a cut segment lacks at most one segment's payload.
const uint8_t kZeros[64 * 1024] = {};

// Calls emit(data, size) for each run of the piece's bytes, in order.
template <typename Emit>
void forEachRun(const uint8_t* header, size_t headerSize, const uint8_t* data, size_t size,
                size_t zeros, Emit&& emit) {
  if (headerSize > 0) emit(header, headerSize);
  if (size > 0) emit(data, size);
  for (size_t left = zeros; left > 0;) {
    const size_t n = std::min(left, sizeof(kZeros));
    emit(kZeros, n);
    left -= n;
  }
}

}  // namespace

Status JpgLayout::writeTo(ByteWriter& out) const {
  Status status;
  for (const Piece& piece : mPieces) {
    forEachRun(piece.header, piece.hasHeader ? sizeof(piece.header) : 0, piece.data, piece.size,
               piece.zeros, [&](const uint8_t* data, size_t size) {
                 // After the first failure the remaining runs are skipped, so that error is the
                 // one returned.
                 if (status.isOk()) status = out.write(data, size);
               });
  }
  return status;
}

std::vector<iovec> JpgLayout::runs() const {
  std::vector<iovec> runs;
  runs.reserve(mPieces.size() * 2);
  for (const Piece& piece : mPieces) {
    forEachRun(piece.header, piece.hasHeader ? sizeof(piece.header) : 0, piece.data, piece.size,
               piece.zeros, [&](const uint8_t* data, size_t size) {
                 // iovec has no const pointer, though writev only reads. Header runs point into
                 // mPieces, so adding a piece afterwards may leave them dangling.
                 runs.push_back(iovec{const_cast<uint8_t*>(data), size});
               });
  }
  return runs;
}

}  // namespace stereo
