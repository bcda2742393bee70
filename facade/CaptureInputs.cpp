// The checks of a capture's inputs (include/ParallaxorApi.h) over the configuration's facts and
// the picture checks.
#include "ParallaxorApi.h"
#include "ParallaxorImages.h"

namespace stereo {

Status checkJpegInput(const uint8_t* data, size_t size) {
  const Status decodes = checkJpeg(data, size);
  if (decodes.isOk()) return decodes;
  if (!looksLikeJpeg(data, size)) {
    return Status(Reason::NotAJpeg, "takes a JPEG, this is " + describeContent(data, size));
  }
  return Status(Reason::BadImage,
                "takes a JPEG, this one does not decode (" + decodes.detail() + ")");
}

Status checkDepthInput(const uint8_t* config, size_t configSize, const std::string& configName,
                       std::vector<uint8_t>& depth, bool pngAllowed) {
  const Result<CaptureConfigFacts> facts = readCaptureConfig(config, configSize);
  const int width = facts.isOk() ? facts->depthWidth : -1;
  const int height = facts.isOk() ? facts->depthHeight : -1;
  if (width <= 0 || height <= 0) {
    std::string why = "depth data needs depth_buffer_size width and height in " + configName;
    // A size the capture would not take says why, rather than only that it is missing.
    for (const Status& ignored : facts.isOk() ? facts->ignored : std::vector<Status>()) {
      if (ignored.detail().find("\"depth_buffer_size.") != std::string::npos) {
        why += " (" + ignored.detail() + ")";
        break;
      }
    }
    return Status(Reason::BadValue, why);
  }
  const std::string declared = "depth_buffer_size " + std::to_string(width) + "x" +
                               std::to_string(height) + " in " + configName;
  if (pngAllowed && looksLikePng(depth.data(), depth.size())) {
    Result<DecodedPng> png = decodePng(depth.data(), depth.size());
    if (!png.isOk()) {
      return Status(Reason::BadValue, "a PNG that does not decode (" + png.status().detail() + ")");
    }
    if (!png->grey) {
      return Status(Reason::BadValue, "a PNG in colour; a depth map is a grey PNG or raw bytes");
    }
    if (png->width != width || png->height != height) {
      return Status(Reason::BadValue, "a " + std::to_string(png->width) + "x" +
                                          std::to_string(png->height) + " PNG, but " + declared);
    }
    // Kept as it is: the capture stores a grey PNG of the map's size as GDepth's Data.
    return Status::ok();
  }
  const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (depth.size() != needed) {
    return Status(Reason::BadValue, std::to_string(depth.size()) + " bytes, but " + declared +
                                        " needs " + std::to_string(needed) +
                                        (pngAllowed ? " (or a grey PNG of that size)" : ""));
  }
  return Status::ok();
}

}  // namespace stereo
