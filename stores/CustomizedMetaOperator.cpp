// Moves buffers between a list of items and the customized-data map, matching them by item name.
// setData() must come before read() or write(), which do nothing without a list; serialize() then
// gives the map with the writes in it.
#define LOG_TAG "Parallaxor/CustomizedMetaOperator"

#include "stores/CustomizedMetaOperator.h"

#include "stores/CustomizedMeta.h"
#include "platform/Log.h"

namespace stereo {

CustomizedMetaOperator::CustomizedMetaOperator(std::map<std::string, StereoBuffer>* custData) {
  ALOGD("CustomizedMetaOperator");
  mCustomizedMeta = new CustomizedMeta(custData);
}

CustomizedMetaOperator::~CustomizedMetaOperator() {
  ALOGD("~CustomizedMetaOperator");
  delete mCustomizedMeta;
}

void CustomizedMetaOperator::setData(DataCollections* dataCollections) {
  ALOGD("setData");
  if (dataCollections == nullptr) {
    ALOGE("dataCollections is null");
    return;
  }
  // Keeps a pointer to the caller's list, which must outlive later reads and writes; items changed
  // in between are seen.
  listOfCustomDataItem = dataCollections->listOfCustomDataItem;
}

void CustomizedMetaOperator::read() {
  ALOGD("read");
  if (listOfCustomDataItem == nullptr) return;
  for (BufferItem* item : *listOfCustomDataItem) {
    if (item == nullptr) continue;
    // The result is ignored: when the map lacks the name, the item keeps its earlier value, and
    // the line below is logged all the same.
    mCustomizedMeta->getPropertyBuffer(item->name, item->value);
    ALOGD("readed cust data item, name = %s", item->name.c_str());
  }
}

void CustomizedMetaOperator::write() {
  ALOGD("write");
  if (listOfCustomDataItem == nullptr) return;
  for (BufferItem* item : *listOfCustomDataItem) {
    if (item == nullptr || item->value.isEmpty()) continue;
    mCustomizedMeta->setPropertyBuffer(item->name, item->value);
    ALOGD("wrote cust data item, name = %s", item->name.c_str());
  }
}

std::map<std::string, StereoBuffer>* CustomizedMetaOperator::serialize() {
  ALOGD("serialize");
  return mCustomizedMeta->serialize();
}

}  // namespace stereo
