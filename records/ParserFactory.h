#pragma once

#include <map>
#include <memory>
#include <string>

#include "GoogleStereoInfo.h"
#include "SegmentMaskInfo.h"
#include "StereoBuffer.h"
#include "StereoBufferInfo.h"
#include "StereoCaptureInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "format/PackInfo.h"
#include "records/IParser.h"

namespace stereo {

// What a record's parser works over: the photo's two packets and its customized sections (null
// for none). guid is read and written by the Google parser alone.
struct ParserStores {
  const StereoBuffer& standardXmp;
  const StereoBuffer& extendedXmp;
  std::map<std::string, StereoBuffer>* customizedData;
  std::string& guid;

  // The unpacked stores of a photo.
  static ParserStores of(PackInfo& packInfo) {
    return ParserStores{packInfo.unpackedStandardXmpBuf, packInfo.unpackedExtendedXmpBuf,
                        packInfo.unpackedCustomizedBufMap.get(), packInfo.extendedXmpGuid};
  }
};

// The parser of each record class, chosen by the record's type; the record outlives it.
std::unique_ptr<IParser> parserFor(GoogleStereoInfo& record, const ParserStores& stores);
std::unique_ptr<IParser> parserFor(SegmentMaskInfo& record, const ParserStores& stores);
std::unique_ptr<IParser> parserFor(StereoBufferInfo& record, const ParserStores& stores);
std::unique_ptr<IParser> parserFor(StereoConfigInfo& record, const ParserStores& stores);
std::unique_ptr<IParser> parserFor(StereoDepthInfo& record, const ParserStores& stores);
// gdepth: GDepth and GImage output for this capture.
std::unique_ptr<IParser> parserFor(StereoCaptureInfo& record, const ParserStores& stores,
                                   bool gdepth);

// The customized types that the parser of Record reads and writes: its record's section
// fields. No set (every type) for the capture record.
template <typename Record>
CustomizedTypeFilter customizedTypesOf();
// Whether the parser of Record reads anything from the extended packet (true for the capture).
template <typename Record>
bool readsExtendedXmp();
template <>
CustomizedTypeFilter customizedTypesOf<StereoCaptureInfo>();
template <>
bool readsExtendedXmp<StereoCaptureInfo>();

}  // namespace stereo
