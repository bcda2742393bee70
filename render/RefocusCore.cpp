#include "render/RefocusCore.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace stereo {
namespace render {

namespace {

// Radii are capped at a tenth of the width: beyond it the blur is a wash anyway, and the layers
// stay few.
constexpr double kMaxRadiusOfWidth = 0.1;
constexpr double kMaxApertureOfWidth = 0.05;
constexpr double kDofLevelOfWidth = 0.001;
constexpr int kMaxDofLevel = 50;
// A picture this large (pixels) is past what the renderer takes.
constexpr int64_t kMaxPixels = int64_t(200) * 1000 * 1000;
// The blur of a layer is done at a scale where its disc is about this many pixels in radius:
// a wide blur hides what a smaller raster loses.
constexpr double kDiscRadiusAtScale = 2.0;
// Layer radii: 0, 1, 2, 3, then each this much wider than the last.
constexpr double kLayerGrowth = 1.5;
// Working rows of one tile of a layer, at most.
constexpr int64_t kTilePixels = 1 << 18;
// Layers blurred at this scale or coarser are composited at their scale (see renderLayers).
constexpr int kCoarseScale = 3;

// Picture pixels: 8 bits; the composite keeps 16 (premultiplied by its coverage).
constexpr float kOutScale = 65535.0f;

float greyOf(const uint8_t* rgb) {
  return (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]) * (1.0f / 255.0f);
}

Status badValue(const std::string& what) { return Status(Reason::BadValue, what); }

// The radii of the layers on one side of the focus, from 0 up to the cap.
std::vector<double> layerRadii(double maxRadius) {
  std::vector<double> radii = {0};
  double r = 1;
  while (true) {
    radii.push_back(r);
    if (r >= maxRadius) break;
    r = r < 3 ? r + 1 : r * kLayerGrowth;
  }
  return radii;
}

// A disc of radius rho, each tap the part of its pixel inside the circle, summing to 1.
cv::Mat discKernel(double rho) {
  const int half = static_cast<int>(std::ceil(rho - 0.5));
  const int size = 2 * half + 1;
  cv::Mat kernel(size, size, CV_32F);
  constexpr int kSub = 8;
  double sum = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double px = x - half - 0.5 + (sx + 0.5) / kSub;
          const double py = y - half - 0.5 + (sy + 0.5) / kSub;
          if (px * px + py * py <= rho * rho) ++inside;
        }
      }
      kernel.at<float>(y, x) = static_cast<float>(inside);
      sum += inside;
    }
  }
  kernel *= 1.0 / sum;
  return kernel;
}

struct Box {
  int x0 = std::numeric_limits<int>::max();
  int y0 = std::numeric_limits<int>::max();
  int x1 = -1;  // inclusive
  int y1 = -1;
  bool empty() const { return x1 < x0; }
  void add(int x, int y) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  void add(const Box& b) {
    if (b.empty()) return;
    add(b.x0, b.y0);
    add(b.x1, b.y1);
  }
};

// Where a pixel lies among the layers: the lower of its two layers (nearer, layers are numbered
// from the nearest) in the high byte, its share of the next one in the low byte.
using Place = uint16_t;

// The weight of layer j in a pixel of place p, and the weight of the layers nearer than j.
inline void weights(Place p, int j, float& alpha, float& nearer) {
  const int lo = p >> 8;
  const float frac = (p & 0xFF) * (1.0f / 255.0f);
  if (j == lo) {
    alpha = 1.0f - frac;
    nearer = 0;
  } else if (j == lo + 1) {
    alpha = frac;
    nearer = 1.0f - frac;
  } else {
    alpha = 0;
    nearer = j > lo ? 1.0f : 0.0f;
  }
}

// The bilinear tap of position i of a raster whose pixels are `scale` of another's: the lower
// index there (clamped to 0..limit-1) and the weight of the next.
inline void tapAt(int i, double scale, int limit, int& lo, float& w) {
  const double f = (i + 0.5) / scale - 0.5;
  lo = static_cast<int>(f + 1.0) - 1;  // floor for f > -1, without a libm call
  w = static_cast<float>(f - lo);
  if (lo < 0) {
    lo = 0;
    w = 0;
  }
  if (lo >= limit - 1) {
    lo = limit - 1;
    w = 0;
  }
}

// Bilinear lookup tables from picture columns (or rows) to a raster `scale` times smaller.
struct Taps {
  std::vector<int> index;
  std::vector<float> weight;  // of index + 1
  Taps(int from, int count, int limit, double scale, int origin) : index(count), weight(count) {
    for (int i = 0; i < count; ++i) {
      int lo;
      tapAt(from + i, scale, limit, lo, weight[i]);
      index[i] = lo - origin;
    }
  }
};

// The fill of what nothing covers yet: the composite so far, pulled down to a small raster and
// pushed back up, so that each gap takes the colours around it (a background seen behind the
// rim of a blurred foreground).
class Fill {
 public:
  Fill(const cv::Mat& out, const cv::Mat& coverage) {
    const int width = out.cols;
    const int height = out.rows;
    const double scale = std::max(1.0, std::max(width, height) / 256.0);
    const cv::Size small(std::max(1, static_cast<int>(width / scale)),
                         std::max(1, static_cast<int>(height / scale)));
    cv::Mat premultiplied;
    cv::Mat alpha;
    cv::resize(out, premultiplied, small, 0, 0, cv::INTER_AREA);
    cv::resize(coverage, alpha, small, 0, 0, cv::INTER_AREA);
    premultiplied.convertTo(premultiplied, CV_32FC3, 1.0 / kOutScale);
    alpha.convertTo(alpha, CV_32F, 1.0 / 255.0);
    std::vector<cv::Mat> colours{premultiplied};
    std::vector<cv::Mat> alphas{alpha};
    while (colours.back().cols > 1 || colours.back().rows > 1) {
      const cv::Size half(std::max(1, colours.back().cols / 2),
                          std::max(1, colours.back().rows / 2));
      cv::Mat c;
      cv::Mat a;
      cv::resize(colours.back(), c, half, 0, 0, cv::INTER_AREA);
      cv::resize(alphas.back(), a, half, 0, 0, cv::INTER_AREA);
      colours.push_back(c);
      alphas.push_back(a);
    }
    cv::Mat filled = colours.back().clone();
    {
      const float a = alphas.back().at<float>(0, 0);
      if (a > 1e-6f) filled /= a;
    }
    for (int level = static_cast<int>(colours.size()) - 2; level >= 0; --level) {
      cv::Mat up;
      cv::resize(filled, up, colours[level].size(), 0, 0, cv::INTER_LINEAR);
      cv::Mat rest;
      cv::subtract(cv::Scalar::all(1.0), alphas[level], rest);
      cv::Mat rest3;
      cv::merge(std::vector<cv::Mat>{rest, rest, rest}, rest3);
      filled = colours[level] + up.mul(rest3);
    }
    mColours = filled;
    mScale = static_cast<double>(width) / small.width;
    mScaleY = static_cast<double>(height) / small.height;
  }

  const cv::Mat& colours() const { return mColours; }

  // The fill at a pixel of the picture, bilinear between the small raster's pixels.
  cv::Vec3f at(int x, int y) const {
    const float fx = std::max(0.0f, static_cast<float>((x + 0.5) / mScale - 0.5));
    const float fy = std::max(0.0f, static_cast<float>((y + 0.5) / mScaleY - 0.5));
    const int x0 = std::min(mColours.cols - 1, static_cast<int>(fx));
    const int y0 = std::min(mColours.rows - 1, static_cast<int>(fy));
    const int x1 = std::min(mColours.cols - 1, x0 + 1);
    const int y1 = std::min(mColours.rows - 1, y0 + 1);
    const float wx = std::min(1.0f, fx - x0);
    const float wy = std::min(1.0f, fy - y0);
    const cv::Vec3f& a = mColours.at<cv::Vec3f>(y0, x0);
    const cv::Vec3f& b = mColours.at<cv::Vec3f>(y0, x1);
    const cv::Vec3f& c = mColours.at<cv::Vec3f>(y1, x0);
    const cv::Vec3f& d = mColours.at<cv::Vec3f>(y1, x1);
    return (a * (1 - wx) + b * wx) * (1 - wy) + (c * (1 - wx) + d * wx) * wy;
  }
  double scaleX() const { return mScale; }
  double scaleY() const { return mScaleY; }

 private:
  cv::Mat mColours;  // CV_32FC3, 0..1
  double mScale = 1;
  double mScaleY = 1;
};

// Premultiplied colour and coverage on the raster of a blur scale (pixels of scale x scale of
// the picture); scale 0 while nothing is on it.
struct Grid {
  int scale = 0;
  cv::Mat mat;  // CV_32FC4: r, g, b (premultiplied, 0..1) and coverage
  bool empty() const { return scale == 0; }
};

// g on the raster of scale `to`, bilinear (zero where g is empty).
Grid resampled(const Grid& g, int to, int width, int height) {
  Grid out;
  out.scale = to;
  out.mat.create((height + to - 1) / to, (width + to - 1) / to, CV_32FC4);
  if (g.empty()) {
    out.mat.setTo(cv::Scalar::all(0));
    return out;
  }
  const double ratio = static_cast<double>(g.scale) / to;
  const Taps columns(0, out.mat.cols, g.mat.cols, ratio, 0);
  cv::parallel_for_(cv::Range(0, out.mat.rows), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      int r0;
      float wy;
      tapAt(y, ratio, g.mat.rows, r0, wy);
      const cv::Vec4f* a = g.mat.ptr<cv::Vec4f>(r0);
      const cv::Vec4f* b = g.mat.ptr<cv::Vec4f>(std::min(g.mat.rows - 1, r0 + 1));
      cv::Vec4f* o = out.mat.ptr<cv::Vec4f>(y);
      for (int x = 0; x < out.mat.cols; ++x) {
        const int c0 = columns.index[x];
        const int c1 = std::min(g.mat.cols - 1, c0 + 1);
        const float wx = columns.weight[x];
        o[x] = (a[c0] * (1 - wx) + a[c1] * wx) * (1 - wy) + (b[c0] * (1 - wx) + b[c1] * wx) * wy;
      }
    }
  });
  return out;
}

// Writes g (bilinear; nothing where g is empty) into the picture's composite, every pixel.
void writeGrid(const Grid& g, cv::Mat& out, cv::Mat& coverage) {
  if (g.empty()) {
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& range) {
      out.rowRange(range.start, range.end).setTo(cv::Scalar::all(0));
      coverage.rowRange(range.start, range.end).setTo(cv::Scalar::all(0));
    });
    return;
  }
  const Taps columns(0, out.cols, g.mat.cols, g.scale, 0);
  cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& range) {
    // The grid's row at the picture's row first, then along it.
    std::vector<cv::Vec4f> row(g.mat.cols);
    for (int y = range.start; y < range.end; ++y) {
      int r0;
      float wy;
      tapAt(y, g.scale, g.mat.rows, r0, wy);
      const cv::Vec4f* a = g.mat.ptr<cv::Vec4f>(r0);
      const cv::Vec4f* b = g.mat.ptr<cv::Vec4f>(std::min(g.mat.rows - 1, r0 + 1));
      for (int x = 0; x < g.mat.cols; ++x) row[x] = a[x] * (1 - wy) + b[x] * wy;
      uint16_t* o = out.ptr<uint16_t>(y);
      uint8_t* c = coverage.ptr<uint8_t>(y);
      for (int x = 0; x < out.cols; ++x) {
        const int c0 = columns.index[x];
        const int c1 = std::min(g.mat.cols - 1, c0 + 1);
        const float wx = columns.weight[x];
        const cv::Vec4f v = row[c0] + (row[c1] - row[c0]) * wx;
        for (int k = 0; k < 3; ++k) {
          o[3 * x + k] = static_cast<uint16_t>(std::min(1.0f, v[k]) * kOutScale + 0.5f);
        }
        c[x] = static_cast<uint8_t>(std::min(1.0f, v[3]) * 255.0f + 0.5f);
      }
    }
  });
}

// The disc blur of src into dst, in bands of rows on all cores (each band reads the rows around
// it from src itself, so the bands join without seams).
void discBlur(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel) {
  dst.create(src.size(), src.type());
  const int bands = std::max(1, std::min(4 * cv::getNumThreads(), src.rows / 16));
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const int y0 = static_cast<int>(static_cast<int64_t>(src.rows) * band / bands);
      const int y1 = static_cast<int>(static_cast<int64_t>(src.rows) * (band + 1) / bands);
      cv::Mat part = dst.rowRange(y0, y1);
      cv::filter2D(src.rowRange(y0, y1), part, CV_32F, kernel, cv::Point(-1, -1), 0,
                   cv::BORDER_REPLICATE);
    }
  });
}

// One tile of a blurred layer: rows sy0.. of its working raster (the tile's own rows ty0..ty1
// and the disc's reach around them), columns wx0..wx1.
struct LayerTile {
  int scale = 1;
  int workWidth = 0, workHeight = 0;
  int X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;  // the picture's area the layer reaches
  int wx0 = 0, wx1 = 0, wy0 = 0, wy1 = 0;
  int ty0 = 0, ty1 = 0, sy0 = 0;
  cv::Mat blurred;  // CV_32FC4: premultiplied colour and the layer's weight
  cv::Mat hidden;   // CV_32F: the weight of the nearer layers
};

// The layer's colour and coverage where its blurred weight is a, the nearer layers' n and its
// premultiplied colour p: what nearer layers hide does not thin it out.
inline bool layerAt(const float* p, float a, float n, float colour[3], float& cov) {
  if (a <= 1e-4f) return false;
  const float inv = 1.0f / a;
  for (int k = 0; k < 3; ++k) colour[k] = std::min(1.0f, p[k] * inv);
  cov = std::min(1.0f, a / std::max(1.0f - n, a));
  return true;
}

// Folds a layer's colour and coverage at one pixel into the picture's composite; in front of
// the focus, what nothing covered so far first takes the fill.
inline void over(uint16_t* o, uint8_t* c, float r, float g, float b, float cov, const Fill* fill,
                 int x, int y) {
  float pr = o[0] * (1.0f / kOutScale);
  float pg = o[1] * (1.0f / kOutScale);
  float pb = o[2] * (1.0f / kOutScale);
  float have = *c * (1.0f / 255.0f);
  if (fill != nullptr && have < 1.0f) {
    // Behind the rim of a blurred foreground lies what nothing so far has covered.
    const cv::Vec3f v = fill->at(x, y);
    pr += (1 - have) * v[0];
    pg += (1 - have) * v[1];
    pb += (1 - have) * v[2];
    have = 1;
  }
  pr = r * cov + (1 - cov) * pr;
  pg = g * cov + (1 - cov) * pg;
  pb = b * cov + (1 - cov) * pb;
  have = cov + (1 - cov) * have;
  o[0] = static_cast<uint16_t>(std::min(1.0f, pr) * kOutScale + 0.5f);
  o[1] = static_cast<uint16_t>(std::min(1.0f, pg) * kOutScale + 0.5f);
  o[2] = static_cast<uint16_t>(std::min(1.0f, pb) * kOutScale + 0.5f);
  *c = static_cast<uint8_t>(std::min(1.0f, have) * 255.0f + 0.5f);
}

// A tile composited on a grid of its own scale: over what is there (a layer behind the ones
// before it), or under it (the stack in front, built nearest first).
void overGrid(const LayerTile& tile, Grid& grid, bool under) {
  cv::parallel_for_(cv::Range(tile.ty0, tile.ty1), [&](const cv::Range& range) {
    for (int gy = range.start; gy < range.end; ++gy) {
      const cv::Vec4f* b = tile.blurred.ptr<cv::Vec4f>(gy - tile.sy0);
      const float* h = tile.hidden.ptr<float>(gy - tile.sy0);
      cv::Vec4f* g = grid.mat.ptr<cv::Vec4f>(gy);
      for (int gx = tile.wx0; gx < tile.wx1; ++gx) {
        const cv::Vec4f& v = b[gx - tile.wx0];
        float colour[3];
        float cov;
        if (!layerAt(&v[0], v[3], h[gx - tile.wx0], colour, cov)) continue;
        cv::Vec4f& o = g[gx];
        if (under) {
          const float rest = (1.0f - o[3]) * cov;
          for (int k = 0; k < 3; ++k) o[k] += rest * colour[k];
          o[3] += rest;
        } else {
          for (int k = 0; k < 3; ++k) o[k] = colour[k] * cov + (1 - cov) * o[k];
          o[3] = cov + (1 - cov) * o[3];
        }
      }
    }
  });
}

// A tile composited into the picture, each pixel bilinear between the tile's.
void overPicture(const LayerTile& tile, cv::Mat& out, cv::Mat& coverage, const Fill* fill) {
  const int scale = tile.scale;
  // The picture's rows whose upper lookup row lies in this tile.
  auto lookupRow = [&](int y) {
    int r0;
    float w;
    tapAt(y, scale, tile.workHeight, r0, w);
    return r0;
  };
  int fyStart = tile.Y0;
  if (tile.ty0 != tile.wy0) {
    while (fyStart < tile.Y1 && lookupRow(fyStart) < tile.ty0) ++fyStart;
  }
  int fyEnd = tile.Y1;
  if (tile.ty1 != tile.wy1) {
    fyEnd = fyStart;
    while (fyEnd < tile.Y1 && lookupRow(fyEnd) < tile.ty1) ++fyEnd;
  }
  if (fyEnd <= fyStart) return;
  const Taps columns(tile.X0, tile.X1 - tile.X0, tile.workWidth, scale, tile.wx0);
  const cv::Mat& blurred = tile.blurred;
  const cv::Mat& hidden = tile.hidden;
  cv::parallel_for_(cv::Range(fyStart, fyEnd), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      int r0;
      float wy;
      tapAt(y, scale, tile.workHeight, r0, wy);
      r0 = std::max(0, std::min(blurred.rows - 1, r0 - tile.sy0));
      const int r1 = std::min(blurred.rows - 1, r0 + 1);
      const cv::Vec4f* b0 = blurred.ptr<cv::Vec4f>(r0);
      const cv::Vec4f* b1 = blurred.ptr<cv::Vec4f>(r1);
      const float* h0 = hidden.ptr<float>(r0);
      const float* h1 = hidden.ptr<float>(r1);
      uint16_t* o = out.ptr<uint16_t>(y);
      uint8_t* c = coverage.ptr<uint8_t>(y);
      for (int x = tile.X0; x < tile.X1; ++x) {
        const int c0 = columns.index[x - tile.X0];
        const int c1 = std::min(blurred.cols - 1, c0 + 1);
        const float wx = columns.weight[x - tile.X0];
        const float w00 = (1 - wx) * (1 - wy), w01 = wx * (1 - wy);
        const float w10 = (1 - wx) * wy, w11 = wx * wy;
        const cv::Vec4f v = b0[c0] * w00 + b0[c1] * w01 + b1[c0] * w10 + b1[c1] * w11;
        const float nearer = h0[c0] * w00 + h0[c1] * w01 + h1[c0] * w10 + h1[c1] * w11;
        float colour[3];
        float cov;
        if (!layerAt(&v[0], v[3], nearer, colour, cov)) continue;
        over(o + 3 * x, c + x, colour[0], colour[1], colour[2], cov, fill, x, y);
      }
    }
  });
}

}  // namespace

double Lens::signedRadius(double distance) const {
  const double r = k * (1.0 / focalDistance - 1.0 / distance);
  return std::max(-maxRadius, std::min(maxRadius, r));
}

Result<Lens> lensFor(const RefocusParams& params, int width, double focalDistance) {
  double blur = 0;  // pixels
  const double a = params.aperture;
  switch (params.apertureUnit) {
    case RefocusParams::Aperture::FractionOfWidth:
      if (!(a > 0 && a <= kMaxApertureOfWidth)) {
        return badValue("aperture " + std::to_string(a) +
                        " is out of range: a fraction of the width above 0, at most 0.05");
      }
      blur = a * width;
      break;
    case RefocusParams::Aperture::Pixels:
      if (!(a > 0 && a <= kMaxApertureOfWidth * width)) {
        return badValue("aperture " + std::to_string(a) + " px is out of range: above 0, at most " +
                        std::to_string(kMaxApertureOfWidth * width) + " px (5 % of the width)");
      }
      blur = a;
      break;
    case RefocusParams::Aperture::DofLevel:
      if (!(a >= 1 && a <= kMaxDofLevel)) {
        return badValue("depth-of-field level " + std::to_string(a) + " is out of range: 1 to 50");
      }
      blur = a * kDofLevelOfWidth * width;
      break;
  }
  if (!(focalDistance > 0 && std::isfinite(focalDistance))) {
    return badValue("focal distance " + std::to_string(focalDistance) +
                    " m is not a finite distance above 0");
  }
  Lens lens;
  lens.focalDistance = focalDistance;
  lens.k = blur * focalDistance;
  lens.maxRadius = std::max(1.0, kMaxRadiusOfWidth * width);
  return lens;
}

Result<std::pair<double, double>> focusPixel(const RefocusParams& params, int width, int height) {
  double x = params.x;
  double y = params.y;
  if (params.focus == RefocusParams::Focus::Fraction) {
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) {
      return badValue("focus point (" + std::to_string(x) + ", " + std::to_string(y) +
                      ") is outside the picture: fractions run from 0 to 1");
    }
    x = std::min(x * width, width - 0.5);
    y = std::min(y * height, height - 0.5);
  } else if (!(x >= 0 && x < width && y >= 0 && y < height)) {
    return badValue("focus point (" + std::to_string(x) + ", " + std::to_string(y) +
                    ") is outside the " + std::to_string(width) + "x" + std::to_string(height) +
                    " picture");
  }
  return std::make_pair(x, y);
}

double distanceAt(const DepthRaster& depth, int width, int height, double x, double y) {
  const int cx = std::min(depth.width - 1, static_cast<int>(x * depth.width / width));
  const int cy = std::min(depth.height - 1, static_cast<int>(y * depth.height / height));
  const int half = std::max(2, depth.width / 100);
  std::vector<float> window;
  for (int yy = std::max(0, cy - half); yy <= std::min(depth.height - 1, cy + half); ++yy) {
    for (int xx = std::max(0, cx - half); xx <= std::min(depth.width - 1, cx + half); ++xx) {
      window.push_back(depth.metres[static_cast<size_t>(yy) * depth.width + xx]);
    }
  }
  std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
  return window[window.size() / 2];
}

Status checkRasters(const RgbImage& image, const DepthRaster& depth) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
    return badValue("the picture is empty or its pixels are not width x height x 3 bytes");
  }
  if (static_cast<int64_t>(image.width) * image.height > kMaxPixels) {
    return Status(Reason::TooLarge, "the picture is larger than 200 megapixels");
  }
  if (depth.width <= 0 || depth.height <= 0 ||
      depth.metres.size() != static_cast<size_t>(depth.width) * depth.height) {
    return badValue("the depth is empty or its samples are not width x height floats");
  }
  if (depth.width > image.width || depth.height > image.height) {
    return badValue("the depth (" + std::to_string(depth.width) + "x" +
                    std::to_string(depth.height) + ") is larger than the picture (" +
                    std::to_string(image.width) + "x" + std::to_string(image.height) + ")");
  }
  for (float d : depth.metres) {
    if (!(d > 0 && std::isfinite(d))) {
      return badValue("the depth holds a distance that is not finite and above 0 (" +
                      std::to_string(d) + ")");
    }
  }
  return Status::ok();
}

InverseDepth::InverseDepth(const RgbImage& image, const DepthRaster& depth)
    : mWidth(image.width), mHeight(image.height) {
  mWorkWidth = std::min(image.width, std::max(depth.width, (image.width + 3) / 4));
  mWorkHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.height) *
                                                         mWorkWidth / image.width)));
  mWorkHeight = std::min(mWorkHeight, image.height);
  const cv::Size work(mWorkWidth, mWorkHeight);

  cv::Mat metres(depth.height, depth.width, CV_32F, const_cast<float*>(depth.metres.data()));
  cv::Mat inverse;
  cv::divide(1.0, metres, inverse);
  double low = 0;
  double high = 0;
  cv::minMaxLoc(inverse, &low, &high);
  mLow = static_cast<float>(low);
  mHigh = static_cast<float>(high);
  if (depth.width == image.width && depth.height == image.height) {
    // Distances at the picture's size are taken as they are: their edges are the picture's.
    mA.assign(inverse.total(), 0.0f);
    mB.assign(inverse.begin<float>(), inverse.end<float>());
    const Taps columns(0, mWidth, mWorkWidth, 1.0, 0);
    mColumn = columns.index;
    mColumnWeight = columns.weight;
    return;
  }
  cv::Mat p;
  cv::resize(inverse, p, work, 0, 0, cv::INTER_LINEAR);

  cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<uint8_t*>(image.pixels.data()));
  cv::Mat small;
  cv::resize(rgb, small, work, 0, 0, cv::INTER_AREA);
  cv::Mat grey;
  cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
  cv::Mat guide;
  grey.convertTo(guide, CV_32F, 1.0 / 255.0);

  // The guided filter (a box filter of the guide, the depth and their products): q = a I + b
  // fitted in each window, so q's edges are the guide's where the depth changes.
  const int radius = std::max(2, static_cast<int>(std::lround(2.0 * mWorkWidth / depth.width)));
  const cv::Size window(2 * radius + 1, 2 * radius + 1);
  constexpr double kEps = 1e-3;
  cv::Mat meanI, meanP, corrI, corrIp;
  cv::boxFilter(guide, meanI, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
  cv::boxFilter(p, meanP, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
  cv::boxFilter(guide.mul(guide), corrI, CV_32F, window, cv::Point(-1, -1), true,
                cv::BORDER_REFLECT);
  cv::boxFilter(guide.mul(p), corrIp, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
  cv::Mat varI = corrI - meanI.mul(meanI);
  cv::Mat covIp = corrIp - meanI.mul(meanP);
  cv::Mat a;
  cv::divide(covIp, varI + kEps, a);
  cv::Mat b = meanP - a.mul(meanI);
  cv::Mat meanA, meanB;
  cv::boxFilter(a, meanA, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
  cv::boxFilter(b, meanB, CV_32F, window, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
  mA.assign(meanA.begin<float>(), meanA.end<float>());
  mB.assign(meanB.begin<float>(), meanB.end<float>());

  const Taps columns(0, mWidth, mWorkWidth, static_cast<double>(mWidth) / mWorkWidth, 0);
  mColumn = columns.index;
  mColumnWeight = columns.weight;
}

void InverseDepth::row(const RgbImage& image, int y, float* out) const {
  int y0;
  float wy;
  tapAt(y, static_cast<double>(mHeight) / mWorkHeight, mWorkHeight, y0, wy);
  const int y1 = std::min(mWorkHeight - 1, y0 + 1);
  const float* a0 = &mA[static_cast<size_t>(y0) * mWorkWidth];
  const float* a1 = &mA[static_cast<size_t>(y1) * mWorkWidth];
  const float* b0 = &mB[static_cast<size_t>(y0) * mWorkWidth];
  const float* b1 = &mB[static_cast<size_t>(y1) * mWorkWidth];
  const uint8_t* rgb = &image.pixels[static_cast<size_t>(y) * mWidth * 3];
  for (int x = 0; x < mWidth; ++x) {
    const int x0 = mColumn[x];
    const int x1 = std::min(mWorkWidth - 1, x0 + 1);
    const float wx = mColumnWeight[x];
    const float a =
        (a0[x0] * (1 - wx) + a0[x1] * wx) * (1 - wy) + (a1[x0] * (1 - wx) + a1[x1] * wx) * wy;
    const float b =
        (b0[x0] * (1 - wx) + b0[x1] * wx) * (1 - wy) + (b1[x0] * (1 - wx) + b1[x1] * wx) * wy;
    out[x] = std::min(mHigh, std::max(mLow, a * greyOf(rgb + 3 * x) + b));
  }
}

RgbImage renderLayers(const RgbImage& image, const InverseDepth& inverseDepth, const Lens& lens) {
  const int width = image.width;
  const int height = image.height;
  // Layers numbered from the nearest (radius -max) through the focus (0) to the farthest.
  const std::vector<double> side = layerRadii(lens.maxRadius);
  const int m = static_cast<int>(side.size()) - 1;
  const int layers = 2 * m + 1;
  std::vector<double> radius(layers);
  for (int i = 0; i <= m; ++i) {
    radius[m + i] = side[i];
    radius[m - i] = -side[i];
  }

  // Each pixel's place among the layers, and where each layer has pixels.
  // Every entry is written by the pass below (on all cores), so none is zeroed first.
  std::unique_ptr<Place[]> places(new Place[static_cast<size_t>(width) * height]);
  std::vector<Box> boxes(layers);
  std::mutex boxLock;
  // The place of a radius, looked up in steps of 1/16 pixel rather than searched per pixel.
  constexpr int kSteps = 16;
  std::vector<Place> placeOfRadius(2 * static_cast<size_t>(lens.maxRadius * kSteps + 1) + 1);
  const int centre = static_cast<int>(placeOfRadius.size() / 2);
  for (size_t n = 0; n < placeOfRadius.size(); ++n) {
    const double r = (static_cast<int>(n) - centre) / static_cast<double>(kSteps);
    // A circle of confusion under half a pixel is not seen: it stays in focus, and the blur
    // grows from there to the first layer's pixel.
    double magnitude = std::fabs(r);
    if (magnitude < 1) magnitude = std::max(0.0, 2 * magnitude - 1);
    int i = 0;
    while (i + 1 < m && side[i + 1] < magnitude) ++i;
    const double t = std::max(0.0, std::min(1.0, (magnitude - side[i]) / (side[i + 1] - side[i])));
    const double u =
        std::max(0.0, std::min(static_cast<double>(layers - 1), r >= 0 ? m + i + t : m - i - t));
    int lo = static_cast<int>(std::floor(u));
    int frac = static_cast<int>((u - lo) * 255 + 0.5);
    if (frac == 255) {
      ++lo;
      frac = 0;
    }
    if (lo >= layers - 1) {
      lo = layers - 1;
      frac = 0;
    }
    placeOfRadius[n] = static_cast<Place>((lo << 8) | frac);
  }
  // r = k / F - k / d, linear in the inverse distance.
  const float offset = static_cast<float>(lens.k / lens.focalDistance);
  const float slope = static_cast<float>(lens.k);
  const float cap = static_cast<float>(lens.maxRadius);
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
    std::vector<float> row(width);
    std::vector<Box> local(layers);
    std::vector<int> rowFirst(layers);
    std::vector<int> rowLast(layers);
    for (int y = range.start; y < range.end; ++y) {
      inverseDepth.row(image, y, row.data());
      Place* place = &places[static_cast<size_t>(y) * width];
      // The radius rounded to the table's step: biased to positive before the truncation, so
      // that no floor() call is made per pixel.
      const float bias = static_cast<float>(centre) + 0.5f;
      for (int x = 0; x < width; ++x) {
        const float r = std::max(-cap, std::min(cap, offset - slope * row[x]));
        place[x] = placeOfRadius[static_cast<int>(r * kSteps + bias)];
      }
      // The row's extent in each layer: x grows, so the first pixel is the least.
      std::fill(rowFirst.begin(), rowFirst.end(), width);
      for (int x = 0; x < width; ++x) {
        const int lo = place[x] >> 8;
        const int hi = lo + ((place[x] & 0xFF) != 0 ? 1 : 0);
        if (rowFirst[lo] == width) rowFirst[lo] = x;
        rowLast[lo] = x;
        if (rowFirst[hi] == width) rowFirst[hi] = x;
        rowLast[hi] = x;
      }
      for (int j = 0; j < layers; ++j) {
        if (rowFirst[j] == width) continue;
        local[j].add(rowFirst[j], y);
        local[j].add(rowLast[j], y);
      }
    }
    std::lock_guard<std::mutex> hold(boxLock);
    for (int j = 0; j < layers; ++j) boxes[j].add(local[j]);
  });

  // The composite: premultiplied colour in 16 bits and its coverage in 8.
  // Both are written whole before any layer is laid on them (writeBack).
  cv::Mat out(height, width, CV_16UC3);
  cv::Mat coverage(height, width, CV_8U);
  const cv::Mat rgb(height, width, CV_8UC3, const_cast<uint8_t*>(image.pixels.data()));
  std::unique_ptr<Fill> fill;
  // The layers behind the focus whose blur runs at kCoarseScale or coarser are composited on
  // their own small rasters, one after the other (the composite resampled when the scale
  // changes) and written into the picture once; the coarse layers in front are stacked the same
  // way, nearest first, and laid over the picture in the last pass. Each coarse layer is smooth
  // at its scale, so its composite is too, and the full-size passes stay few whatever the layers.
  Grid back;
  bool backWritten = false;
  auto writeBack = [&]() {
    if (backWritten) return;
    backWritten = true;
    writeGrid(back, out, coverage);
    back = Grid();
  };
  auto scaleOf = [&](int j) {
    return std::max(1, static_cast<int>(std::lround(std::fabs(radius[j]) / kDiscRadiusAtScale)));
  };
  // The coarse layers in front: 0 .. firstFine - 1 (the scale shrinks towards the focus).
  int firstFine = 0;
  while (firstFine < m && scaleOf(firstFine) >= kCoarseScale) ++firstFine;

  // Blurs layer j in tiles of its working rows; body(tile) composites each.
  auto blurLayer = [&](int j, const std::function<void(const LayerTile&)>& body) {
    const Box& box = boxes[j];
    const double r = std::fabs(radius[j]);
    const int scale = scaleOf(j);
    const double rho = r / scale;
    const cv::Mat kernel = discKernel(rho);
    const int half = kernel.rows / 2;
    const int reach = static_cast<int>(std::ceil(r)) + 1;
    LayerTile tile;
    tile.scale = scale;
    // The picture's area the layer reaches, and its working raster.
    tile.X0 = std::max(0, box.x0 - reach);
    tile.X1 = std::min(width, box.x1 + reach + 1);
    tile.Y0 = std::max(0, box.y0 - reach);
    tile.Y1 = std::min(height, box.y1 + reach + 1);
    tile.workWidth = (width + scale - 1) / scale;
    tile.workHeight = (height + scale - 1) / scale;
    const int wx0 = std::max(0, tile.X0 / scale - half - 1);
    const int wx1 = std::min(tile.workWidth, (tile.X1 + scale - 1) / scale + half + 1);
    tile.wy0 = std::max(0, tile.Y0 / scale - 1);
    tile.wy1 = std::min(tile.workHeight, (tile.Y1 + scale - 1) / scale + 1);
    tile.wx0 = wx0;
    tile.wx1 = wx1;
    const int tileRows = std::max<int64_t>(8, kTilePixels / std::max(1, wx1 - wx0));
    for (int ty0 = tile.wy0; ty0 < tile.wy1; ty0 += tileRows) {
      const int ty1 = std::min(tile.wy1, ty0 + tileRows);
      // Source rows: the tile, one more for the lookup, and the disc's reach on each side.
      const int sy0 = std::max(0, ty0 - half);
      const int sy1 = std::min(tile.workHeight, ty1 + 1 + half);
      cv::Mat source(sy1 - sy0, wx1 - wx0, CV_32FC4);
      cv::Mat hidden(sy1 - sy0, wx1 - wx0, CV_32F);
      cv::parallel_for_(cv::Range(sy0, sy1), [&](const cv::Range& range) {
        for (int sy = range.start; sy < range.end; ++sy) {
          cv::Vec4f* s = source.ptr<cv::Vec4f>(sy - sy0);
          float* h = hidden.ptr<float>(sy - sy0);
          const int fy0 = sy * scale;
          const int fy1 = std::min(height, fy0 + scale);
          for (int sx = wx0; sx < wx1; ++sx) {
            const int fx0 = sx * scale;
            const int fx1 = std::min(width, fx0 + scale);
            // In integers, weights in 255ths (see weights()): exact, and cheaper per pixel.
            int64_t cr = 0, cg = 0, cb = 0, ca = 0, ch = 0;
            for (int fy = fy0; fy < fy1; ++fy) {
              const Place* place = &places[static_cast<size_t>(fy) * width];
              const uint8_t* src = rgb.ptr<uint8_t>(fy);
              for (int fx = fx0; fx < fx1; ++fx) {
                const int lo = place[fx] >> 8;
                if (lo < j - 1) {
                  ch += 255;
                  continue;
                }
                if (lo > j) continue;
                const int frac = place[fx] & 0xFF;
                int alpha = frac;
                if (lo == j) {
                  alpha = 255 - frac;
                } else {
                  ch += 255 - frac;
                }
                ca += alpha;
                cr += alpha * src[3 * fx];
                cg += alpha * src[3 * fx + 1];
                cb += alpha * src[3 * fx + 2];
              }
            }
            const float n = 1.0f / (255.0f * (fy1 - fy0) * (fx1 - fx0));
            const float n2 = n / 255.0f;
            s[sx - wx0] = cv::Vec4f(cr * n2, cg * n2, cb * n2, ca * n);
            h[sx - wx0] = ch * n;
          }
        }
      });
      discBlur(source, tile.blurred, kernel);
      discBlur(hidden, tile.hidden, kernel);
      source.release();
      hidden.release();
      tile.ty0 = ty0;
      tile.ty1 = ty1;
      tile.sy0 = sy0;
      body(tile);
    }
  };

  for (int j = layers - 1; j >= firstFine; --j) {
    const Box& box = boxes[j];
    if (box.empty()) continue;
    const bool front = j < m;
    const double r = std::fabs(radius[j]);
    if (!front && r > 0 && !backWritten && scaleOf(j) >= kCoarseScale) {
      const int scale = scaleOf(j);
      if (back.scale != scale) back = resampled(back, scale, width, height);
      blurLayer(j, [&](const LayerTile& tile) { overGrid(tile, back, false); });
      continue;
    }
    writeBack();
    if (front && fill == nullptr) fill.reset(new Fill(out, coverage));
    const Fill* frontFill = front ? fill.get() : nullptr;

    if (r == 0) {
      // The layer in focus: its own pixels, unblurred.
      cv::parallel_for_(cv::Range(box.y0, box.y1 + 1), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
          const Place* place = &places[static_cast<size_t>(y) * width];
          const uint8_t* src = rgb.ptr<uint8_t>(y);
          uint16_t* o = out.ptr<uint16_t>(y);
          uint8_t* c = coverage.ptr<uint8_t>(y);
          for (int x = box.x0; x <= box.x1; ++x) {
            float alpha, nearer;
            weights(place[x], j, alpha, nearer);
            if (alpha <= 0) continue;
            const float cov = alpha / std::max(1.0f - nearer, alpha);
            over(o + 3 * x, c + x, src[3 * x] / 255.0f, src[3 * x + 1] / 255.0f,
                 src[3 * x + 2] / 255.0f, cov, frontFill, x, y);
          }
        }
      });
      continue;
    }
    blurLayer(j, [&](const LayerTile& tile) { overPicture(tile, out, coverage, frontFill); });
  }
  writeBack();

  // The coarse layers in front, stacked nearest first.
  Grid stack;
  for (int j = 0; j < firstFine; ++j) {
    if (boxes[j].empty()) continue;
    const int scale = scaleOf(j);
    if (stack.scale != scale) stack = resampled(stack, scale, width, height);
    blurLayer(j, [&](const LayerTile& tile) { overGrid(tile, stack, true); });
  }
  places.reset();

  // What no layer covered whole takes the fill of what is around it; the stack in front, where
  // it covers what nothing behind it covered, fills that first from the same colours.
  std::unique_ptr<Fill> last;
  if (cv::countNonZero(coverage < 255) > 0) last.reset(new Fill(out, coverage));
  const Fill* stackFill = fill != nullptr ? fill.get() : last.get();
  RgbImage result;
  result.width = width;
  result.height = height;
  result.pixels.resize(static_cast<size_t>(width) * height * 3);
  const Taps stackColumns(0, width, stack.empty() ? 1 : stack.mat.cols, std::max(1, stack.scale),
                          0);
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uint16_t* o = out.ptr<uint16_t>(y);
      const uint8_t* c = coverage.ptr<uint8_t>(y);
      uint8_t* dst = &result.pixels[static_cast<size_t>(y) * width * 3];
      const cv::Vec4f* s0 = nullptr;
      const cv::Vec4f* s1 = nullptr;
      float wy = 0;
      if (!stack.empty()) {
        int r0;
        tapAt(y, stack.scale, stack.mat.rows, r0, wy);
        s0 = stack.mat.ptr<cv::Vec4f>(r0);
        s1 = stack.mat.ptr<cv::Vec4f>(std::min(stack.mat.rows - 1, r0 + 1));
      }
      for (int x = 0; x < width; ++x) {
        float p[3] = {o[3 * x] * (1.0f / kOutScale), o[3 * x + 1] * (1.0f / kOutScale),
                      o[3 * x + 2] * (1.0f / kOutScale)};
        float have = c[x] * (1.0f / 255.0f);
        if (s0 != nullptr) {
          const int c0 = stackColumns.index[x];
          const int c1 = std::min(stack.mat.cols - 1, c0 + 1);
          const float wx = stackColumns.weight[x];
          const cv::Vec4f v =
              (s0[c0] * (1 - wx) + s0[c1] * wx) * (1 - wy) + (s1[c0] * (1 - wx) + s1[c1] * wx) * wy;
          if (v[3] > 1e-4f) {
            if (have < 1.0f && stackFill != nullptr) {
              const cv::Vec3f f = stackFill->at(x, y);
              for (int k = 0; k < 3; ++k) p[k] += (1 - have) * f[k];
              have = 1;
            }
            const float a = std::min(1.0f, v[3]);
            for (int k = 0; k < 3; ++k) p[k] = std::min(1.0f, v[k]) + (1 - a) * p[k];
            have = a + (1 - a) * have;
          }
        }
        const float rest = 1.0f - have;
        const cv::Vec3f f = rest > 0 && last != nullptr ? last->at(x, y) : cv::Vec3f();
        for (int k = 0; k < 3; ++k) {
          const float value = (p[k] + rest * f[k]) * 255.0f;
          dst[3 * x + k] = static_cast<uint8_t>(std::min(255.0f, value) + 0.5f);
        }
      }
    }
  });
  return result;
}

}  // namespace render
}  // namespace stereo
