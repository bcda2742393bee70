#include "tools/ViewDepth.h"

namespace cli {

namespace {

const char* storeName(stereo::DepthCoding::Store store) {
  return store == stereo::DepthCoding::Store::DynamicDepth ? "Dynamic Depth" : "GDepth";
}

// Both codings put Near at code 0, so without distances the codes still order the scene.
ViewDepth fromCodes(const stereo::DepthMap& map, const std::string& why) {
  ViewDepth v;
  v.held = true;
  v.width = map.codes.width;
  v.height = map.codes.height;
  v.source = storeName(map.coding.store);
  v.note = why;
  v.nearest = 1;
  v.farthest = 0;
  const double max = (1u << map.codes.bits) - 1;
  v.samples.resize(map.codes.samples.size());
  for (size_t i = 0; i < map.codes.samples.size(); ++i) {
    v.samples[i] = static_cast<float>(1 - map.codes.samples[i] / max);
  }
  return v;
}

}  // namespace

ViewDepth viewDepthOf(const stereo::Photo& photo, const Record& depth) {
  ViewDepth v;
  stereo::Result<stereo::Distances> distances = photo.readDistances();
  if (distances.isOk()) {
    stereo::Distances& d = distances.value();
    v.held = true;
    v.metric = true;
    v.width = d.width;
    v.height = d.height;
    v.samples = std::move(d.metres);
    v.source = storeName(d.coding.store);
    v.format = d.coding.format.value_or("");
    v.nearest = d.nearMetres;
    v.farthest = d.farMetres;
    // A map from Near 0 holds distances of 0, which have no inverse: the first code step is
    // the nearest distance such a map can mean.
    const float floor = static_cast<float>(d.farMetres / 255);
    for (float& m : v.samples) m = std::max(m, floor);
    v.nearest = std::max(v.nearest, static_cast<double>(floor));
    return v;
  }
  const stereo::Status why = distances.status();
  if (why.reason() != stereo::Reason::NotHeld || photo.readDepthMap().isOk()) {
    stereo::Result<stereo::DepthMap> map = photo.readDepthMap();
    if (map.isOk()) return fromCodes(map.value(), why.detail());
    v.note = "its depth map can not be read: " + map.status().detail();
    return v;
  }
  const stereo::StereoDepthInfo* d = depth.depth.get();
  if (d != nullptr && !d->depthBuffer.isEmpty() && d->depthBufferWidth > 0 &&
      d->depthBufferHeight > 0 &&
      static_cast<uint64_t>(d->depthBufferWidth) * static_cast<uint64_t>(d->depthBufferHeight) ==
          d->depthBuffer.size) {
    // The stereo matcher's own buffer: disparity, near bright, without a stated range.
    v.held = true;
    v.width = d->depthBufferWidth;
    v.height = d->depthBufferHeight;
    v.source = "depth buffer";
    v.note = "the depth buffer is the stereo matcher's disparity, without a range";
    v.nearest = 1;
    v.farthest = 0;
    v.samples.resize(d->depthBuffer.size);
    for (size_t i = 0; i < d->depthBuffer.size; ++i) v.samples[i] = d->depthBuffer.data[i] / 255.0f;
    return v;
  }
  v.note = "This photo holds no depth map: only the picture is shown.";
  return v;
}

}  // namespace cli
