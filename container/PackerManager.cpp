// Runs the packers over one shared PackInfo, in opposite directions for writing and reading.
// Writing first turns the XMP and customized data into payloads and then lets JpgPacker put them
// into a file or a layout; reading lets JpgPacker fill the packed fields first, which the other
// two then unpack. A caller that changes the extended packet has to run linkExtendedXmp before
// packing, since the chunks are cut under the GUID it stores.
#define LOG_TAG "Parallaxor/PackerManager"

#include "container/PackerManager.h"

#include <memory>
#include <string>

#include "format/ExtendedXmp.h"
#include "stores/ExtendedXmpLink.h"
#include "format/CustomizedDataPacker.h"
#include "format/JpgPacker.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "container/XmpPacker.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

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
  if (Status fits = checkPayloads(*packInfo); !fits.isOk()) {
    ALOGE("<PackerManager::pack> %s, pack refused", fits.detail().c_str());
    // A record from unpack still holds the source file here; cleared, it can not pass for the
    // result of the refused pack.
    packInfo->packedJpgBuf = StereoBuffer();
    return false;
  }
  XmpPacker(packInfo).pack();
  CustomizedDataPacker(packInfo).pack();
  return true;
}

Status PackerManager::checkPayloads(const PackInfo& packInfo) {
  // One APP1 holds at most 65533 payload bytes, 29 of them the signature; refuse before any
  // work rather than write a wrapped length field.
  const size_t standard = packInfo.unpackedStandardXmpBuf.size;
  // A packet of exactly the limit still passes.
  if (standard > layout::kMaxStandardXmpPacket) {
    return Status(Reason::TooLarge, "standard xmp of " + std::to_string(standard) +
                                        " bytes exceeds " +
                                        std::to_string(layout::kMaxStandardXmpPacket) + " bytes");
  }
  return Status::ok();
}

PackInfo* PackerManager::unpack(StereoBuffer& jpeg, const CustomizedTypeFilter& customizedTypes,
                                bool joinExtendedXmp, const JpegWalk* walked) {
  ATRACE_NAME(">>>>PackerManager-unpack");
  ALOGD("<unpack>");
  // Owned here so that a packer that throws does not leak the record; release() hands it to the
  // caller at the end.
  auto packInfo = std::make_unique<PackInfo>();
  packInfo->packedJpgBuf = jpeg;
  // Has to run first: it finds the payloads in the file that the two packers below read.
  JpgPacker(packInfo.get()).unpack(walked);
  XmpPacker(packInfo.get()).unpack(joinExtendedXmp);
  CustomizedDataPacker(packInfo.get()).unpack(customizedTypes);
  return packInfo.release();
}

void PackerManager::linkExtendedXmp(PackInfo& packInfo) {
  const bool writesChunks = !packInfo.unpackedExtendedXmpBuf.isEmpty();
  const bool fileHasStandard = !packInfo.packedStandardXmpBuf.isEmpty();
  if (writesChunks) {
    // Computed from the final extended packet; a change to that packet afterwards would leave the
    // GUID stale in both the chunk headers and the standard packet.
    packInfo.extendedXmpGuid = extended_xmp::guidOf(packInfo.unpackedExtendedXmpBuf);
    packInfo.unpackedStandardXmpBuf = extended_xmp::linkStandardPacket(
        packInfo.unpackedStandardXmpBuf, fileHasStandard, packInfo.extendedXmpGuid,
        packInfo.unpackedExtendedXmpBuf);
    return;
  }
  const bool oldChunksStay =
      packInfo.packedExtendedXmpBufArray != nullptr && !packInfo.packedExtendedXmpBufArray->empty();
  // With old chunks staying, the standard packet is left untouched. Otherwise the empty GUID and
  // buffer make it name no extended packet, so readers do not look for chunks that are not there.
  if (!oldChunksStay) {
    packInfo.unpackedStandardXmpBuf = extended_xmp::linkStandardPacket(
        packInfo.unpackedStandardXmpBuf, fileHasStandard, std::string(), StereoBuffer());
  }
}

}  // namespace stereo
