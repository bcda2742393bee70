// Converts between integers and big-endian bytes, and hands questions about type names and digests
// on to the customized-section and extended-XMP code.
#define LOG_TAG "Parallaxor/PackUtils"

#include "format/PackUtils.h"

#include "format/CustomizedSections.h"
#include "format/ExtendedXmp.h"
#include "platform/Log.h"

namespace stereo {

bool PackUtils::isCustomizedType(const std::string& name) {
  return customizedTypeOf(name).has_value();
}

std::string PackUtils::getMD5(const StereoBuffer& buffer) { return extended_xmp::guidOf(buffer); }

void PackUtils::intToByteBuffer(int value, StereoBuffer& out) {
  if (out.data == nullptr) return;
  uint32_t v = static_cast<uint32_t>(value);
  // Fills from the last byte to the first: 0x1234 in four bytes becomes 00 00 12 34. A shorter
  // buffer keeps just the low bytes; beyond four, the leading ones are zero.
  for (uint32_t i = out.size; i > 0; --i) {
    out.data[i - 1] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

uint32_t PackUtils::byteBufferToUint(const StereoBuffer& buffer, int offset, int length) {
  if (length < 1 || offset < 0 || buffer.data == nullptr) return 0;
  uint32_t value = 0;
  for (int i = 0; i < length; ++i) {
    // Added in 64 bits, so a large offset cannot wrap round to a position inside the buffer.
    const uint64_t at = static_cast<uint64_t>(offset) + static_cast<uint64_t>(i);
    if (at >= buffer.size) break;
    value = (value << 8) | buffer.data[at];
  }
  return value;
}

int PackUtils::byteBufferToInt(const StereoBuffer& buffer, int offset, int length) {
  return static_cast<int>(byteBufferToUint(buffer, offset, length));
}

std::string PackUtils::getCustomTypeName(StereoBuffer& section) {
  const std::optional<std::string> type = sectionName(section);
  if (!type) return std::string();
  ALOGD("<getCustomTypeName> type is %s", type->c_str());
  return *type;
}

}  // namespace stereo
