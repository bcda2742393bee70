#define LOG_TAG "Parallaxor/ParserFactory"

#include "records/ParserFactory.h"

#include "records/GoogleStereoInfoParser.h"
#include "records/SegmentMaskInfoParser.h"
#include "records/StereoBufferInfoParser.h"
#include "records/StereoCaptureInfoParser.h"
#include "records/StereoConfigInfoParser.h"
#include "records/StereoDepthInfoParser.h"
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

CustomizedTypeFilter ParserFactory::customizedTypesOf(int type) {
  switch (type) {
    case TYPE_GOOGLE_STEREO_INFO:
      return records::sectionTypes(records::googleFields());
    case TYPE_SEGMENT_MASK_INFO:
      return records::sectionTypes(records::segmentFields());
    case TYPE_STEREO_BUFFER_INFO:
      return records::sectionTypes(records::bufferFields());
    case TYPE_STEREO_CONFIG_INFO:
      return records::sectionTypes(records::configFields());
    case TYPE_STEREO_DEPTH_INFO:
      return records::sectionTypes(records::depthFields());
    default:
      return std::nullopt;
  }
}

}  // namespace stereo
