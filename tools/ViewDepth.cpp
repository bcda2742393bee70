#include "tools/ViewDepth.h"

#include <algorithm>

#include "format/DepthCodec.h"
#include "tools/Holdings.h"

namespace cli {

namespace {

bool isRangeCoding(const std::string& format) {
  return format == "RangeInverse" || format == "RangeLinear";
}

// The depth map as the photo's GDepth values (or Dynamic Depth items) code it.
ViewDepth fromDepthMap(const stereo::GoogleStereoInfo& g, const Holdings& holdings) {
  ViewDepth v;
  stereo::dd::GreyImage map;
  if (!stereo::dd::decodePng(g.depthMap, map) && !stereo::dd::decodeGreyJpeg(g.depthMap, map)) {
    v.note = "its depth map is neither a grey PNG nor a JPEG";
    return v;
  }
  v.held = true;
  v.width = map.width;
  v.height = map.height;
  const std::vector<std::string> found = holdings.named(StoreStatus::Found);
  // The reader takes a Dynamic Depth container's items only when the photo has no GDepth values.
  v.source = std::find(found.begin(), found.end(), "Dynamic Depth items") != found.end()
                 ? "Dynamic Depth"
                 : "GDepth";
  const double max = map.bits == 16 ? 65535 : 255;
  v.samples.resize(map.samples.size());
  const bool stated =
      holdings.holds("depthFormat") && holdings.holds("depthNear") && holdings.holds("depthFar");
  const bool ranged = stated && isRangeCoding(g.depthFormat) && g.depthNear >= 0 &&
                      g.depthNear < g.depthFar &&
                      (g.depthFormat != "RangeInverse" || g.depthNear > 0);
  if (ranged) {
    v.metric = true;
    v.format = g.depthFormat;
    v.nearest = g.depthNear;
    v.farthest = g.depthFar;
    for (size_t i = 0; i < map.samples.size(); ++i) {
      v.samples[i] = static_cast<float>(
          stereo::dd::decodeDepth(g.depthFormat, g.depthNear, g.depthFar, map.samples[i], max));
    }
    // A map from Near 0 holds a distance of 0, which has no inverse: the first code step is
    // the nearest distance it can mean.
    const float floor = static_cast<float>(g.depthFar / max);
    for (float& d : v.samples) d = std::max(d, floor);
    v.nearest = std::max(v.nearest, static_cast<double>(floor));
    return v;
  }
  // Both codings put Near at code 0, so without a range the codes still order the scene.
  v.note = !stated || g.depthFormat.empty()
               ? "the photo states no range coding for its depth map"
               : "its depth format " + g.depthFormat + " holds no distances";
  v.nearest = 1;
  v.farthest = 0;
  for (size_t i = 0; i < map.samples.size(); ++i) {
    v.samples[i] = static_cast<float>(1 - map.samples[i] / max);
  }
  return v;
}

}  // namespace

ViewDepth viewDepthOf(const Record& google, const Holdings& googleHoldings, const Record& depth) {
  if (google.google && !google.google->depthMap.isEmpty()) {
    return fromDepthMap(*google.google, googleHoldings);
  }
  ViewDepth v;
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
