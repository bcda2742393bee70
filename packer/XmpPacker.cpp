// Translates XMP packets to and from the payloads of JPEG APP1 segments, with the shared PackInfo
// as both source and target. Packing puts the signature before the standard packet and cuts the
// extended packet into chunks that state the GUID, the full length and their own offset. Unpacking
// has a fixed order: the standard packet is unwrapped and, if there are several, merged first,
// because it supplies the GUID by which the extended chunks are then chosen and checked. The
// reader and merger callbacks must be set before unpack() to have an effect.
#define LOG_TAG "Parallaxor/XmpPacker"

#include "packer/XmpPacker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "buffer/BufferManager.h"
#include "packer/PackInfo.h"
#include "packer/PackUtils.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

// Byte positions inside the extended-XMP chunk header (drawn above writeXmpCommonHeader).
size_t guidPos() { return PackUtils::XMP_EXT_HEADER.size() + PackUtils::STR_TERMINATOR_LENGTH; }
size_t fullLengthPos() { return guidPos() + PackUtils::MD5_BYTE_COUNT; }
size_t offsetPos() { return fullLengthPos() + PackUtils::TOTAL_LENGTH_BYTE_COUNT; }

// 28 signature bytes and the zero byte, so 29: the packet starts at this position in a standard
// payload.
size_t standardHeaderLength() {
  return PackUtils::XMP_HEADER_START.size() + PackUtils::STR_TERMINATOR_LENGTH;
}

}  // namespace

XmpPacker::XmpPacker(PackInfo* packInfo) : pPackInfo(packInfo) {
  if (packInfo == nullptr) throw std::invalid_argument("pack info can not be null");
}

XmpPacker::~XmpPacker() { ALOGD("~XmpPacker"); }

void XmpPacker::setExtendedGuidReader(ExtendedGuidReader reader) {
  mExtendedGuidReader = std::move(reader);
}

void XmpPacker::setStandardMerger(StandardMerger merger) { mStandardMerger = std::move(merger); }

// The sum is formed in 64 bits so that a packet size near the 32-bit limit can not wrap into a
// small buffer. payload is assigned last and keeps its old value when the buffer can not be made.
// A packet of 1000 bytes gives a payload of 1029.
bool XmpPacker::wrapStandard(const StereoBuffer& packet, StereoBuffer& payload) {
  const size_t head = standardHeaderLength();
  StereoBuffer wrapped;
  if (!BufferManager::createBufferChecked(uint64_t{packet.size} + head, wrapped)) return false;
  std::memcpy(wrapped.data, PackUtils::XMP_HEADER_START.data(), PackUtils::XMP_HEADER_START.size());
  wrapped.data[PackUtils::XMP_HEADER_START.size()] = PackUtils::STR_TERMINATOR;
  std::memcpy(wrapped.data + head, packet.data, packet.size);
  payload = wrapped;
  return true;
}

// Returns a copy, so the packet does not depend on the payload's memory. The signature is skipped
// by length and not compared. A payload of 29 bytes or fewer gives an empty packet, which also
// keeps the subtraction from wrapping below zero.
StereoBuffer XmpPacker::unwrapStandard(const StereoBuffer& payload) {
  const size_t head = standardHeaderLength();
  StereoBuffer packet;
  if (payload.data != nullptr && payload.size > head) {
    BufferManager::createBuffer(payload.size - static_cast<uint32_t>(head), packet);
    std::memcpy(packet.data, payload.data + head, packet.size);
  }
  return packet;
}

// Works on the two packets independently. An empty unpacked packet leaves its packed field as it
// was, so payloads taken from a file by an earlier unpack stay in place.
void XmpPacker::pack() {
  ALOGD("<pack> begin");
  if (pPackInfo == nullptr) {
    ALOGW("<pack> pPackInfo is null!");
    return;
  }
  ATRACE_NAME(">>>>XmpPacker-pack");

  // Standard-XMP APP1 payload:
  //   +--------------------------------+------+-----------------+
  //   | "http://ns.adobe.com/xap/1.0/" | 0x00 | standard packet |
  //   | bytes 0..27                    | 28   | 29..end         |
  //   +--------------------------------+------+-----------------+
  const StereoBuffer& standard = pPackInfo->unpackedStandardXmpBuf;
  if (!standard.isEmpty() && !wrapStandard(standard, pPackInfo->packedStandardXmpBuf)) {
    ALOGE("<pack> standard xmp of %u bytes can not be wrapped", standard.size);
  }

  if (!pPackInfo->unpackedExtendedXmpBuf.isEmpty()) {
    pPackInfo->setPackedExtendedXmpBufArray(makeExtXmpData(pPackInfo->unpackedExtendedXmpBuf));
  }
  ALOGD("<pack> end");
}

// Returns a new vector that the caller must take over; pack() hands it to the pack info. An empty
// packet gives an empty vector, not null. Chunks come in rising offset order, which is the form
// isAsWritten() recognizes.
std::vector<StereoBuffer>* XmpPacker::makeExtXmpData(StereoBuffer& extendedXmp) {
  ALOGD("<makeExtXmpData>");
  const std::string guid = pPackInfo->extendedXmpGuid;
  const uint32_t n = extendedXmp.data == nullptr ? 0 : extendedXmp.size;
  const uint32_t c = static_cast<uint32_t>(PackUtils::MAX_LEN_FOR_REAL_XMP_DATA_PER_APP1);
  const uint32_t head = static_cast<uint32_t>(PackUtils::XMP_COMMON_HEADER_LEN);
  // Rounds up without adding to n first, which could wrap for a very large packet. For n = 150000
  // and c = 65383 this is 2 + 1 = 3 chunks.
  const uint32_t count = n / c + (n % c != 0 ? 1 : 0);
  ALOGD("<makeExtXmpData> section count = %u", count);

  auto chunks = std::make_unique<std::vector<StereoBuffer>>();
  chunks->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = i * c;
    // Only the last chunk can be shorter: for n = 150000 the offsets are 0, 65383 and 130766, and
    // the last chunk takes the remaining 19234 bytes.
    const uint32_t data = std::min(c, n - offset);
    StereoBuffer chunk;
    BufferManager::createBuffer(head + data, chunk);
    writeXmpCommonHeader(guid, n, offset, chunk.data);
    std::memcpy(chunk.data + head, extendedXmp.data + offset, data);
    chunks->push_back(chunk);
  }
  return chunks.release();
}

// index counts chunks, not bytes, and is turned into an offset by assuming that the chunks before
// it are full: index 2 gives 2 * 65383 = 130766.
void XmpPacker::getXmpCommonHeader(std::string guid, int fullLength, int index,
                                   StereoBuffer& header) {
  BufferManager::createBuffer(static_cast<uint32_t>(PackUtils::XMP_COMMON_HEADER_LEN), header);
  const uint32_t offset = static_cast<uint32_t>(index) *
                          static_cast<uint32_t>(PackUtils::MAX_LEN_FOR_REAL_XMP_DATA_PER_APP1);
  writeXmpCommonHeader(guid, static_cast<uint32_t>(fullLength), offset, header.data);
}

// Extended-XMP chunk header, 75 bytes, followed by up to 65383 bytes of the packet:
//   +--------------------------------------+------+--------------+-------------+-------------+
//   | "http://ns.adobe.com/xmp/extension/" | 0x00 | GUID (ASCII) | full length | offset      |
//   | bytes 0..33                          | 34   | 35..66       | 67..70 (BE) | 71..74 (BE) |
//   +--------------------------------------+------+--------------+-------------+-------------+
void XmpPacker::writeXmpCommonHeader(const std::string& guid, uint32_t fullLength, uint32_t offset,
                                     uint8_t* header) {
  // header must have room for 75 bytes; no size is passed in to check against.
  const size_t sigLen = PackUtils::XMP_EXT_HEADER.size();
  std::memcpy(header, PackUtils::XMP_EXT_HEADER.data(), sigLen);
  header[sigLen] = PackUtils::STR_TERMINATOR;
  // A GUID of another length is cut or padded with zeros, so the header never holds stale bytes.
  if (guid.size() != static_cast<size_t>(PackUtils::MD5_BYTE_COUNT)) {
    ALOGW("<getXmpCommonHeader> guid length is %zu, not %d", guid.size(),
          PackUtils::MD5_BYTE_COUNT);
  }
  std::memset(header + guidPos(), 0, PackUtils::MD5_BYTE_COUNT);
  std::memcpy(header + guidPos(), guid.data(),
              std::min(guid.size(), static_cast<size_t>(PackUtils::MD5_BYTE_COUNT)));
  // lengthField and offsetField are views into header, so writing through them fills the header in
  // place.
  StereoBuffer lengthField{header + fullLengthPos(),
                           static_cast<uint32_t>(PackUtils::TOTAL_LENGTH_BYTE_COUNT)};
  PackUtils::intToByteBuffer(static_cast<int>(fullLength), lengthField);
  StereoBuffer offsetField{header + offsetPos(),
                           static_cast<uint32_t>(PackUtils::PARTITION_OFFSET_BYTE_COUNT)};
  PackUtils::intToByteBuffer(static_cast<int>(offset), offsetField);
}

// Fills the unpacked fields from the packed ones. Steps depend on each other: the GUID is read
// from unpackedStandardXmpBuf, so unwrapping and merging must be finished before the extended
// chunks are looked at.
void XmpPacker::unpack() {
  ALOGD("<unpack> begin");
  if (pPackInfo == nullptr) {
    ALOGW("<unpack> pPackInfo is null!");
    return;
  }
  ATRACE_NAME(">>>>XmpPacker-unpack");

  if (!pPackInfo->packedStandardXmpBuf.isEmpty()) {
    pPackInfo->unpackedStandardXmpBuf = unwrapStandard(pPackInfo->packedStandardXmpBuf);
  }
  if (pPackInfo->packedStandardXmpBufs.size() > 1) unpackStandards();

  if (pPackInfo->packedExtendedXmpBufArray != nullptr) {
    const std::vector<StereoBuffer>& chunks = *pPackInfo->packedExtendedXmpBufArray;
    ALOGD("<unpack> section count = %zu", chunks.size());
    // With no reader set the GUID stays empty, which selects joining in file order below.
    const std::string guid = mExtendedGuidReader
                                 ? mExtendedGuidReader(pPackInfo->unpackedStandardXmpBuf)
                                 : std::string();
    StereoBuffer extended;
    // A file without any extended chunk has no extended packet, whatever the standard packet
    // names: nothing can be lost, so it is empty rather than damaged.
    if (guid.empty() || chunks.empty()) {
      pPackInfo->extendedXmpDamaged = !joinChunksInFileOrder(chunks, extended);
    } else if (joinChunksByGuid(chunks, guid, extended)) {
      pPackInfo->extendedXmpDamaged = false;
      pPackInfo->extendedXmpAsWritten = isAsWritten(chunks, guid);
    } else {
      // extended is still empty here because joinChunksByGuid() clears its output before any
      // check, so a damaged packet is stored as empty and not as a partial one.
      ALOGE("<unpack> extended xmp of guid %s is damaged, ignored", guid.c_str());
      pPackInfo->extendedXmpDamaged = true;
    }
    ALOGD("<unpack> unpacked ext xmp buffer size = %u", extended.size);
    pPackInfo->unpackedExtendedXmpBuf = extended;
  }
  ALOGD("<unpack> end");
}

// Replaces the single packet that unpack() has just taken with the merge of all of them. If that
// fails, the packet already taken stays in force.
void XmpPacker::unpackStandards() {
  const std::vector<StereoBuffer>& payloads = pPackInfo->packedStandardXmpBufs;
  ALOGW("<unpack> %zu standard xmp segments", payloads.size());
  std::vector<StereoBuffer> packets;
  packets.reserve(payloads.size());
  for (const StereoBuffer& payload : payloads) packets.push_back(unwrapStandard(payload));
  StereoBuffer merged;
  StereoBuffer wrapped;
  // The merge is also wrapped before any field is set, so the packed and unpacked standard buffers
  // change together or not at all.
  if (mStandardMerger && mStandardMerger(packets, merged) && wrapStandard(merged, wrapped)) {
    pPackInfo->unpackedStandardXmpBuf = merged;
    pPackInfo->packedStandardXmpBuf = wrapped;
    pPackInfo->standardXmpUnmerged = false;
  } else {
    ALOGE("<unpack> %zu standard xmp packets can not be merged, only the last is read",
          payloads.size());
    pPackInfo->standardXmpUnmerged = true;
  }
}

// Stricter than joinChunksByGuid(): the chunks must also be in offset order, all be full except
// the last, and all carry this GUID. Data sizes 65383, 65383, 19234 pass; the same chunks with the
// first two swapped can be joined but fail here, as the first offset is then 65383 and not 0.
bool XmpPacker::isAsWritten(const std::vector<StereoBuffer>& chunks, const std::string& guid) {
  const uint32_t head = static_cast<uint32_t>(PackUtils::XMP_COMMON_HEADER_LEN);
  const uint32_t c = static_cast<uint32_t>(PackUtils::MAX_LEN_FOR_REAL_XMP_DATA_PER_APP1);
  if (chunks.empty() || guid.size() != static_cast<size_t>(PackUtils::MD5_BYTE_COUNT)) {
    return false;
  }
  uint64_t offset = 0;
  uint32_t full = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const StereoBuffer& chunk = chunks[i];
    if (chunk.data == nullptr || chunk.size <= head ||
        std::memcmp(chunk.data + guidPos(), guid.data(), guid.size()) != 0) {
      return false;
    }
    const uint32_t length = PackUtils::byteBufferToUint(chunk, static_cast<int>(fullLengthPos()),
                                                        PackUtils::TOTAL_LENGTH_BYTE_COUNT);
    if (i == 0) full = length;
    const uint32_t at = PackUtils::byteBufferToUint(chunk, static_cast<int>(offsetPos()),
                                                    PackUtils::PARTITION_OFFSET_BYTE_COUNT);
    const uint64_t data = chunk.size - head;
    const bool last = i + 1 == chunks.size();
    if (length != full || at != offset || data > c || (!last && data != c)) return false;
    offset += data;
  }
  // Catches a missing tail: the chunks may follow one another perfectly and still end before the
  // full length.
  return offset == full;
}

// Ignores the GUID, length and offset in the chunk headers; the order of the list alone decides.
// Chunks with nothing after the header are skipped in both passes, so the size counted first
// matches the bytes copied afterwards.
bool XmpPacker::joinChunksInFileOrder(const std::vector<StereoBuffer>& chunks, StereoBuffer& out) {
  out = StereoBuffer();
  const uint32_t head = static_cast<uint32_t>(PackUtils::XMP_COMMON_HEADER_LEN);
  uint64_t total = 0;
  for (const StereoBuffer& chunk : chunks) {
    if (chunk.data != nullptr && chunk.size > head) total += chunk.size - head;
  }
  StereoBuffer joined;
  if (!BufferManager::createBufferChecked(total, joined)) return false;
  uint8_t* at = joined.data;
  for (const StereoBuffer& chunk : chunks) {
    if (chunk.data == nullptr || chunk.size <= head) continue;
    std::memcpy(at, chunk.data + head, chunk.size - head);
    at += chunk.size - head;
  }
  out = joined;
  return true;
}

// Gathers the matching chunks, checks their sizes and offsets, and allocates only after all checks
// have passed. Chunks may therefore stand in any order in the file, and those of other GUIDs do no
// harm.
bool XmpPacker::joinChunksByGuid(const std::vector<StereoBuffer>& chunks, const std::string& guid,
                                 StereoBuffer& out) {
  out = StereoBuffer();
  if (guid.size() != static_cast<size_t>(PackUtils::MD5_BYTE_COUNT)) {
    ALOGW("<joinChunksByGuid> guid \"%s\" is not %d characters", guid.c_str(),
          PackUtils::MD5_BYTE_COUNT);
    return false;
  }
  struct Piece {
    uint32_t offset;
    const uint8_t* data;
    uint32_t size;
  };
  const uint32_t head = static_cast<uint32_t>(PackUtils::XMP_COMMON_HEADER_LEN);
  std::vector<Piece> pieces;
  bool found = false;
  uint32_t fullLength = 0;
  // Held in 64 bits so that a sum over many chunks can not wrap around and match the 32-bit full
  // length by chance.
  uint64_t carried = 0;
  for (const StereoBuffer& chunk : chunks) {
    if (chunk.data == nullptr || chunk.size < head) continue;
    if (std::memcmp(chunk.data + guidPos(), guid.data(), guid.size()) != 0) continue;
    const uint32_t length = PackUtils::byteBufferToUint(chunk, static_cast<int>(fullLengthPos()),
                                                        PackUtils::TOTAL_LENGTH_BYTE_COUNT);
    if (found && length != fullLength) {
      ALOGW("<joinChunksByGuid> chunks disagree on the full length (%u, %u)", fullLength, length);
      return false;
    }
    found = true;
    fullLength = length;
    const uint32_t size = chunk.size - head;
    carried += size;
    // A chunk of bare header still counts as found and its full length is still compared, but it
    // has no bytes to place.
    if (size > 0) {
      pieces.push_back({PackUtils::byteBufferToUint(chunk, static_cast<int>(offsetPos()),
                                                    PackUtils::PARTITION_OFFSET_BYTE_COUNT),
                        chunk.data + head, size});
    }
  }
  if (!found) {
    ALOGW("<joinChunksByGuid> no chunk of guid %s", guid.c_str());
    return false;
  }
  // The full length is only trusted when the chunks carry exactly that many bytes; then the
  // pieces, sorted by offset, must follow one another from 0 without a gap or an overlap.
  if (carried != fullLength) {
    ALOGW("<joinChunksByGuid> chunks carry %llu bytes, full length is %u",
          static_cast<unsigned long long>(carried), fullLength);
    return false;
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
  // With pieces of 65383 and 19234 bytes, the offsets must be 0 and 65383. A doubled chunk fails
  // because its offset lies before end, a gap because it lies after. As carried equals the full
  // length, end reaches it when the loop completes.
  uint64_t end = 0;
  for (const Piece& piece : pieces) {
    if (piece.offset != end) {
      ALOGW("<joinChunksByGuid> chunk at offset %u, expected %llu", piece.offset,
            static_cast<unsigned long long>(end));
      return false;
    }
    end += piece.size;
  }
  StereoBuffer joined;
  if (!BufferManager::createBufferChecked(fullLength, joined)) return false;
  // Each write stays inside joined, since the loop above has shown that offset plus size never
  // passes fullLength.
  for (const Piece& piece : pieces) std::memcpy(joined.data + piece.offset, piece.data, piece.size);
  out = joined;
  return true;
}

}  // namespace stereo
