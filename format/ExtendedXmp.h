// The extended XMP packet in the container: its GUID and its chunks (split, parsed, joined).
// Readers of other programs join the chunks of the GUID that the standard packet names, each at
// its offset; this is the one place where the library does the same (the link itself,
// xmpNote:HasExtendedXMP, is XMP: stores/ExtendedXmpLink).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "base/Status.h"
#include "format/JpegSegments.h"

namespace stereo {
namespace extended_xmp {

// MD5 (RFC 1321) of the bytes as 32 upper-case hexadecimal digits: the GUID of a packet.
std::string guidOf(ByteSpan bytes);
std::string guidOf(const StereoBuffer& packet);

// Writes the chunk header of layout::kExtendedChunkHeaderBytes into header. A GUID of another
// length is cut or padded with zeros, so the header never holds stale bytes.
void writeChunkHeader(const std::string& guid, uint32_t fullLength, uint32_t offset,
                      uint8_t* header);

// The APP1 payloads of packet under guid, each chunk full but the last (pool buffers).
std::vector<StereoBuffer> split(const StereoBuffer& packet, const std::string& guid);

// The fields of one chunk payload; fails (DamagedXmp) when it is shorter than the header.
struct Chunk {
  std::string guid;
  uint32_t fullLength = 0;
  uint32_t offset = 0;
  ByteSpan data;
};
Result<Chunk> parseChunk(ByteSpan payload);

// The chunks of one packet in offset order, as a join places them: only when they agree on the
// full length and carry exactly that many bytes, from 0 without a gap or an overlap (BadContainer
// says which fault otherwise). A chunk without data is dropped: its offset places nothing.
struct JoinPlan {
  uint32_t fullLength = 0;
  std::vector<Chunk> pieces;
};
Result<JoinPlan> planJoin(std::vector<Chunk> chunks);

// The packet of guid's chunks, each placed at its offset: only when they carry exactly the full
// length, from 0 without a gap or an overlap (BadContainer says which fault otherwise; nothing is
// allocated then).
Result<StereoBuffer> joinByGuid(const std::vector<StereoBuffer>& chunks, const std::string& guid);
// The data of every chunk in the order given (for a standard packet that names no GUID).
Result<StereoBuffer> joinInFileOrder(const std::vector<StereoBuffer>& chunks);
// The chunks are exactly those that split() makes of their joined packet under guid.
bool isAsWritten(const std::vector<StereoBuffer>& chunks, const std::string& guid);

}  // namespace extended_xmp
}  // namespace stereo
