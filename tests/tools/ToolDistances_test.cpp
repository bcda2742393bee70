// read google --extract writes the depth map's distances as files other tools read: a 16-bit
// PNG in millimetres and a float PFM in metres, read back here by OpenCV's own decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "ToolRunner.h"
#include "support/DepthScene.h"

namespace {

using testsupport::DepthCodingCase;
using testsupport::DepthScene;
using tooltest::runTool;
using tooltest::ToolRun;

// Pixels of the extracted image (of the type OpenCV reads) farther from the scene's distances
// than the codings and the file's own quantum allow.
template <typename Sample>
size_t wrongPixels(const cv::Mat& image, const DepthScene& scene,
                   const std::vector<DepthCodingCase>& codings, double metresPerSample,
                   double quantum) {
  size_t wrong = 0;
  for (int y = 0; y < DepthScene::kHeight; ++y) {
    for (int x = 0; x < DepthScene::kWidth; ++x) {
      const double truth = scene.truth[y * DepthScene::kWidth + x];
      const double metres = image.at<Sample>(y, x) * metresPerSample;
      if (std::fabs(metres - truth) > testsupport::sceneTolerance(truth, codings) + quantum) {
        ++wrong;
      }
    }
  }
  return wrong;
}

TEST(ToolDistances, ExtractedDistancesHoldTheSceneInGDepthAndBothDynamicDepthProfiles) {
  const DepthCodingCase codings[] = {
      {"RangeLinear", 0.5, 10.5, 8},
      {"RangeInverse", 0.5, 20, 16},
  };
  for (const DepthCodingCase& c : codings) {
    const DepthScene scene = testsupport::captureDepthScene(c);
    for (const testsupport::SceneStage& stage : testsupport::sceneStages(scene, c)) {
      const std::string what =
          std::string(c.format) + " " + std::to_string(c.bits) + ", " + stage.name;
      testsupport::TempDir dir;
      testsupport::writeFile(dir.file("photo.jpg"), stage.photo);
      const ToolRun run =
          runTool({"read", "google", dir.file("photo.jpg"), "--extract", dir.file("out")});
      ASSERT_EQ(run.code, 0) << what << run.err;
      EXPECT_NE(run.out.find("depth-metres.pfm"), std::string::npos) << what << run.out;

      const cv::Mat pfm = cv::imread(dir.file("out/depth-metres.pfm"), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(pfm.type(), CV_32FC1) << what;
      ASSERT_EQ(pfm.cols, DepthScene::kWidth) << what;
      ASSERT_EQ(pfm.rows, DepthScene::kHeight) << what;
      EXPECT_EQ(wrongPixels<float>(pfm, scene, stage.codings, 1, 1e-6), 0u) << what;

      const cv::Mat mm = cv::imread(dir.file("out/depth-mm.png"), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(mm.type(), CV_16UC1) << what;
      ASSERT_EQ(mm.cols, DepthScene::kWidth) << what;
      EXPECT_EQ(wrongPixels<uint16_t>(mm, scene, stage.codings, 0.001, 0.0005), 0u) << what;
      // The near object's top-left corner is nearer than the wall's.
      EXPECT_LT(pfm.at<float>(20, 12), pfm.at<float>(2, 2)) << what;
    }
  }
}

// A depth map without its range gives the record's files and says why it gives no distances.
TEST(ToolDistances, APhotoThatStatesNoRangeGetsNoDistanceFilesAndALineWhy) {
  const DepthScene scene = testsupport::captureDepthScene({"RangeLinear", 0.5, 10.5, 8});
  std::string photo(scene.photo.begin(), scene.photo.end());
  // GDepth:Near renamed where the capture wrote it: the photo states no Near.
  const size_t at = photo.find("GDepth:Near=");
  ASSERT_NE(at, std::string::npos);
  photo.replace(at, 12, "GDepth:Naer=");
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("photo.jpg"), testsupport::Bytes(photo.begin(), photo.end()));
  const ToolRun run =
      runTool({"read", "google", dir.file("photo.jpg"), "--extract", dir.file("out")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("no distances written: the photo does not state its depth range "
                         "(missing: Near)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("depthNear = (not in the photo)"), std::string::npos) << run.out;
  EXPECT_TRUE(testsupport::fileExists(dir.file("out/depth-map.png")));
  EXPECT_FALSE(testsupport::fileExists(dir.file("out/depth-metres.pfm")));
  EXPECT_FALSE(testsupport::fileExists(dir.file("out/depth-mm.png")));
}

// The demo's sky lies at its Far, 112 m: beyond what 16 bits of millimetres hold, so the PNG says
// unknown (0) there, while the PFM keeps the distance; the ball, about 19 m, is in both.
TEST(ToolDistances, MillimetresBeyondSixteenBitsAreUnknownAndThePfmKeepsThem) {
  testsupport::TempDir dir;
  ASSERT_EQ(runTool({"read", "google", tooltest::demoOutput().photo, "--extract", dir.path()}).code,
            0);
  const cv::Mat mm = cv::imread(dir.file("depth-mm.png"), cv::IMREAD_UNCHANGED);
  const cv::Mat pfm = cv::imread(dir.file("depth-metres.pfm"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(mm.type(), CV_16UC1);
  ASSERT_EQ(pfm.type(), CV_32FC1);
  EXPECT_EQ(mm.at<uint16_t>(0, 0), 0);
  EXPECT_NEAR(pfm.at<float>(0, 0), 112, 0.5);
  const cv::Point ball(pfm.cols * 33 / 100, pfm.rows * 70 / 100);  // the focal point
  EXPECT_GT(pfm.at<float>(ball), 17);
  EXPECT_LT(pfm.at<float>(ball), 21);
  EXPECT_NEAR(mm.at<uint16_t>(ball) / 1000.0, pfm.at<float>(ball), 0.0005);
}

}  // namespace
