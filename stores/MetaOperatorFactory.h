#pragma once

#include <map>
#include <string>

#include "StereoBuffer.h"
#include "stores/IMetaOperator.h"

namespace stereo {

class MetaOperatorFactory {
 public:
  static constexpr int XMP_META_OPERATOR = 0;
  static constexpr int CUSTOMIZED_META_OPERATOR = 1;

  // A new operator owned by the caller: type 0 an XmpMetaOperator over buffer, type 1 a
  // CustomizedMetaOperator over custData (buffer ignored); null for any other type.
  static IMetaOperator* getOperatorInstance(int metaType, const StereoBuffer& buffer,
                                            std::map<std::string, StereoBuffer>* custData);
};

}  // namespace stereo
