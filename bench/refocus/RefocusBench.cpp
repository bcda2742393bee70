// The refocus renderer against the truth and against the clock.
//
// Quality: the demo scene (tools/DemoScene) rendered all in focus with its depth at a quarter of
// the picture's width, 8-bit coded as the demo photo codes it, is refocused on the ball, on the
// box and at infinity (the sky, at the map's Far) by this renderer and by a naive baseline
// (Gaussian layers by depth, no occlusion), and both are compared with a thin-lens render of
// the scene (many lens samples a pixel): PSNR and SSIM over the picture, over a band around the
// depth edges, and over the region in focus against the all-in-focus input.
// Speed: a render of the rasters against a libjpeg-turbo decode plus encode of the same picture,
// timed in the same run (Google Benchmark), and the render's peak memory over the picture's RGB.
// --smoke: one small picture, few lens samples; fails only when a render fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ParallaxorRender.h"
#include "format/DepthCodec.h"
#include "render/RefocusCore.h"
#include "tools/DemoScene.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
  const char* name;
  int width;
  int height;
};

bool gSmoke = false;
bool gSpeedOnly = false;

std::vector<Size> sizes() {
  if (gSmoke) return {{"0.3MP", 640, 480}};
  if (std::getenv("REFOCUS_BENCH_2MP_ONLY") != nullptr) return {{"2MP", 1632, 1224}};
  return {{"2MP", 1632, 1224}, {"12MP", 4000, 3000}, {"48MP", 8000, 6000}};
}

// The scene's picture and its depth as a photo carries it: a quarter of the width, 8-bit codes.
struct Inputs {
  stereo::RgbImage image;
  stereo::DepthRaster depth;
  std::vector<float> trueMetres;  // at the picture's size
  std::vector<uint8_t> jpeg;
};

Inputs makeInputs(const Size& size, const cli::DemoFacts& facts) {
  Inputs in;
  cli::SceneRaster scene = cli::renderScene(size.width, size.height, facts);
  in.image.width = size.width;
  in.image.height = size.height;
  in.image.pixels = scene.rgb;
  in.trueMetres = scene.metres;
  const int dw = size.width / 4;
  const int dh = size.height / 4;
  cli::SceneRaster small = cli::renderScene(dw, dh, facts);
  in.depth.width = dw;
  in.depth.height = dh;
  in.depth.metres.resize(small.metres.size());
  for (size_t i = 0; i < small.metres.size(); ++i) {
    const uint32_t code = stereo::dd::encodeDepth(facts.depthFormat, facts.depthNear,
                                                  facts.depthFar, small.metres[i], 255);
    in.depth.metres[i] = static_cast<float>(
        stereo::dd::decodeDepth(facts.depthFormat, facts.depthNear, facts.depthFar, code, 255));
  }
  in.jpeg = *stereo::encodeJpeg(in.image, 92);
  return in;
}

// The naive renderer users wrote: six blur levels by the depth's blur radius, each a Gaussian of
// the whole picture, each pixel taking the level of its own depth.
stereo::RgbImage baseline(const Inputs& in, const stereo::render::Lens& lens) {
  const int w = in.image.width, h = in.image.height;
  cv::Mat metres(in.depth.height, in.depth.width, CV_32F,
                 const_cast<float*>(in.depth.metres.data()));
  cv::Mat up;
  cv::resize(metres, up, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  cv::Mat rgb(h, w, CV_8UC3, const_cast<uint8_t*>(in.image.pixels.data()));
  cv::Mat radius(h, w, CV_32F);
  double maxRadius = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float r = static_cast<float>(std::fabs(lens.signedRadius(up.at<float>(y, x))));
      radius.at<float>(y, x) = r;
      maxRadius = std::max<double>(maxRadius, r);
    }
  }
  constexpr int kLevels = 6;
  stereo::RgbImage out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  cv::Mat result(h, w, CV_8UC3, out.pixels.data());
  for (int level = 0; level < kLevels; ++level) {
    const double r = maxRadius * level / (kLevels - 1);
    cv::Mat blurred;
    if (r < 0.5) {
      blurred = rgb;
    } else {
      cv::GaussianBlur(rgb, blurred, cv::Size(0, 0), r / 2);
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int mine = static_cast<int>(
            std::lround(radius.at<float>(y, x) / std::max(1e-9, maxRadius) * (kLevels - 1)));
        if (mine == level) result.at<cv::Vec3b>(y, x) = blurred.at<cv::Vec3b>(y, x);
      }
    }
  }
  return out;
}

cv::Mat greyOf(const std::vector<uint8_t>& rgb, int w, int h) {
  cv::Mat m(h, w, CV_8UC3, const_cast<uint8_t*>(rgb.data()));
  cv::Mat g;
  cv::cvtColor(m, g, cv::COLOR_RGB2GRAY);
  g.convertTo(g, CV_32F);
  return g;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const cv::Mat& mask,
            int w) {
  double sum = 0;
  size_t n = 0;
  for (int y = 0; y < mask.rows; ++y) {
    for (int x = 0; x < mask.cols; ++x) {
      if (mask.at<uint8_t>(y, x) == 0) continue;
      const size_t p = (static_cast<size_t>(y) * w + x) * 3;
      for (int k = 0; k < 3; ++k) {
        const double d = static_cast<double>(a[p + k]) - b[p + k];
        sum += d * d;
      }
      n += 3;
    }
  }
  if (n == 0) return 0;
  const double mse = sum / n;
  return mse <= 1e-12 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// SSIM of the luma (Gaussian window of 1.5 pixels), averaged over the mask.
double ssim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const cv::Mat& mask,
            int w, int h) {
  const cv::Mat x = greyOf(a, w, h), y = greyOf(b, w, h);
  const double c1 = 6.5025, c2 = 58.5225;
  cv::Mat mx, my, sxx, syy, sxy;
  const cv::Size k(11, 11);
  cv::GaussianBlur(x, mx, k, 1.5);
  cv::GaussianBlur(y, my, k, 1.5);
  cv::GaussianBlur(x.mul(x), sxx, k, 1.5);
  cv::GaussianBlur(y.mul(y), syy, k, 1.5);
  cv::GaussianBlur(x.mul(y), sxy, k, 1.5);
  double sum = 0;
  size_t n = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      if (mask.at<uint8_t>(r, c) == 0) continue;
      const double ux = mx.at<float>(r, c), uy = my.at<float>(r, c);
      const double vx = sxx.at<float>(r, c) - ux * ux, vy = syy.at<float>(r, c) - uy * uy;
      const double cxy = sxy.at<float>(r, c) - ux * uy;
      sum += ((2 * ux * uy + c1) * (2 * cxy + c2)) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
      ++n;
    }
  }
  return n == 0 ? 0 : sum / n;
}

struct Masks {
  cv::Mat all;
  cv::Mat edges;    // within the blur's reach of a depth edge
  cv::Mat inFocus;  // sharp (under half a pixel) and out of every blurred edge's reach
};

Masks masksFor(const Inputs& in, const stereo::render::Lens& lens) {
  const int w = in.image.width, h = in.image.height;
  Masks m;
  m.all = cv::Mat(h, w, CV_8U, cv::Scalar(1));
  cv::Mat inverse(h, w, CV_32F);
  cv::Mat sharp(h, w, CV_8U);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float d = in.trueMetres[static_cast<size_t>(y) * w + x];
      inverse.at<float>(y, x) = 1.0f / d;
      sharp.at<uint8_t>(y, x) = std::fabs(lens.k * (1.0 / lens.focalDistance - 1.0 / d)) < 0.5;
    }
  }
  cv::Mat grown, shrunk;
  const cv::Mat cross = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::dilate(inverse, grown, cross);
  cv::erode(inverse, shrunk, cross);
  // A step in 1/d of more than a code or two of the map is a depth edge.
  cv::Mat edge = (grown - shrunk) > 0.004f;
  double maxRadius = 0;
  for (double d : {static_cast<double>(in.trueMetres.front()), 17.0, 112.0}) {
    maxRadius = std::max(maxRadius, std::fabs(lens.signedRadius(d)));
  }
  const int reach = static_cast<int>(std::ceil(maxRadius)) + 2;
  cv::Mat band;
  cv::dilate(edge, band,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
  m.edges = band / 255;
  m.inFocus = sharp.mul(1 - m.edges);
  return m;
}

struct Row {
  std::string size, focus;
  double oursAll = 0, oursEdge = 0, baseAll = 0, baseEdge = 0, ssimOurs = 0, ssimBase = 0,
         ssimOursEdge = 0, ssimBaseEdge = 0, inFocus = 0;
};
std::vector<Row> gRows;

struct Timing {
  double render = 0, codec = 0, peak = 0;
};
std::map<std::string, Timing> gTimings;

long rssKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return 0;
}

stereo::RefocusParams paramsFor(double x, double y, bool atFar, double k, double focal) {
  stereo::RefocusParams p;
  if (atFar) {
    p.focus = stereo::RefocusParams::Focus::Distance;
    p.distance = focal;
  } else {
    p.focus = stereo::RefocusParams::Focus::Fraction;
    p.x = x;
    p.y = y;
  }
  p.apertureUnit = stereo::RefocusParams::Aperture::Pixels;
  p.aperture = k / focal;
  return p;
}

void quality(const Size& size, const cli::DemoFacts& facts) {
  const Inputs in = makeInputs(size, facts);
  const int w = size.width, h = size.height;
  // One lens for every focus: 1 % of the width at infinity when focused on the ball.
  const double ballDistance = cli::demoDistance(220, facts);
  const double k = 0.01 * w * ballDistance;
  struct Focus {
    const char* name;
    double x, y;
    bool atFar;
  } focuses[] = {{"ball", cli::kDemoBallX, cli::kDemoBallY, false},
                 {"box", cli::kDemoBoxX, cli::kDemoBoxY, false},
                 {"infinity", 0, 0, true}};
  for (const Focus& f : focuses) {
    double focal = facts.depthFar;
    if (!f.atFar) focal = stereo::render::distanceAt(in.depth, w, h, f.x * w, f.y * h);
    const stereo::RefocusParams params = paramsFor(f.x, f.y, f.atFar, k, focal);
    auto ours = stereo::renderRefocus(in.image, in.depth, params);
    if (!ours.isOk()) {
      std::fprintf(stderr, "render failed: %s\n", ours.status().message().c_str());
      std::exit(1);
    }
    const stereo::render::Lens lens = *stereo::render::lensFor(params, w, ours->focalDistance);
    const stereo::RgbImage base = baseline(in, lens);
    const cli::Bytes truth =
        cli::renderThinLens(w, h, facts, ours->focalDistance, lens.k, gSmoke ? 16 : 256);
    const Masks m = masksFor(in, lens);
    Row r{size.name, f.name};
    r.oursAll = psnr(ours->image.pixels, truth, m.all, w);
    r.oursEdge = psnr(ours->image.pixels, truth, m.edges, w);
    r.baseAll = psnr(base.pixels, truth, m.all, w);
    r.baseEdge = psnr(base.pixels, truth, m.edges, w);
    r.ssimOurs = ssim(ours->image.pixels, truth, m.all, w, h);
    r.ssimBase = ssim(base.pixels, truth, m.all, w, h);
    r.ssimOursEdge = ssim(ours->image.pixels, truth, m.edges, w, h);
    r.ssimBaseEdge = ssim(base.pixels, truth, m.edges, w, h);
    r.inFocus = psnr(ours->image.pixels, in.image.pixels, m.inFocus, w);
    gRows.push_back(r);
    if (const char* dir = std::getenv("REFOCUS_BENCH_DUMP")) {
      const std::string stem = std::string(dir) + "/" + size.name + "-" + f.name;
      auto dump = [&](const std::string& name, const std::vector<uint8_t>& px) {
        const auto jpeg = stereo::encodeJpeg(stereo::RgbImage{w, h, px}, 90);
        std::ofstream(stem + "-" + name + ".jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
      };
      dump("ours", ours->image.pixels);
      dump("baseline", base.pixels);
      dump("truth", truth);
    }
  }
}

// The median of the runs: on a shared machine a mean takes in every stall of the others.
double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

void BM_Render(benchmark::State& state, Size size) {
  static cli::DemoFacts facts;
  const Inputs in = makeInputs(size, facts);
  const double focal =
      stereo::render::distanceAt(in.depth, size.width, size.height, cli::kDemoBallX * size.width,
                                 cli::kDemoBallY * size.height);
  const stereo::RefocusParams params =
      paramsFor(cli::kDemoBallX, cli::kDemoBallY, false, 0.01 * size.width * focal, focal);
  Timing& t = gTimings[size.name];
  std::vector<double> times;
  long peak = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = rssKb("VmRSS:");
    const Clock::time_point start = Clock::now();
    auto out = stereo::renderRefocus(in.image, in.depth, params);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    peak = std::max(peak, rssKb("VmHWM:") - before);
    if (!out.isOk()) state.SkipWithError(out.status().message().c_str());
    benchmark::DoNotOptimize(out);
  }
  t.render = median(times);
  t.peak = peak * 1024.0 / (static_cast<double>(size.width) * size.height * 3);
  state.counters["peak_x_rgb"] = t.peak;
}

void BM_DecodeEncode(benchmark::State& state, Size size) {
  static cli::DemoFacts facts;
  const Inputs in = makeInputs(size, facts);
  std::vector<double> times;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto image = stereo::decodeJpeg(in.jpeg.data(), in.jpeg.size());
    auto jpeg = stereo::encodeJpeg(*image, 92);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(jpeg);
  }
  gTimings[size.name].codec = median(times);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      gSmoke = true;
    } else if (std::strcmp(argv[i], "--speed-only") == 0) {
      gSpeedOnly = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  for (const Size& s : sizes()) {
    benchmark::RegisterBenchmark((std::string("Refocus/render/") + s.name).c_str(), BM_Render, s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(gSmoke ? 1 : 5);
    benchmark::RegisterBenchmark((std::string("Refocus/decode+encode/") + s.name).c_str(),
                                 BM_DecodeEncode, s)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(gSmoke ? 1 : 5);
  }
  benchmark::RunSpecifiedBenchmarks();

  cli::DemoFacts facts;
  for (const Size& s : sizes()) {
    if (gSpeedOnly || std::strcmp(s.name, "48MP") == 0) continue;  // quality at 2 and 12 MP
    quality(s, facts);
  }
  std::printf("\nRefocus quality against the thin-lens truth (PSNR dB / SSIM)\n");
  std::printf(
      "| size | focus | ours, picture | baseline, picture | ours, depth edges | "
      "baseline, depth edges | edges: ours - baseline | in focus vs input |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : gRows) {
    std::printf(
        "| %s | %s | %.2f / %.3f | %.2f / %.3f | %.2f / %.3f | %.2f / %.3f | %+.2f dB | %.2f |\n",
        r.size.c_str(), r.focus.c_str(), r.oursAll, r.ssimOurs, r.baseAll, r.ssimBase, r.oursEdge,
        r.ssimOursEdge, r.baseEdge, r.ssimBaseEdge, r.oursEdge - r.baseEdge, r.inFocus);
  }
  std::printf("\nRefocus speed: a render of the rasters over a libjpeg-turbo decode + encode%s\n",
              gSmoke ? "" : " (medians of 5)");
  std::printf("| size | render ms | decode + encode ms | ratio | peak memory / RGB |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Size& s : sizes()) {
    const Timing& t = gTimings[s.name];
    std::printf("| %s | %.0f | %.0f | %.2f | %.2f |\n", s.name, t.render * 1000, t.codec * 1000,
                t.codec > 0 ? t.render / t.codec : 0, t.peak);
  }
  return 0;
}
