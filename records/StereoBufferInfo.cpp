// Maps the stereo image and its mask to photo sections by one table, which both
// StereoBufferInfoParser and toString() follow.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoBufferInfo.h"

#include "format/Layout.h"
#include "platform/Log.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

const Table<StereoBufferInfo>& bufferFields() {
  using R = StereoBufferInfo;
  // No row names an XMP property, so the parser can work with a sections store alone. debugDir is
  // printed but not stored.
  static const Table<R> table = {
      unstoredRow("debugDir", &R::debugDir),
      sectionRow("jpsBuffer", layout::kTypeJpsData, &R::jpsBuffer),
      sectionRow("maskBuffer", layout::kTypeJpsMask, &R::maskBuffer),
  };
  return table;
}

}  // namespace records

StereoBufferInfo::~StereoBufferInfo() { ALOGD("~StereoBufferInfo"); }

std::string StereoBufferInfo::toString() {
  return records::describe("StereoBufferInfo", records::bind(records::bufferFields(), *this));
}

}  // namespace stereo
