// The main job: `parallaxor demo` makes a photo that the other subcommands describe and accept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <string>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;

// Runs the demo subcommand and feeds its photo back into inspect, read and check, comparing what
// they print with the files and numbers that went in. Tests that need just a finished demo take it
// from demoOutput(); those about the summary, the default directory or the closing hint run their
// own in a temporary directory. The last test decodes the PNG files and compares their pixels with
// the raw inputs.
TEST(ToolDemo, PhotoIsDescribedByInspectAndReadAndPassesCheck) {
  const DemoOutput& demo = demoOutput();
  ASSERT_TRUE(testsupport::fileExists(demo.photo));

  const ToolRun inspect = runTool({"inspect", demo.photo});
  EXPECT_EQ(inspect.code, 0) << inspect.err;
  for (const char* expected : {"standardXmp", "extendedXmp", "JPSDATA", "JPSMASK", "DEPTHBF",
                               "DEBUGBF", "LDCDATA", "QavRefocus:JpsWidth = 1280",
                               "GDepth:Format = RangeInverse", "xmpNote:HasExtendedXMP",
                               "QavSegment:SegmentMaskWidth = 320", "GDepth:Data", "GImage:Data"}) {
    EXPECT_NE(inspect.out.find(expected), std::string::npos) << expected << "\n" << inspect.out;
  }

  const ToolRun json = runTool({"inspect", demo.photo, "--json"});
  ASSERT_EQ(json.code, 0);
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(json.out, doc));
  const Bytes photo = readFile(demo.photo);
  const std::vector<Seg> segments = segmentsOf(photo);
  // The loop below indexes the JSON array by the test's own segment list, so a different count has
  // to stop the test here.
  ASSERT_EQ(doc["segments"].Size(), segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(doc["segments"][i]["offset"].GetInt64(), static_cast<int64_t>(segments[i].offset));
    EXPECT_EQ(doc["segments"][i]["length"].GetInt64(), static_cast<int64_t>(segments[i].length));
  }
  // One entry means that the chunks belong to a single extended packet.
  ASSERT_EQ(doc["extendedXmp"].Size(), 1u);
  EXPECT_TRUE(doc["extendedXmp"][0]["complete"].GetBool());
  EXPECT_TRUE(doc["standardXmp"]["parses"].GetBool());

  const struct {
    const char* record;
    const char* heading;
  } reads[] = {{"buffer", "StereoBufferInfo:"},
               {"depth", "StereoDepthInfo:"},
               {"segment", "SegmentMaskInfo:"},
               {"config", "StereoConfigInfo:"},
               {"google", "GoogleStereoInfo:"}};
  for (const auto& r : reads) {
    const ToolRun read = runTool({"read", r.record, demo.photo});
    EXPECT_EQ(read.code, 0) << r.record << read.err;
    // rfind with position 0 can match only at the start, so the heading must be the very first
    // output.
    EXPECT_EQ(read.out.rfind(r.heading, 0), 0u) << read.out;
  }
  const ToolRun config = runTool({"read", "config", demo.photo});
  // The two spaces line jpsWidth up with the longer faceCount, so this match also depends on the
  // column layout.
  EXPECT_NE(config.out.find("jpsWidth  = 1280"), std::string::npos);
  EXPECT_NE(config.out.find("faceCount = 1"), std::string::npos);

  const ToolRun check = runTool({"check", demo.photo});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find(": OK"), std::string::npos) << check.out;
  EXPECT_EQ(check.err, "");
}

// Nothing here creates the directory out beforehand, so the demo has to make it, along with input/
// inside it.
TEST(ToolDemo, SummaryNamesEveryStepAndTheFilesWritten) {
  testsupport::TempDir dir;
  const ToolRun run = runTool({"demo", dir.file("out")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Fails the test on a reported mismatch even if the tool exits with 0.
  EXPECT_EQ(run.out.find("MISMATCH"), std::string::npos) << run.out;
  for (const char* expected : {"photo.jpg", "GDepth on", "values match the inputs",
                               "verify_geo_data 2", "check      OK", "depth-map.png"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  for (const char* name : {"photo.jpg", "jps.jpg", "jps-mask.raw", "depth-buffer.raw",
                           "depth-buffer.png", "depth-map.png", "debug-buffer.raw", "ldc.raw",
                           "clear-image.jpg", "segment-mask.png", "input/camera.jpg",
                           "input/config.json", "input/depth-map.raw"}) {
    EXPECT_TRUE(testsupport::fileExists(dir.file("out/") + name)) << name;
  }
}

TEST(ToolDemo, DefaultDirectoryIsParallaxorDemoInTheCurrentDirectory) {
  testsupport::TempDir cwd;
  // The second argument is the directory the tool runs in; without it the demo would land wherever
  // the tests were started.
  const ToolRun run = runTool({"demo"}, cwd.path());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(testsupport::fileExists(cwd.file("parallaxor-demo/photo.jpg")));
  EXPECT_NE(run.out.find("parallaxor-demo/photo.jpg"), std::string::npos);
}

// The closing hint runs as it is printed, from any directory, whatever the paths hold.
TEST(ToolDemo, ClosingHintNamesTheToolsRealPathShellQuoted) {
  testsupport::TempDir dir;
  // The apostrophe and the spaces would break the hint if the path were printed unquoted.
  const std::string out = dir.file("it's a demo");
  const ToolRun run = runTool({"demo", out});
  ASSERT_EQ(run.code, 0) << run.err;
  const size_t next = run.out.find("next: ");
  ASSERT_NE(next, std::string::npos) << run.out;
  // Takes the rest of the line after the six characters of the label: with the label at 100 and
  // the line end at 150, 44 characters from 106 on. Without a line end the count is huge and
  // substr stops at the end of the text.
  const std::string command = run.out.substr(next + 6, run.out.find('\n', next) - next - 6);
  EXPECT_EQ(command.rfind(std::filesystem::canonical(PARALLAXOR_TOOL_PATH).string(), 0), 0u) << command;
  // Running it from / makes relative paths fail, and going through the shell puts the quoting to
  // work.
  EXPECT_EQ(std::system(("cd / && " + command + " >/dev/null").c_str()), 0) << command;
}

TEST(ToolDemo, DepthPngShowsTheSceneDepthStructure) {
  const DemoOutput& demo = demoOutput();
  Bytes pixels;
  int width = 0, height = 0, channels = 0;
  ASSERT_TRUE(decodePng(readFile(demo.file("depth-map.png")), pixels, width, height, channels));
  EXPECT_EQ(channels, 1);
  // The pixel positions below assume this size; on a smaller image they could lie outside the
  // buffer.
  ASSERT_EQ(width, 320);
  ASSERT_EQ(height, 240);
  // The depth map in the photo is the depth map that went in, pixel for pixel.
  EXPECT_EQ(pixels, readFile(demo.input("depth-map.raw")));
  // Inverse depth: the ball (lower left) is nearest, the box (right) farther, the sky farthest.
  auto at = [&](int x, int y) { return static_cast<int>(pixels[static_cast<size_t>(y) * width + x]); };
  // Pixels are stored row by row, so (106, 168) is index 168 * 320 + 106 = 53866.
  const int ball = at(106, 168);
  const int box = at(230, 112);
  const int sky = at(160, 10);
  EXPECT_GT(ball, box);
  EXPECT_GT(box, sky);
  EXPECT_EQ(sky, 0);

  // Overwrites pixels and width, which the lambda at reads by reference, so the depth samples had
  // to be taken before this.
  ASSERT_TRUE(decodePng(readFile(demo.file("depth-buffer.png")), pixels, width, height, channels));
  EXPECT_EQ(pixels, readFile(demo.input("depth-buffer.raw")));
  ASSERT_TRUE(decodePng(readFile(demo.file("segment-mask.png")), pixels, width, height, channels));
  EXPECT_EQ(pixels, readFile(demo.file("segment-mask.raw")));
  // Same points as in the depth map: the ball is inside the mask, the box outside.
  EXPECT_EQ(pixels[static_cast<size_t>(168) * width + 106], 255);
  EXPECT_EQ(pixels[static_cast<size_t>(112) * width + 230], 0);
}
