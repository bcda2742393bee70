// A view of bytes: a pointer and a 32-bit count, copied by value, owning nothing.
//
// Buffers that the library creates (every buffer inside a record that a read returns, and the
// JPEG that a capture returns) live in a per-thread pool: they stay valid until a Parallaxor
// object is destroyed on the thread that created them. Buffers that a caller puts into a record
// stay the caller's. "Empty" means data is null or size is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stereo {

struct StereoBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;

  bool isEmpty() const { return data == nullptr || size == 0; }
};

// A read-only view of bytes of any size, owning nothing: the photo bytes a caller hands the
// library's checks and walks.
struct ByteSpan {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Bytes that their holder owns: what a read, capture, export or strip returns.
using Bytes = std::vector<uint8_t>;

inline bool isEmptyBuffer(const StereoBuffer& b) { return b.data == nullptr || b.size == 0; }

}  // namespace stereo
