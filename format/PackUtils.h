#pragma once

#include <cstdint>
#include <string>

#include "StereoBuffer.h"
#include "format/Layout.h"

namespace stereo {

// Layout constants of the JPEG, XMP and customized-data segments, and the small helpers that the
// packers share.
class PackUtils {
 public:
  // The container's layout constants live in format/Layout.h.
  static constexpr int WRITE_XMP_AFTER_SOI = 0;
  static constexpr int WRITE_XMP_BEFORE_FIRST_APP1 = 1;
  static constexpr int WRITE_XMP_AFTER_FIRST_APP1 = 2;
  // The run size of the first streaming writer; tests make inputs that span many such runs.
  static constexpr int FIXED_BUFFER_SIZE = 10240;
  static constexpr uint8_t STR_TERMINATOR = 0;

  static const std::string XMP_EXT_HEADER;    // "http://ns.adobe.com/xmp/extension/" (34)
  static const std::string XMP_HEADER_START;  // "http://ns.adobe.com/xap/1.0/" (28)
  static const std::string EXIF_HEADER;       // "Exif"
  static const char* const kHexDigits;

  static const std::string TYPE_JPS_DATA;
  static const std::string TYPE_JPS_MASK;
  static const std::string TYPE_DEPTH_DATA;
  static const std::string TYPE_DEBUG_BUFFER;
  static const std::string TYPE_SEGMENT_MASK;
  static const std::string TYPE_CLEAR_IMAGE;
  static const std::string TYPE_LDC_DATA;
  static const std::string TYPE_STANDARD_XMP;
  static const std::string TYPE_EXTENDED_XMP;
  static const std::string TYPE_UNKNOW_APP15;
  static const std::string TYPE_EXIF;

  // True for the seven customized type names that the packers store and recognise.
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
