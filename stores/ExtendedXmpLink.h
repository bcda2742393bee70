// The link from the standard XMP packet to the extended one (xmpNote:HasExtendedXMP): the GUID it
// names, read from the packet's text or through the toolkit, and the packet rewritten to name
// another.
#pragma once

#include <string>

#include "StereoBuffer.h"

namespace stereo {
namespace extended_xmp {

// The GUID that a standard packet names in xmpNote:HasExtendedXMP; empty when none (also when
// the packet does not parse).
std::string namedGuid(const StereoBuffer& standardPacket);

// The standard packet with xmpNote:HasExtendedXMP set to guid, or removed when guid is empty;
// with a guid, the buffer properties that the extended packet holds as well leave the standard
// packet (their copies there are stale). Unchanged (the same buffer) when the packet does not
// parse or says that already; an empty packet stays empty when the file had a standard payload
// (building one from nothing would replace it).
StereoBuffer linkStandardPacket(const StereoBuffer& standardPacket, bool fileHasStandardPayload,
                                const std::string& guid, const StereoBuffer& extendedPacket);

}  // namespace extended_xmp
}  // namespace stereo
