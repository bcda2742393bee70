#define LOG_TAG "Parallaxor/StereoDepthInfoParser"

#include "records/StereoDepthInfoParser.h"

#include <cstring>

#include "format/DepthCodec.h"
#include "stores/Namespaces.h"
#include "platform/Log.h"
#include "records/ParserSupport.h"
#include "records/Tables.h"

namespace stereo {

namespace {

// What a reader takes GDepth "Data" to be when the photo names no type.
const char* const DEFAULT_DEPTH_MIME = "image/png";

}  // namespace

StereoDepthInfoParser::StereoDepthInfoParser(const StereoBuffer& standardXmp,
                                             const StereoBuffer& extendedXmp,
                                             std::map<std::string, StereoBuffer>* customizedData,
                                             StereoDepthInfo* info)
    : TableParser(LOG_TAG, "StereoDepthInfo", records::depthFields(), info, standardXmp,
                  extendedXmp, customizedData) {}

StereoDepthInfoParser::StereoDepthInfoParser(const records::StoreSet& stores, StereoDepthInfo* info)
    : TableParser(LOG_TAG, "StereoDepthInfo", records::depthFields(), info, stores) {}

void StereoDepthInfoParser::read() {
  TableParser::read();
  StereoDepthInfo* depth = info();
  if (depth == nullptr || isEmptyBuffer(depth->depthMap)) return;
  if (depth->depthMapWidth > 0 && depth->depthMapHeight > 0) return;
  int width = 0, height = 0;
  if (dd::greyImageSize(depth->depthMap, width, height)) {
    depth->depthMapWidth = width;
    depth->depthMapHeight = height;
  }
}

bool StereoDepthInfoParser::rejectsRecord() const {
  if (info() == nullptr || isEmptyBuffer(info()->depthMap)) return false;
  std::string mime = DEFAULT_DEPTH_MIME;
  if (records::XmpStore* standard = stores().standard()) {
    mime = standard->readTextIfPresent(ns::kGDepth, "Mime").value_or(mime);
  }
  const StereoBuffer& depthMap = info()->depthMap;
  if (ParserSupport::mimeOfBytes(depthMap) == mime) return false;
  // The bytes the photo already holds (as a read handed them out) are no new store: a photo
  // that carries a mislabelled map can still take its other values.
  for (records::XmpStore* xmp : {stores().extended(), stores().standard()}) {
    std::optional<StereoBuffer> held;
    if (xmp != nullptr) held = xmp->readBufferIfPresent(ns::kGDepth, "Data");
    if (held.has_value()) {
      if (held->size == depthMap.size && std::memcmp(held->data, depthMap.data, held->size) == 0) {
        return false;
      }
      break;  // the extended packet's copy is the one a read gives
    }
  }
  ALOGE("<write> depthMap of %u bytes is not %s, which GDepth Mime names; not written",
        info()->depthMap.size, mime.c_str());
  return true;
}

}  // namespace stereo
