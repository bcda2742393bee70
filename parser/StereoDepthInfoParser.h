#pragma once

#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "StereoDepthInfo.h"
#include "meta/DataCollections.h"
#include "meta/IMetaOperator.h"
#include "parser/IParser.h"

namespace stereo {

// Maps StereoDepthInfo to nine refocus properties (standard XMP), GDepth "Data" (extended XMP)
// and the APP15 sections "DEPTHBF" and "DEBUGBF".
class StereoDepthInfoParser : public IParser {
 public:
  // By buffer: creates and owns the three operators.
  StereoDepthInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                        std::map<std::string, StereoBuffer>* customizedData, StereoDepthInfo* info);
  // By operator: works on the caller's operators (each may be null), which it does not own.
  StereoDepthInfoParser(IMetaOperator* standardOperator, IMetaOperator* extendedOperator,
                        IMetaOperator* customizedOperator, StereoDepthInfo* info);
  ~StereoDepthInfoParser() override;
  StereoDepthInfoParser(const StereoDepthInfoParser&) = delete;
  StereoDepthInfoParser& operator=(const StereoDepthInfoParser&) = delete;

  void read() override;
  void write() override;
  SerializedInfo* serialize() override;
  bool hasDamagedStore() const override;
  // A depth map whose signature is not the type that the photo's GDepth "Mime" names (PNG when
  // it names none): readers would hand out bytes that no decoder of that type opens.
  bool rejectsRecord() const override;

 private:
  void init(StereoDepthInfo* info);
  void initSimpleValue();
  void initBufferItem();
  void initCustDataItem();
  int32_t* fieldOf(const std::string& name);
  void readSimpleValue();
  void readBufferItem();
  void readCustDataItem();
  void writeSimpleValue();
  void writeBufferItem();
  void writeCustDataItem();
  void dumpValuesAndBuffers(std::string suffix);
  SimpleItem* getSimpleValueInstance();

  int mCreationMode = 0;
  std::string NS_GDEPTH;
  std::string NS_REFOCUS;
  std::string PREFIX_GDEPTH;
  std::string PREFIX_REFOCUS;
  std::string ATTRIBUTE_META_BUFFER_WIDTH;
  std::string ATTRIBUTE_META_BUFFER_HEIGHT;
  std::string ATTRIBUTE_TOUCH_COORDX_LAST;
  std::string ATTRIBUTE_TOUCH_COORDY_LAST;
  std::string ATTRIBUTE_DEPTH_OF_FIELD_LAST;
  std::string ATTRIBUTE_DEPTH_BUFFER_WIDTH;
  std::string ATTRIBUTE_DEPTH_BUFFER_HEIGHT;
  std::string ATTRIBUTE_XMP_DEPTH_WIDTH;
  std::string ATTRIBUTE_XMP_DEPTH_HEIGHT;
  std::string TYPE_DEPTH_DATA;
  std::string TYPE_DEBUG_BUFFER;
  std::string ATTRIBUTE_DEPTH_MAP;
  std::string ATTRIBUTE_DEPTH_MIME;
  // What a reader takes GDepth "Data" to be when the photo names no type.
  std::string DEFAULT_DEPTH_MIME;
  IMetaOperator* pStandardMetaOperator = nullptr;
  IMetaOperator* pExtendedMetaOperator = nullptr;
  IMetaOperator* pCustomizedMetaOperator = nullptr;
  DataCollections* pStandardDataCollections = nullptr;
  DataCollections* pExtendedDataCollections = nullptr;
  DataCollections* pCustomizedDataCollections = nullptr;
  std::vector<SimpleItem*>* pListOfSimpleValue = nullptr;
  std::vector<BufferItem*>* pListOfBufferItem = nullptr;
  std::vector<BufferItem*>* pListOfCustomDataItem = nullptr;
  StereoDepthInfo* pStereoDepthInfo = nullptr;
};

}  // namespace stereo
