// A synthetic dual-camera capture: a smiling ball in front of a striped box, a checkered meadow,
// hills and sky, seen by two cameras. Everything the camera pipeline would hand over is made
// from the same scene, so the depth data match the pictures.
#pragma once

#include <string>
#include <vector>

#include "tools/Capture.h"

namespace cli {

struct Rect {
  int left;
  int top;
  int right;
  int bottom;
};

// The geometry of the sample and what the photo must give back.
struct DemoFacts {
  int cameraWidth = 1280;
  int cameraHeight = 960;
  int jpsWidth = 1280;   // two views of 640 x 480 side by side
  int jpsHeight = 480;
  int depthWidth = 320;
  int depthHeight = 240;
  int metaWidth = 640;
  int metaHeight = 480;
  int ldcWidth = 64;
  int ldcHeight = 48;
  Rect face{};        // camera coordinates
  Rect focusRoi{};    // camera coordinates
  Rect subjectBox{};  // mask (depth) coordinates
  int subjectX = 0;   // centre of the subject, mask coordinates
  int subjectY = 0;
  int dofLevel = 8;
  float convOffset = 0.375f;
  float faceRatio = 0.1875f;
  int curDac = 412;
  int minDac = 100;
  int maxDac = 800;
  int focusType = 1;
  int geoLevel = 2;
  int phoLevel = 1;
  int qavChaLevel = 3;
  // How the depth map codes distance, as the configuration's GDepth member says (metres): code 0
  // is Near, 255 is Far, whatever the Format.
  std::string depthFormat = "RangeInverse";
  double depthNear = 17;
  double depthFar = 112;
  Bytes mask;  // the subject mask the configuration's runs describe, depth size
};

// Renders the scene and fills every input of a capture, the JSON configuration included.
void makeDemoCapture(CaptureSet& set, DemoFacts& facts);

// The scene as the centre camera sees it with every distance sharp: packed RGB and the distance
// of each pixel in metres (as the depth map codes them).
struct SceneRaster {
  int width;
  int height;
  Bytes rgb;
  std::vector<float> metres;
};
SceneRaster renderScene(int width, int height, const DemoFacts& facts);

// The truth of a refocus: the scene through a thin lens focused at focalDistance metres, many
// lens samples a pixel (up to maxSamples where an edge lies in the pixel's cone). A point at
// distance d is spread over a disc of radius blurPerDiopterPx * |1/focalDistance - 1/d| pixels.
Bytes renderThinLens(int width, int height, const DemoFacts& facts, double focalDistance,
                     double blurPerDiopterPx, int maxSamples);

// The distance in metres of an inverse depth of the scene (0 the sky .. 255 the map's Near).
double demoDistance(float inverseDepth, const DemoFacts& facts);

// Where the scene's objects are, as fractions of the picture.
constexpr double kDemoBallX = 340.0 / 1024;
constexpr double kDemoBallY = 540.0 / 768;
constexpr double kDemoBoxX = 740.0 / 1024;
constexpr double kDemoBoxY = 380.0 / 768;
constexpr double kDemoHillsX = 0.1;
constexpr double kDemoHillsY = 395.0 / 768;

// libjpeg-turbo encoding of packed RGB.
Bytes encodeJpeg(const Bytes& rgb, int width, int height, int quality);

}  // namespace cli
