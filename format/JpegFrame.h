// The picture's own size, as its frame header (SOF) states it: the stored grid, before any Exif
// orientation. Depth maps are aligned with this grid.
#pragma once

#include "base/Status.h"
#include "format/JpegSegments.h"

namespace stereo {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// The width and height of the first frame header in front of SOS. NotAJpeg when bytes do not
// start with SOI; BadContainer when no frame header comes before the scan, or it states a
// height of 0 (the height then follows the first scan, in a DNL segment, which is not read).
Result<FrameSize> readFrameSize(ByteSpan jpeg);

}  // namespace stereo
