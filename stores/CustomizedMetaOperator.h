// Carries out the customized-data list of a DataCollections against the customized-data map.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "stores/DataCollections.h"
#include "stores/IMetaOperator.h"

namespace stereo {

class CustomizedMeta;

class CustomizedMetaOperator : public IMetaOperator {
 public:
  // custData may be null or empty; CustomizedMeta decides whether it is used in place.
  explicit CustomizedMetaOperator(std::map<std::string, StereoBuffer>* custData);
  ~CustomizedMetaOperator() override;
  CustomizedMetaOperator(const CustomizedMetaOperator&) = delete;
  CustomizedMetaOperator& operator=(const CustomizedMetaOperator&) = delete;

  void read() override;
  // Items with an empty buffer are skipped, so the map keeps its entry of that type.
  void write() override;
  // The store's map: the caller's own, or the store's new one, which then passes to the caller.
  std::map<std::string, StereoBuffer>* serialize() override;
  void setData(DataCollections* dataCollections) override;

 private:
  CustomizedMeta* mCustomizedMeta = nullptr;
  std::vector<BufferItem*>* listOfCustomDataItem = nullptr;
};

}  // namespace stereo
