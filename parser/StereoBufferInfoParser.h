#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "StereoBufferInfo.h"
#include "meta/DataCollections.h"
#include "meta/IMetaOperator.h"
#include "parser/IParser.h"

namespace stereo {

// Maps StereoBufferInfo to the APP15 sections "JPSDATA" and "JPSMASK".
class StereoBufferInfoParser : public IParser {
 public:
  // By buffer: creates and owns a customized-data operator over the map.
  StereoBufferInfoParser(std::map<std::string, StereoBuffer>* customizedData,
                         StereoBufferInfo* info);
  // By operator: works on the caller's operator (may be null), which it does not own.
  StereoBufferInfoParser(IMetaOperator* customizedOperator, StereoBufferInfo* info);
  ~StereoBufferInfoParser() override;
  StereoBufferInfoParser(const StereoBufferInfoParser&) = delete;
  StereoBufferInfoParser& operator=(const StereoBufferInfoParser&) = delete;

  void read() override;
  void write() override;
  SerializedInfo* serialize() override;

 private:
  void init(StereoBufferInfo* info);
  void initCustDataItem();
  void readCustDataItem();
  void writeCustDataItem();
  void dumpValuesAndBuffers(std::string suffix);

  int mCreationMode = 0;
  std::string TYPE_JPS_MASK;
  std::string TYPE_JPS_DATA;
  IMetaOperator* pCustomizedDataOperator = nullptr;
  DataCollections* pCustomizedDataCollections = nullptr;
  std::vector<BufferItem*>* pListOfCustomDataItem = nullptr;
  StereoBufferInfo* pStereoBufferInfo = nullptr;
};

}  // namespace stereo
