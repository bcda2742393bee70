// Looks up and replaces named payload buffers in one map, either the caller's or one made here.
// Reads and writes go straight to that map, so a borrowed one shows each accepted change at once.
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

Result<StereoBuffer> CustomizedMeta::getPropertyBuffer(const std::string& name) const {
  ALOGD("getPropertyBuffer, name = %s", name.c_str());
  auto it = pCustData->find(name);
  if (it == pCustData->end()) {
    // A photo need not hold every section type: a missing one is not a fault.
    ALOGD("can not find property");
    return Status(Reason::NotFound, "no " + name + " section");
  }
  return it->second;
}

Status CustomizedMeta::setPropertyBuffer(const std::string& name, const StereoBuffer& value) {
  ALOGD("setPropertyBuffer, name = %s", name.c_str());
  // Checked before operator[], which would add an entry for a name not yet present.
  if (value.isEmpty()) return Status(Reason::BadValue, "an empty " + name + " section");
  (*pCustData)[name] = value;
  return Status::ok();
}

CustomizedMeta::Map* CustomizedMeta::serialize() {
  ALOGD("serialize");
  // Cleared so that the destructor leaves the map to the caller; a second call returns the same
  // pointer.
  mOwnsMap = false;
  return pCustData;
}

}  // namespace stereo
