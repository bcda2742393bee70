// Creates the store operator that a type number selects, so that callers need only the
// IMetaOperator interface.
#define LOG_TAG "Parallaxor/MetaOperatorFactory"

#include "stores/MetaOperatorFactory.h"

#include "stores/CustomizedMetaOperator.h"
#include "stores/XmpMetaOperator.h"
#include "platform/Log.h"

namespace stereo {

// The extern declaration in IMetaOperator.h gives this constant external linkage; without it a
// namespace-scope const would be local to this file.
const StereoBuffer INVALID_BUFFER = {nullptr, 0};

IMetaOperator* MetaOperatorFactory::getOperatorInstance(
    int metaType, const StereoBuffer& buffer, std::map<std::string, StereoBuffer>* custData) {
  ALOGD("getOperatorInstance, metaType = %d", metaType);
  switch (metaType) {
    case XMP_META_OPERATOR:
      return new XmpMetaOperator(buffer);
    case CUSTOMIZED_META_OPERATOR:
      return new CustomizedMetaOperator(custData);
    default:
      return nullptr;
  }
}

}  // namespace stereo
