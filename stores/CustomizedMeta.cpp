#define LOG_TAG "Parallaxor/CustomizedMeta"

#include "stores/CustomizedMeta.h"

#include "platform/Log.h"

namespace stereo {

CustomizedMeta::CustomizedMeta(Map* custData) {
  ALOGD("CustomizedMeta");
  if (custData != nullptr && !custData->empty()) {
    pCustData = custData;
  } else {
    pCustData = new Map();
    mOwnsMap = true;
  }
}

CustomizedMeta::~CustomizedMeta() {
  ALOGD("~CustomizedMeta");
  if (mOwnsMap) delete pCustData;
}

bool CustomizedMeta::getPropertyBuffer(const std::string& name, StereoBuffer& out) {
  ALOGD("getPropertyBuffer, name = %s", name.c_str());
  if (pCustData == nullptr) {
    ALOGE("pCustData is nullptr, can not get property buffer");
    return false;
  }
  auto it = pCustData->find(name);
  if (it == pCustData->end()) {
    // A photo need not hold every section type: a missing one is not a fault.
    ALOGD("can not find property");
    return false;
  }
  out.data = it->second.data;
  out.size = it->second.size;
  return true;
}

void CustomizedMeta::setPropertyBuffer(const std::string& name, StereoBuffer& value) {
  ALOGD("setPropertyBuffer, name = %s", name.c_str());
  if (pCustData == nullptr) {
    ALOGE("pCustData is nullptr, can not set property buffer");
    return;
  }
  (*pCustData)[name] = value;
}

CustomizedMeta::Map* CustomizedMeta::serialize() {
  ALOGD("serialize");
  mOwnsMap = false;
  return pCustData;
}

}  // namespace stereo
