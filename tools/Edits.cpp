#include "tools/Edits.h"

#include "ParallaxorImages.h"

namespace cli {

const std::vector<SizedBuffer>& sizedBuffers() {
  static const std::vector<SizedBuffer> kSized = {
      {"depthBuffer", "depthBufferWidth", "depthBufferHeight"},
      {"maskBuffer", "maskWidth", "maskHeight"}};
  return kSized;
}

bool checkBufferSize(Record& record, const SizedBuffer& sized, const FieldNamer& shown,
                     std::string& error) {
  Field buffer;
  Field width;
  Field height;
  std::string ignored;
  if (!settableField(record, sized.buffer, true, buffer, ignored) ||
      !settableField(record, sized.width, false, width, ignored) ||
      !settableField(record, sized.height, false, height, ignored)) {
    return true;
  }
  const stereo::StereoBuffer& bytes = buffer.asBuffer();
  if (bytes.isEmpty()) return true;
  const int64_t pixels = static_cast<int64_t>(width.asInt()) * height.asInt();
  if (width.asInt() > 0 && height.asInt() > 0 && pixels == static_cast<int64_t>(bytes.size)) {
    return true;
  }
  error = shown(sized.buffer) + " is " + std::to_string(bytes.size) + " bytes, but " +
          shown(sized.width) + " x " + shown(sized.height) + " is " +
          std::to_string(width.asInt()) + "x" + std::to_string(height.asInt()) +
          "; give a buffer and sizes that agree";
  return false;
}

bool prepareDepthMapBytes(const stereo::StereoDepthInfo& depth, const std::string& shown,
                          Bytes& bytes, bool& encoded, std::string& error) {
  encoded = false;
  if (stereo::looksLikePng(bytes.data(), bytes.size())) {
    const stereo::Status decodes = stereo::checkPng(bytes.data(), bytes.size());
    if (decodes.isOk()) return true;
    error = "the " + shown + " PNG does not decode (" + decodes.detail() + ")";
    return false;
  }
  const bool mapSized = depth.depthMapWidth > 0 && depth.depthMapHeight > 0;
  const int width = mapSized ? depth.depthMapWidth : depth.depthBufferWidth;
  const int height = mapSized ? depth.depthMapHeight : depth.depthBufferHeight;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (width <= 0 || height <= 0 || pixels != static_cast<int64_t>(bytes.size())) {
    error = shown + " of " + std::to_string(bytes.size()) +
            " raw bytes, but the record's depth size is " + std::to_string(width) + "x" +
            std::to_string(height) + " (give a PNG, or raw depth of that size)";
    return false;
  }
  stereo::Result<Bytes> png = stereo::encodeGreyPng(bytes.data(), bytes.size(), width, height);
  if (!png.isOk()) {
    error = "the depth map could not be encoded as PNG";
    return false;
  }
  bytes = std::move(png).value();
  encoded = true;
  return true;
}

}  // namespace cli
