#define LOG_TAG "Parallaxor/StereoInfo"

#include "GoogleStereoInfo.h"

#include "packer/PackInfo.h"
#include "platform/Log.h"
#include "records/Schemas.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

// The GUID and the writer's inputs (depthBuffer and its size, which the writer encodes into
// GDepth "Data") are not part of the text form.
const Table<GoogleStereoInfo>& googleFields() {
  using R = GoogleStereoInfo;
  const Store S = Store::StandardXmp;
  const Store E = Store::ExtendedXmp;
  static const Table<R> table = {
      unstoredRow("debugDir", static_cast<std::string R::*>(&R::debugDir)),
      unstoredRow("jpgBuffer", static_cast<StereoBuffer R::*>(&R::jpgBuffer)),
      xmpRow("focusBlurAtInfinity", S, GFOCUS, "BlurAtInfinity", &R::focusBlurAtInfinity),
      xmpRow("focusFocalDistance", S, GFOCUS, "FocalDistance", &R::focusFocalDistance),
      xmpRow("focusFocalPointX", S, GFOCUS, "FocalPointX", &R::focusFocalPointX),
      xmpRow("focusFocalPointY", S, GFOCUS, "FocalPointY", &R::focusFocalPointY),
      xmpRow("imageMime", S, GIMAGE, "Mime", &R::imageMime),
      xmpRow("depthFormat", S, GDEPTH, "Format", &R::depthFormat),
      xmpRow("depthNear", S, GDEPTH, "Near", &R::depthNear),
      xmpRow("depthFar", S, GDEPTH, "Far", &R::depthFar),
      xmpRow("depthMime", S, GDEPTH, "Mime", &R::depthMime),
      undescribed(xmpRow("extendedXmpGuid", S, XMP_NOTE, "HasExtendedXMP", &R::extendedXmpGuid)),
      xmpRow("clearImage", E, GIMAGE, "Data", static_cast<StereoBuffer R::*>(&R::clearImage)),
      xmpRow("depthMap", E, GDEPTH, "Data", static_cast<StereoBuffer R::*>(&R::depthMap)),
      unstoredRow("depthBuffer", static_cast<StereoBuffer R::*>(&R::depthBuffer)),
      unstoredRow("depthBufferWidth", &R::depthBufferWidth),
      unstoredRow("depthBufferHeight", &R::depthBufferHeight),
  };
  return table;
}

}  // namespace records

GoogleStereoInfo::GoogleStereoInfo()
    : imageMime("image/jpeg"),
      depthFormat("RangeLinear"),
      depthMime("image/png"),
      extendedXmpGuid(PackInfo::DEFAULT_EXTENDED_XMP_GUID) {}

GoogleStereoInfo::~GoogleStereoInfo() { ALOGD("~GoogleStereoInfo"); }

std::string GoogleStereoInfo::toString() {
  return records::describe("GoogleStereoInfo", records::bind(records::googleFields(), *this));
}

}  // namespace stereo
