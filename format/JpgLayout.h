#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes/ByteWriter.h"

namespace stereo {

// The bytes of a JPEG being written, as pieces in order: runs of bytes held elsewhere (the input
// JPEG, a replacement picture, new payloads), each behind an optional marker and length header
// made here. Nothing is copied until the whole size is known; then each byte is copied once,
// straight into an output of that size.
class JpgLayout {
 public:
  void addBytes(const uint8_t* data, size_t size);
  // A segment: marker and length field, then present payload bytes and, where an input was cut
  // short, zeros up to the payload that the length field declares.
  void addSegment(int marker, int lengthField, const uint8_t* payload, size_t present,
                  size_t declared);

  uint64_t size() const { return mSize; }
  // Where the first piece that views data (from its first byte) lands in the output, or none.
  std::optional<uint64_t> offsetOf(const uint8_t* data) const;
  // That piece views replacement instead, a run of the same size that outlives the layout.
  void replaceData(const uint8_t* data, const uint8_t* replacement);
  // Writes size() bytes to out.
  void copyTo(uint8_t* out) const;
  Status writeTo(ByteWriter& out) const;
  // The same bytes as runs for writev: views of the held bytes, of the headers made here and of
  // a shared block of zeros; valid while this layout and what it views live.
  std::vector<iovec> runs() const;

 private:
  struct Piece {
    uint8_t header[4];
    bool hasHeader;
    const uint8_t* data;
    size_t size;
    size_t zeros;
  };
  std::vector<Piece> mPieces;
  uint64_t mSize = 0;
};

}  // namespace stereo
