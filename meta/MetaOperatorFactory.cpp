// Creates the metadata operator that metaType selects: the XMP one works on buffer, the customized
// one on custData, and the other argument is ignored. The caller owns the object; an unknown type
// gives null.
#define LOG_TAG "Parallaxor/MetaOperatorFactory"

#include "meta/MetaOperatorFactory.h"

#include "meta/CustomizedMetaOperator.h"
#include "meta/XmpMetaOperator.h"
#include "platform/Log.h"

namespace stereo {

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
