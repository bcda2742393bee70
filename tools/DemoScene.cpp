#include "tools/DemoScene.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>

#include "ParallaxorImages.h"
#include "tools/Json.h"

namespace cli {

namespace {

// The scene lives on a virtual 1024 x 768 canvas; every image samples it at its own size.
constexpr float kCanvasWidth = 1024.0f;
constexpr float kCanvasHeight = 768.0f;
// Shared by the layers: the ground begins strictly below this line, the hills end on it and the
// sky gradient is complete there. Canvas y grows downwards.
constexpr float kHorizon = 420.0f;
// Horizontal shift between the cameras per unit of inverse depth, per eye.
constexpr float kParallax = 0.06f;

// The two solid things in the scene, in canvas units; depth is inverse depth, as in Sample.
struct Ball {
  float x, y, radius;
  float depth;  // of the ball's rim; its front is nearer
};
struct Box {
  float left, top, right, bottom;
  float depth;
};
constexpr Ball kBall = {340.0f, 540.0f, 150.0f, 205.0f};
constexpr Box kBox = {600.0f, 300.0f, 880.0f, 600.0f, 130.0f};
constexpr float kHillDepth = 25.0f;
// Lies between the ball's rim (205) and its front (235), so the ball is at most 15 away from focus
// and stays nearly sharp in shallowFocus().
constexpr float kFocusDepth = 220.0f;

struct Sample {
  float r;
  float g;
  float b;
  float depth;  // inverse depth (disparity): 0 the sky .. 255 the nearest the map codes
  bool subject;
};

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// Clamped before the cast, because shading and noise can leave the byte range: 425 becomes 255 and
// -3 becomes 0 instead of wrapping.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v)))); }

Sample sky(float x, float y) {
  const float t = clamp01(y / kHorizon);
  Sample s{70 + 120 * t, 130 + 85 * t, 220 + 25 * t, 0, false};
  const float d = std::hypot(x - 860.0f, y - 110.0f);
  if (d < 45.0f) {
    s.r = 255;
    s.g = 232;
    s.b = 120;
  } else if (d < 90.0f) {
    // The glow falls from half strength at the edge of the disc to nothing at 90 units: at
    // distance 67.5 it is 22.5 / 45 * 0.5 = 0.25.
    const float glow = (90.0f - d) / 45.0f * 0.5f;
    s.r += (255 - s.r) * glow;
    s.g += (240 - s.g) * glow;
    s.b += (170 - s.b) * glow;
  }
  return s;
}

// Like the other layer functions, returns false and leaves s untouched where the layer does not
// cover the point. The two waves move the ridge between 275 and 385 at most, so it stays above the
// horizon.
bool hill(float x, float y, Sample& s) {
  const float top = 330.0f + 35.0f * std::sin(x / 95.0f) + 20.0f * std::sin(x / 41.0f + 1.3f);
  if (y < top || y > kHorizon) return false;
  const float shade = clamp01((y - top) / 90.0f);
  s = Sample{120 - 30 * shade, 135 - 25 * shade, 160 - 20 * shade, kHillDepth, false};
  return true;
}

bool ground(float x, float y, Sample& s) {
  if (y <= kHorizon) return false;
  const float t = (y - kHorizon) / (kCanvasHeight - kHorizon);
  // Inverse depth grows from 40 at the horizon to 175 at the bottom edge; at y = 594, t is 0.5 and
  // the depth 107.5. sampleScene() repeats this formula for the shift, so both must change
  // together.
  const float depth = 40.0f + 135.0f * t;
  // Dividing by the distance below the horizon makes the tiles shrink towards it. The 0.04 keeps
  // the divisor above zero: row runs from about 150 at the horizon to 5.8 at the bottom.
  const float row = 6.0f / (t + 0.04f);
  const float column = (x - kCanvasWidth / 2) / (t + 0.04f) / 260.0f;
  // floor() matters left of the centre, where column is negative: a plain cast would round -0.5
  // and 0.5 both to 0 and make one tile of double width.
  const bool dark = ((static_cast<int>(std::floor(row)) + static_cast<int>(std::floor(column))) & 1) != 0;
  s = dark ? Sample{62, 140, 58, depth, false} : Sample{104, 184, 82, depth, false};
  const float fog = (1 - t) * (1 - t) * (1 - t) * 0.6f;
  s.r += (190 - s.r) * fog;
  s.g += (215 - s.g) * fog;
  s.b += (245 - s.b) * fog;
  return true;
}

bool box(float x, float y, Sample& s) {
  if (x < kBox.left || x > kBox.right || y < kBox.top || y > kBox.bottom) return false;
  const bool edge =
      x < kBox.left + 5 || x > kBox.right - 5 || y < kBox.top + 5 || y > kBox.bottom - 5;
  const bool stripe = (static_cast<int>((y - kBox.top) / 30.0f) & 1) != 0;
  if (edge) {
    s = Sample{20, 40, 90, kBox.depth, false};
  } else if (stripe) {
    s = Sample{232, 232, 240, kBox.depth, false};
  } else {
    s = Sample{40, 90, 200, kBox.depth, false};
  }
  const float light = 1.0f - 0.25f * (x - kBox.left) / (kBox.right - kBox.left);
  s.r *= light;
  s.g *= light;
  s.b *= light;
  return true;
}

bool ball(float x, float y, Sample& s) {
  const float dx = (x - kBall.x) / kBall.radius;
  const float dy = (y - kBall.y) / kBall.radius;
  const float rr = dx * dx + dy * dy;
  if (rr > 1.0f) return false;
  const float nz = std::sqrt(1.0f - rr);
  const float lx = -0.42f, ly = -0.52f, lz = 0.74f;
  const float diffuse = std::max(0.0f, dx * lx + dy * ly + nz * lz);
  const float highlight = std::pow(std::max(0.0f, (dx * lx + dy * ly + nz * (lz + 1)) / 1.87f), 40.0f);
  s.r = 225 * (0.3f + 0.7f * diffuse) + 200 * highlight;
  s.g = 62 * (0.3f + 0.7f * diffuse) + 200 * highlight;
  s.b = 40 * (0.3f + 0.7f * diffuse) + 200 * highlight;
  // The face: two eyes and a smile, in the ball's own coordinates so they move with it.
  const float px = x - kBall.x;
  const float py = y - kBall.y;
  const float eye = std::min(std::hypot(px + 50, py + 45), std::hypot(px - 50, py + 45));
  const float mouth = std::hypot(px, py);
  if (eye < 20.0f || (mouth > 80.0f && mouth < 96.0f && py > 28.0f)) {
    s.r = 40;
    s.g = 22;
    s.b = 20;
  }
  if (std::min(std::hypot(px + 44, py + 51), std::hypot(px - 56, py + 51)) < 5.0f) {
    s.r = s.g = s.b = 250;
  }
  s.depth = kBall.depth + 30.0f * nz;
  s.subject = true;
  return true;
}

// What an eye at horizontal position `eye` (-1 left camera, 0 centre, +1 right) sees at (x, y):
// each layer shifts by its own disparity, nearer layers hide farther ones.
Sample sampleScene(float x, float y, float eye) {
  Sample s{};
  if (ball(x + eye * kParallax * kBall.depth, y, s)) return s;
  if (box(x + eye * kParallax * kBox.depth, y, s)) return s;
  if (y > kHorizon) {
    const float t = (y - kHorizon) / (kCanvasHeight - kHorizon);
    if (ground(x + eye * kParallax * (40.0f + 135.0f * t), y, s)) return s;
  }
  if (hill(x + eye * kParallax * kHillDepth, y, s)) return s;
  return sky(x, y);
}

struct View {
  int width;
  int height;
  Bytes rgb;
  std::vector<float> depth;
  Bytes subject;
};

View render(int width, int height, float eye) {
  View v{width, height, Bytes(static_cast<size_t>(width) * height * 3),
         std::vector<float>(static_cast<size_t>(width) * height), Bytes(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Samples at pixel centres and stretches the whole canvas over any size: at width 256, pixel
      // 0 looks at canvas x = 2. Images of different sizes therefore show the same scene.
      const float cx = (x + 0.5f) * kCanvasWidth / width;
      const float cy = (y + 0.5f) * kCanvasHeight / height;
      const Sample s = sampleScene(cx, cy, eye);
      const size_t i = static_cast<size_t>(y) * width + x;
      v.rgb[3 * i] = toByte(s.r);
      v.rgb[3 * i + 1] = toByte(s.g);
      v.rgb[3 * i + 2] = toByte(s.b);
      v.depth[i] = s.depth;
      v.subject[i] = s.subject ? 255 : 0;
    }
  }
  return v;
}

// One running-box pass over packed RGB along lines of length pixels each: pixel i of line l
// is pixel l * lineStep + i * pixelStep of the image.
void boxPass(const Bytes& in, Bytes& out, int lines, int length, size_t lineStep, size_t pixelStep,
             int radius) {
  for (int l = 0; l < lines; ++l) {
    const auto at = [&](int i, int c) {
      return (static_cast<size_t>(l) * lineStep + static_cast<size_t>(i) * pixelStep) * 3 + c;
    };
    for (int c = 0; c < 3; ++c) {
      int sum = 0;
      for (int i = -radius; i <= radius; ++i)
        sum += in[at(std::min(length - 1, std::max(0, i)), c)];
      for (int i = 0; i < length; ++i) {
        out[at(i, c)] = static_cast<uint8_t>(sum / (2 * radius + 1));
        sum += in[at(std::min(length - 1, i + radius + 1), c)] - in[at(std::max(0, i - radius), c)];
      }
    }
  }
}

// One horizontal and one vertical running-box pass over packed RGB.
Bytes boxBlur(const Bytes& rgb, int width, int height, int radius) {
  Bytes tmp(rgb.size());
  Bytes out(rgb.size());
  boxPass(rgb, tmp, height, width, static_cast<size_t>(width), 1, radius);
  boxPass(tmp, out, width, height, 1, static_cast<size_t>(width), radius);
  return out;
}

// The camera shot: sharp where the focus is (the ball), softer the farther from it.
Bytes shallowFocus(const View& clear) {
  // Blurring twice gives a softer falloff than one box and reaches 8 pixels to each side.
  const Bytes soft = boxBlur(boxBlur(clear.rgb, clear.width, clear.height, 4), clear.width,
                             clear.height, 4);
  Bytes out(clear.rgb.size());
  for (size_t i = 0; i < clear.depth.size(); ++i) {
    // The share of the soft image grows with the distance from the focus depth: 0 at 220, 0.5 for
    // ground at 175, and 1 for the box at 130 and everything farther.
    const float blur = clamp01(std::fabs(clear.depth[i] - kFocusDepth) / 90.0f);
    for (int c = 0; c < 3; ++c) {
      out[3 * i + c] = toByte(clear.rgb[3 * i + c] * (1 - blur) + soft[3 * i + c] * blur);
    }
  }
  return out;
}

// Both views must have the same size. Each output row is the left view's row followed by the right
// view's.
Bytes sideBySide(const View& left, const View& right) {
  Bytes out(static_cast<size_t>(left.width) * 2 * left.height * 3);
  const size_t row = static_cast<size_t>(left.width) * 3;
  for (int y = 0; y < left.height; ++y) {
    std::memcpy(&out[y * row * 2], &left.rgb[y * row], row);
    std::memcpy(&out[y * row * 2 + row], &right.rgb[y * row], row);
  }
  return out;
}

// A small deterministic generator for the depth engine's noise.
struct Noise {
  // Must not be zero: the shifts and XORs below would then yield zero forever.
  uint32_t state = 0x12345678u;
  int next(int spread) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder is taken unsigned, so it cannot be negative: a spread of 3 gives 0 to 6, then
    // -3 to 3.
    return static_cast<int>(state % static_cast<uint32_t>(2 * spread + 1)) - spread;
  }
};

// Raw output of the stereo matcher: the same depths with noise, and no value (0) where the right
// camera cannot see what the left one sees (right of a nearer edge).
Bytes rawDepth(const View& v) {
  Bytes out(v.depth.size());
  Noise noise;
  for (int y = 0; y < v.height; ++y) {
    for (int x = 0; x < v.width; ++x) {
      const size_t i = static_cast<size_t>(y) * v.width + x;
      bool occluded = false;
      // Looks at up to four pixels to the left for one more than 40 nearer, which leaves a strip
      // of zeros up to four wide beside the ball. The x - k test keeps the search from running
      // into the previous row.
      for (int k = 1; k <= 4 && x - k >= 0; ++k) {
        if (v.depth[i - k] - v.depth[i] > 40.0f) occluded = true;
      }
      // The generator advances only for visible pixels, so a change to the occlusion rule also
      // changes the noise of all later pixels.
      out[i] = occluded ? 0 : toByte(v.depth[i] + static_cast<float>(noise.next(3)));
    }
  }
  return out;
}

// The distance in metres of an inverse depth: linear in 1/distance, 255 at the map's Near and
// 0 (the sky) at its Far, so the scene spans the range the map codes.
double distanceOf(float inverseDepth, const DemoFacts& f) {
  const double t = std::min(255.0f, std::max(0.0f, inverseDepth)) / 255.0;
  return 1.0 / (1.0 / f.depthFar + t * (1.0 / f.depthNear - 1.0 / f.depthFar));
}

// The depth map as its GDepth values say: each distance coded by Format, Near and Far (near is
// dark). The raw depth buffer above stays the matcher's disparity.
Bytes depthBytes(const View& v, const DemoFacts& f) {
  Bytes out(v.depth.size());
  for (size_t i = 0; i < v.depth.size(); ++i) {
    out[i] = static_cast<uint8_t>(stereo::encodeDepthCode(f.depthFormat, f.depthNear, f.depthFar,
                                                          distanceOf(v.depth[i], f), 255));
  }
  return out;
}

// Lens distortion correction grid: a radial term around the optical centre.
Bytes ldcGrid(int width, int height) {
  Bytes out(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float dx = (x - width / 2.0f) / (width / 2.0f);
      const float dy = (y - height / 2.0f) / (height / 2.0f);
      // 128 at the centre, 173 in the middle of an edge and 218 in a corner, where the squared
      // distance is 2.
      out[static_cast<size_t>(y) * width + x] = toByte(128.0f + 90.0f * (dx * dx + dy * dy) / 2.0f);
    }
  }
  return out;
}

Bytes debugText() {
  std::string text =
      "parallaxor demo depth engine\n"
      "baseline_mm=12.0 focal_px=880 matcher=sgm-8dir\n";
  for (int i = 0; i < 24; ++i) {
    text += "row_block " + std::to_string(i) + ": confidence=" + std::to_string(90 - i) +
            " disparity_min=0 disparity_max=" + std::to_string(28 + i % 3) + "\n";
  }
  return Bytes(text.begin(), text.end());
}

Rect boundingBox(const Bytes& mask, int width, int height) {
  // Starts inside out, so the first subject pixel sets all four edges. They are inclusive: one
  // pixel at (5, 7) gives 5, 7, 5, 7. An empty mask keeps the starting values.
  Rect r{width, height, -1, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (mask[static_cast<size_t>(y) * width + x] == 0) continue;
      r.left = std::min(r.left, x);
      r.top = std::min(r.top, y);
      r.right = std::max(r.right, x);
      r.bottom = std::max(r.bottom, y);
    }
  }
  return r;
}

// The rectangle's four sides, as fields of the object being written.
void rect(CompactJsonWriter& w, const Rect& r) {
  jsonFields(w, "left", r.left, "top", r.top, "right", r.right, "bottom", r.bottom);
}

// The capture configuration with every key the camera pipeline writes.
Bytes configJson(const DemoFacts& f) {
  JsonStringBuffer text;
  CompactJsonWriter w(text);
  w.StartObject();
  jsonObject(w, "verify_geo_data", "quality_level", f.geoLevel);
  jsonObject(w, "verify_pho_data", "quality_level", f.phoLevel);
  jsonObject(w, "verify_qav_cha", "quality_level", f.qavChaLevel);
  w.Key("mask_info");
  w.StartObject();
  jsonFields(w, "width", f.depthWidth, "height", f.depthHeight);
  w.Key("mask");
  w.StartArray();
  // Runs of subject bytes: [index of the first byte, length].
  for (size_t i = 0; i < f.mask.size();) {
    if (f.mask[i] == 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < f.mask.size() && f.mask[end] != 0) ++end;
    w.StartArray();
    w.Int(static_cast<int>(i));
    w.Int(static_cast<int>(end - i));
    w.EndArray();
    i = end;
  }
  w.EndArray();
  w.EndObject();
  jsonObject(w, "JPS_size", "width", f.jpsWidth, "height", f.jpsHeight);
  jsonObject(w, "depth_buffer_size", "width", f.depthWidth, "height", f.depthHeight, "meta_width",
             f.metaWidth, "meta_height", f.metaHeight);
  jsonObject(w, "main_cam_align_shift", "x", 3.5, "y", -1.25);
  jsonObject(w, "input_image_size", "width", f.cameraWidth, "height", f.cameraHeight);
  jsonObject(w, "capture_orientation", "orientation", 0);
  jsonObject(w, "depthmap_orientation", "orientation", 0);
  jsonObject(w, "sensor_relative_position", "relative_position", 1);
  w.Key("focus_roi");
  w.StartObject();
  rect(w, f.focusRoi);
  w.EndObject();
  w.Key("face_detections");
  w.StartArray();
  w.StartObject();
  rect(w, f.face);
  jsonFields(w, "rotation-in-plane", 0);
  w.EndObject();
  w.EndArray();
  jsonFields(w, "dof_level", f.dofLevel, "conv_offset", f.convOffset);
  jsonObject(w, "ldc_size", "width", f.ldcWidth, "height", f.ldcHeight);
  jsonObject(w, "focus_info", "is_face", true, "face_ratio", f.faceRatio, "dac_cur", f.curDac,
             "dac_min", f.minDac, "dac_max", f.maxDac, "focus_type", f.focusType);
  // In focus: the ball, at the centre of the focus rectangle.
  jsonObject(w, "GFocus", "BlurAtInfinity", 0.055234075, "FocalDistance",
             distanceOf(kFocusDepth, f), "FocalPointX", kBall.x / kCanvasWidth, "FocalPointY",
             kBall.y / kCanvasHeight);
  jsonObject(w, "GImage", "Mime", "image/jpeg");
  jsonObject(w, "GDepth", "Format", f.depthFormat, "Near", f.depthNear, "Far", f.depthFar, "Mime",
             "image/png");
  w.EndObject();
  const char* s = text.GetString();
  return Bytes(s, s + text.GetSize());
}

}  // namespace

// Expects tightly packed RGB rows, hence the pitch of 0. Any failure gives an empty result, and
// the handle is destroyed on every return path.
Bytes encodeJpeg(const Bytes& rgb, int width, int height, int quality) {
  struct Handle {
    tjhandle h = tjInitCompress();
    ~Handle() {
      if (h != nullptr) tjDestroy(h);
    }
  } handle;
  if (handle.h == nullptr) return Bytes();
  // Null makes TurboJPEG allocate the output. The pointer is taken over before the result is
  // tested, so tjFree also runs when compression fails.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle.h, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size,
                             TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
  if (rc != 0 || jpeg == nullptr) return Bytes();
  return Bytes(jpeg, jpeg + size);
}

void makeDemoCapture(CaptureSet& set, DemoFacts& facts) {
  const View clear = render(facts.cameraWidth, facts.cameraHeight, 0.0f);
  const View left = render(facts.jpsWidth / 2, facts.jpsHeight, -1.0f);
  const View right = render(facts.jpsWidth / 2, facts.jpsHeight, 1.0f);
  const View depth = render(facts.depthWidth, facts.depthHeight, 0.0f);

  facts.mask = depth.subject;
  facts.subjectBox = boundingBox(facts.mask, facts.depthWidth, facts.depthHeight);
  facts.subjectX = (facts.subjectBox.left + facts.subjectBox.right) / 2;
  facts.subjectY = (facts.subjectBox.top + facts.subjectBox.bottom) / 2;
  // Face and focus are camera coordinates.
  const float sx = facts.cameraWidth / kCanvasWidth;
  const float sy = facts.cameraHeight / kCanvasHeight;
  auto cameraRect = [sx, sy](float l, float t, float r, float b) {
    return Rect{static_cast<int>(l * sx), static_cast<int>(t * sy), static_cast<int>(r * sx),
                static_cast<int>(b * sy)};
  };
  facts.face = cameraRect(kBall.x - 100, kBall.y - 95, kBall.x + 100, kBall.y + 105);
  facts.focusRoi = cameraRect(kBall.x - 60, kBall.y - 60, kBall.x + 60, kBall.y + 60);

  set.jpeg = encodeJpeg(shallowFocus(clear), facts.cameraWidth, facts.cameraHeight, 92);
  set.clearImage = encodeJpeg(clear.rgb, facts.cameraWidth, facts.cameraHeight, 92);
  set.jps = encodeJpeg(sideBySide(left, right), facts.jpsWidth, facts.jpsHeight, 92);
  set.depthMap = depthBytes(depth, facts);
  set.depthBuffer = rawDepth(depth);
  set.ldc = ldcGrid(facts.ldcWidth, facts.ldcHeight);
  set.debugBuffer = debugText();
  set.config = configJson(facts);
}

namespace {

// What a ray through the lens sees: at each layer, the point that the lens point (u, v) on the
// unit disc sees through the focus is offset by (u, v) times the layer's signed blur radius.
// Nearer layers hide farther ones. Layers whose depth varies (the ball's front, the ground) are
// met by a few fixed-point steps from their nominal depth.
struct LensRay {
  const DemoFacts* facts;
  double focalDistance;
  double k;  // blur radius in canvas units per unit of 1/focus - 1/d
  float u;
  float v;

  float offset(float inverseDepth) const {
    return static_cast<float>(k * (1.0 / focalDistance - 1.0 / distanceOf(inverseDepth, *facts)));
  }

  template <typename Layer>
  bool hit(float x, float y, float depth, Layer layer, Sample& s) const {
    for (int step = 0; step < 3; ++step) {
      const float o = offset(depth);
      if (!layer(x + u * o, y + v * o, s)) return false;
      if (std::fabs(s.depth - depth) < 0.25f) return true;
      depth = s.depth;
    }
    return true;
  }

  Sample sample(float x, float y) const {
    Sample s{};
    if (hit(x, y, kBall.depth + 20, ball, s)) return s;
    if (hit(x, y, kBox.depth, box, s)) return s;
    float groundDepth =
        40.0f + 135.0f * std::max(0.0f, (y - kHorizon) / (kCanvasHeight - kHorizon));
    if (hit(x, y, groundDepth, ground, s)) return s;
    if (hit(x, y, kHillDepth, hill, s)) return s;
    const float o = offset(0);
    return sky(x + u * o, y + v * o);
  }
};

// Shirley's concentric map of the square [-1, 1]^2 onto the unit disc: strata stay compact.
void squareToDisc(float a, float b, float& u, float& v) {
  if (a == 0 && b == 0) {
    u = v = 0;
    return;
  }
  constexpr float kQuarter = 0.78539816f;
  float r;
  float phi;
  if (std::fabs(a) > std::fabs(b)) {
    r = a;
    phi = kQuarter * (b / a);
  } else {
    r = b;
    phi = 2 * kQuarter - kQuarter * (a / b);
  }
  u = r * std::cos(phi);
  v = r * std::sin(phi);
}

uint32_t hashOf(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

SceneRaster renderScene(int width, int height, const DemoFacts& facts) {
  const View v = render(width, height, 0.0f);
  SceneRaster out{width, height, v.rgb, std::vector<float>(v.depth.size())};
  for (size_t i = 0; i < v.depth.size(); ++i) {
    out.metres[i] = static_cast<float>(distanceOf(v.depth[i], facts));
  }
  return out;
}

Bytes renderThinLens(int width, int height, const DemoFacts& facts, double focalDistance,
                     double blurPerDiopterPx, int maxSamples) {
  Bytes out(static_cast<size_t>(width) * height * 3);
  const double canvasPerPixel = kCanvasWidth / width;
  const int strata = std::max(2, static_cast<int>(std::sqrt(static_cast<double>(maxSamples))));
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      for (int x = 0; x < width; ++x) {
        const float cx = (x + 0.5f) * kCanvasWidth / width;
        const float cy = (y + 0.5f) * kCanvasHeight / height;
        // Stratified lens samples, jittered per pixel; a pixel whose first samples agree is
        // done (no edge in its cone), any other takes them all.
        double sum[3] = {0, 0, 0};
        float low[3] = {1e9f, 1e9f, 1e9f};
        float high[3] = {-1e9f, -1e9f, -1e9f};
        int taken = 0;
        const uint32_t seed = hashOf(static_cast<uint32_t>(y) * 7919u + static_cast<uint32_t>(x));
        auto take = [&](int grid, int i, int j, uint32_t salt) {
          const uint32_t h = hashOf(seed ^ salt);
          const float a = -1 + 2 * (i + (h & 0xFFFF) / 65536.0f) / grid;
          const float b = -1 + 2 * (j + (h >> 16) / 65536.0f) / grid;
          LensRay ray{&facts, focalDistance, blurPerDiopterPx * canvasPerPixel, 0, 0};
          squareToDisc(a, b, ray.u, ray.v);
          const Sample s = ray.sample(cx, cy);
          const float c[3] = {s.r, s.g, s.b};
          for (int k = 0; k < 3; ++k) {
            sum[k] += c[k];
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
          }
          ++taken;
        };
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) take(4, i, j, static_cast<uint32_t>(j * 4 + i) * 0x9E3779B9u);
        }
        bool uniform = true;
        for (int k = 0; k < 3; ++k) uniform = uniform && high[k] - low[k] < 1.0f;
        if (!uniform) {
          sum[0] = sum[1] = sum[2] = 0;
          taken = 0;
          for (int j = 0; j < strata; ++j) {
            for (int i = 0; i < strata; ++i) {
              take(strata, i, j, static_cast<uint32_t>(1000 + j * strata + i) * 0x9E3779B9u);
            }
          }
        }
        const size_t p = (static_cast<size_t>(y) * width + x) * 3;
        for (int k = 0; k < 3; ++k) out[p + k] = toByte(static_cast<float>(sum[k] / taken));
      }
    }
  });
  return out;
}

double demoDistance(float inverseDepth, const DemoFacts& facts) {
  return distanceOf(inverseDepth, facts);
}

}  // namespace cli
