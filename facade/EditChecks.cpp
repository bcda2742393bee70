// The checks of an edited record (include/ParallaxorEdits.h), over the fields by name and the
// picture checks and PNG codings.
#include "ParallaxorEdits.h"
#include "ParallaxorImages.h"

namespace stereo {

const std::vector<SizedBuffer>& sizedBuffers() {
  static const std::vector<SizedBuffer> kSized = {
      {"depthBuffer", "depthBufferWidth", "depthBufferHeight"},
      {"maskBuffer", "maskWidth", "maskHeight"}};
  return kSized;
}

Status checkBufferSize(RecordRef record, const SizedBuffer& sized, const FieldNamer& shown) {
  const Result<Field> buffer = settableField(record, sized.buffer, true);
  const Result<Field> width = settableField(record, sized.width, false);
  const Result<Field> height = settableField(record, sized.height, false);
  if (!buffer.isOk() || !width.isOk() || !height.isOk()) return Status::ok();
  const StereoBuffer& bytes = buffer->asBuffer();
  if (bytes.isEmpty()) return Status::ok();
  const int32_t w = width->asInt();
  const int32_t h = height->asInt();
  if (w > 0 && h > 0 && static_cast<int64_t>(w) * h == static_cast<int64_t>(bytes.size)) {
    return Status::ok();
  }
  const auto name = [&shown](const char* field) { return shown ? shown(field) : field; };
  return Status(Reason::BadValue, name(sized.buffer) + " is " + std::to_string(bytes.size) +
                                      " bytes, but " + name(sized.width) + " x " +
                                      name(sized.height) + " is " + std::to_string(w) + "x" +
                                      std::to_string(h) + "; give a buffer and sizes that agree");
}

Result<StoredDepthMap> depthMapToStore(const StereoDepthInfo& depth, const uint8_t* data,
                                       size_t size, const std::string& shown) {
  StoredDepthMap out;
  if (looksLikePng(data, size)) {
    const Status decodes = checkPng(data, size);
    if (!decodes.isOk()) {
      return Status(Reason::BadImage,
                    "the " + shown + " PNG does not decode (" + decodes.detail() + ")");
    }
    out.bytes.assign(data, data + size);
    return out;
  }
  const bool mapSized = depth.depthMapWidth > 0 && depth.depthMapHeight > 0;
  const int width = mapSized ? depth.depthMapWidth : depth.depthBufferWidth;
  const int height = mapSized ? depth.depthMapHeight : depth.depthBufferHeight;
  if (width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height != static_cast<int64_t>(size)) {
    return Status(Reason::BadValue, shown + " of " + std::to_string(size) +
                                        " raw bytes, but the record's depth size is " +
                                        std::to_string(width) + "x" + std::to_string(height) +
                                        " (give a PNG, or raw depth of that size)");
  }
  Result<std::vector<uint8_t>> png = encodeGreyPng(data, size, width, height);
  if (!png.isOk()) return png.status();
  out.bytes = std::move(png).value();
  out.encoded = true;
  return out;
}

}  // namespace stereo
