// Ties the segment mask record to its storage: the sizes, point and rectangle are properties of
// the standard XMP packet, the mask bytes a section of their own, and debugDir is not stored.
// SegmentMaskInfoParser reads and writes by this table and toString() prints by it, so a new row
// reaches all three.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "SegmentMaskInfo.h"

#include "stores/Namespaces.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

const Table<SegmentMaskInfo>& segmentFields() {
  using R = SegmentMaskInfo;
  const Store S = Store::StandardXmp;
  // Built on the first call and shared afterwards. Rows hold member pointers, not values, so one
  // table serves every record; bind() joins it to one.
  static const Table<R> table = {
      unstoredRow("debugDir", &R::debugDir),
      // The text form's first line keeps its alignment.
      labelled(xmpRow("maskWidth", S, ns::kSegment, "SegmentMaskWidth", &R::maskWidth),
               "maskWidth "),
      xmpRow("maskHeight", S, ns::kSegment, "SegmentMaskHeight", &R::maskHeight),
      xmpRow("segmentX", S, ns::kSegment, "SegmentX", &R::segmentX),
      xmpRow("segmentY", S, ns::kSegment, "SegmentY", &R::segmentY),
      xmpRow("segmentLeft", S, ns::kSegment, "SegmentLeft", &R::segmentLeft),
      xmpRow("segmentTop", S, ns::kSegment, "SegmentTop", &R::segmentTop),
      xmpRow("segmentRight", S, ns::kSegment, "SegmentRight", &R::segmentRight),
      xmpRow("segmentBottom", S, ns::kSegment, "SegmentBottom", &R::segmentBottom),
      // Shared with StereoBufferInfo::maskBuffer.
      sectionRow("maskBuffer", layout::kTypeJpsMask, &R::maskBuffer),
  };
  return table;
}

}  // namespace records

SegmentMaskInfo::~SegmentMaskInfo() { ALOGD("~SegmentMaskInfo"); }

std::string SegmentMaskInfo::toString() {
  return records::describe("SegmentMaskInfo", records::bind(records::segmentFields(), *this));
}

}  // namespace stereo
