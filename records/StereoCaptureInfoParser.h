#pragma once

#include <map>
#include <string>
#include <vector>

#include "GoogleStereoInfo.h"
#include "StereoBuffer.h"
#include "StereoBufferInfo.h"
#include "StereoCaptureInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "base/Switches.h"
#include "records/IParser.h"
#include "records/RecordStores.h"

namespace stereo {

struct CaptureConfig;

// Turns one capture record into the buffer, depth, config and (with GDepth chosen) Google records, fills them from the buffers and the capture configuration, and lets their
// parsers write into one shared set of stores. Write-only: read() does nothing.
//
//   StereoCaptureInfoParser parser(packInfo.unpackedStandardXmpBuf,
//                                  packInfo.unpackedExtendedXmpBuf,
//                                  packInfo.unpackedCustomizedBufMap, &capture);
//   PX_TRY(parser.write());
//   SerializedInfo* result = parser.serialize();  // caller owns result and result's map
class StereoCaptureInfoParser : public IParser {
 public:
  // The packets are normally empty and customizedData null: a capture starts from nothing.
  StereoCaptureInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                          std::map<std::string, StereoBuffer>* customizedData,
                          StereoCaptureInfo* info);
  // gdepth: GDepth and GImage output for this capture, instead of gdepthEnabled()'s.
  StereoCaptureInfoParser(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                          std::map<std::string, StereoBuffer>* customizedData,
                          StereoCaptureInfo* info, bool gdepth);
  ~StereoCaptureInfoParser() override;

  void read() override;
  Status write() override;
  SerializedInfo* serialize() override;

 private:
  void writeInfo();
  void fillConfig(const CaptureConfig& config);
  std::vector<FaceDetectionInfo*>* prepareFdInfo(const CaptureConfig& config);
  void dumpJsonBuffer(std::string suffix);
  void fillGoogleDepth(const CaptureConfig& config);
  // GFocus, GImage and GDepth values: the configuration's when present and valid, else the
  // fallback constants; GDepth "Mime" is always that of the PNG that the capture stores.
  void fillGoogleValues(const CaptureConfig& config);
  void releaseSubParsers();

  // The GDepth choice at construction: the stores and records made then decide what write()
  // may use, even if gdepthEnabled() changes meanwhile.
  bool mGDepthEnabled = false;
  records::OwnedStores mStores;
  StereoCaptureInfo* mStereoCaptureInfo = nullptr;
  StereoBufferInfo* pStereoBufferInfo = nullptr;
  StereoConfigInfo* pStereoConfigInfo = nullptr;
  StereoDepthInfo* pStereoDepthInfo = nullptr;
  GoogleStereoInfo* pGoogleStereoInfo = nullptr;
  IParser* pStereoBufferInfoParser = nullptr;
  IParser* pStereoDepthInfoParser = nullptr;
  IParser* pStereoConfigInfoParser = nullptr;
  IParser* pGoogleStereoInfoParser = nullptr;
};

}  // namespace stereo
