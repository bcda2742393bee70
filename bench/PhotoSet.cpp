/*
 * Builds the made-up inputs of one stereo capture from a size and a seed, so the same pair gives
 * the same scenes and noise. makePhotoSet drives it: it sets the depth dimensions first, then
 * encodes or generates each buffer, and writes the configuration last because that text repeats
 * the set's sizes. The set owns the bytes, while fill and view only hand out pointers to them.
 * JPEG failures throw; the file helpers report failure by returning false.
 */
#include "PhotoSet.h"

#include <turbojpeg.h>

#include <cstdio>
#include <stdexcept>

namespace bench {

namespace {

// A xorshift generator, whose state must not be zero: shifts and XORs would then yield zero
// forever. The odd multiplier keeps different seeds different, and the added constant moves seed 0
// off zero.
struct Rng {
  uint32_t x;
  explicit Rng(uint32_t seed) : x(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

Bytes pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  Rng rng(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng.next());
  return bytes;
}

// A near object in the middle of ground that comes nearer towards the bottom, one byte per
// pixel, coded as GDepth codes depth (code 0 at Near, 255 at Far): the nearer, the darker.
Bytes depthScene(int width, int height) {
  Bytes bytes(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int dx = x - width / 2;
      const int dy = y - height / 2;
      // Squared distances avoid a root. For a 204 x 153 map the disc is centred on (102, 76) with
      // radius 153 / 4 = 38.
      const bool near = dx * dx + dy * dy < (height / 4) * (height / 4);
      // The ground runs from 215 in the top row to 96 in the last of 153 rows (152 * 120 / 153 =
      // 119), so the disc's 35 stays darker than all of it.
      bytes[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(near ? 35 : 215 - (y * 120) / height);
    }
  }
  return bytes;
}

std::string configJson(const PhotoSet& s) {
  const int mw = s.depthWidth;
  const int mh = s.depthHeight;
  const int maskSize = mw * mh;
  auto n = [](long v) { return std::to_string(v); };
  // Each pair is a start index and a length, counted row by row. A 204 x 153 mask has 31212
  // pixels, giving [0, 204], [15606, 102] and [31201, 11]; the last run ends exactly at the mask's
  // end.
  std::string runs = "[0, " + n(mw) + "], [" + n(maskSize / 2) + ", " + n(mw / 2) + "], [" +
                     n(maskSize - 11) + ", 11]";
  const int w = s.size.width;
  const int h = s.size.height;
  std::string json = "{\n";
  json += "  \"verify_geo_data\": {\"quality_level\": 2},\n";
  json += "  \"verify_pho_data\": {\"quality_level\": 1},\n";
  json += "  \"verify_qav_cha\": {\"quality_level\": 0},\n";
  // Must match the dimensions makePhotoSet passes to makeJpeg for jps.
  json += "  \"JPS_size\": {\"width\": " + n(w / 2) + ", \"height\": " + n(h / 4) + "},\n";
  json += "  \"mask_info\": {\"width\": " + n(mw) + ", \"height\": " + n(mh) + ", \"mask\": [" +
          runs + "]},\n";
  json += "  \"depth_buffer_size\": {\"width\": " + n(s.depthWidth) +
          ", \"height\": " + n(s.depthHeight) + ", \"meta_width\": " + n(s.depthWidth / 2) +
          ", \"meta_height\": " + n(s.depthHeight / 2) + "},\n";
  json += "  \"main_cam_align_shift\": {\"x\": 12.7, \"y\": -3.9},\n";
  json += "  \"input_image_size\": {\"width\": " + n(w) + ", \"height\": " + n(h) + "},\n";
  json += "  \"capture_orientation\": {\"orientation\": 90},\n";
  json += "  \"depthmap_orientation\": {\"orientation\": 270},\n";
  json += "  \"sensor_relative_position\": {\"relative_position\": 1},\n";
  json += "  \"focus_roi\": {\"left\": " + n(w / 2 - 200) + ", \"top\": " + n(h / 2 - 200) +
          ", \"right\": " + n(w / 2 + 200) + ", \"bottom\": " + n(h / 2 + 200) + "},\n";
  json += "  \"face_detections\": [\n";
  json += "    {\"left\": 100, \"top\": 200, \"right\": 300, \"bottom\": 400, "
          "\"rotation-in-plane\": 0},\n";
  json += "    {\"left\": " + n(w / 2) + ", \"top\": " + n(h / 3) + ", \"right\": " +
          n(w / 2 + 300) + ", \"bottom\": " + n(h / 3 + 350) + ", \"rotation-in-plane\": 90}\n";
  json += "  ],\n";
  json += "  \"dof_level\": 16,\n";
  json += "  \"conv_offset\": 0.25,\n";
  // Must match the ldc buffer, which holds two bytes per entry: at 1632 x 1224 that is 65 x 48
  // entries, 6240 bytes.
  json += "  \"ldc_size\": {\"width\": " + n(w / 25) + ", \"height\": " + n(h / 25) + "},\n";
  json += "  \"focus_info\": {\"is_face\": true, \"face_ratio\": 0.125, \"dac_cur\": 310, "
          "\"dac_min\": 100, \"dac_max\": 600, \"focus_type\": 3}\n";
  json += "}\n";
  return json;
}

}  // namespace

const std::vector<PhotoSize>& photoSizes() {
  static const std::vector<PhotoSize> sizes = {
      {"2MP", 1632, 1224}, {"12MP", 4000, 3000}, {"48MP", 8000, 6000}};
  return sizes;
}

Bytes makeJpeg(int width, int height, int seed, int quality) {
  const size_t stride = static_cast<size_t>(width) * 3;
  Bytes rgb(stride * height);
  Rng rng(static_cast<uint32_t>(seed));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rgb.data() + stride * y;
    // Seven horizontal strips, numbered 0 to 6 and shifted by the seed; those with band 1 get more
    // green. With seed 1 they are strips 0, 3 and 6.
    const int band = ((y * 7) / height + seed) % 3;
    for (int x = 0; x < width; ++x) {
      // Smooth light, a few hard edges and sensor-like noise: about what a phone camera's
      // encoder sees, so the compressed size per pixel is realistic.
      const uint32_t noise = rng.next();
      // A checkerboard of 97 x 61 pixel cells, alternately 0 and 40 brighter.
      const int edge = ((x / 97 + y / 61) & 1) * 40;
      const int r = (x * 200) / width + edge + static_cast<int>(noise & 31);
      const int g = (y * 180) / height + (band == 1 ? 30 : 0) + static_cast<int>((noise >> 8) & 31);
      const int b = ((x + y) * 150) / (width + height) + edge / 2 +
                    static_cast<int>((noise >> 16) & 31);
      // Red can reach 199 + 40 + 31 = 270, which the cast alone would wrap to 14, a dark speck in
      // a bright area.
      row[x * 3 + 0] = static_cast<uint8_t>(r > 255 ? 255 : r);
      row[x * 3 + 1] = static_cast<uint8_t>(g > 255 ? 255 : g);
      row[x * 3 + 2] = static_cast<uint8_t>(b > 255 ? 255 : b);
    }
  }
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) throw std::runtime_error("tjInitCompress failed");
  // A null pointer and zero size make tjCompress2 allocate the output itself, so it has to be
  // released with tjFree. The pitch of 0 passed below means rows are packed without padding.
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  const int rc = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &jpegSize,
                             TJSAMP_420, quality, TJFLAG_FASTDCT);
  Bytes out;
  if (rc == 0) out.assign(jpeg, jpeg + jpegSize);
  tjFree(jpeg);
  tjDestroy(handle);
  // Checked only after the buffer and handle are released, so a failed compression throws without
  // leaking them.
  if (out.empty()) throw std::runtime_error("tjCompress2 failed");
  return out;
}

// Sums the same eight buffers that fill hands out; a buffer added to the set belongs in both.
uint64_t PhotoSet::inputBytes() const {
  return camera.size() + jps.size() + depthBuffer.size() + debugBuffer.size() + ldc.size() +
         clearImage.size() + depthMap.size() + config.size();
}

// The pointers hold only while this set lives and its vectors are not resized or reassigned.
void PhotoSet::fill(stereo::StereoCaptureInfo& info) {
  info.jpgBuffer = view(camera);
  info.jpsBuffer = view(jps);
  info.depthBuffer = view(depthBuffer);
  info.debugBuffer = view(debugBuffer);
  info.ldcBuffer = view(ldc);
  info.clearImage = view(clearImage);
  info.depthMap = view(depthMap);
  info.configBuffer = view(config);
  info.debugDir = std::string("IMG_bench_") + size.name;
}

// Each generated buffer gets its own seed offset, so the camera image and the clear image differ
// in noise and strips although their size is the same.
PhotoSet makePhotoSet(const PhotoSize& size, int seed) {
  PhotoSet s;
  s.size = size;
  const int w = size.width;
  const int h = size.height;
  s.depthWidth = w / 8;
  s.depthHeight = h / 8;
  s.camera = makeJpeg(w, h, seed);
  // Two views of a quarter of the camera's size each, side by side.
  s.jps = makeJpeg(w / 2, h / 4, seed + 1, 85);
  // Two bytes per depth pixel: 204 x 153 gives 62424 bytes.
  s.depthBuffer = pattern(static_cast<size_t>(s.depthWidth) * s.depthHeight * 2, seed + 2);
  s.debugBuffer = pattern(static_cast<size_t>(w) * h / 200, seed + 3);
  s.ldc = pattern(static_cast<size_t>(w / 25) * (h / 25) * 2, seed + 4);
  // The all-in-focus picture is as large as the camera's own.
  s.clearImage = makeJpeg(w, h, seed + 5);
  s.depthMap = depthScene(s.depthWidth, s.depthHeight);
  const std::string json = configJson(s);
  s.config.assign(json.begin(), json.end());
  return s;
}

stereo::StereoBuffer view(Bytes& bytes) {
  return stereo::StereoBuffer{bytes.data(), static_cast<uint32_t>(bytes.size())};
}

// Makes an independent copy that outlives the buffer's owner; an empty buffer returns before its
// pointer is used.
Bytes copyOf(const stereo::StereoBuffer& buffer) {
  if (buffer.isEmpty()) return Bytes();
  return Bytes(buffer.data, buffer.data + buffer.size);
}

// If the file cannot be opened, *out keeps its old contents; after a read error it holds the part
// read so far. An empty file succeeds with empty bytes.
bool readFile(const std::string& path, Bytes* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write. It also flushes
  // buffered data, so a full disk may show up only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace bench
