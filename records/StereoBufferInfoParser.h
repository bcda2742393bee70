#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "StereoBufferInfo.h"
#include "records/TableParser.h"

namespace stereo {

// Reads and writes StereoBufferInfo by its field table (records::bufferFields()).
class StereoBufferInfoParser : public records::TableParser<StereoBufferInfo> {
 public:
  // Over the photo's sections: owns their store.
  StereoBufferInfoParser(std::map<std::string, StereoBuffer>* customizedData,
                         StereoBufferInfo* info);
  // Over the caller's sections store (may be null), which it does not own.
  StereoBufferInfoParser(CustomizedMeta* sections, StereoBufferInfo* info);
};

}  // namespace stereo
