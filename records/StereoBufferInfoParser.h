#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "StereoBufferInfo.h"
#include "stores/IMetaOperator.h"
#include "records/TableParser.h"

namespace stereo {

// Reads and writes StereoBufferInfo by its field table (records::bufferFields()).
class StereoBufferInfoParser : public records::TableParser<StereoBufferInfo> {
 public:
  // By buffer: creates and owns the customized operator.
  StereoBufferInfoParser(std::map<std::string, StereoBuffer>* customizedData,
                         StereoBufferInfo* info);
  // By operator: works on the caller's operator (may be null), which it does not own.
  StereoBufferInfoParser(IMetaOperator* customizedOperator, StereoBufferInfo* info);
};

}  // namespace stereo
