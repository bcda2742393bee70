// Names an extended XMP packet by its MD5, cuts it into APP1 payloads and joins such payloads
// again. Writing goes through split(), where writeChunkHeader() puts the same GUID and full length
// but a new offset in front of each piece. Reading runs the other way: parseChunk() takes a header
// apart, planJoin() proves that the pieces tile the packet, and only then does joinByGuid()
// allocate and copy. Parsed chunks are views into their payloads, so the payload buffers must
// outlive the Chunk and JoinPlan objects made from them.
#define LOG_TAG "Parallaxor/ExtendedXmp"

#include "format/ExtendedXmp.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bytes/BufferManager.h"
#include "format/Layout.h"
#include "platform/Log.h"

namespace stereo {
namespace extended_xmp {

namespace {

uint32_t readU32(const uint8_t* p) {
  // The header's numbers are big-endian: 00 01 00 02 reads as 65538. The casts come before the
  // shifts because a byte of 0x80 or more, promoted to int, would overflow when shifted by 24.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void writeU32(uint32_t value, uint8_t* p) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

ByteSpan spanOf(const StereoBuffer& buffer) {
  return buffer.data == nullptr ? ByteSpan{} : ByteSpan{buffer.data, buffer.size};
}

}  // namespace

std::string guidOf(ByteSpan bytes) {
  struct md5_ctx ctx;
  md5_init(&ctx);
  // An empty or null packet skips the update and gets the MD5 of no bytes, still a full 32-digit
  // GUID.
  if (bytes.data != nullptr && bytes.size > 0) md5_update(&ctx, bytes.size, bytes.data);
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(layout::kGuidChars);
  for (uint8_t byte : digest) {
    // High half first, so 0x3A adds "3A". joinByGuid() compares GUIDs exactly, so the letter case
    // matters.
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0x0F];
  }
  return hex;
}

std::string guidOf(const StereoBuffer& packet) { return guidOf(spanOf(packet)); }

void writeChunkHeader(const std::string& guid, uint32_t fullLength, uint32_t offset,
                      uint8_t* header) {
  std::memcpy(header, layout::kExtendedXmpSignature, layout::kExtendedXmpSignatureBytes);
  header[layout::kExtendedXmpSignatureBytes] = 0;
  if (guid.size() != layout::kGuidChars) {
    ALOGW("<getXmpCommonHeader> guid length is %zu, not %zu", guid.size(), layout::kGuidChars);
  }
  std::memset(header + layout::kChunkGuidPos, 0, layout::kGuidChars);
  std::memcpy(header + layout::kChunkGuidPos, guid.data(),
              std::min(guid.size(), layout::kGuidChars));
  writeU32(fullLength, header + layout::kChunkFullLengthPos);
  writeU32(offset, header + layout::kChunkOffsetPos);
}

std::vector<StereoBuffer> split(const StereoBuffer& packet, const std::string& guid) {
  const uint32_t n = packet.data == nullptr ? 0 : packet.size;
  constexpr uint32_t c = layout::kExtendedChunkDataBytes;
  constexpr uint32_t head = layout::kExtendedChunkHeaderBytes;
  // Rounds up without the sum n + c - 1, which could wrap in 32 bits. A packet of 2c + 1 bytes
  // gives 3 chunks, of c, c and 1; an empty one gives none.
  const uint32_t count = n / c + (n % c != 0 ? 1 : 0);
  ALOGD("<makeExtXmpData> section count = %u", count);
  std::vector<StereoBuffer> chunks;
  chunks.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = i * c;
    const uint32_t data = std::min(c, n - offset);
    StereoBuffer chunk;
    BufferManager::createBuffer(head + data, chunk);
    writeChunkHeader(guid, n, offset, chunk.data);
    std::memcpy(chunk.data + head, packet.data + offset, data);
    chunks.push_back(chunk);
  }
  return chunks;
}

// Reads the fields at fixed positions and does not compare the signature. A payload of exactly 75
// bytes passes, with empty data.
Result<Chunk> parseChunk(ByteSpan payload) {
  if (payload.data == nullptr || payload.size < layout::kExtendedChunkHeaderBytes) {
    return Status(Reason::DamagedXmp, "extended XMP chunk is shorter than its 75-byte header");
  }
  Chunk chunk;
  chunk.guid.assign(reinterpret_cast<const char*>(payload.data) + layout::kChunkGuidPos,
                    layout::kGuidChars);
  chunk.fullLength = readU32(payload.data + layout::kChunkFullLengthPos);
  chunk.offset = readU32(payload.data + layout::kChunkOffsetPos);
  chunk.data = ByteSpan{payload.data + layout::kExtendedChunkHeaderBytes,
                        payload.size - layout::kExtendedChunkHeaderBytes};
  return chunk;
}

Result<JoinPlan> planJoin(std::vector<Chunk> chunks) {
  if (chunks.empty()) return Status(Reason::BadContainer, "no extended XMP chunk");
  JoinPlan plan;
  plan.fullLength = chunks.front().fullLength;
  // 64 bits wide, so that the sum of many chunk sizes cannot wrap round to a matching 32-bit full
  // length.
  uint64_t carried = 0;
  for (Chunk& chunk : chunks) {
    if (chunk.fullLength != plan.fullLength) {
      return Status(Reason::BadContainer, "extended XMP chunks disagree on the full length (" +
                                              std::to_string(plan.fullLength) + ", " +
                                              std::to_string(chunk.fullLength) + ")");
    }
    carried += chunk.data.size;
    if (chunk.data.size > 0) plan.pieces.push_back(std::move(chunk));
  }
  // The full length is only trusted when the chunks carry exactly that many bytes; then the
  // pieces, sorted by offset, must follow one another from 0 without a gap or an overlap.
  if (carried != plan.fullLength) {
    return Status(Reason::BadContainer, "extended XMP chunks carry " + std::to_string(carried) +
                                            " bytes of " + std::to_string(plan.fullLength));
  }
  std::stable_sort(plan.pieces.begin(), plan.pieces.end(),
                   [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  uint64_t end = 0;
  // end is where the next piece must start: 100 bytes at 0 and 50 at 100 move it to 100, then 150.
  // A repeated chunk can pass the byte count, say two of 100 bytes at 0 under a full length of
  // 200, but the second fails here because 0 is not 100.
  for (const Chunk& piece : plan.pieces) {
    if (piece.offset != end) {
      return Status(Reason::BadContainer, "extended XMP chunk at offset " +
                                              std::to_string(piece.offset) + ", expected " +
                                              std::to_string(end));
    }
    end += piece.data.size;
  }
  return plan;
}

Result<StereoBuffer> joinByGuid(const std::vector<StereoBuffer>& chunks, const std::string& guid) {
  if (guid.size() != layout::kGuidChars) {
    ALOGW("<joinChunksByGuid> guid \"%s\" is not %zu characters", guid.c_str(),
          layout::kGuidChars);
    return Status(Reason::BadContainer, "GUID \"" + guid + "\" is not 32 characters");
  }
  std::vector<Chunk> ofGuid;
  for (const StereoBuffer& payload : chunks) {
    Result<Chunk> chunk = parseChunk(spanOf(payload));
    // Damaged payloads and those of other GUIDs are passed over without an error; planJoin() still
    // has to find the rest complete.
    if (chunk.isOk() && chunk->guid == guid) ofGuid.push_back(std::move(chunk).value());
  }
  if (ofGuid.empty()) {
    ALOGW("<joinChunksByGuid> no chunk of guid %s", guid.c_str());
    return Status(Reason::BadContainer, "no extended XMP chunk of GUID " + guid);
  }
  Result<JoinPlan> plan = planJoin(std::move(ofGuid));
  if (!plan.isOk()) {
    ALOGW("<joinChunksByGuid> %s", plan.status().detail().c_str());
    return plan.status();
  }
  StereoBuffer joined;
  if (!BufferManager::createBufferChecked(plan->fullLength, joined)) {
    return Status(Reason::OutOfMemory, "extended XMP packet can not be held");
  }
  for (const Chunk& piece : plan->pieces) {
    // Stays in bounds because planJoin() made the pieces end exactly at fullLength, the size
    // allocated above.
    std::memcpy(joined.data + piece.offset, piece.data.data, piece.data.size);
  }
  return joined;
}

Result<StereoBuffer> joinInFileOrder(const std::vector<StereoBuffer>& chunks) {
  constexpr uint32_t head = layout::kExtendedChunkHeaderBytes;
  uint64_t total = 0;
  for (const StereoBuffer& chunk : chunks) {
    // Must stay the same test as in the copy loop below: if the two differed, at could run past
    // the bytes counted here.
    if (chunk.data != nullptr && chunk.size > head) total += chunk.size - head;
  }
  StereoBuffer joined;
  if (!BufferManager::createBufferChecked(total, joined)) {
    return Status(Reason::OutOfMemory, "extended XMP packet can not be held");
  }
  uint8_t* at = joined.data;
  for (const StereoBuffer& chunk : chunks) {
    if (chunk.data == nullptr || chunk.size <= head) continue;
    std::memcpy(at, chunk.data + head, chunk.size - head);
    at += chunk.size - head;
  }
  return joined;
}

bool isAsWritten(const std::vector<StereoBuffer>& chunks, const std::string& guid) {
  if (chunks.empty() || guid.size() != layout::kGuidChars) return false;
  uint64_t offset = 0;
  uint32_t full = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const StereoBuffer& payload = chunks[i];
    // A chunk of nothing but its header is never written.
    if (payload.data == nullptr || payload.size <= layout::kExtendedChunkHeaderBytes) return false;
    const Result<Chunk> chunk = parseChunk(spanOf(payload));
    if (!chunk.isOk() || chunk->guid != guid) return false;
    if (i == 0) full = chunk->fullLength;
    const bool last = i + 1 == chunks.size();
    const size_t data = chunk->data.size;
    // offset is the sum of the data before this chunk, so the right chunks in another order fail.
    // Only the last may be short, and it may be full as well.
    if (chunk->fullLength != full || chunk->offset != offset ||
        data > layout::kExtendedChunkDataBytes ||
        (!last && data != layout::kExtendedChunkDataBytes)) {
      return false;
    }
    offset += data;
  }
  // With two full chunks of c bytes and a last one of 10, the offsets are 0, c and 2c, and the sum
  // 2c + 10 must equal the stated length. If the last chunk is missing, the others pass the loop
  // and fail here.
  return offset == full;
}

}  // namespace extended_xmp
}  // namespace stereo
