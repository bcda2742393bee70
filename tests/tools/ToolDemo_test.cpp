// The main job: `parallaxor demo` makes a photo that the other subcommands describe and accept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ToolRunner.h"
#include "format/DepthCodec.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"

using namespace tooltest;
using testsupport::readFile;

// Runs the tool's demo command and checks what it writes against the other commands, the library's
// decoders and the demo's own input files. Tests take a ready demo from demoOutput(), or run the
// command into a TempDir when its output or target directory is what they check. For depth,
// demoDepthMaps gathers one CodedDepth per source, the photo's first, and kScene lists points from
// near to far so that neighbours can be compared. The distance test and the brightness test share
// those points, so moving one affects both.
TEST(ToolDemo, PhotoIsDescribedByInspectAndReadAndPassesCheck) {
  const DemoOutput& demo = demoOutput();
  ASSERT_TRUE(testsupport::fileExists(demo.photo));

  const ToolRun inspect = runTool({"inspect", demo.photo});
  EXPECT_EQ(inspect.code, 0) << inspect.err;
  // Each text is searched for on its own, so the order of the output is not pinned; a miss prints
  // the text and the whole output.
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
  // The tool's list is held against the test's own parse of the same bytes. The sizes must agree
  // first, because the loop indexes both lists with one i.
  ASSERT_EQ(doc["segments"].Size(), segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(doc["segments"][i]["offset"].GetInt64(), static_cast<int64_t>(segments[i].offset));
    EXPECT_EQ(doc["segments"][i]["length"].GetInt64(), static_cast<int64_t>(segments[i].length));
  }
  // One entry stands for the whole packet, however many segments carry it: the demo photo has at
  // least two of kind extendedXmp, since ToolErrors_test.cpp cuts out the second.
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
    // With start position 0, rfind can match only at the very beginning, so 0 means that the
    // output starts with the heading.
    EXPECT_EQ(read.out.rfind(r.heading, 0), 0u) << read.out;
  }
  const ToolRun config = runTool({"read", "config", demo.photo});
  // The two spaces are part of the match: jpsWidth is one letter shorter than faceCount, and the
  // equals signs stand in one column.
  EXPECT_NE(config.out.find("jpsWidth  = 1280"), std::string::npos);
  EXPECT_NE(config.out.find("faceCount = 1"), std::string::npos);

  const ToolRun check = runTool({"check", demo.photo});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find(": OK"), std::string::npos) << check.out;
  EXPECT_EQ(check.err, "");
}

TEST(ToolDemo, SummaryNamesEveryStepAndTheFilesWritten) {
  testsupport::TempDir dir;
  const ToolRun run = runTool({"demo", dir.file("out")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // A mismatch would be reported in the printed text, so the summary is searched for it as well as
  // the exit code being checked.
  EXPECT_EQ(run.out.find("MISMATCH"), std::string::npos) << run.out;
  for (const char* expected :
       {"photo.jpg", "GDepth on", "values match the inputs", "verify_geo_data 2", "check      OK",
        "depth-map.png", "depth-preview.png"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  for (const char* name :
       {"photo.jpg", "jps.jpg", "jps-mask.raw", "depth-buffer.raw", "depth-buffer.png",
        "depth-map.png", "depth-preview.png", "debug-buffer.raw", "ldc.raw", "clear-image.jpg",
        "segment-mask.png", "input/camera.jpg", "input/config.json", "input/depth-map.raw"}) {
    EXPECT_TRUE(testsupport::fileExists(dir.file("out/") + name)) << name;
  }
}

TEST(ToolDemo, DefaultDirectoryIsParallaxorDemoInTheCurrentDirectory) {
  testsupport::TempDir cwd;
  // The second argument is the directory the tool runs in, which is where a demo without a
  // directory argument must put its files.
  const ToolRun run = runTool({"demo"}, cwd.path());
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(testsupport::fileExists(cwd.file("parallaxor-demo/photo.jpg")));
  EXPECT_NE(run.out.find("parallaxor-demo/photo.jpg"), std::string::npos);
}

// The closing hint runs as it is printed, from any directory, whatever the paths hold.
TEST(ToolDemo, ClosingHintNamesTheToolsRealPathShellQuoted) {
  testsupport::TempDir dir;
  // The spaces and the apostrophe test the quoting: an apostrophe would end a single-quoted shell
  // word, so merely wrapping the path in quotes is not enough.
  const std::string out = dir.file("it's a demo");
  const ToolRun run = runTool({"demo", out});
  ASSERT_EQ(run.code, 0) << run.err;
  const size_t next = run.out.find("next: ");
  ASSERT_NE(next, std::string::npos) << run.out;
  // The command runs from after the 6 characters of the label to the end of its line. With the
  // label at 100 and the newline at 150, it starts at 106 and is 44 long.
  const std::string command = run.out.substr(next + 6, run.out.find('\n', next) - next - 6);
  EXPECT_EQ(command.rfind(std::filesystem::canonical(PARALLAXOR_TOOL_PATH).string(), 0), 0u) << command;
  // Changing to the root directory first makes a relative path in the hint fail, and the shell run
  // by system() undoes the quoting as a user's shell would.
  EXPECT_EQ(std::system(("cd / && " + command + " >/dev/null").c_str()), 0) << command;
}

namespace {

// A depth map with the coding that gives its codes their distances.
struct CodedDepth {
  // Label for failure messages, which tells the three maps apart.
  std::string source;
  std::string format;
  double near = 0;
  double far = 0;
  stereo::dd::GreyImage map;

  // Samples lie row by row: in a map 320 wide, point (106, 168) is sample 168 * 320 + 106 = 53866.
  int code(int x, int y) const { return map.samples[static_cast<size_t>(y) * map.width + x]; }
  double distance(int x, int y) const {
    // The largest code follows from the map's own bit depth, 255 for 8 bits and 65535 for 16, so
    // maps of different depth decode to comparable distances.
    return stereo::dd::decodeDepth(format, near, far, code(x, y), (1 << map.bits) - 1);
  }
};

// Points of the demo's 320 x 240 depth map, nearest first by the scene.
struct ScenePoint {
  const char* name;
  int x;
  int y;
};
const ScenePoint kBallCentre{"ball", 106, 168};
// Order matters: the tests compare each point with the one before it and read the sky as
// kScene[4]. A new point belongs at its place by distance, and that index must then follow.
const ScenePoint kScene[] = {kBallCentre,
                             {"meadow, front", 160, 235},
                             {"box", 230, 112},
                             {"hill", 20, 125},
                             {"sky", 160, 10}};

// The demo photo's GDepth map, and the depth of its Dynamic Depth export in each profile.
std::vector<CodedDepth> demoDepthMaps(const std::string& dir) {
  // The photo's map comes first, then one for each profile. A profile whose export has no usable
  // container is reported and skipped, so callers must check the size before indexing.
  std::vector<CodedDepth> maps;
  const rapidjson::Document google = readRecordJson("google", demoOutput().photo);
  CodedDepth gdepth{"GDepth",
                    google["depthFormat"].GetString(),
                    google["depthNear"].GetDouble(),
                    google["depthFar"].GetDouble(),
                    {}};
  Bytes png = readFile(demoOutput().file("depth-map.png"));
  EXPECT_TRUE(stereo::dd::decodePng(testsupport::view(png), gdepth.map));
  maps.push_back(gdepth);
  for (const char* profile : {"android", "lossless"}) {
    const std::string out = dir + "/" + profile + ".jpg";
    const ToolRun run =
        runTool({"export", "--dynamic-depth", demoOutput().photo, "-o", out, "--profile", profile});
    EXPECT_EQ(run.code, 0) << run.err;
    Bytes file = readFile(out);
    const stereo::dd::Container c = stereo::dd::readContainer(testsupport::view(file));
    // The order of the tests keeps cameras[0] from being read when the list is empty, and the null
    // check covers the dereference of the item below. ADD_FAILURE with continue is used because
    // ASSERT macros need a function that returns void.
    if (!c.valid() || c.cameras.empty() || c.itemByUri(c.cameras[0].depthMap.depthUri) == nullptr) {
      ADD_FAILURE() << profile << ": no valid container with a depth item";
      continue;
    }
    const stereo::dd::DepthMap& d = c.cameras[0].depthMap;
    // Format and range come from the export's own metadata, so a wrong value there shows up as
    // wrong distances.
    CodedDepth exported{std::string("Dynamic Depth ") + profile, d.format, d.near, d.far, {}};
    const stereo::StereoBuffer item =
        stereo::dd::itemBytes(testsupport::view(file), *c.itemByUri(d.depthUri));
    // PNG is tried first and grey JPEG second, so this code need not know which profile stores
    // which.
    EXPECT_TRUE(stereo::dd::decodePng(item, exported.map) ||
                stereo::dd::decodeGreyJpeg(item, exported.map))
        << profile;
    maps.push_back(exported);
  }
  return maps;
}

}  // namespace

// GDepth and Dynamic Depth code Near as 0 and Far as the largest code: decoded by the photo's
// own Format, Near and Far, the ball is nearest and the sky farthest, in the photo and in both
// exports, and the focus distance lies between the ball and the box.
TEST(ToolDemo, DepthMapDecodesWithTheBallNearerThanTheSkyInThePhotoAndItsExports) {
  testsupport::TempDir dir;
  const std::vector<CodedDepth> maps = demoDepthMaps(dir.path());
  ASSERT_EQ(maps.size(), 3u);
  const double focus =
      readRecordJson("google", demoOutput().photo)["focusFocalDistance"].GetDouble();
  for (const CodedDepth& m : maps) {
    SCOPED_TRACE(m.source);
    ASSERT_EQ(m.map.width, 320);
    ASSERT_EQ(m.map.height, 240);
    // Four neighbouring pairs are enough: if each point is nearer than the next, the whole order
    // holds.
    for (size_t i = 1; i < sizeof(kScene) / sizeof(kScene[0]); ++i) {
      EXPECT_LT(m.distance(kScene[i - 1].x, kScene[i - 1].y), m.distance(kScene[i].x, kScene[i].y))
          << kScene[i - 1].name << " is not nearer than " << kScene[i].name;
    }
    // The tolerance covers only floating-point rounding, so the sky must have exactly the largest
    // code, even in an export stored as JPEG.
    EXPECT_NEAR(m.distance(160, 10), m.far, 1e-9) << "the sky is at the map's Far";
    EXPECT_LT(m.distance(kBallCentre.x, kBallCentre.y), focus);
    EXPECT_GT(m.distance(230, 112), focus);
  }
  // The export keeps the coding (RangeInverse already), so its codes are the photo's, within the
  // depth JPEG's loss.
  const CodedDepth& gdepth = maps[0];
  for (size_t k = 1; k < maps.size(); ++k) {
    SCOPED_TRACE(maps[k].source);
    EXPECT_EQ(maps[k].format, gdepth.format);
    EXPECT_EQ(maps[k].near, gdepth.near);
    EXPECT_EQ(maps[k].far, gdepth.far);
    size_t off = 0;
    for (size_t i = 0; i < gdepth.map.samples.size(); ++i) {
      // Adds 1 for each sample more than 2 codes away: against 100, a 102 passes and a 103 counts.
      // Both maps were asserted to be 320 x 240 above, so one index fits both.
      off += std::abs(int(maps[k].map.samples[i]) - int(gdepth.map.samples[i])) > 2;
    }
    EXPECT_EQ(off, 0u);
  }
}

// depth-map.png is the map the photo stores, code for code; depth-preview.png is what people
// look at: near bright, each code one colour, brighter the nearer it codes.
TEST(ToolDemo, DepthMapPngIsTheStoredMapAndThePreviewShowsNearBright) {
  const DemoOutput& demo = demoOutput();
  Bytes pixels;
  int width = 0, height = 0, channels = 0;
  ASSERT_TRUE(decodePng(readFile(demo.file("depth-map.png")), pixels, width, height, channels));
  EXPECT_EQ(channels, 1);
  ASSERT_EQ(width, 320);
  ASSERT_EQ(height, 240);
  EXPECT_EQ(pixels, readFile(demo.input("depth-map.raw")));
  // Kept as a copy because pixels is reused for the other images further down.
  const Bytes codes = pixels;

  Bytes rgba;
  ASSERT_TRUE(decodePng(readFile(demo.file("depth-preview.png")), rgba, width, height, channels));
  EXPECT_EQ(channels, 4);
  ASSERT_EQ(width, 320);
  ASSERT_EQ(height, 240);
  auto luma = [&](size_t i) {
    // Rec. 601 luma weights, which add up to 1, so a grey of 200 gives 200. Alpha is left out.
    return 0.299 * rgba[4 * i] + 0.587 * rgba[4 * i + 1] + 0.114 * rgba[4 * i + 2];
  };
  // Luma is never negative, so -1 marks a code that no pixel has used yet.
  std::vector<double> lumaOfCode(256, -1);
  for (size_t i = 0; i < codes.size(); ++i) {
    // The first pixel with a code sets its luma and later ones must equal it exactly, which works
    // because equal bytes give the same double.
    if (lumaOfCode[codes[i]] < 0) lumaOfCode[codes[i]] = luma(i);
    ASSERT_EQ(lumaOfCode[codes[i]], luma(i)) << "code " << int(codes[i]) << " in two colours";
  }
  // Starts above any luma, so the first code in use passes. Codes then run from nearest to
  // farthest, unused ones are skipped, and neighbours may be equally bright.
  double last = 1e9;
  for (int code = 0; code < 256; ++code) {
    if (lumaOfCode[code] < 0) continue;
    EXPECT_LE(lumaOfCode[code], last) << "code " << code << " brighter than a nearer one";
    last = lumaOfCode[code];
  }
  // Captures width by reference, so it has to be called before the decodes below store other sizes
  // there.
  auto at = [&](const ScenePoint& p) { return luma(static_cast<size_t>(p.y) * width + p.x); };
  EXPECT_GT(at(kBallCentre), 200);
  EXPECT_LT(at(kScene[4]), 10) << "sky";
  for (size_t i = 1; i < sizeof(kScene) / sizeof(kScene[0]); ++i) {
    EXPECT_GT(at(kScene[i - 1]), at(kScene[i])) << kScene[i - 1].name << " vs " << kScene[i].name;
  }

  ASSERT_TRUE(decodePng(readFile(demo.file("depth-buffer.png")), pixels, width, height, channels));
  EXPECT_EQ(pixels, readFile(demo.input("depth-buffer.raw")));
  ASSERT_TRUE(decodePng(readFile(demo.file("segment-mask.png")), pixels, width, height, channels));
  EXPECT_EQ(pixels, readFile(demo.file("segment-mask.raw")));
  // The mask is set at the ball's centre and clear at the box, the same two points as in kScene.
  // The width is now that of segment-mask.png.
  EXPECT_EQ(pixels[static_cast<size_t>(168) * width + 106], 255);
  EXPECT_EQ(pixels[static_cast<size_t>(112) * width + 230], 0);
}
