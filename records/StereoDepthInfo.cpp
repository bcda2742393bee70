#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoDepthInfo.h"

#include "packer/PackUtils.h"
#include "platform/Log.h"
#include "records/Schemas.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

const Table<StereoDepthInfo>& depthFields() {
  using R = StereoDepthInfo;
  const Store S = Store::StandardXmp;
  static const Table<R> table = {
      unstoredRow("debugDir", &R::debugDir),
      // The text form's first line keeps its alignment.
      labelled(xmpRow("metaBufferWidth", S, REFOCUS, "MetaBufferWidth", &R::metaBufferWidth),
               "metaBufferWidth "),
      xmpRow("metaBufferHeight", S, REFOCUS, "MetaBufferHeight", &R::metaBufferHeight),
      xmpRow("touchCoordXLast", S, REFOCUS, "TouchCoordXLast", &R::touchCoordXLast),
      xmpRow("touchCoordYLast", S, REFOCUS, "TouchCoordYLast", &R::touchCoordYLast),
      xmpRow("depthOfFieldLast", S, REFOCUS, "DepthOfFieldLast", &R::depthOfFieldLast),
      xmpRow("depthBufferWidth", S, REFOCUS, "DepthBufferWidth", &R::depthBufferWidth),
      xmpRow("depthBufferHeight", S, REFOCUS, "DepthBufferHeight", &R::depthBufferHeight),
      xmpRow("depthMapWidth", S, REFOCUS, "XmpDepthWidth", &R::depthMapWidth),
      xmpRow("depthMapHeight", S, REFOCUS, "XmpDepthHeight", &R::depthMapHeight),
      sectionRow("depthBuffer", PackUtils::TYPE_DEPTH_DATA, &R::depthBuffer),
      xmpRow("depthMap", Store::ExtendedXmp, GDEPTH, "Data", &R::depthMap),
      sectionRow("debugBuffer", PackUtils::TYPE_DEBUG_BUFFER, &R::debugBuffer),
  };
  return table;
}

}  // namespace records

StereoDepthInfo::~StereoDepthInfo() { ALOGD("~StereoDepthInfo"); }

std::string StereoDepthInfo::toString() {
  return records::describe("StereoDepthInfo", records::bind(records::depthFields(), *this));
}

}  // namespace stereo
