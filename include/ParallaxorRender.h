// The refocus renderer: a depth photo's picture focused anew at a point or distance, blurred as a
// wide lens would blur it.
//
//   #include <ParallaxorRender.h>   // find_package(parallaxor), link parallaxor::parallaxor
//
//   stereo::RefocusParams params;
//   params.focus = stereo::RefocusParams::Focus::Fraction;   // the ball, at 30 % and 70 %
//   params.x = 0.3;
//   params.y = 0.7;
//   params.aperture = 0.01;                                  // 1 % of the width at infinity
//   stereo::Result<stereo::Refocused> out = stereo::renderRefocus(*photo, params);
//   if (out.isOk()) use(out->image);                         // packed RGB, the picture's size
//
// The model: a thin lens. A point at distance d gets a disc (bokeh) of radius
//   c(d) = K * |1/d - 1/F|  pixels,  K = BlurAtInfinity * F,
// where F is the focal distance; BlurAtInfinity is the radius that a point at infinity would get,
// GFocus's own meaning of the value. Radii are capped at a tenth of the picture's width. Nearer
// layers hide farther ones: a blurred foreground spreads over what lies behind it, a blurred
// background never over a sharp foreground.
//
// Everything here returns a Status or a Result (ParallaxorStatus.h) and throws nothing; images
// the calls return are the caller's. The work is spread over the machine's cores.
#pragma once

#include <cstdint>
#include <vector>

#include "ParallaxorApi.h"
#include "ParallaxorExport.h"
#include "ParallaxorStatus.h"

namespace stereo {

// Packed 8-bit RGB, rows top to bottom without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3
};

// Distances in metres, one float a pixel, rows top to bottom. A raster smaller than the picture
// (a depth map) is upsampled along the picture's edges.
struct DepthRaster {
  int width = 0;
  int height = 0;
  std::vector<float> metres;  // width * height, each finite and > 0
};

struct RefocusParams {
  // What is brought into focus: the distance at a point of the picture (the median of a small
  // window of the depth around it, so that one stray sample does not decide), given in pixels
  // or as fractions (0..1) of the width and height; or a distance in metres.
  enum class Focus { Pixel, Fraction, Distance };
  Focus focus = Focus::Fraction;
  double x = 0.5;
  double y = 0.5;
  double distance = 0;  // Focus::Distance: metres, > 0

  // How wide the lens is, as BlurAtInfinity at the new focus: a fraction of the picture's width
  // (0 < aperture <= 0.05), pixels (0 < aperture <= 5 % of the width), or the refocus
  // configuration's depth-of-field level (1..50, each level a thousandth of the width).
  enum class Aperture { FractionOfWidth, Pixels, DofLevel };
  Aperture apertureUnit = Aperture::FractionOfWidth;
  double aperture = 0.01;
};

// A rendered picture and the focus it was made with, as GFocus stores one.
struct Refocused {
  RgbImage image;
  double focalDistance = 0;   // metres
  double blurAtInfinity = 0;  // fraction of the width
  double focalPointX = 0.5;   // fractions of the width and height; the centre for a distance
  double focalPointY = 0.5;
  int pixelX = 0;  // the focus point in the picture's pixels
  int pixelY = 0;
};

// Renders image focused as params say, with depth's distances. bad-value for an empty or
// inconsistent raster, a distance that is not finite and positive, a focus point outside the
// picture or an aperture out of range.
PARALLAXOR_EXPORT Result<Refocused> renderRefocus(const RgbImage& image, const DepthRaster& depth,
                                                  const RefocusParams& params);

// The same for a photo: the all-in-focus image (the refocus configuration's clear image, else
// GImage's, else the photo's own picture) and its depth in metres (Photo::readDistances, at the
// map's own size). The depth's failures come back as readDistances gives them, after "no depth
// to render from": not-held for a photo without a depth map or without the Format, Near and Far
// that make its codes distances, not-metric, damaged-store for a range that holds no distances;
// bad-image when a picture does not decode.
PARALLAXOR_EXPORT Result<Refocused> renderRefocus(const Photo& photo, const RefocusParams& params);

// The picture and the metres renderRefocus(photo, ...) works on, for callers that render many
// times from one photo.
struct RefocusInputs {
  RgbImage image;
  DepthRaster depth;
};
PARALLAXOR_EXPORT Result<RefocusInputs> refocusInputs(const Photo& photo);

// libjpeg-turbo: a baseline JPEG of the image at quality (1..100), and the decode of a JPEG to
// RGB (bad-image when it does not decode). scaleDenominator 2, 4 or 8 decodes at 1/2, 1/4 or
// 1/8 of the size in the DCT (each side rounded up, as libjpeg-turbo scales), far quicker
// than decoding whole and resizing; bad-value for another denominator.
PARALLAXOR_EXPORT Result<std::vector<uint8_t>> encodeJpeg(const RgbImage& image, int quality);
PARALLAXOR_EXPORT Result<RgbImage> decodeJpeg(const uint8_t* data, size_t size);
PARALLAXOR_EXPORT Result<RgbImage> decodeJpeg(const uint8_t* data, size_t size,
                                              int scaleDenominator);

// Stores a rendered picture in the photo, as the refocused picture (the picture other viewers
// show), with the refocus configuration's touch point (touchCoordX1st/Y1st, picture pixels)
// and GFocus FocalPointX/Y, FocalDistance and BlurAtInfinity set from rendered; the depth map,
// the clear image and every other value stay as they were. One edit under the photo's write
// lock (Photo::editConfig's rules): a failure leaves the file as it was.
PARALLAXOR_EXPORT Status storeRefocus(Photo& photo, const Refocused& rendered, int quality = 92);

}  // namespace stereo
