/*
 * Gives the fuzz targets repeatable inputs and the means to compare and read buffers. Pictures,
 * byte patterns and configurations depend on their arguments alone, so a saved input replays the
 * same way. The view functions lend memory to the library without copying, while copyOf takes
 * bytes out of it. A helper that can not do its work ends the process through fail instead of
 * returning an error.
 */
#include "FuzzSupport.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

namespace fuzzsupport {

void quietLogs() {
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  parallaxor::platform::setLogSink([](int, const std::string&, const std::string&) {});
}

Bytes makeJpeg(int width, int height, int seed, int quality) {
  // Widened before the product, so the size is not computed in int.
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The casts keep the low 8 bits, so the ramps wrap: x = 40 with seed 0 gives 280, stored as
      // 24.
      p[0] = static_cast<uint8_t>(x * 7 + seed * 37);
      p[1] = static_cast<uint8_t>(y * 5 + seed * 11);
      // A checkerboard of 8 x 8 squares: x = 8, y = 0 gives 200, x = 8, y = 8 gives 0, each plus
      // the seed's share. It puts hard edges into the picture.
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 200 + seed * 5);
    }
  }
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) fail("tjInitCompress failed");
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // Pitch 0 means tightly packed rows. With out null and outSize 0 the library allocates the
  // output itself, which is why tjFree releases it below.
  const int rc = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &outSize,
                             TJSAMP_420, quality, 0);
  tjDestroy(handle);
  if (rc != 0) fail("tjCompress2 failed");
  Bytes jpeg(out, out + outSize);
  tjFree(out);
  return jpeg;
}

Bytes pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // A xorshift generator. The + 1 keeps seed 0 from starting at state 0, which the shifts would
  // never leave; it starts at 1 instead, and its first byte is 33.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

std::string captureConfig(int maskWidth, int maskHeight, int depthWidth, int depthHeight) {
  const int size = maskWidth * maskHeight;
  // For a 16 x 12 mask the pairs are [0, 16], [96, 8] and [189, 3]. Read as start and length, the
  // last ends exactly at the mask's 192 pixels. The mask needs at least 3 pixels, or that start
  // turns negative.
  const std::string runs = "[0, " + std::to_string(maskWidth) + "], [" + std::to_string(size / 2) +
                           ", " + std::to_string(maskWidth / 2) + "], [" +
                           std::to_string(size - 3) + ", 3]";
  std::string json = "{\n";
  json += "  \"verify_geo_data\": {\"quality_level\": 2},\n";
  json += "  \"verify_pho_data\": {\"quality_level\": 1},\n";
  json += "  \"verify_qav_cha\": {\"quality_level\": 0},\n";
  json += "  \"JPS_size\": {\"width\": " + std::to_string(depthWidth * 2) +
          ", \"height\": " + std::to_string(depthHeight) + "},\n";
  json += "  \"mask_info\": {\"width\": " + std::to_string(maskWidth) +
          ", \"height\": " + std::to_string(maskHeight) + ", \"mask\": [" + runs + "]},\n";
  json += "  \"depth_buffer_size\": {\"width\": " + std::to_string(depthWidth) +
          ", \"height\": " + std::to_string(depthHeight) +
          ", \"meta_width\": 24, \"meta_height\": 13},\n";
  json += "  \"main_cam_align_shift\": {\"x\": 12.7, \"y\": -3.9},\n";
  json += "  \"input_image_size\": {\"width\": 64, \"height\": 48},\n";
  json += "  \"capture_orientation\": {\"orientation\": 90},\n";
  json += "  \"depthmap_orientation\": {\"orientation\": 270},\n";
  json += "  \"sensor_relative_position\": {\"relative_position\": 1},\n";
  json += "  \"focus_roi\": {\"left\": 10, \"top\": 12, \"right\": 30, \"bottom\": 40},\n";
  json += "  \"face_detections\": [\n";
  json += "    {\"left\": 1, \"top\": 2, \"right\": 30, \"bottom\": 40, \"rotation-in-plane\": 0},\n";
  json += "    {\"left\": 25, \"top\": 9, \"right\": 28, \"bottom\": 12, \"rotation-in-plane\": 90}\n";
  json += "  ],\n";
  json += "  \"dof_level\": 16,\n";
  json += "  \"conv_offset\": 0.25,\n";
  json += "  \"ldc_size\": {\"width\": 16, \"height\": 12},\n";
  json += "  \"focus_info\": {\"is_face\": true, \"face_ratio\": 0.125, \"dac_cur\": 310, "
          "\"dac_min\": 100, \"dac_max\": 600, \"focus_type\": 3},\n";
  json += "  \"GFocus\": {\"BlurAtInfinity\": 1.5, \"FocalDistance\": 2.5, \"FocalPointX\": 0.1, "
          "\"FocalPointY\": 0.2},\n";
  json += "  \"GImage\": {\"Mime\": \"image/jpeg\"},\n";
  json += "  \"GDepth\": {\"Format\": \"RangeInverse\", \"Near\": 1, \"Far\": 2, "
          "\"Mime\": \"image/png\"}\n";
  json += "}\n";
  return json;
}

stereo::StereoBuffer view(Bytes& bytes) {
  // The view borrows the vector's storage: it is valid until the vector is resized or destroyed.
  return stereo::StereoBuffer{bytes.data(), static_cast<uint32_t>(bytes.size())};
}

stereo::StereoBuffer view(std::string& text) {
  // &text[0] gives a writable pointer and is valid for an empty string too.
  return stereo::StereoBuffer{reinterpret_cast<uint8_t*>(&text[0]),
                              static_cast<uint32_t>(text.size())};
}

Bytes copyOf(const stereo::StereoBuffer& buffer) {
  if (buffer.isEmpty()) return Bytes();
  return Bytes(buffer.data, buffer.data + buffer.size);
}

bool sameBytes(const stereo::StereoBuffer& a, const stereo::StereoBuffer& b) {
  // A null buffer counts as empty whatever its size field says, so it equals a zero-length one;
  // memcmp is then skipped, as it must not be given null.
  const uint32_t sa = a.data == nullptr ? 0 : a.size;
  const uint32_t sb = b.data == nullptr ? 0 : b.size;
  return sa == sb && (sa == 0 || std::memcmp(a.data, b.data, sa) == 0);
}

uint32_t touch(const stereo::StereoBuffer& buffer) {
  if (buffer.isEmpty()) return 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < buffer.size; ++i) sum += buffer.data[i];
  return sum;
}

void fail(const char* what) {
  // Written straight to stderr, so the message appears even after quietLogs.
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace fuzzsupport
