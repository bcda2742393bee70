#pragma once

#include <string>
#include <vector>

#include "GoogleStereoInfo.h"
#include "StereoBuffer.h"
#include "meta/DataCollections.h"
#include "meta/IMetaOperator.h"
#include "parser/IParser.h"

namespace stereo {

// Maps GoogleStereoInfo to the published GFocus, GImage and GDepth properties and the XMP Note
// "HasExtendedXMP" (standard XMP), and to GImage "Data" and GDepth "Data" (extended XMP, base64).
// On writing, depthBuffer (one byte per pixel, depthBufferWidth x depthBufferHeight) is encoded
// as a grey PNG into GDepth "Data" when depthMime is "image/png"; depthMap is never written.
class GoogleStereoInfoParser : public IParser {
 public:
  // By buffer: creates and owns one XMP operator over each packet. guid is left as it is: read()
  // sets the record's extendedXmpGuid to what the photo's xmpNote:HasExtendedXMP names (empty
  // when it names none).
  GoogleStereoInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                         GoogleStereoInfo* info, std::string& guid);
  // By operator: works on the caller's operators (each may be null), which it does not own; the
  // record's GUID is left as it is.
  GoogleStereoInfoParser(IMetaOperator* standardOperator, IMetaOperator* extendedOperator,
                         GoogleStereoInfo* info);
  ~GoogleStereoInfoParser() override;
  GoogleStereoInfoParser(const GoogleStereoInfoParser&) = delete;
  GoogleStereoInfoParser& operator=(const GoogleStereoInfoParser&) = delete;

  void read() override;
  void setFileBuffer(const StereoBuffer& file) override { mFileBuffer = file; }
  void write() override;
  SerializedInfo* serialize() override;

 private:
  // Without GDepth values, the record is filled from a Dynamic Depth container, if any.
  void readDynamicDepth();
  StereoBuffer mFileBuffer;
  StereoBuffer mStandardXmp;
  StereoBuffer mExtendedXmp;
  void init(GoogleStereoInfo* info);
  void initSimpleValue();
  void initBufferItem();
  void readSimpleValue();
  void readBufferItem();
  void writeSimpleValue();
  void writeBufferItem();
  void dumpValuesAndBuffers(std::string suffix);
  void dumpSingleBuffer(const StereoBuffer& buffer, std::string name, std::string extension);
  SimpleItem* getSimpleValueInstance();
  BufferItem* getBufferItemInstance();
  SimpleItem* makeSimpleItem(const std::string& nameSpace, const std::string& prefix,
                             const std::string& name);
  BufferItem* makeBufferItem(const std::string& nameSpace, const std::string& prefix,
                             const std::string& name);

  int mCreationMode = 0;
  std::string NS_GFOCUS;
  std::string NS_GIMAGE;
  std::string NS_GDEPTH;
  std::string NS_XMPNOTE;
  std::string PREFIX_GFOCUS;
  std::string PREFIX_GIMAGE;
  std::string PREFIX_GDEPTH;
  std::string PREFIX_XMPNOTE;
  std::string ATTRIBUTE_FOCUS_BLUR_AT_INFINITY;
  std::string ATTRIBUTE_FOCUS_FOCAL_DISTANCE;
  std::string ATTRIBUTE_FOCUS_FOCAL_POINT_X;
  std::string ATTRIBUTE_FOCUS_FOCAL_POINT_Y;
  std::string ATTRIBUTE_IMAGE_MIME;
  std::string ATTRIBUTE_DEPTH_FORMAT;
  std::string ATTRIBUTE_DEPTH_NEAR;
  std::string ATTRIBUTE_DEPTH_FAR;
  std::string ATTRIBUTE_DEPTH_MIME;
  std::string ATTRIBUTE_EXTENDED_XMP;
  std::string ATTRIBUTE_IMAGE_DATA;
  std::string ATTRIBUTE_DEPTH_DATA;
  IMetaOperator* pStandardMetaOperator = nullptr;
  IMetaOperator* pExtendedMetaOperator = nullptr;
  DataCollections* pStandardDataCollections = nullptr;
  DataCollections* pExtendedDataCollections = nullptr;
  std::vector<SimpleItem*>* pListOfSimpleValue = nullptr;
  std::vector<BufferItem*>* pListOfBufferItem = nullptr;
  GoogleStereoInfo* pGoogleStereoInfo = nullptr;
};

}  // namespace stereo
