// Ties each listed field of the Google record to the packet, schema and property it is stored
// under, or marks it as unstored. The one table serves both the text form made here and the parser
// that reads and writes the XMP stores, so a change to a row reaches all of these. The constructor
// sets the formats a new record starts with.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "GoogleStereoInfo.h"

#include "stores/Namespaces.h"
#include "format/PackInfo.h"
#include "platform/Log.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

// The GUID and the writer's inputs (depthBuffer and its size, which the writer encodes into
// GDepth "Data") are not part of the text form.
const Table<GoogleStereoInfo>& googleFields() {
  using R = GoogleStereoInfo;
  const Store S = Store::StandardXmp;
  const Store E = Store::ExtendedXmp;
  // Built on the first call and shared by later ones. Rows hold pointers to members, not to an
  // object, so one table serves any number of records; bind() joins it to a particular one.
  static const Table<R> table = {
      unstoredRow("debugDir", static_cast<std::string R::*>(&R::debugDir)),
      unstoredRow("jpgBuffer", static_cast<StereoBuffer R::*>(&R::jpgBuffer)),
      xmpRow("focusBlurAtInfinity", S, ns::kGFocus, "BlurAtInfinity", &R::focusBlurAtInfinity),
      xmpRow("focusFocalDistance", S, ns::kGFocus, "FocalDistance", &R::focusFocalDistance),
      xmpRow("focusFocalPointX", S, ns::kGFocus, "FocalPointX", &R::focusFocalPointX),
      xmpRow("focusFocalPointY", S, ns::kGFocus, "FocalPointY", &R::focusFocalPointY),
      xmpRow("imageMime", S, ns::kGImage, "Mime", &R::imageMime),
      xmpRow("depthFormat", S, ns::kGDepth, "Format", &R::depthFormat),
      xmpRow("depthNear", S, ns::kGDepth, "Near", &R::depthNear),
      xmpRow("depthFar", S, ns::kGDepth, "Far", &R::depthFar),
      xmpRow("depthMime", S, ns::kGDepth, "Mime", &R::depthMime),
      undescribed(
          xmpRow("extendedXmpGuid", S, ns::kXmpNote, ns::kHasExtendedXmp, &R::extendedXmpGuid)),
      xmpRow("clearImage", E, ns::kGImage, "Data", static_cast<StereoBuffer R::*>(&R::clearImage)),
      xmpRow("depthMap", E, ns::kGDepth, "Data", static_cast<StereoBuffer R::*>(&R::depthMap)),
      unstoredRow("depthBuffer", static_cast<StereoBuffer R::*>(&R::depthBuffer)),
      unstoredRow("depthBufferWidth", &R::depthBufferWidth),
      unstoredRow("depthBufferHeight", &R::depthBufferHeight),
  };
  return table;
}

}  // namespace records

// A new record is thus not blank: its depthMime of "image/png" selects the PNG path when the
// parser encodes depthBuffer. The GUID set here is cleared by the parser's read().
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
