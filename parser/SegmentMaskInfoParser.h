/*
 * Declares the parser that ties one segment mask record to two metadata operators. The operators,
 * their collections and the item lists are created in the constructor and live as long as the
 * parser, while the record comes from the caller and is not deleted here. Callers use read() to
 * fill the record, or write() followed by serialize() to get its stored form.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "SegmentMaskInfo.h"
#include "StereoBuffer.h"
#include "meta/DataCollections.h"
#include "meta/IMetaOperator.h"
#include "parser/IParser.h"

namespace stereo {

// Maps SegmentMaskInfo to eight segment-schema properties (standard XMP) and the APP15 section
// "JPSMASK". Made by buffer only.
class SegmentMaskInfoParser : public IParser {
 public:
  SegmentMaskInfoParser(const StereoBuffer& standardXmp,
                        std::map<std::string, StereoBuffer>* customizedData, SegmentMaskInfo* info);
  ~SegmentMaskInfoParser() override;
  // Not copyable, because the destructor frees the lists and collections through raw pointers, and
  // a second copy would free them again.
  SegmentMaskInfoParser(const SegmentMaskInfoParser&) = delete;
  SegmentMaskInfoParser& operator=(const SegmentMaskInfoParser&) = delete;

  void read() override;
  void write() override;
  SerializedInfo* serialize() override;
  bool hasDamagedStore() const override;

 private:
  void initSimpleValue();
  void initCustDataItem();
  int32_t* fieldOf(const std::string& name);
  void readSimpleValue();
  void readCustDataItem();
  void writeSimpleValue();
  void writeCustDataItem();
  void dumpValuesAndBuffers(std::string suffix);
  SimpleItem* getSimpleValueInstance();

  int mCreationMode = 0;
  std::string NS_SEGMENT;
  std::string PREFIX_SEGMENT;
  std::string ATTRIBUTE_SEGMENT_X;
  std::string ATTRIBUTE_SEGMENT_Y;
  std::string ATTRIBUTE_SEGMENT_LEFT;
  std::string ATTRIBUTE_SEGMENT_TOP;
  std::string ATTRIBUTE_SEGMENT_RIGHT;
  std::string ATTRIBUTE_SEGMENT_BOTTOM;
  std::string TYPE_JPS_MASK;
  std::string ATTRIBUTE_SEGMENT_MASK_WIDTH;
  std::string ATTRIBUTE_SEGMENT_MASK_HEIGHT;
  IMetaOperator* pStandardMetaOperator = nullptr;
  IMetaOperator* pCustomizedMetaOperator = nullptr;
  DataCollections* pStandardDataCollections = nullptr;
  DataCollections* pCustomizedDataCollections = nullptr;
  // Also reachable through the matching collection, which holds the same pointer; the destructor
  // releases the list and the collection in separate calls.
  std::vector<SimpleItem*>* pListOfSimpleValue = nullptr;
  std::vector<BufferItem*>* pListOfCustomDataItem = nullptr;
  SegmentMaskInfo* pSegmentMaskInfo = nullptr;
};

}  // namespace stereo
