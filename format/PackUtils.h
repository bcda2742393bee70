#pragma once

#include <cstdint>
#include <string>

#include "StereoBuffer.h"
#include "format/Layout.h"

namespace stereo {

// Small helpers of the packers. The container's constants and type names live in
// format/Layout.h alone.
class PackUtils {
 public:
  // True for the customized type names that the packers store and recognise.
  static bool isCustomizedType(const std::string& name);

  // MD5 (RFC 1321) of the buffer as 32 upper-case hexadecimal digits.
  static std::string getMD5(const StereoBuffer& buffer);
  // Writes value big-endian into all out.size bytes (the last byte gets the low 8 bits).
  static void intToByteBuffer(int value, StereoBuffer& out);
  // Big-endian unsigned value of length bytes from offset; 0 when length < 1. The caller keeps
  // offset + length inside the buffer; bytes past the end read as absent (the value stops there).
  static int byteBufferToInt(const StereoBuffer& buffer, int offset, int length);
  // Unsigned form of byteBufferToInt for 4-byte totals that may exceed INT_MAX.
  static uint32_t byteBufferToUint(const StereoBuffer& buffer, int offset, int length);
  // The 7 characters at bytes 4..10 of a customized section; empty when the section is shorter.
  static std::string getCustomTypeName(StereoBuffer& section);
};

}  // namespace stereo
