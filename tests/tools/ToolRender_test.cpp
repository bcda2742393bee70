// render refocus on the demo photo: the focus decides what stays sharp, --store writes the new
// picture, touch point and focus and nothing else, and bad input is refused with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ParallaxorRender.h"
#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;

namespace {

// The demo's 1280x960 picture: rectangles inside the ball, the box and the hills.
const cv::Rect kBall(330, 580, 190, 190);
// Given as x, y, width and height in full-size pixels, so the box region covers columns 780 to
// 1059 and rows 410 to 739. Focus points aimed at the box must fall inside it.
const cv::Rect kBox(780, 410, 280, 330);
const cv::Rect kHills(0, 400, 190, 75);  // with their ridge against the sky

// High-frequency energy of a region: the mean magnitude of the luma's Laplacian.
double detail(const stereo::RgbImage& image, const cv::Rect& region) {
  // The Mat only wraps the image's pixels, so the image must outlive it. The constructor wants a
  // non-const pointer, but nothing here writes through it. The region must lie within the picture,
  // or OpenCV throws.
  cv::Mat rgb(image.height, image.width, CV_8UC3, const_cast<uint8_t*>(image.pixels.data()));
  cv::Mat grey, laplacian;
  cv::cvtColor(rgb(region), grey, cv::COLOR_RGB2GRAY);
  // The result is kept as float because the Laplacian is negative on one side of an edge; an
  // unsigned 8-bit result would cut those values to 0.
  cv::Laplacian(grey, laplacian, CV_32F);
  // A mean does not depend on the region's area. The single grey channel is element 0.
  return cv::mean(cv::abs(laplacian))[0];
}

// A file that does not decode records a failure and yields an empty image, since a function
// returning a value cannot use ASSERT.
stereo::RgbImage decoded(const std::string& path) {
  const Bytes jpeg = readFile(path);
  stereo::Result<stereo::RgbImage> image = stereo::decodeJpeg(jpeg.data(), jpeg.size());
  EXPECT_TRUE(image.isOk()) << image.status().message();
  return image.isOk() ? *image : stereo::RgbImage();
}

// Returns the picture the renderer starts from, not the one the JPEG shows. The two differ once a
// refocused picture has been stored, which is why the store test can still measure against it.
stereo::RgbImage allInFocus(const std::string& photo) {
  stereo::Result<stereo::Photo> opened = stereo::Photo::open(photo);
  EXPECT_TRUE(opened.isOk());
  stereo::Result<stereo::RefocusInputs> inputs = stereo::refocusInputs(*opened);
  EXPECT_TRUE(inputs.isOk()) << inputs.status().message();
  return inputs.isOk() ? inputs->image : stereo::RgbImage();
}

}  // namespace

TEST(ToolRender, FocusOnTheBallKeepsItSharpAndBlursTheHillsAndTheBoxTheReverse) {
  const DemoOutput& demo = demoOutput();
  testsupport::TempDir dir;
  const stereo::RgbImage input = allInFocus(demo.photo);
  // The regions are laid out for this size, so a demo picture of another width must stop the test.
  ASSERT_EQ(input.width, 1280);
  const struct {
    const char* at;
    cv::Rect sharp;
    cv::Rect blurred;
  } cases[] = {{"0.33,0.7", kBall, kHills}, {"0.72,0.5", kBox, kBall}};
  // The points are fractions of the 1280x960 picture: 0.33,0.7 is about pixel 422,672 inside the
  // ball, and 0.72,0.5 is about 922,480 inside the box.
  for (const auto& c : cases) {
    const std::string out = dir.file(std::string("focus-") + c.at + ".jpg");
    // Quality 100 keeps JPEG compression from removing fine detail, which would look like blur in
    // the measurement.
    const ToolRun run = runTool({"render", "refocus", demo.photo, "--at", c.at, "--aperture",
                                 "1.5%", "--quality", "100", "-o", out});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("focused at"), std::string::npos) << run.out;
    const stereo::RgbImage image = decoded(out);
    ASSERT_EQ(image.width, input.width);
    const double sharpIn = detail(input, c.sharp);
    // The sharp region may change by 5 percent, while the blurred one must lose more than half.
    // With a detail of 10 on input that means 9.5 to 10.5 for the first and below 5 for the
    // second.
    EXPECT_NEAR(detail(image, c.sharp), sharpIn, 0.05 * sharpIn) << c.at;
    EXPECT_LT(detail(image, c.blurred), 0.5 * detail(input, c.blurred)) << c.at;
  }
}

TEST(ToolRender, StoreWritesPictureTouchPointAndFocusAndLeavesEverythingElse) {
  const DemoOutput& demo = demoOutput();
  testsupport::TempDir dir;
  // Another writer's comment, in front of everything.
  const Bytes comment = testsupport::segment(0xFFFE, testsupport::bytesOf("kept by the gallery"));
  // The comment segment goes right behind the start marker, so the tool has to carry along data
  // that is not its own.
  const Bytes original = testsupport::insertAfterSoi(readFile(demo.photo), {comment});
  const std::string photo = dir.file("photo.jpg");
  testsupport::writeFile(photo, original);
  // Everything to compare with must be read now, because --store rewrites this same file.
  rapidjson::Document before[3] = {readRecordJson("depth", photo), readRecordJson("segment", photo),
                                   readRecordJson("buffer", photo)};
  const rapidjson::Document configBefore = readRecordJson("config", photo);
  const rapidjson::Document googleBefore = readRecordJson("google", photo);
  const std::string extracted = dir.file("before");
  ASSERT_EQ(runTool({"read", "google", photo, "--extract", extracted}).code, 0);

  // Here the point is given in pixels and without --aperture, so the blur of 0.01 checked below
  // comes from the tool's own default.
  const ToolRun run = runTool({"render", "refocus", photo, "--at", "940,490", "--store"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("updated " + photo), std::string::npos) << run.out;

  const Bytes after = readFile(photo);
  ASSERT_EQ(runTool({"check", photo}).code, 0);
  EXPECT_NE(std::search(after.begin(), after.end(), comment.begin(), comment.end()), after.end());
  const char* records[] = {"depth", "segment", "buffer"};
  for (int i = 0; i < 3; ++i) {
    // The comparison is deep, so any changed value, list entry or buffer size in these records
    // fails.
    EXPECT_TRUE(readRecordJson(records[i], photo) == before[i]) << records[i];
  }
  // The configuration changed in its touch point only, GFocus in its four values only.
  rapidjson::Document config = readRecordJson("config", photo);
  EXPECT_EQ(config["touchCoordX1st"].GetInt(), 940);
  EXPECT_EQ(config["touchCoordY1st"].GetInt(), 490);
  // Walks the members present after the store and looks each up in the earlier document, so a
  // field that newly appeared fails as well as one that changed.
  for (auto& m : config.GetObject()) {
    const std::string name = m.name.GetString();
    if (name == "touchCoordX1st" || name == "touchCoordY1st") continue;
    ASSERT_TRUE(configBefore.HasMember(m.name)) << name;
    EXPECT_TRUE(m.value == configBefore[m.name]) << name;
  }
  rapidjson::Document google = readRecordJson("google", photo);
  // The pixel is stored as a fraction of the picture: 940 of 1280 is 0.734375 and 490 of 960 is
  // about 0.5104.
  EXPECT_NEAR(google["focusFocalPointX"].GetDouble(), 940.0 / 1280, 1e-9);
  EXPECT_NEAR(google["focusFocalPointY"].GetDouble(), 490.0 / 960, 1e-9);
  EXPECT_NEAR(google["focusFocalDistance"].GetDouble(), 29.1, 0.5);  // the box
  EXPECT_NEAR(google["focusBlurAtInfinity"].GetDouble(), 0.01, 1e-9);
  for (auto& m : google.GetObject()) {
    const std::string name = m.name.GetString();
    // A match at position 0 means the name starts with "focus", which leaves out the four values
    // checked above.
    if (name.rfind("focus", 0) == 0) continue;
    ASSERT_TRUE(googleBefore.HasMember(m.name)) << name;
    EXPECT_TRUE(m.value == googleBefore[m.name]) << name;
  }
  const std::string extractedAfter = dir.file("after");
  ASSERT_EQ(runTool({"read", "google", photo, "--extract", extractedAfter}).code, 0);
  // The JSON gives only buffer sizes, so the extracted files are compared byte by byte to show
  // that the buffers kept their contents.
  for (const auto& entry : std::filesystem::directory_iterator(extracted)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(readFile(entry.path()), readFile(extractedAfter + "/" + name)) << name;
  }
  // The picture is the new one: the box sharp, the ball blurred.
  const stereo::RgbImage picture = decoded(photo);
  // Read after the store on purpose: the photo must still hold its all-in-focus picture, or the
  // ball would be as blurred here as in the new one.
  const stereo::RgbImage input = allInFocus(photo);
  EXPECT_LT(detail(picture, kBall), 0.5 * detail(input, kBall));
  EXPECT_GT(detail(picture, kBox), 0.9 * detail(input, kBox));
}

TEST(ToolRender, BadInputIsRefusedWithOneLineAndTheFileLeftAsItWas) {
  const DemoOutput& demo = demoOutput();
  testsupport::TempDir dir;
  const std::string photo = dir.file("photo.jpg");
  testsupport::writeFile(photo, readFile(demo.photo));
  const Bytes original = readFile(photo);
  const struct {
    std::vector<std::string> args;
    // 1 is expected where the photo or a value is refused, 2 where the command line itself is
    // wrong. In the table, column 1280 is the first outside a picture whose columns run from 0 to
    // 1279.
    int code;
    const char* says;
  } cases[] = {
      {{"render", "refocus", demo.input("camera.jpg"), "--at", "0.5,0.5", "-o", dir.file("a.jpg")},
       1,
       "holds no depth map"},
      {{"render", "refocus", photo, "--at", "1280,10", "--store"}, 1, "outside the 1280x960"},
      {{"render", "refocus", photo, "--at", "1.5,0.5", "--store"}, 1, "outside the picture"},
      {{"render", "refocus", photo, "--at", "0.5,0.5", "--aperture", "6%", "--store"},
       1,
       "out of range"},
      {{"render", "refocus", photo, "--at", "0.5,0.5", "--aperture", "0px", "--store"},
       1,
       "out of range"},
      {{"render", "refocus", photo, "--at", "0.5,0.5", "--aperture", "dof:80", "--store"},
       1,
       "out of range"},
      {{"render", "refocus", photo, "--at", "0.5"}, 2, "--at takes X,Y"},
      {{"render", "refocus", photo, "--at", "0.5,0.5"}, 2, "give one of -o OUT and --store"},
      {{"render", "parallax", photo}, 2, "unknown rendering"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.code, c.code) << c.says << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.errLines(), 1u) << run.err;
  }
  // The refused runs on photo.jpg share this one copy, so a single comparison at the end shows a
  // write by any of them.
  EXPECT_EQ(readFile(photo), original);
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.jpg")));
}
