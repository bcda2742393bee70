// `parallaxor capture` then `parallaxor read`: every input comes back.
#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::pattern;
using testsupport::writeFile;

namespace {

// The sizes must agree with the data made in Inputs: the depth buffer and map have 40 * 30 = 1200
// bytes, the LDC data 10 * 10 = 100, and the JPS picture is 640 x 240. The mask pairs are a start
// and a length within 8 * 4 = 32 bytes. Values mostly differ from field to field, so that a
// mixed-up pair shows in the checks.
const char kConfig[] = R"({
  "verify_geo_data": {"quality_level": 4},
  "verify_pho_data": {"quality_level": 5},
  "verify_qav_cha": {"quality_level": 6},
  "mask_info": {"width": 8, "height": 4, "mask": [[1, 3], [20, 12]]},
  "JPS_size": {"width": 640, "height": 240},
  "depth_buffer_size": {"width": 40, "height": 30, "meta_width": 80, "meta_height": 60},
  "main_cam_align_shift": {"x": 12.75, "y": -3.5},
  "input_image_size": {"width": 320, "height": 240},
  "capture_orientation": {"orientation": 90},
  "depthmap_orientation": {"orientation": 180},
  "sensor_relative_position": {"relative_position": 1},
  "focus_roi": {"left": 100, "top": 60, "right": 201, "bottom": 120},
  "face_detections": [{"left": 10, "top": 20, "right": 50, "bottom": 70, "rotation-in-plane": 15}],
  "dof_level": 6,
  "conv_offset": 0.25,
  "ldc_size": {"width": 10, "height": 10},
  "focus_info": {"is_face": true, "face_ratio": 0.5, "dac_cur": 300, "dac_min": 120, "dac_max": 700,
                 "focus_type": 2}
})";

// Makes the input files in a directory of its own and keeps the same bytes in memory for
// comparison. The files go away with the object, so it must outlive every tool run that uses them.
// Each stream gets its own seed or formula, so swapped streams do not compare equal.
struct Inputs {
  testsupport::TempDir dir;
  Bytes camera, jps, depthBuffer, depthMap, clear, ldc, debug;
  std::string path(const char* name) const { return dir.file(name); }

  Inputs() {
    // The Exif segment goes in front of the JFIF APP0, which lets the test check that it is still
    // first after the capture.
    camera = testsupport::insertAfterSoi(testsupport::makeJpeg(320, 240, 1),
                                         {testsupport::exifSegment()});
    jps = testsupport::makeJpeg(640, 240, 2);
    depthBuffer = pattern(1200, 3);
    depthMap.resize(40 * 30);
    // The values wrap at 256 (index 37 gives 259, stored as 3), and rows of 40 start 24 apart, so
    // a shifted or wrongly sized map is noticed.
    for (size_t i = 0; i < depthMap.size(); ++i) depthMap[i] = static_cast<uint8_t>(i * 7);
    clear = testsupport::makeJpeg(320, 240, 4);
    ldc = pattern(100, 5);
    // Two segments carry at most 2 * 65533 = 131066 bytes, so this size needs a third.
    debug = pattern(140000, 6);  // three customized sections
    writeFile(path("camera.jpg"), camera);
    writeFile(path("config.json"), testsupport::bytesOf(kConfig));
    writeFile(path("jps.jpg"), jps);
    writeFile(path("depth-buffer.raw"), depthBuffer);
    writeFile(path("depth-map.raw"), depthMap);
    writeFile(path("clear.jpg"), clear);
    writeFile(path("ldc.raw"), ldc);
    writeFile(path("debug.raw"), debug);
  }

  // The depth map is passed with and without --gdepth. Its absence from the output when the flag
  // is off is therefore the flag's doing and not a missing input.
  std::vector<std::string> captureArgs(const std::string& out, bool gdepth) const {
    std::vector<std::string> args{"capture",       "--jpeg",           path("camera.jpg"),
                                  "--config",      path("config.json"), "--jps",
                                  path("jps.jpg"), "--depth-buffer",   path("depth-buffer.raw"),
                                  "--depth-map",   path("depth-map.raw"), "--clear-image",
                                  path("clear.jpg"), "--ldc",          path("ldc.raw"),
                                  "--debug-buffer", path("debug.raw"),  "-o", out};
    if (gdepth) args.push_back("--gdepth");
    return args;
  }
};

// The parameter says whether --gdepth is passed.
class ToolCapture : public ::testing::TestWithParam<bool> {};

rapidjson::Document readRecord(const std::string& record, const std::string& photo) {
  const ToolRun run = runTool({"read", record, photo, "--json"});
  // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
  EXPECT_EQ(run.code, 0) << run.err;
  rapidjson::Document doc;
  parseJson(run.out, doc);
  return doc;
}

}  // namespace

TEST_P(ToolCapture, ReadGivesBackEveryInput) {
  const bool gdepth = GetParam();
  Inputs in;
  const std::string photo = in.dir.file("photo.jpg");
  const ToolRun capture = runTool(in.captureArgs(photo, gdepth));
  ASSERT_EQ(capture.code, 0) << capture.err;
  EXPECT_EQ(capture.err, "");
  EXPECT_NE(capture.out.find("wrote " + photo), std::string::npos) << capture.out;

  // The camera's Exif stays first, its picture unchanged.
  const Bytes stored = readFile(photo);
  const std::vector<Seg> segments = segmentsOf(stored);
  ASSERT_FALSE(segments.empty());
  // The first two bytes are SOI, so this range is exactly the first segment.
  EXPECT_EQ(Bytes(stored.begin() + 2, stored.begin() + static_cast<long>(segments[0].end())),
            testsupport::exifSegment());
  // From the first quantisation table on, the bytes must match the camera's file, which shows that
  // the picture was not encoded again.
  EXPECT_EQ(Bytes(stored.begin() + static_cast<long>(firstDqt(stored)), stored.end()),
            Bytes(in.camera.begin() + static_cast<long>(firstDqt(in.camera)), in.camera.end()));
  EXPECT_EQ(segmentsOfKind(stored, "DEBUGBF").size(), 3u);
  EXPECT_EQ(runTool({"check", photo}).code, 0);

  testsupport::TempDir out;
  // config and google both hold the clear image: the second replaces the first.
  for (const char* record : {"buffer", "depth", "config", "google"}) {
    // All records share one directory, so --force is needed once clear-image.jpg is there. Reading
    // google must succeed with --gdepth off too.
    ASSERT_EQ(runTool({"read", record, photo, "--extract", out.path(), "--force"}).code, 0)
        << record;
  }
  EXPECT_EQ(readFile(out.file("jps.jpg")), in.jps);
  EXPECT_EQ(readFile(out.file("depth-buffer.raw")), in.depthBuffer);
  EXPECT_EQ(readFile(out.file("debug-buffer.raw")), in.debug);
  EXPECT_EQ(readFile(out.file("ldc.raw")), in.ldc);
  EXPECT_EQ(readFile(out.file("clear-image.jpg")), in.clear);
  // The mask the configuration's runs describe: bytes 1..3 and 20..31 set.
  Bytes mask(32, 0);
  // The run [1, 3] covers 1 to 1 + 3 - 1 = 3, and [20, 12] covers 20 to 31, the last byte of the
  // mask.
  for (size_t i = 1; i < 4; ++i) mask[i] = 255;
  for (size_t i = 20; i < 32; ++i) mask[i] = 255;
  EXPECT_EQ(readFile(out.file("jps-mask.raw")), mask);
  if (gdepth) {
    Bytes pixels;
    int width = 0, height = 0, channels = 0;
    // The map comes back as a PNG, so its pixels are compared and not the file. Equality with the
    // 1200 input bytes also means one byte per pixel.
    ASSERT_TRUE(decodePng(readFile(out.file("depth-map.png")), pixels, width, height, channels));
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    EXPECT_EQ(pixels, in.depthMap);
  } else {
    EXPECT_FALSE(testsupport::fileExists(out.file("depth-map.png")));
  }

  rapidjson::Document config = readRecord("config", photo);
  EXPECT_EQ(config["jpsWidth"].GetInt(), 640);
  EXPECT_EQ(config["jpsHeight"].GetInt(), 240);
  EXPECT_EQ(config["maskWidth"].GetInt(), 8);
  // The shift loses its fraction toward zero: 12.75 gives 12, and -3.5 gives -3 where rounding
  // down would give -4.
  EXPECT_EQ(config["posX"].GetInt(), 12);
  EXPECT_EQ(config["posY"].GetInt(), -3);
  EXPECT_EQ(config["viewWidth"].GetInt(), 320);
  EXPECT_EQ(config["imageOrientation"].GetInt(), 90);
  EXPECT_EQ(config["depthOrientation"].GetInt(), 180);
  // The touch point is the centre of focus_roi in whole pixels: (100 + 201) / 2 = 150.5 gives 150,
  // and (60 + 120) / 2 gives 90. The odd right edge makes the rounding visible.
  EXPECT_EQ(config["touchCoordX1st"].GetInt(), 150);
  EXPECT_EQ(config["touchCoordY1st"].GetInt(), 90);
  EXPECT_EQ(config["faceCount"].GetInt(), 1);
  EXPECT_EQ(config["fdInfoArray"][0]["faceRip"].GetInt(), 15);
  EXPECT_EQ(config["fdInfoArray"][0]["faceBottom"].GetInt(), 70);
  EXPECT_EQ(config["focusInfo"]["focusType"].GetInt(), 2);
  EXPECT_EQ(config["focusInfo"]["focusRight"].GetInt(), 201);
  EXPECT_EQ(config["dofLevel"].GetInt(), 6);
  // 0.25 and 0.5 have exact binary forms, so comparing doubles for equality works here.
  EXPECT_EQ(config["convOffset"].GetDouble(), 0.25);
  EXPECT_EQ(config["ldcWidth"].GetInt(), 10);
  EXPECT_TRUE(config["isFace"].GetBool());
  EXPECT_EQ(config["faceRatio"].GetDouble(), 0.5);
  EXPECT_EQ(config["maxDac"].GetInt(), 700);
  rapidjson::Document depth = readRecord("depth", photo);
  EXPECT_EQ(depth["depthBufferWidth"].GetInt(), 40);
  EXPECT_EQ(depth["metaBufferHeight"].GetInt(), 60);

  // The levels are read from the configuration file itself, not from the photo.
  const ToolRun levels = runTool({"verify-level", in.path("config.json"), "--json"});
  ASSERT_EQ(levels.code, 0);
  rapidjson::Document l;
  ASSERT_TRUE(parseJson(levels.out, l));
  EXPECT_EQ(l["verify_geo_data"].GetInt(), 4);
  EXPECT_EQ(l["verify_pho_data"].GetInt(), 5);
  EXPECT_EQ(l["verify_qav_cha"].GetInt(), 6);
}

// The generator turns the bool into a readable suffix, so the cases end in /On and /Off.
INSTANTIATE_TEST_SUITE_P(GDepth, ToolCapture, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "On" : "Off";
                         });

// A plain TEST does not use the ToolCapture fixture, so it runs once and without a parameter.
TEST(ToolCapture, OnlyTheRequiredInputsGiveAPhotoWithTheConfiguration) {
  Inputs in;
  const std::string photo = in.dir.file("min.jpg");
  const ToolRun run = runTool({"capture", "--jpeg", in.path("camera.jpg"), "--config",
                           in.path("config.json"), "-o", photo});
  ASSERT_EQ(run.code, 0) << run.err;
  rapidjson::Document config = readRecord("config", photo);
  EXPECT_EQ(config["dofLevel"].GetInt(), 6);
  // The configuration record exists without a clear image, so the member must be left out, not
  // merely empty.
  EXPECT_FALSE(config.HasMember("clearImage"));
}

// A grey PNG depth map is taken as the raw depth it holds: the photo is the same.
TEST(ToolCapture, AGreyPngDepthMapGivesTheSamePhotoAsItsRawBytes) {
  Inputs in;
  writeFile(in.path("depth-map.png"), testsupport::greyPng(40, 30, in.depthMap));
  // Both runs pass --gdepth, so the depth map really reaches the photo and the comparison covers
  // it.
  std::vector<std::string> raw = in.captureArgs(in.dir.file("raw.jpg"), true);
  std::vector<std::string> png = in.captureArgs(in.dir.file("png.jpg"), true);
  // Only the depth map's path is swapped. The other inputs stay the same, so a difference between
  // the photos can be traced to how the map was read.
  for (std::string& arg : png) {
    if (arg == in.path("depth-map.raw")) arg = in.path("depth-map.png");
  }
  ASSERT_EQ(runTool(raw).code, 0);
  const ToolRun run = runTool(png);
  ASSERT_EQ(run.code, 0) << run.err;
  // Comparing whole files also relies on capture writing the same bytes for the same input.
  EXPECT_EQ(readFile(in.dir.file("png.jpg")), readFile(in.dir.file("raw.jpg")));
}
