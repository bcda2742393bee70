#pragma once

#include "StereoBuffer.h"
#include "base/Status.h"
#include "format/PackInfo.h"

namespace stereo {

// What jpeg holds, by store: picture pieces, standard packets, extended chunks and the joined
// extended packet, APP15 buffers by type, with their damage marks. The record views jpeg (not
// copied), the whole file its picture: it is valid while jpeg's bytes are. NotAJpeg when jpeg does not start with SOI.
Result<UnpackedJpeg> unpack(const StereoBuffer& jpeg);

// The JPEG that unpacked lays out again: the same bytes the write path packs. unpacked itself
// stays as it was. NotAJpeg without a picture, TooLarge when the standard packet does not fit
// its segment, BadContainer when the pack is refused for another reason (a payload that does not
// fit, a failed output).
Result<StereoBuffer> repack(const UnpackedJpeg& unpacked);

}  // namespace stereo
