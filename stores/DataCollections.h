// Item lists through which parsers read and write the stores. Plain records; buffers are views.
// Destination 0 is the standard XMP packet, 1 the extended packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"

struct NameSpaceItem {
  int32_t dest = 0;
  std::string nameSpace;
  std::string prefix;
};

struct SimpleItem {
  int32_t dest = 0;
  NameSpaceItem nameSpaceItem;
  std::string name;
  std::string value;
};

struct BufferItem {
  int32_t dest = 0;
  NameSpaceItem nameSpaceItem;
  std::string name;
  stereo::StereoBuffer value;
};

// Items of the customized-data list: only name (APP15 type) and value are used.
using CustDataItem = BufferItem;

struct StructItem {
  int32_t dest = 0;
  NameSpaceItem structNameSpaceItem;
  NameSpaceItem fieldNameSpaceItem;
  std::string structName;
  std::string fieldName;
  std::string fieldValue;
};

struct DataCollections {
  int32_t dest = 0;
  std::vector<SimpleItem*>* listOfSimpleValue = nullptr;
  std::vector<BufferItem*>* listOfBufferItem = nullptr;
  std::vector<StructItem*>* listOfStructItem = nullptr;
  std::vector<BufferItem*>* listOfCustomDataItem = nullptr;
};
