#pragma once

#include <string>

#include "GoogleStereoInfo.h"
#include "StereoBuffer.h"
#include "records/IParser.h"
#include "records/RecordStores.h"

namespace stereo {

// Reads and writes GoogleStereoInfo by its field table (records::googleFields()): the published
// GFocus, GImage and GDepth properties and the XMP Note "HasExtendedXMP" (standard XMP), GImage
// "Data" and GDepth "Data" (extended XMP, base64). On writing, depthBuffer (one byte per pixel,
// depthBufferWidth x depthBufferHeight) is encoded as a grey PNG into GDepth "Data" when
// depthMime is "image/png"; depthMap is never written.
class GoogleStereoInfoParser : public IParser {
 public:
  // Over the photo's two packets, whose stores it owns. guid is left as it is: read()
  // sets the record's extendedXmpGuid to what the photo's xmpNote:HasExtendedXMP names (empty
  // when it names none).
  GoogleStereoInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                         GoogleStereoInfo* info, std::string& guid);
  // Over the caller's packets (each may be null), which it does not own; the record's GUID is
  // left as it is.
  GoogleStereoInfoParser(const records::StoreSet& stores, GoogleStereoInfo* info);
  ~GoogleStereoInfoParser() override;

  void read() override;
  void setFileBuffer(const StereoBuffer& file) override { mFileBuffer = file; }
  Status write() override;
  SerializedInfo* serialize() override;

 private:
  // Without GDepth values, the record is filled from a Dynamic Depth container, if any.
  void readDynamicDepth();
  // GDepth "Data" as written: depthBuffer encoded by depthMime.
  StereoBuffer encodedDepth();
  void dump(const std::string& suffix);

  StereoBuffer mFileBuffer;
  StereoBuffer mStandardXmp;
  StereoBuffer mExtendedXmp;
  GoogleStereoInfo* pGoogleStereoInfo;
  records::RecordStores mStores;
};

}  // namespace stereo
