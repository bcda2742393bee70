#define LOG_TAG "Parallaxor/StereoCaptureInfoParser"

#include "records/StereoCaptureInfoParser.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "base/Switches.h"
#include "bytes/Files.h"
#include "bytes/Utils.h"
#include "format/ImageDecode.h"
#include "platform/Log.h"
#include "records/CaptureConfig.h"
#include "records/GoogleStereoInfoParser.h"
#include "records/ParserSupport.h"
#include "records/StereoBufferInfoParser.h"
#include "records/StereoConfigInfoParser.h"
#include "records/StereoDepthInfoParser.h"

namespace stereo {

namespace {

// Values of the published focus and depth schemas for a configuration that lacks them (or
// states them out of their range).
constexpr double GFOCUS_BLUR_AT_INFINITY = 0.055234075;
constexpr double GFOCUS_FOCAL_DISTANCE = 23.359299;
constexpr double GFOCUS_FOCAL_POINT_X = 0.5416667;
constexpr double GFOCUS_FOCAL_POINT_Y = 0.4586397;
const char* const GIMAGE_MIME = "image/jpeg";
const char* const GDEPTH_FORMAT = "RangeInverse";
const char* const GDEPTH_FORMAT_LINEAR = "RangeLinear";
// The depth map is handed to the Google writer raw and stored as a grey PNG: GDepth "Mime" says
// so whatever the configuration asks for.
const char* const GDEPTH_MIME = "image/png";

// The configuration's value when it states one that passes the check, else the fallback (W line
// when the configuration did state a value).
template <typename Check>
double configuredOr(const std::optional<double>& value, Check valid, double fallback,
                    const char* name) {
  if (!value.has_value()) return fallback;
  if (std::isfinite(*value) && valid(*value)) return *value;
  ALOGW("<writeInfo> %s %.15g from the configuration is out of range, %.15g written", name, *value,
        fallback);
  return fallback;
}

bool isEmpty(const StereoBuffer& buffer) { return buffer.data == nullptr || buffer.size == 0; }

}  // namespace

StereoCaptureInfoParser::StereoCaptureInfoParser(
    const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
    std::map<std::string, StereoBuffer>* customizedData, StereoCaptureInfo* info)
    : StereoCaptureInfoParser(standardXmp, extendedXmp, customizedData, info, gdepthEnabled()) {}

StereoCaptureInfoParser::StereoCaptureInfoParser(
    const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
    std::map<std::string, StereoBuffer>* customizedData, StereoCaptureInfo* info, bool gdepth) {
  ALOGD("<StereoCaptureInfoParser> by buffer");
  mStereoCaptureInfo = info;
  mGDepthEnabled = gdepth;

  pStereoBufferInfo = new StereoBufferInfo();
  pStereoConfigInfo = new StereoConfigInfo();
  pStereoDepthInfo = new StereoDepthInfo();

  mStores.standard.reset(new records::XmpStore(standardXmp));
  mStores.standard->open();
  mStores.sections.reset(new CustomizedMeta(customizedData));
  if (mGDepthEnabled) {
    pGoogleStereoInfo = new GoogleStereoInfo();
    mStores.extended.reset(new records::XmpStore(extendedXmp));
    mStores.extended->open();
  }
}

StereoCaptureInfoParser::~StereoCaptureInfoParser() {
  ALOGD("<~StereoCaptureInfoParser>");
  // Sub-parsers first: they hold pointers to the records and stores below.
  releaseSubParsers();
  delete pStereoBufferInfo;
  pStereoBufferInfo = nullptr;
  delete pStereoConfigInfo;
  pStereoConfigInfo = nullptr;
  delete pStereoDepthInfo;
  pStereoDepthInfo = nullptr;
  delete pGoogleStereoInfo;
  pGoogleStereoInfo = nullptr;
}

void StereoCaptureInfoParser::releaseSubParsers() {
  delete pStereoBufferInfoParser;
  pStereoBufferInfoParser = nullptr;
  delete pStereoDepthInfoParser;
  pStereoDepthInfoParser = nullptr;
  delete pStereoConfigInfoParser;
  pStereoConfigInfoParser = nullptr;
  delete pGoogleStereoInfoParser;
  pGoogleStereoInfoParser = nullptr;
}

void StereoCaptureInfoParser::read() { ALOGD("<read>"); }

Status StereoCaptureInfoParser::write() {
  if (!ParserSupport::entering(mStereoCaptureInfo, ANDROID_LOG_DEBUG, LOG_TAG, "write",
                               "mStereoCaptureInfo"))
    return Status::ok();
  dumpJsonBuffer("write");
  writeInfo();

  // Every record writes into the one set of stores; the depth and config records keep their
  // buffers out of the extended packet, which only the Google record fills.
  releaseSubParsers();
  const records::StoreSet own{mStores.standard.get(), nullptr, mStores.sections.get()};
  pStereoBufferInfoParser = new StereoBufferInfoParser(own.sections, pStereoBufferInfo);
  PX_TRY(pStereoBufferInfoParser->write());

  pStereoDepthInfoParser = new StereoDepthInfoParser(own, pStereoDepthInfo);
  PX_TRY(pStereoDepthInfoParser->write());

  pStereoConfigInfoParser = new StereoConfigInfoParser(own, pStereoConfigInfo);
  PX_TRY(pStereoConfigInfoParser->write());

  if (mGDepthEnabled && pGoogleStereoInfo != nullptr) {
    pGoogleStereoInfoParser = new GoogleStereoInfoParser(mStores.view(), pGoogleStereoInfo);
    PX_TRY(pGoogleStereoInfoParser->write());
  }
  return Status::ok();
}

void StereoCaptureInfoParser::writeInfo() {
  ALOGD("<writeInfo>");
  StereoCaptureInfo* capture = mStereoCaptureInfo;

  // What needs no configuration.
  pStereoBufferInfo->debugDir = capture->debugDir;
  pStereoBufferInfo->jpsBuffer = capture->jpsBuffer;
  pStereoConfigInfo->debugDir = capture->debugDir;
  pStereoConfigInfo->ldcBuffer = capture->ldcBuffer;
  if (!mGDepthEnabled) pStereoConfigInfo->clearImage = capture->clearImage;
  pStereoDepthInfo->debugDir = capture->debugDir;
  pStereoDepthInfo->depthBuffer = capture->depthBuffer;
  if (mGDepthEnabled && pGoogleStereoInfo != nullptr) {
    // The clear image goes to exactly one place; without a configuration it must not be lost.
    pGoogleStereoInfo->debugDir = capture->debugDir;
    pGoogleStereoInfo->clearImage = capture->clearImage;
  }

  if (isEmpty(capture->configBuffer)) return;

  // A text that does not parse fills the records as an empty configuration would.
  Result<CaptureConfig> parsed = parseCaptureConfig(capture->configBuffer);
  if (!parsed.isOk()) {
    ALOGW("<writeInfo> configuration not used: %s", parsed.status().message().c_str());
  }
  const CaptureConfig config = parsed.isOk() ? std::move(parsed).value() : CaptureConfig();
  for (const Status& ignored : config.ignored) {
    ALOGW("<writeInfo> %s, taken as missing", ignored.detail().c_str());
  }

  Result<StereoBuffer> mask = decodeMaskBuffer(config);
  if (mask.isOk()) {
    if (!mask->isEmpty()) pStereoBufferInfo->maskBuffer = mask.value();
  } else {
    ALOGW("<writeInfo> %s, no mask buffer", mask.status().detail().c_str());
  }

  fillConfig(config);
  pStereoDepthInfo->debugDir = capture->debugDir;
  pStereoDepthInfo->debugBuffer = capture->debugBuffer;

  if (mGDepthEnabled && pGoogleStereoInfo != nullptr) fillGoogleDepth(config);
}

void StereoCaptureInfoParser::fillConfig(const CaptureConfig& c) {
  StereoConfigInfo* config = pStereoConfigInfo;
  delete config->focusInfo;
  config->focusInfo = new FocusInfo();
  fillCaptureRecords(c, *config, *config->focusInfo, *pStereoDepthInfo);
  config->touchCoordX1st = c.touchX();
  config->touchCoordY1st = c.touchY();
  config->faceCount = c.faceCount;
  // A second write() replaces what the first one built instead of leaking it.
  if (config->fdInfoArray != nullptr) {
    for (FaceDetectionInfo* face : *config->fdInfoArray) delete face;
    delete config->fdInfoArray;
  }
  config->fdInfoArray = prepareFdInfo(c);
}

void StereoCaptureInfoParser::fillGoogleDepth(const CaptureConfig& config) {
  GoogleStereoInfo* google = pGoogleStereoInfo;
  const StereoBuffer& depthMap = mStereoCaptureInfo->depthMap;
  if (!isEmpty(depthMap)) {
    const int width = config.depthWidth;
    const int height = config.depthHeight;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    ImageDecode::Info png;
    std::string why;
    if (ImageDecode::looksLikePng(depthMap.data, depthMap.size)) {
      // A grey PNG of the map's size is what GDepth stores: it goes in as it is, not decoded
      // and encoded again.
      if (!ImageDecode::png(depthMap.data, depthMap.size, &why, &png) || !png.grey ||
          png.width != width || png.height != height) {
        ALOGE("<writeInfo> depthMap PNG is not a grey %d x %d PNG that decodes (%s)", width, height,
              why.c_str());
      } else {
        google->depthBuffer = depthMap;
        google->depthBufferWidth = width;
        google->depthBufferHeight = height;
      }
    } else if (width <= 0 || height <= 0 || pixels > static_cast<int64_t>(depthMap.size)) {
      // Both encoders read width x height bytes; a configuration that promises more than the
      // depth map holds gets no depth image rather than a read past the buffer.
      ALOGE("<writeInfo> depthMap of %u bytes does not hold depth_buffer_size %d x %d",
            depthMap.size, width, height);
    } else {
      // The record's white RGBA PNG reaches only the Google parser's dump: GDepth "Data" is the
      // grey PNG of depthBuffer. Encoding it otherwise cost a tenth of a small capture.
      if (bufferDumpEnabled()) Utils::encodePng(depthMap, width, height, google->depthMap);
      google->depthBuffer = depthMap;
      google->depthBufferWidth = width;
      google->depthBufferHeight = height;
    }
  }
  fillGoogleValues(config);
}

void StereoCaptureInfoParser::fillGoogleValues(const CaptureConfig& config) {
  GoogleStereoInfo* google = pGoogleStereoInfo;
  google->focusBlurAtInfinity = configuredOr(
      config.blurAtInfinity, [](double v) { return v >= 0; }, GFOCUS_BLUR_AT_INFINITY,
      "GFocus BlurAtInfinity");
  google->focusFocalDistance = configuredOr(
      config.focalDistance, [](double v) { return v > 0; }, GFOCUS_FOCAL_DISTANCE,
      "GFocus FocalDistance");
  // The focal point is a fraction of the image's width and height.
  const auto fraction = [](double v) { return v >= 0 && v <= 1; };
  google->focusFocalPointX =
      configuredOr(config.focalPointX, fraction, GFOCUS_FOCAL_POINT_X, "GFocus FocalPointX");
  google->focusFocalPointY =
      configuredOr(config.focalPointY, fraction, GFOCUS_FOCAL_POINT_Y, "GFocus FocalPointY");

  const std::string& format = config.depthFormat;
  if (format == GDEPTH_FORMAT || format == GDEPTH_FORMAT_LINEAR) {
    google->depthFormat = format;
  } else {
    if (!format.empty()) {
      ALOGW("<writeInfo> GDepth Format %s from the configuration is unknown, %s written",
            format.c_str(), GDEPTH_FORMAT);
    }
    google->depthFormat = GDEPTH_FORMAT;
  }
  // Near and far are one range: a viewer maps depth values between the two planes.
  const auto distance = [](double v) { return v >= 0; };
  google->depthNear = configuredOr(config.depthNear, distance, kDefaultDepthNear, "GDepth Near");
  google->depthFar = configuredOr(config.depthFar, distance, kDefaultDepthFar, "GDepth Far");
  if (!(google->depthFar > google->depthNear)) {
    ALOGW("<writeInfo> GDepth Near %.15g is not below Far %.15g, %.15g and %.15g written",
          google->depthNear, google->depthFar, kDefaultDepthNear, kDefaultDepthFar);
    google->depthNear = kDefaultDepthNear;
    google->depthFar = kDefaultDepthFar;
  }

  const std::string& depthMime = config.depthMime;
  if (!depthMime.empty() && depthMime != GDEPTH_MIME) {
    ALOGW("<writeInfo> GDepth Mime %s from the configuration is not what is stored, %s written",
          depthMime.c_str(), GDEPTH_MIME);
  }
  google->depthMime = GDEPTH_MIME;

  // GImage "Mime" names the clear image's bytes: a type that their signature contradicts is
  // not written.
  const std::string& imageMime = config.imageMime;
  const std::string actual = ParserSupport::mimeOfBytes(google->clearImage);
  if (!imageMime.empty() && (actual.empty() || imageMime == actual)) {
    google->imageMime = imageMime;
  } else {
    const std::string fallback = actual.empty() ? std::string(GIMAGE_MIME) : actual;
    if (!imageMime.empty()) {
      ALOGW(
          "<writeInfo> GImage Mime %s from the configuration is not the clear image's type, "
          "%s written",
          imageMime.c_str(), fallback.c_str());
    }
    google->imageMime = fallback;
  }
}

std::vector<FaceDetectionInfo*>* StereoCaptureInfoParser::prepareFdInfo(
    const CaptureConfig& config) {
  const int count = config.faceCount;
  if (count <= 0) {
    ALOGW("<prepareFdInfo> invalid params!!");
    return nullptr;
  }
  auto* faces = new std::vector<FaceDetectionInfo*>();
  // count is the element count of the configuration's array, so it is backed by real input.
  faces->reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const CaptureFace& entry = config.faces[static_cast<size_t>(i)];
    if (!entry.hasRect()) {
      ALOGW("<prepareFdInfo> face %d lacks a side, skipped", i);
      continue;
    }
    auto* face = new FaceDetectionInfo();
    face->faceLeft = entry.left;
    face->faceTop = entry.top;
    face->faceRight = entry.right;
    face->faceBottom = entry.bottom;
    face->faceRip = entry.rip;
    faces->push_back(face);
    ALOGD("<prepareFdInfo> faceInfo-%d: %s", i, face->toString().c_str());
  }
  return faces;
}

SerializedInfo* StereoCaptureInfoParser::serialize() {
  ALOGD("<serialize>");
  return records::serializeStores(mStores.view(), records::ExtendedForm::Serialized);
}

void StereoCaptureInfoParser::dumpJsonBuffer(std::string suffix) {
  if (!bufferDumpEnabled() || mStereoCaptureInfo == nullptr) return;
  const StereoBuffer& config = mStereoCaptureInfo->configBuffer;
  if (isEmpty(config)) {
    ALOGD("<dumpJsonBuffer> configBuffer is null!");
    return;
  }
  Files::writeBufferToFile(dumpFolder(mStereoCaptureInfo->debugDir) +
                               "StereoCaptureInfo_jsonConfigBuffer_" + suffix + ".txt",
                           config);
}

}  // namespace stereo
