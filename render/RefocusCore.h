// The refocus renderer's core, on rasters: the thin-lens blur of each distance, the edge-aware
// upsampling of the depth to the picture, and the layered disc blur with occlusion. Stands on
// the public types of ParallaxorRender.h only.
#pragma once

#include <cstdint>
#include <vector>

#include "ParallaxorRender.h"

namespace stereo {
namespace render {

// A thin lens focused at focalDistance: the signed blur radius of a distance d, in pixels, is
// k * (1/focalDistance - 1/d): positive behind the focus, negative in front of it, its size
// capped at maxRadius.
struct Lens {
  double focalDistance = 1;
  double k = 0;  // pixels * metres: BlurAtInfinity (pixels) * focalDistance
  double maxRadius = 0;

  double signedRadius(double distance) const;
};

// The lens params ask for on a picture width pixels wide, with focalDistance already known;
// bad-value for an aperture out of its unit's range.
Result<Lens> lensFor(const RefocusParams& params, int width, double focalDistance);

// The focus point in the picture's pixels; bad-value when it lies outside the picture.
Result<std::pair<double, double>> focusPixel(const RefocusParams& params, int width, int height);

// The distance at a point of the picture (pixel coordinates): the median of the depth samples
// in a small window around it, so that one stray sample does not decide.
double distanceAt(const DepthRaster& depth, int width, int height, double x, double y);

// Checks a picture and a depth raster for the render: sizes that agree, distances finite and
// positive, the depth no larger than the picture.
Status checkRasters(const RgbImage& image, const DepthRaster& depth);

// The inverse distance (1/metres) at the picture's size, kept as the coefficients of a guided
// filter at a working size (a quarter of the picture's, or the depth's when larger): the
// picture's grey is the guide, so that the depth's edges follow the picture's. at() gives the
// value of one pixel of the picture from its grey.
class InverseDepth {
 public:
  InverseDepth(const RgbImage& image, const DepthRaster& depth);
  // Row y's values into out (width floats).
  void row(const RgbImage& image, int y, float* out) const;

 private:
  int mWidth;
  int mHeight;
  int mWorkWidth;
  int mWorkHeight;
  std::vector<float> mA;  // guided filter's q = a * grey + b, at the working size
  std::vector<float> mB;
  float mLow;  // the depth's own range of inverse distances: the filter does not overshoot it
  float mHigh;
  std::vector<int> mColumn;  // per picture column: left working column and its weight
  std::vector<float> mColumnWeight;
};

// The refocused picture.
RgbImage renderLayers(const RgbImage& image, const InverseDepth& inverseDepth, const Lens& lens);

}  // namespace render
}  // namespace stereo
