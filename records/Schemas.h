// The XMP schemas the records are stored in.
#pragma once

#include "records/Fields.h"

namespace stereo {
namespace records {

constexpr Schema REFOCUS{PARALLAXOR_REFOCUS_NS, "QavRefocus"};
constexpr Schema SEGMENT{PARALLAXOR_SEGMENT_NS, "QavSegment"};
constexpr Schema GDEPTH{"http://ns.google.com/photos/1.0/depthmap/", "GDepth"};
constexpr Schema GIMAGE{"http://ns.google.com/photos/1.0/image/", "GImage"};
constexpr Schema GFOCUS{"http://ns.google.com/photos/1.0/focus/", "GFocus"};
constexpr Schema XMP_NOTE{"http://ns.adobe.com/xmp/note/", "xmpNote"};

}  // namespace records
}  // namespace stereo
