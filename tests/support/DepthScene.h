// A synthetic scene of known distances (a near object, a box, a back wall) captured into a
// depth photo with GDepth, for the tests that decode depth to metres.
#pragma once

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

struct DepthCodingCase {
  const char* format;  // "RangeLinear" or "RangeInverse"
  double near;
  double far;
  int bits;  // 8, or 16 for a 16-bit PNG GDepth map
};

struct DepthScene {
  static constexpr int kWidth = 64;  // the depth map
  static constexpr int kHeight = 48;
  static constexpr int kPictureScale = 4;  // the picture is 256 x 192
  enum Plane { NearObject, Box, Wall };
  // The planes' distances as the map's codes state them (each a code of the coding).
  double planeMetres[3] = {0, 0, 0};
  std::vector<Plane> planes;  // per pixel of the map
  std::vector<double> truth;  // per pixel, metres
  Bytes photo;                // captured with GDepth
};

// The plane of a pixel of a grid of width x height covering the scene.
DepthScene::Plane planeAt(int x, int y, int width, int height);
// Captures the scene through the public capture; a 16-bit case then gets its GDepth map
// replaced by a 16-bit PNG through the public edit.
DepthScene captureDepthScene(const DepthCodingCase& coding);
// The scene's photo on its ways: as captured, exported to each Dynamic Depth profile (without
// the GDepth values, which a reader would take first) and back to GDepth. codings are those the
// distances went through, each adding one code step of error.
struct SceneStage {
  std::string name;
  Bytes photo;
  bool dynamicDepth = false;
  std::vector<DepthCodingCase> codings;
};
std::vector<SceneStage> sceneStages(const DepthScene& scene, const DepthCodingCase& coding);
// The error metres may have after the codings.
double sceneTolerance(double metres, const std::vector<DepthCodingCase>& codings);

// The distance between the code of metres and its neighbours in the coding: the largest
// error one code step allows there.
double codeStep(const std::string& format, double near, double far, int bits, double metres);

}  // namespace testsupport
