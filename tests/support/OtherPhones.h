// Photos as other phones write them: a camera JPEG with images and a video after its EOI, found
// through an MPF APP2 segment and a Motion Photo's GCamera:MicroVideoOffset; and the check that
// every pointer into the trailer still holds after a write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

struct MpEntryFields {
  uint32_t attributes = 0;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint16_t dependent1 = 0;
  uint16_t dependent2 = 0;
};

// An MPF APP2 payload: "MPF\0", the MP header in the byte order, an MP Index IFD of MPFVersion,
// NumberOfImages and MPEntry (the list behind the IFD), next IFD 0.
Bytes mpfPayload(bool bigEndian, const std::vector<MpEntryFields>& entries);

// A camera photo: SOI, Exif, the standard XMP of a Motion Photo (when video is given), an MPF
// segment listing primary and mpImages (when any), the rest of primary; then mpImages and the
// video appended after its EOI, with every offset true.
struct TrailerPhoto {
  Bytes bytes;
  Bytes trailer;  // everything after the primary image's EOI
  std::vector<Bytes> mpImages;
  Bytes video;
};
TrailerPhoto cameraPhotoWithTrailer(const Bytes& primary, const std::vector<Bytes>& mpImages,
                                    const Bytes& video, bool bigEndian = false);
// A capture configuration for a 64x48 camera picture, a 64x24 JPS and a 16x12 depth buffer.
extern const char kTrailerPhotoConfig[];

// A small fake MP4: an ftyp box, then pattern bytes in an mdat box.
Bytes fakeMp4(size_t size, uint32_t seed);

// What no longer holds in file of what photo's trailer promised: every MP Entry points at an SOI
// and its size ends at that image's EOI (the first one's at the primary's), the images and the
// trailer are byte for byte those of photo, MicroVideoOffset counts back to the video. Empty
// when all holds.
std::vector<std::string> trailerFaults(const Bytes& file, const TrailerPhoto& photo);
std::string joined(const std::vector<std::string>& lines);

}  // namespace testsupport
