// Moves XMP between the packet form and the APP1 payload form inside one PackInfo. Packing wraps
// the standard packet and cuts the extended one into chunks; unpacking strips the signature,
// merges several standard packets if there are more than one, and then joins the chunks. The
// standard packet has to be settled before the join, because it names the GUID that picks the
// chunks. Damage is recorded in flags on the record, and unpacking goes on with what could be
// read.
#define LOG_TAG "Parallaxor/XmpPacker"

#include "container/XmpPacker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "bytes/BufferManager.h"
#include "format/ExtendedXmp.h"
#include "stores/ExtendedXmpLink.h"
#include "format/Layout.h"
#include "format/PackInfo.h"
#include "stores/StandardXmpMerge.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

// 28 signature bytes and the zero byte: the packet starts at byte 29.
size_t standardHeaderLength() {
  return layout::kStandardXmpSignatureBytes + layout::kSignatureTerminatorBytes;
}

}  // namespace

XmpPacker::XmpPacker(PackInfo* packInfo) : pPackInfo(packInfo) {
  if (packInfo == nullptr) throw std::invalid_argument("pack info can not be null");
}

XmpPacker::~XmpPacker() { ALOGD("~XmpPacker"); }

bool XmpPacker::wrapStandard(const StereoBuffer& packet, StereoBuffer& payload) {
  const size_t head = standardHeaderLength();
  StereoBuffer wrapped;
  // The sum is taken in 64 bits, so a packet size near the 32-bit limit can not wrap into a small
  // buffer. payload is assigned at the end and keeps its old value on failure.
  if (!BufferManager::createBufferChecked(uint64_t{packet.size} + head, wrapped)) return false;
  std::memcpy(wrapped.data, layout::kStandardXmpSignature, layout::kStandardXmpSignatureBytes);
  wrapped.data[layout::kStandardXmpSignatureBytes] = layout::kSignatureTerminator;
  std::memcpy(wrapped.data + head, packet.data, packet.size);
  payload = wrapped;
  return true;
}

StereoBuffer XmpPacker::unwrapStandard(const StereoBuffer& payload) {
  const size_t head = standardHeaderLength();
  StereoBuffer packet;
  // The signature is skipped by length and not compared here. A payload of 29 bytes gives an empty
  // packet, one of 30 a packet of one byte.
  if (payload.data != nullptr && payload.size > head) {
    BufferManager::createBuffer(payload.size - static_cast<uint32_t>(head), packet);
    std::memcpy(packet.data, payload.data + head, packet.size);
  }
  return packet;
}

void XmpPacker::pack() {
  ALOGD("<pack> begin");
  ATRACE_NAME(">>>>XmpPacker-pack");

  // Standard-XMP APP1 payload:
  //   +--------------------------------+------+-----------------+
  //   | "http://ns.adobe.com/xap/1.0/" | 0x00 | standard packet |
  //   | bytes 0..27                    | 28   | 29..end         |
  //   +--------------------------------+------+-----------------+
  const StereoBuffer& standard = pPackInfo->unpackedStandardXmpBuf;
  // An empty packet leaves packedStandardXmpBuf as it is, so a payload unpacked from the file
  // stays in the record.
  if (!standard.isEmpty() && !wrapStandard(standard, pPackInfo->packedStandardXmpBuf)) {
    ALOGE("<pack> standard xmp of %u bytes can not be wrapped", standard.size);
  }

  // Likewise, without a new extended packet the chunks already in the record are kept.
  if (!pPackInfo->unpackedExtendedXmpBuf.isEmpty()) {
    pPackInfo->setPackedExtendedXmpBufArray(makeExtXmpData(pPackInfo->unpackedExtendedXmpBuf));
  }
  ALOGD("<pack> end");
}

// Each chunk is labelled with extendedXmpGuid, which must therefore belong to this very packet
// before the call.
std::vector<StereoBuffer>* XmpPacker::makeExtXmpData(StereoBuffer& extendedXmp) {
  ALOGD("<makeExtXmpData>");
  return new std::vector<StereoBuffer>(
      extended_xmp::split(extendedXmp, pPackInfo->extendedXmpGuid));
}

void XmpPacker::getXmpCommonHeader(std::string guid, int fullLength, int index,
                                   StereoBuffer& header) {
  BufferManager::createBuffer(static_cast<uint32_t>(layout::kExtendedChunkHeaderBytes), header);
  // Holds as long as all earlier chunks are full: chunk 0 starts at 0, chunk 2 at twice
  // kExtendedChunkDataBytes. index must not be negative.
  const uint32_t offset =
      static_cast<uint32_t>(index) * static_cast<uint32_t>(layout::kExtendedChunkDataBytes);
  extended_xmp::writeChunkHeader(guid, static_cast<uint32_t>(fullLength), offset, header.data);
}

void XmpPacker::unpack(bool joinExtended) {
  ALOGD("<unpack> begin");
  ATRACE_NAME(">>>>XmpPacker-unpack");

  // Runs even when several packets follow, since this result is what remains if their merge fails.
  if (!pPackInfo->packedStandardXmpBuf.isEmpty()) {
    pPackInfo->unpackedStandardXmpBuf = unwrapStandard(pPackInfo->packedStandardXmpBuf);
  }
  // Must come before the join below, so that the GUID is looked up in the merged packet.
  if (pPackInfo->packedStandardXmpBufs.size() > 1) unpackStandards();

  if (joinExtended && pPackInfo->packedExtendedXmpBufArray != nullptr) {
    const std::vector<StereoBuffer>& chunks = *pPackInfo->packedExtendedXmpBufArray;
    ALOGD("<unpack> section count = %zu", chunks.size());
    // The standard packet is parsed for its GUID only when there are chunks to join.
    const std::string guid =
        chunks.empty() ? std::string() : extended_xmp::namedGuid(pPackInfo->unpackedStandardXmpBuf);
    StereoBuffer extended;
    // A file without any extended chunk has no extended packet, whatever the standard packet
    // names: nothing can be lost, so it is empty rather than damaged.
    if (guid.empty()) {
      // Without a GUID nothing selects the chunks, so they are all joined as listed.
      // extendedXmpAsWritten is not touched on this path.
      Result<StereoBuffer> joined = extended_xmp::joinInFileOrder(chunks);
      pPackInfo->extendedXmpDamaged = !joined.isOk();
      if (joined.isOk()) extended = joined.value();
    } else if (Result<StereoBuffer> joined = extended_xmp::joinByGuid(chunks, guid); joined.isOk()) {
      extended = joined.value();
      pPackInfo->extendedXmpDamaged = false;
      // Judged after a successful join, against the same GUID; a damaged packet leaves this flag
      // alone.
      pPackInfo->extendedXmpAsWritten = extended_xmp::isAsWritten(chunks, guid);
    } else {
      ALOGE("<unpack> extended xmp of guid %s is damaged, ignored", guid.c_str());
      // extended is still empty here, so the assignment below also clears any earlier packet and
      // the damage mark never stands beside stale data.
      pPackInfo->extendedXmpDamaged = true;
    }
    ALOGD("<unpack> unpacked ext xmp buffer size = %u", extended.size);
    pPackInfo->unpackedExtendedXmpBuf = extended;
  }
  ALOGD("<unpack> end");
}

void XmpPacker::unpackStandards() {
  const std::vector<StereoBuffer>& payloads = pPackInfo->packedStandardXmpBufs;
  ALOGW("<unpack> %zu standard xmp segments", payloads.size());
  std::vector<StereoBuffer> packets;
  packets.reserve(payloads.size());
  // A payload too short to hold a packet still adds an empty one, so packets matches payloads one
  // to one.
  for (const StereoBuffer& payload : payloads) packets.push_back(unwrapStandard(payload));
  StereoBuffer merged;
  StereoBuffer wrapped;
  // Merge and wrap both work on locals, and the record changes after both succeed. The packed and
  // unpacked forms therefore switch together and can not end up describing different packets.
  if (StandardXmpMerge::merge(packets, merged) && wrapStandard(merged, wrapped)) {
    pPackInfo->unpackedStandardXmpBuf = merged;
    pPackInfo->packedStandardXmpBuf = wrapped;
    pPackInfo->standardXmpUnmerged = false;
  } else {
    ALOGE("<unpack> %zu standard xmp packets can not be merged, only the last is read",
          payloads.size());
    // Both standard fields keep what unpack() took before this call; the flag tells that the other
    // packets were not read.
    pPackInfo->standardXmpUnmerged = true;
  }
}

}  // namespace stereo
