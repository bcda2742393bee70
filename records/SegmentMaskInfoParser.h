#pragma once

#include <map>
#include <string>

#include "SegmentMaskInfo.h"
#include "StereoBuffer.h"
#include "records/TableParser.h"

namespace stereo {

// Reads and writes SegmentMaskInfo by its field table (records::segmentFields()). Made by
// buffer only.
class SegmentMaskInfoParser : public records::TableParser<SegmentMaskInfo> {
 public:
  SegmentMaskInfoParser(const StereoBuffer& standardXmp,
                        std::map<std::string, StereoBuffer>* customizedData, SegmentMaskInfo* info);
};

}  // namespace stereo
