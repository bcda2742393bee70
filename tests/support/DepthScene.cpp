/*
 * Turns three fixed distances into depth codes, paints them over a pixel grid and captures the
 * result as a photo that tests can decode back to metres. captureDepthScene produces the photo and
 * the expected values, and sceneStages sends that photo through the Dynamic Depth exports and
 * back. Each stage carries the list of codings its distances went through, which sceneTolerance
 * turns into an allowed error by way of codeStep. Failures are reported through gtest expectations
 * that don't stop the test, so a failed capture shows up as an empty photo in the returned scene.
 */
#include "support/DepthScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ParallaxorApi.h"
#include "bytes/Utils.h"
#include "format/DepthCodec.h"

namespace testsupport {

namespace {

// Metres, indexed by DepthScene::Plane: 0.8 for NearObject, 2.5 for Box, 9.0 for Wall. The order
// must follow the enum.
constexpr double kPlaneDistances[3] = {0.8, 2.5, 9.0};

// Seventeen significant digits let a double survive the trip through text, so the near and far
// parsed from the configuration can equal those used to compute the codes.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

Bytes pngOfCodes(const std::vector<uint16_t>& codes, int bits) {
  stereo::StereoBuffer png;
  if (bits == 16) {
    // The buffer takes a mutable byte pointer, hence the copy of the const codes. Its size counts
    // bytes, two per sample.
    std::vector<uint16_t> samples = codes;
    stereo::StereoBuffer raster{reinterpret_cast<uint8_t*>(samples.data()),
                                static_cast<uint32_t>(samples.size() * 2)};
    stereo::Utils::encodeGrey16Png(raster, DepthScene::kWidth, DepthScene::kHeight, png);
  }
  return copyOf(png);
}

}  // namespace

// Samples at the pixel's centre, so that a map and a larger picture of the same scene agree on the
// borders. With width 64, x = 7 gives u = 0.9375 (wall) and x = 8 gives 1.0625 (object, on the
// right rows). The object thus covers columns 8 to 23 and rows 16 to 39 of the 64 x 48 map.
DepthScene::Plane planeAt(int x, int y, int width, int height) {
  // In eighths of the scene: the object and the box cover whole 8 x 8 blocks of the map.
  const double u = 8.0 * (x + 0.5) / width;
  const double v = 6.0 * (y + 0.5) / height;
  if (u >= 1 && u < 3 && v >= 2 && v < 5) return DepthScene::NearObject;
  if (u >= 4 && u < 7 && v >= 1 && v < 4) return DepthScene::Box;
  return DepthScene::Wall;
}

// Encodes metres to its nearest usable code, then measures the gap to the code on either side and
// returns the larger, since an inverse coding spaces its codes unevenly.
double codeStep(const std::string& format, double near, double far, int bits, double metres) {
  const uint32_t max = (1u << bits) - 1;
  const uint32_t code = stereo::dd::encodeDepth(format, near, far, metres, max);
  const double at = stereo::dd::decodeDepth(format, near, far, code, max);
  double step = 0;
  // The end codes have one neighbour. Without these checks code 0 would wrap around to the largest
  // uint32_t, and max would step past the range.
  if (code < max)
    step = std::max(step, stereo::dd::decodeDepth(format, near, far, code + 1, max) - at);
  if (code > 0)
    step = std::max(step, at - stereo::dd::decodeDepth(format, near, far, code - 1, max));
  return step;
}

double sceneTolerance(double metres, const std::vector<DepthCodingCase>& codings) {
  // A small floor for floating-point rounding. The steps are added because errors of successive
  // codings can pile up in the same direction.
  double tolerance = 1e-6;
  for (const DepthCodingCase& c : codings)
    tolerance += codeStep(c.format, c.near, c.far, c.bits, metres);
  return tolerance;
}

std::vector<SceneStage> sceneStages(const DepthScene& scene, const DepthCodingCase& c) {
  const auto photoOf = [](const Bytes& bytes) {
    stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes(bytes);
    EXPECT_TRUE(photo.isOk()) << photo.status().message();
    return std::move(photo).value();
  };
  // A failed conversion yields empty bytes, so the stages built from it are still listed but hold
  // no photo.
  const auto bytesOf = [](stereo::Result<stereo::Converted> converted) {
    EXPECT_TRUE(converted.isOk()) << converted.status().message();
    return converted.isOk() ? converted.value().bytes : Bytes();
  };
  stereo::ExportOptions android;
  android.keepLegacy = false;
  // Copied from the android options, so keepLegacy = false holds for both exports.
  stereo::ExportOptions lossless = android;
  lossless.profile = stereo::ExportOptions::Profile::Lossless;
  const Bytes androidPhoto = bytesOf(photoOf(scene.photo).toDynamicDepth(android));
  const Bytes losslessPhoto = bytesOf(photoOf(scene.photo).toDynamicDepth(lossless));

  // The android profile re-codes to 8-bit RangeInverse from the Near and Far it states.
  std::vector<DepthCodingCase> viaAndroid = {c};
  stereo::Result<stereo::DepthMap> map = photoOf(androidPhoto).readDepthMap();
  EXPECT_TRUE(map.isOk()) << map.status().message();
  // Near and Far are optional in the map that was read. Without both, the extra 8-bit step can't
  // be computed and the stage keeps the original coding alone.
  if (map.isOk() && map->coding.near && map->coding.far) {
    viaAndroid.push_back({"RangeInverse", *map->coding.near, *map->coding.far, 8});
  }
  return {
      {"GDepth", scene.photo, false, {c}},
      {"android", androidPhoto, true, viaAndroid},
      {"android and back", bytesOf(photoOf(androidPhoto).toGDepth()), false, viaAndroid},
      {"lossless", losslessPhoto, true, {c}},
      {"lossless and back", bytesOf(photoOf(losslessPhoto).toGDepth()), false, {c}},
  };
}

DepthScene captureDepthScene(const DepthCodingCase& c) {
  DepthScene scene;
  // The highest code: 255 for 8 bits, 65535 for 16.
  const uint32_t max = (1u << c.bits) - 1;
  uint16_t planeCodes[3];
  for (int p = 0; p < 3; ++p) {
    planeCodes[p] = static_cast<uint16_t>(
        stereo::dd::encodeDepth(c.format, c.near, c.far, kPlaneDistances[p], max));
    // The truth is the decoded code, not the distance in kPlaneDistances, so the rounding of this
    // first encoding doesn't count as an error of the code under test.
    scene.planeMetres[p] = stereo::dd::decodeDepth(c.format, c.near, c.far, planeCodes[p], max);
  }
  std::vector<uint16_t> codes;
  Bytes codes8;
  for (int y = 0; y < DepthScene::kHeight; ++y) {
    for (int x = 0; x < DepthScene::kWidth; ++x) {
      const DepthScene::Plane plane = planeAt(x, y, DepthScene::kWidth, DepthScene::kHeight);
      scene.planes.push_back(plane);
      scene.truth.push_back(scene.planeMetres[plane]);
      codes.push_back(planeCodes[plane]);
      // The capture takes one byte per pixel, so a 16-bit code gives its high byte, 0xABCD
      // becoming 0xAB. For 8 bits the shift is zero.
      codes8.push_back(static_cast<uint8_t>(planeCodes[plane] >> (c.bits - 8)));
    }
  }

  Bytes camera = makeJpeg(DepthScene::kWidth * DepthScene::kPictureScale,
                          DepthScene::kHeight * DepthScene::kPictureScale, 1);
  Bytes jps = makeJpeg(128, 48, 2);
  Bytes depthBuffer = pattern(DepthScene::kWidth * DepthScene::kHeight * 2, 3);
  // The 64 x 48 written here must match kWidth and kHeight, as the depth buffer and the map are
  // sized from those constants.
  Bytes config =
      bytesOf(std::string(R"({"depth_buffer_size": {"width": 64, "height": 48, "meta_width": 32,
          "meta_height": 24}, "GDepth": {"Format": ")") +
              c.format + R"(", "Near": )" + number(c.near) + R"(, "Far": )" + number(c.far) + "}}");
  stereo::StereoCaptureInfo info;
  // These views don't own their bytes: the vectors above must stay alive and unresized until
  // capture returns.
  info.jpgBuffer = view(camera);
  info.jpsBuffer = view(jps);
  info.depthBuffer = view(depthBuffer);
  info.depthMap = view(codes8);
  info.configBuffer = view(config);
  stereo::CaptureOptions options;
  options.gdepth = true;
  stereo::Result<std::vector<uint8_t>> photo = stereo::capture(info, options);
  EXPECT_TRUE(photo.isOk()) << photo.status().message();
  if (!photo.isOk()) return scene;
  scene.photo = photo.value();
  if (c.bits == 8) return scene;

  // The edit works on a photo opened from a path, so the capture goes through a temporary file. It
  // must be read back before dir is destroyed, which removes the file.
  TempDir dir;
  writeFile(dir.file("photo.jpg"), scene.photo);
  stereo::Result<stereo::Photo> opened = stereo::Photo::open(dir.file("photo.jpg"));
  EXPECT_TRUE(opened.isOk()) << opened.status().message();
  if (!opened.isOk()) return scene;
  Bytes png = pngOfCodes(codes, c.bits);
  const stereo::Status edited = opened->editDepth([&](stereo::StereoDepthInfo& d) {
    d.depthMap = view(png);
    return stereo::Status::ok();
  });
  EXPECT_TRUE(edited.isOk()) << edited.message();
  scene.photo = readFile(dir.file("photo.jpg"));
  return scene;
}

}  // namespace testsupport
