#include "tools/DepthPreview.h"

#include <algorithm>
#include <cmath>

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
static_assert(kStops == kDepthColourStops, "the page's colour map has as many stops");

Rgb colourAt(double t) {
  const double x = std::min(std::max(t, 0.0), 1.0) * (kStops - 1);
  const int i = std::min(static_cast<int>(x), kStops - 2);
  const float f = static_cast<float>(x - i);
  const Rgb& a = kColourMap[i];
  const Rgb& b = kColourMap[i + 1];
  return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

uint8_t toByte(float v) {
  return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

}  // namespace

void depthColour(double t, uint8_t rgb[3]) {
  const Rgb c = colourAt(t);
  rgb[0] = toByte(c.r);
  rgb[1] = toByte(c.g);
  rgb[2] = toByte(c.b);
}

bool depthPreviewPng(const stereo::Distances& distances, Bytes& png, std::string& error) {
  const double near = distances.nearMetres;
  const double far = distances.farMetres;
  Bytes rgb(distances.metres.size() * 3);
  for (size_t i = 0; i < distances.metres.size(); ++i) {
    const double d = distances.metres[i];
    // Inverse distance spreads a scene's near layers as the eye sees them; from Near 0 it is
    // infinite, so such a map is drawn linear in distance.
    const double t = near > 0 ? (1 / d - 1 / far) / (1 / near - 1 / far) : (far - d) / far;
    depthColour(t, &rgb[3 * i]);
  }
  stereo::Result<Bytes> encoded =
      stereo::encodeRgbPng(rgb.data(), rgb.size(), distances.width, distances.height);
  if (!encoded.isOk()) {
    error = "cannot encode the depth preview as PNG";
    return false;
  }
  png = std::move(encoded).value();
  return true;
}

}  // namespace cli
