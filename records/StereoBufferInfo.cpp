// Lists the stored fields of the stereo buffer record, two named sections, and derives its text
// form from that list.
#define LOG_TAG "Parallaxor/StereoInfo"

#include "StereoBufferInfo.h"

#include "format/PackUtils.h"
#include "platform/Log.h"
#include "records/Tables.h"

namespace stereo {

namespace records {

// Its maskBuffer row names the same section as SegmentMaskInfo's, so writing either record affects
// what the other reads.
const Table<StereoBufferInfo>& bufferFields() {
  using R = StereoBufferInfo;
  static const Table<R> table = {
      unstoredRow("debugDir", &R::debugDir),
      sectionRow("jpsBuffer", PackUtils::TYPE_JPS_DATA, &R::jpsBuffer),
      sectionRow("maskBuffer", PackUtils::TYPE_JPS_MASK, &R::maskBuffer),
  };
  return table;
}

}  // namespace records

StereoBufferInfo::~StereoBufferInfo() { ALOGD("~StereoBufferInfo"); }

std::string StereoBufferInfo::toString() {
  return records::describe("StereoBufferInfo", records::bind(records::bufferFields(), *this));
}

}  // namespace stereo
