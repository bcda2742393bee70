// Declares where a photo keeps each stored value of the depth record, and prints the record from
// the same list. StereoDepthInfoParser hands this table to its base, which reads, writes and dumps
// by it, and toString() walks it too, so a row added here reaches all of them.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoDepthInfo.h"

#include "stores/Namespaces.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

const Table<StereoDepthInfo>& depthFields() {
  using R = StereoDepthInfo;
  const Store S = Store::StandardXmp;
  // Built on the first call and kept for the life of the process: TableParser holds the returned
  // reference as a member, so the table must outlive every parser. The property strings are the
  // stored names, and may differ from the field's, as XmpDepthWidth does for depthMapWidth;
  // changing one loses the value in existing photos.
  static const Table<R> table = {
      unstoredRow("debugDir", &R::debugDir),
      // The text form's first line keeps its alignment.
      labelled(xmpRow("metaBufferWidth", S, ns::kRefocus, "MetaBufferWidth", &R::metaBufferWidth),
               "metaBufferWidth "),
      xmpRow("metaBufferHeight", S, ns::kRefocus, "MetaBufferHeight", &R::metaBufferHeight),
      xmpRow("touchCoordXLast", S, ns::kRefocus, "TouchCoordXLast", &R::touchCoordXLast),
      xmpRow("touchCoordYLast", S, ns::kRefocus, "TouchCoordYLast", &R::touchCoordYLast),
      xmpRow("depthOfFieldLast", S, ns::kRefocus, "DepthOfFieldLast", &R::depthOfFieldLast),
      xmpRow("depthBufferWidth", S, ns::kRefocus, "DepthBufferWidth", &R::depthBufferWidth),
      xmpRow("depthBufferHeight", S, ns::kRefocus, "DepthBufferHeight", &R::depthBufferHeight),
      xmpRow("depthMapWidth", S, ns::kRefocus, "XmpDepthWidth", &R::depthMapWidth),
      xmpRow("depthMapHeight", S, ns::kRefocus, "XmpDepthHeight", &R::depthMapHeight),
      sectionRow("depthBuffer", layout::kTypeDepthData, &R::depthBuffer),
      xmpRow("depthMap", Store::ExtendedXmp, ns::kGDepth, "Data", &R::depthMap),
      sectionRow("debugBuffer", layout::kTypeDebugBuffer, &R::debugBuffer),
  };
  return table;
}

}  // namespace records

StereoDepthInfo::~StereoDepthInfo() { ALOGD("~StereoDepthInfo"); }

std::string StereoDepthInfo::toString() {
  return records::describe("StereoDepthInfo", records::bind(records::depthFields(), *this));
}

}  // namespace stereo
