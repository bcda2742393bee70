#define LOG_TAG "Parallaxor/PackerManager"

#include "packer/PackerManager.h"

#include <memory>
#include <string>

#include "meta/XmpMeta.h"
#include "packer/CustomizedDataPacker.h"
#include "packer/JpgPacker.h"
#include "packer/PackInfo.h"
#include "packer/PackUtils.h"
#include "packer/StandardXmpMerge.h"
#include "packer/XmpPacker.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

const char* const kXmpNoteNamespace = "http://ns.adobe.com/xmp/note/";

// The GUID that the standard packet names in xmpNote:HasExtendedXMP, empty when none (also when
// the packet does not parse: the extended chunks are then joined in file order).
std::string hasExtendedXmpGuid(const StereoBuffer& standardPacket) {
  std::string guid;
  if (standardPacket.isEmpty()) return guid;
  XmpMeta(standardPacket).getPropertyString(kXmpNoteNamespace, "HasExtendedXMP", &guid);
  return guid;
}

}  // namespace

StereoBuffer PackerManager::pack(PackInfo* packInfo) {
  ATRACE_NAME(">>>>PackerManager-pack");
  ALOGD("<PackerManager::pack begin>");
  if (!packPayloads(packInfo)) return StereoBuffer();
  JpgPacker(packInfo).pack();
  ALOGD("<PackerManager::pack done>");
  return packInfo->packedJpgBuf;
}

bool PackerManager::packLayout(PackInfo* packInfo, JpgLayout& layout) {
  ATRACE_NAME(">>>>PackerManager-pack");
  ALOGD("<PackerManager::pack begin>");
  if (!packPayloads(packInfo)) return false;
  const bool laidOut = JpgPacker(packInfo).layOut(layout);
  ALOGD("<PackerManager::pack done>");
  return laidOut;
}

bool PackerManager::packPayloads(PackInfo* packInfo) {
  if (packInfo == nullptr) {
    ALOGW("<PackerManager::pack> packInfo is null");
    return false;
  }
  // One APP1 holds at most 65533 payload bytes, 29 of them the signature; refuse before any
  // work rather than write a wrapped length field.
  const uint32_t standardLimit = static_cast<uint32_t>(PackUtils::MAX_SEGMENT_PAYLOAD) -
                                 static_cast<uint32_t>(PackUtils::XMP_HEADER_START.size()) -
                                 PackUtils::STR_TERMINATOR_LENGTH;
  if (packInfo->unpackedStandardXmpBuf.size > standardLimit) {
    ALOGE("<PackerManager::pack> standard xmp of %u bytes exceeds %u bytes, pack refused",
          packInfo->unpackedStandardXmpBuf.size, standardLimit);
    packInfo->packedJpgBuf = StereoBuffer();
    return false;
  }
  XmpPacker(packInfo).pack();
  CustomizedDataPacker(packInfo).pack();
  return true;
}

PackInfo* PackerManager::unpack(StereoBuffer& jpeg) {
  ATRACE_NAME(">>>>PackerManager-unpack");
  ALOGD("<unpack>");
  auto packInfo = std::make_unique<PackInfo>();
  packInfo->packedJpgBuf = jpeg;
  JpgPacker(packInfo.get()).unpack();
  {
    XmpPacker xmpPacker(packInfo.get());
    xmpPacker.setExtendedGuidReader(hasExtendedXmpGuid);
    xmpPacker.setStandardMerger(StandardXmpMerge::merge);
    xmpPacker.unpack();
  }
  CustomizedDataPacker(packInfo.get()).unpack();
  return packInfo.release();
}

}  // namespace stereo
