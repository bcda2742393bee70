#define LOG_TAG "Parallaxor/PackUtils"

#include "format/PackUtils.h"

#include "format/ExtendedXmp.h"
#include "platform/Log.h"

namespace stereo {

const std::string PackUtils::XMP_EXT_HEADER = layout::kExtendedXmpSignature;
const std::string PackUtils::XMP_HEADER_START = layout::kStandardXmpSignature;
const std::string PackUtils::EXIF_HEADER = layout::kExifSignature;
const char* const PackUtils::kHexDigits = "0123456789ABCDEF";

const std::string PackUtils::TYPE_JPS_DATA = "JPSDATA";
const std::string PackUtils::TYPE_JPS_MASK = "JPSMASK";
const std::string PackUtils::TYPE_DEPTH_DATA = "DEPTHBF";
const std::string PackUtils::TYPE_DEBUG_BUFFER = "DEBUGBF";
const std::string PackUtils::TYPE_SEGMENT_MASK = "SEGMASK";
const std::string PackUtils::TYPE_CLEAR_IMAGE = "CLRIMAG";
const std::string PackUtils::TYPE_LDC_DATA = "LDCDATA";
const std::string PackUtils::TYPE_STANDARD_XMP = "standardXmp";
const std::string PackUtils::TYPE_EXTENDED_XMP = "extendedXmp";
const std::string PackUtils::TYPE_UNKNOW_APP15 = "unknownApp15";
const std::string PackUtils::TYPE_EXIF = "exif";

bool PackUtils::isCustomizedType(const std::string& name) {
  return name == TYPE_JPS_DATA || name == TYPE_JPS_MASK || name == TYPE_DEPTH_DATA ||
         name == TYPE_DEBUG_BUFFER || name == TYPE_SEGMENT_MASK || name == TYPE_CLEAR_IMAGE ||
         name == TYPE_LDC_DATA;
}

std::string PackUtils::getMD5(const StereoBuffer& buffer) { return extended_xmp::guidOf(buffer); }

void PackUtils::intToByteBuffer(int value, StereoBuffer& out) {
  if (out.data == nullptr) return;
  uint32_t v = static_cast<uint32_t>(value);
  for (uint32_t i = out.size; i > 0; --i) {
    out.data[i - 1] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

uint32_t PackUtils::byteBufferToUint(const StereoBuffer& buffer, int offset, int length) {
  if (length < 1 || offset < 0 || buffer.data == nullptr) return 0;
  uint32_t value = 0;
  for (int i = 0; i < length; ++i) {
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
  if (section.data == nullptr ||
      section.size < static_cast<uint32_t>(layout::kSectionTotalLengthBytes + layout::kTypeNameChars)) {
    return std::string();
  }
  std::string type(reinterpret_cast<const char*>(section.data) + layout::kSectionTotalLengthBytes,
                   layout::kTypeNameChars);
  ALOGD("<getCustomTypeName> type is %s", type.c_str());
  return type;
}

}  // namespace stereo
