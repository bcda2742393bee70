#include "tools/DepthPreview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ParallaxorImages.h"

namespace cli {

namespace {

struct Rgb {
  float r, g, b;
};

// Black through purple, red and orange to pale yellow: brightness rises all the way, so the
// picture still reads in grey.
constexpr Rgb kColourMap[] = {{0, 0, 4},     {40, 11, 84},   {101, 21, 110}, {159, 42, 99},
                              {212, 72, 66}, {245, 125, 21}, {250, 193, 39}, {252, 255, 164}};
constexpr int kStops = sizeof(kColourMap) / sizeof(kColourMap[0]);

Rgb colourAt(double t) {
  const double x = std::min(std::max(t, 0.0), 1.0) * (kStops - 1);
  const int i = std::min(static_cast<int>(x), kStops - 2);
  const float f = static_cast<float>(x - i);
  const Rgb& a = kColourMap[i];
  const Rgb& b = kColourMap[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

// A distance as the records' text form writes numbers: 15 significant digits.
std::string numberText(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.15g", value);
  return text;
}

uint8_t toByte(float v) {
  return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

}  // namespace

bool depthPreviewPng(const stereo::StereoBuffer& depthMap, const std::string& format, double near,
                     double far, Bytes& png, std::string& error) {
  if ((format != "RangeInverse" && format != "RangeLinear") || !(near >= 0 && near < far) ||
      (format == "RangeInverse" && near <= 0)) {
    error = "the depth range " + format + " " + numberText(near) + " to " + numberText(far) +
            " describes no distances";
    return false;
  }
  stereo::Result<stereo::DepthDistances> map =
      stereo::decodeDepthMap(depthMap.data, depthMap.size, format, near, far);
  if (!map.isOk()) {
    error = map.status().detail();
    return false;
  }
  Bytes rgb(map->distances.size() * 3);
  for (size_t i = 0; i < map->distances.size(); ++i) {
    const double d = map->distances[i];
    // Inverse distance spreads a scene's near layers as the eye sees them; from Near 0 it is
    // infinite, so such a map is drawn linear in distance.
    const double t = near > 0 ? (1 / d - 1 / far) / (1 / near - 1 / far) : (far - d) / far;
    const Rgb c = colourAt(t);
    rgb[3 * i] = toByte(c.r);
    rgb[3 * i + 1] = toByte(c.g);
    rgb[3 * i + 2] = toByte(c.b);
  }
  stereo::Result<Bytes> encoded =
      stereo::encodeRgbPng(rgb.data(), rgb.size(), map->width, map->height);
  if (!encoded.isOk()) {
    error = "cannot encode the depth preview as PNG";
    return false;
  }
  png = std::move(encoded).value();
  return true;
}

}  // namespace cli
