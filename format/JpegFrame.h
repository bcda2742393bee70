// The picture's own size, as its frame header (SOF) states it: the stored grid, before any Exif
// orientation. Depth maps are aligned with this grid.
#pragma once

#include "base/Status.h"
#include "format/JpegSegments.h"

namespace stereo {

struct FrameSize {
  int width = 0;
  int height = 0;
  int orientation = 1;  // Exif IFD0 Orientation, 1 to 8; 1 when the picture states none
};

// The width and height of the first frame header in front of SOS. NotAJpeg when bytes do not
// start with SOI; BadContainer when no frame header comes before the scan, or it states a
// height of 0 (the height then follows the first scan, in a DNL segment, which is not read).
// The orientation is that of the first Exif segment.
Result<FrameSize> readFrameSize(ByteSpan jpeg);

// The Orientation entry of an Exif APP1 payload's IFD0 ("Exif\0\0" and a TIFF header); 1 when
// it holds none, is cut short or states a value outside 1 to 8.
int exifOrientation(ByteSpan payload);

}  // namespace stereo
