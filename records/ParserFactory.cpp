#define LOG_TAG "Parallaxor/ParserFactory"

#include "records/ParserFactory.h"

#include "records/GoogleStereoInfoParser.h"
#include "records/SegmentMaskInfoParser.h"
#include "records/StereoBufferInfoParser.h"
#include "records/StereoCaptureInfoParser.h"
#include "records/StereoConfigInfoParser.h"
#include "records/StereoDepthInfoParser.h"
#include "platform/ForkSafety.h"
#include "platform/Log.h"
#include "records/Tables.h"

namespace stereo {

IParser* ParserFactory::getParserInstance(int type, void* info, const StereoBuffer& standardXmp,
                                          const StereoBuffer& extendedXmp,
                                          std::map<std::string, StereoBuffer>* customizedData,
                                          std::string& guid) {
  ALOGD("<getParserInstance> type = %d", type);
  switch (type) {
    case TYPE_GOOGLE_STEREO_INFO:
      return new GoogleStereoInfoParser(standardXmp, extendedXmp,
                                        static_cast<GoogleStereoInfo*>(info), guid);
    case TYPE_SEGMENT_MASK_INFO:
      return new SegmentMaskInfoParser(standardXmp, customizedData,
                                       static_cast<SegmentMaskInfo*>(info));
    case TYPE_STEREO_BUFFER_INFO:
      return new StereoBufferInfoParser(customizedData, static_cast<StereoBufferInfo*>(info));
    case TYPE_STEREO_CONFIG_INFO:
      return new StereoConfigInfoParser(standardXmp, extendedXmp, customizedData,
                                        static_cast<StereoConfigInfo*>(info));
    case TYPE_STEREO_DEPTH_INFO:
      return new StereoDepthInfoParser(standardXmp, extendedXmp, customizedData,
                                       static_cast<StereoDepthInfo*>(info));
    case TYPE_STEREO_CAPTURE_INFO:
      return new StereoCaptureInfoParser(standardXmp, extendedXmp, customizedData,
                                         static_cast<StereoCaptureInfo*>(info));
    default:
      return nullptr;
  }
}

namespace {

// visit(table) for the record parser of type, otherwise() for the capture parser and a code
// outside 0..5.
template <typename Visit, typename Otherwise>
auto visitTable(int type, Visit visit, Otherwise otherwise) {
  switch (type) {
    case ParserFactory::TYPE_GOOGLE_STEREO_INFO:
      return visit(records::googleFields());
    case ParserFactory::TYPE_SEGMENT_MASK_INFO:
      return visit(records::segmentFields());
    case ParserFactory::TYPE_STEREO_BUFFER_INFO:
      return visit(records::bufferFields());
    case ParserFactory::TYPE_STEREO_CONFIG_INFO:
      return visit(records::configFields());
    case ParserFactory::TYPE_STEREO_DEPTH_INFO:
      return visit(records::depthFields());
    default:
      return otherwise();
  }
}

// Every record's field table, here where they all meet.
const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  records::bufferFields();
  records::depthFields();
  records::segmentFields();
  records::configFields();
  records::focusFields();
  records::faceFields();
  records::googleFields();
});

}  // namespace

CustomizedTypeFilter ParserFactory::customizedTypesOf(int type) {
  return visitTable(
      type, [](const auto& table) -> CustomizedTypeFilter { return records::sectionTypes(table); },
      []() -> CustomizedTypeFilter { return std::nullopt; });
}

bool ParserFactory::readsExtendedXmp(int type) {
  return visitTable(
      type, [](const auto& table) { return records::readsExtendedXmp(table); },
      [] { return true; });
}

}  // namespace stereo
