// The capture end to end: a camera JPEG, the pipeline's buffers and its configuration become a
// new photo through the facade; every record is then read back from the written file.
#include <gtest/gtest.h>
#include <png.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Parallaxor.h"
#include "base/Switches.h"
#include "facade/Api.h"
#include "stores/XmpMeta.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "container/PackerManager.h"
#include "records/StereoCaptureInfoParser.h"
#include "platform/Log.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"
#include "bytes/Utils.h"

using namespace stereo;
using testsupport::Bytes;
using testsupport::GDepthSwitch;
using testsupport::pattern;
using testsupport::LogCapture;
using testsupport::LogLine;
using testsupport::TempDir;

namespace {

// Prefix of an APP1 payload that carries a chunk of extended XMP. It is compared by strlen, so the
// terminating NUL is not part of the match.
const char EXTENDED_XMP_SIGNATURE[] = "http://ns.adobe.com/xmp/extension/";

// Sets stereo::gdepthEnabled() for a scope and restores it.
Bytes depthRamp(int width, int height) {
  // One byte per pixel, rows packed without padding, so the size is exactly width * height. The
  // cast comes first so that the product is computed as size_t.
  Bytes bytes(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The value is x + 2y modulo 256: at x = 10, y = 200 it is 410 & 0xFF = 154. It changes
      // along both axes, so a shifted or transposed picture does not compare equal.
      bytes[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x + 2 * y) & 0xFF);
    }
  }
  return bytes;
}

// Geometry of a capture set; the configuration is built from it.
struct Geometry {
  int cameraWidth;
  int cameraHeight;
  int depthWidth;
  int depthHeight;
  int maskWidth;
  int maskHeight;
};

// Runs of the configuration's mask as [start, length]; the last one reaches the mask's end.
std::vector<std::pair<int, int>> maskRuns(const Geometry& g) {
  const int size = g.maskWidth * g.maskHeight;
  // For a 40 x 30 mask the size is 1200 and the runs are [0, 40], [600, 20], [400, 7] and [1189,
  // 11]. They are not in ascending order, and for both geometries used here they do not overlap.
  return {{0, g.maskWidth}, {size / 2, g.maskWidth / 2}, {size / 3, 7}, {size - 11, 11}};
}

// The mask that the reader must give back for maskRuns: one byte per pixel, 255 inside a run and 0
// elsewhere. Both this and configJson draw on maskRuns, so the configuration and the expectation
// stay in step.
Bytes expectedMask(const Geometry& g) {
  Bytes mask(static_cast<size_t>(g.maskWidth) * g.maskHeight, 0);
  for (auto [start, length] : maskRuns(g)) {
    // There is no bounds check here, so maskRuns must keep start + length within the mask. Its
    // last run ends exactly at the size.
    for (int i = 0; i < length; ++i) mask[start + i] = 255;
  }
  return mask;
}

// Ways in which the configuration may differ from a complete one. They change only the JSON text;
// the buffers of CaptureInputs still follow the geometry.
struct ConfigOptions {
  bool faces = true;
  // Has an effect only while faces is true, since without faces the whole array is omitted.
  bool firstFaceWithoutTop = false;
  // depth_buffer_size as the configuration states it (0 = the geometry's).
  int statedDepthWidth = 0;
  int statedDepthHeight = 0;
};

// Builds the configuration text member by member. The literal values are repeated as expectations
// in expectCommonContent and in the GDepth tests, so a number changed here has to be changed there
// as well.
std::string configJson(const Geometry& g, const ConfigOptions& o = ConfigOptions()) {
  std::string runs;
  for (auto [start, length] : maskRuns(g)) {
    // The separator goes before each run but the first, which keeps the array free of a trailing
    // comma.
    if (!runs.empty()) runs += ", ";
    runs += "[" + std::to_string(start) + ", " + std::to_string(length) + "]";
  }
  // Width and height fall back separately, so a test can misstate one of them and leave the other
  // at the geometry's value.
  const int dw = o.statedDepthWidth != 0 ? o.statedDepthWidth : g.depthWidth;
  const int dh = o.statedDepthHeight != 0 ? o.statedDepthHeight : g.depthHeight;
  std::string json = "{\n";
  json += "  \"verify_geo_data\": {\"quality_level\": 2},\n";
  json += "  \"verify_pho_data\": {\"quality_level\": 1},\n";
  json += "  \"verify_qav_cha\": {\"quality_level\": 0},\n";
  // Fixed whatever the geometry is. For FULL the JPS picture itself is 960 x 270, so reading back
  // 1920 x 540 shows that the size is taken from the configuration and not from the picture.
  json += "  \"JPS_size\": {\"width\": 1920, \"height\": 540},\n";
  json += "  \"mask_info\": {\"width\": " + std::to_string(g.maskWidth) +
          ", \"height\": " + std::to_string(g.maskHeight) + ", \"mask\": [" + runs + "]},\n";
  json += "  \"depth_buffer_size\": {\"width\": " + std::to_string(dw) +
          ", \"height\": " + std::to_string(dh) + ", \"meta_width\": 240, \"meta_height\": 136},\n";
  // The fractions must be cut towards zero: 12.7 is read back as 12 and -3.9 as -3. Rounding down
  // would give -4 for the second.
  json += "  \"main_cam_align_shift\": {\"x\": 12.7, \"y\": -3.9},\n";
  json += "  \"input_image_size\": {\"width\": " + std::to_string(g.cameraWidth) +
          ", \"height\": " + std::to_string(g.cameraHeight) + "},\n";
  json += "  \"capture_orientation\": {\"orientation\": 90},\n";
  json += "  \"depthmap_orientation\": {\"orientation\": 270},\n";
  json += "  \"sensor_relative_position\": {\"relative_position\": 1},\n";
  // The touch point expected later is the middle of this rectangle: (1800 + 2201) / 2 = 2000 with
  // the half dropped, and (1300 + 1700) / 2 = 1500.
  json += "  \"focus_roi\": {\"left\": 1800, \"top\": 1300, \"right\": 2201, \"bottom\": 1700},\n";
  // Leaving out the block removes the member altogether rather than writing an empty array.
  // Further members follow it, so the JSON stays valid either way.
  if (o.faces) {
    json += "  \"face_detections\": [\n";
    json +=
        o.firstFaceWithoutTop
            ? "    {\"left\": 100, \"right\": 300, \"bottom\": 400, \"rotation-in-plane\": 0},\n"
            : "    {\"left\": 100, \"top\": 200, \"right\": 300, \"bottom\": 400, "
              "\"rotation-in-plane\": 0},\n";
    // This face is complete under every option. When the first one lacks its top, this is the one
    // that ends up first in the stored array.
    json +=
        "    {\"left\": 2500, \"top\": 900, \"right\": 2800, \"bottom\": 1250, "
        "\"rotation-in-plane\": 90}\n  ],\n";
  }
  json += "  \"dof_level\": 16,\n";
  json += "  \"conv_offset\": 0.25,\n";
  json += "  \"ldc_size\": {\"width\": 160, \"height\": 120},\n";
  json +=
      "  \"focus_info\": {\"is_face\": true, \"face_ratio\": 0.125, \"dac_cur\": 310, "
      "\"dac_min\": 100, \"dac_max\": 600, \"focus_type\": 3},\n";
  // The capture takes these; the two types name what the configuration thinks it hands over.
  json +=
      "  \"GFocus\": {\"BlurAtInfinity\": 1.5, \"FocalDistance\": 2.5, \"FocalPointX\": 0.1, "
      "\"FocalPointY\": 0.2},\n";
  json += "  \"GImage\": {\"Mime\": \"image/png\"},\n";
  json +=
      "  \"GDepth\": {\"Format\": \"RangeLinear\", \"Near\": 1, \"Far\": 2, "
      "\"Mime\": \"image/jpeg\"}\n";
  json += "}\n";
  return json;
}

// Everything the camera pipeline hands over, owned by the test.
struct CaptureInputs {
  // The vectors below are the storage that fill() points into, so this object must outlive every
  // StereoCaptureInfo filled from it and every capture made with that record.
  Geometry geometry;
  Bytes camera;
  Bytes jps;
  Bytes depthBuffer;
  Bytes debugBuffer;
  Bytes ldc;
  Bytes clearImage;
  Bytes depthMap;
  Bytes config;

  explicit CaptureInputs(const Geometry& g, const ConfigOptions& options = ConfigOptions())
      : geometry(g) {
    // The Exif segment is put directly behind SOI, at offset 2, which is where expectCommonContent
    // looks for it in the new photo.
    camera = testsupport::insertAfterSoi(testsupport::makeJpeg(g.cameraWidth, g.cameraHeight, 1),
                                         {testsupport::exifSegment()});
    // Twice the depth width, as two views side by side would take: 960 x 270 for FULL and 96 x 27
    // for SMALL.
    jps = testsupport::makeJpeg(g.depthWidth * 2, g.depthHeight, 2);
    // Two bytes per depth pixel. For FULL that is 480 * 270 * 2 = 259200 bytes, more than one JPEG
    // marker segment can hold (65533), so storing it there takes several.
    depthBuffer = pattern(static_cast<size_t>(g.depthWidth) * g.depthHeight * 2, 3);
    // Also above the 65533 bytes of a single segment, for either geometry.
    debugBuffer = pattern(70000, 4);
    // The dimensions must agree with ldc_size in configJson, 160 x 120, here at two bytes per
    // element: 38400 bytes.
    ldc = pattern(160 * 120 * 2, 5);
    clearImage = testsupport::makeJpeg(g.cameraWidth / 4, g.cameraHeight / 4, 6);
    // One byte per pixel, unlike depthBuffer: 480 * 270 = 129600 bytes for FULL and 48 * 27 = 1296
    // for SMALL. The size test further down expects that 1296 in a log line.
    depthMap = depthRamp(g.depthWidth, g.depthHeight);
    config = testsupport::bytesOf(configJson(g, options));
  }

  // Hands over views, not copies. A vector that is replaced must be replaced before this call, as
  // the tests do with camera and config, or the record would point at the old bytes.
  void fill(StereoCaptureInfo& info) {
    info.jpgBuffer = testsupport::view(camera);
    info.jpsBuffer = testsupport::view(jps);
    info.depthBuffer = testsupport::view(depthBuffer);
    info.debugBuffer = testsupport::view(debugBuffer);
    info.ldcBuffer = testsupport::view(ldc);
    info.clearImage = testsupport::view(clearImage);
    info.depthMap = testsupport::view(depthMap);
    info.configBuffer = testsupport::view(config);
    info.debugDir = "IMG_capture.jpg";
  }
};

const Geometry FULL = {4000, 3000, 480, 270, 480, 270};
// Here the mask and the depth map differ in size, 40 x 30 against 48 x 27, whereas in FULL they
// are the same.
const Geometry SMALL = {320, 240, 48, 27, 40, 30};

// Runs the capture through the facade and returns a copy of the new JPEG (empty on failure).
Bytes capture(StereoCaptureInfo& info, int type = Parallaxor::TYPE_CAPTURE) {
  // Each call uses a facade of its own. The buffer starts out empty, so when the facade leaves it
  // untouched the copy is empty too, which is what the callers assert against.
  android::sp<Parallaxor> px = new Parallaxor();
  StereoBuffer out;
  px->parseInfoAndWriteJPGHeader(&info, out, type);
  // The bytes are copied while the facade is still in scope, so the result depends on neither the
  // facade nor its buffer.
  return testsupport::copyOf(out);
}

// The marker is kept with both its bytes, such as 0xFFE1 for APP1. The payload excludes the marker
// and the two length bytes.
struct Segment {
  int marker;
  Bytes payload;
};

// Marker segments from SOI up to SOS (exclusive).
std::vector<Segment> segmentsOf(const Bytes& jpeg) {
  std::vector<Segment> segments;
  // The first two bytes are SOI, which has no length field.
  size_t pos = 2;
  // A segment needs four bytes before its payload, two of marker and two of length. Anything that
  // does not begin with 0xFF ends the walk.
  while (jpeg.size() - pos >= 4 && jpeg[pos] == 0xFF) {
    const int marker = 0xFF00 | jpeg[pos + 1];
    // Entropy-coded data follows the SOS header, and it is not divided into segments with lengths.
    if (marker == 0xFFDA) break;
    // The big-endian length counts its own two bytes but not the marker. A length of 16 means 14
    // bytes of payload and a step of 18 to the next marker.
    const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    // A length below 2 or past the end of the data stops the walk. The segments found before it
    // are still returned.
    if (length < 2 || length - 2 > jpeg.size() - pos - 4) break;
    segments.push_back({marker, Bytes(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length)});
    pos += 2 + length;
  }
  return segments;
}

bool startsWith(const Bytes& bytes, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return bytes.size() >= n && std::memcmp(bytes.data(), prefix, n) == 0;
}

size_t extendedXmpChunkCount(const Bytes& jpeg) {
  size_t n = 0;
  for (const Segment& s : segmentsOf(jpeg)) {
    // The comparison yields 0 or 1, so the sum is the number of APP1 segments that carry the
    // signature.
    n += s.marker == 0xFFE1 && startsWith(s.payload, EXTENDED_XMP_SIGNATURE);
  }
  return n;
}

// Decodes a PNG with libpng; format is a PNG_FORMAT_* value. Empty on failure.
Bytes decodePng(const Bytes& png, png_uint_32 format, int* width, int* height) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  // libpng's simplified API requires the structure to be zeroed and its version set before the
  // first call, otherwise it refuses the image.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return Bytes();
  // The format has to be set after the header is read, which fills in the file's own, and before
  // PNG_IMAGE_SIZE, which depends on it. Grey at 480 x 270 needs 129600 bytes.
  image.format = format;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, so the result can be compared directly with a
  // depth map. On failure the width and height of the caller stay as they were.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return Bytes();
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

// IHDR bit depth and colour type (bytes 24 and 25 of the file).
std::pair<int, int> pngDepthAndColour(const Bytes& png) {
  // Offset 24 follows from 8 bytes of signature, 4 of chunk length, 4 of chunk type and 4 each of
  // width and height. The pair of -1 cannot equal a pair read from a file.
  if (png.size() < 26) return {-1, -1};
  return {png[24], png[25]};
}

// The records as a reader of the written file sees them.
struct ReadBack {
  // Declared first, so it is destroyed last: the facade outlives the records that were read
  // through it.
  android::sp<Parallaxor> px = new Parallaxor();
  std::unique_ptr<StereoBufferInfo> buffer;
  std::unique_ptr<StereoConfigInfo> config;
  std::unique_ptr<StereoDepthInfo> depth;
  std::unique_ptr<GoogleStereoInfo> google;

  explicit ReadBack(const std::string& path) {
    // The four readers return pointers that this object takes over. Tests check each one for null
    // before they use it, since one record may be missing while others were read.
    buffer.reset(px->readStereoBufferInfo(path));
    config.reset(px->readStereoConfigInfo(path));
    depth.reset(px->readStereoDepthInfo(path));
    google.reset(px->readGoogleStereoInfo(path));
  }
};

// Returns only what the command writes to standard output. The exit status is not reported, so a
// command that cannot be run shows up as empty output.
std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  // The output is appended by count and not as a C string, so zero bytes inside a PNG or JPEG
  // survive.
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

Bytes bytesOfString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One full-size capture per GDepth mode, shared by the tests that inspect it.
struct FullCapture {
  // Must be in place before the capture, because the record handed to the facade points into these
  // vectors.
  CaptureInputs inputs{FULL};
  // Kept beside the path so that the temporary directory lives as long as the cached result that
  // refers to it.
  TempDir dir;
  std::string path;
  Bytes out;
  std::vector<LogLine> logLines;
};

// Makes the capture on the first request for a mode and hands out the same object from then on.
// Callers share it, so they must not change its contents.
FullCapture& fullCapture(bool gdepth) {
  static std::map<bool, std::unique_ptr<FullCapture>> cache;
  std::unique_ptr<FullCapture>& slot = cache[gdepth];
  if (slot == nullptr) {
    // The slot is filled before the capture runs, so a failed capture is cached with empty output.
    // Each test that uses it therefore asserts first that out is not empty.
    slot = std::make_unique<FullCapture>();
    // The switch and the log capture cover only this block. A caller that gets the cached object
    // runs with the switch as it found it.
    GDepthSwitch sw(gdepth);
    LogCapture log;
    StereoCaptureInfo info;
    slot->inputs.fill(info);
    slot->out = capture(info);
    slot->logLines = log.lines();
    slot->path = slot->dir.file(gdepth ? "IMG_gdepth.jpg" : "IMG_plain.jpg");
    testsupport::writeFile(slot->path, slot->out);
  }
  return *slot;
}

// What both modes must show: the camera's image untouched and every record as implied.
void expectCommonContent(const FullCapture& c) {
  const CaptureInputs& in = c.inputs;
  // A failing ASSERT in this function returns from this function only; the calling test carries on
  // with its own checks.
  ASSERT_GE(c.out.size(), 4u);
  EXPECT_EQ(c.out[0], 0xFF);
  EXPECT_EQ(c.out[1], 0xD8);
  const Bytes exif = testsupport::exifSegment();
  ASSERT_GE(c.out.size(), 2 + exif.size());
  EXPECT_TRUE(std::equal(exif.begin(), exif.end(), c.out.begin() + 2))
      << "the camera's Exif must follow SOI";

  int w = 0, h = 0, cw = 0, ch = 0;
  // The files cannot be compared byte for byte, as the new one carries additional segments. The
  // decoded pixels must be equal, which also rules out a re-encoded picture with small losses.
  const Bytes pixels = testsupport::decodeJpeg(c.out, &w, &h);
  const Bytes cameraPixels = testsupport::decodeJpeg(in.camera, &cw, &ch);
  EXPECT_EQ(w, FULL.cameraWidth);
  EXPECT_EQ(h, FULL.cameraHeight);
  EXPECT_TRUE(pixels == cameraPixels) << "the picture must decode to the camera's pixels";

  ReadBack back(c.path);
  ASSERT_NE(back.buffer, nullptr);
  EXPECT_EQ(testsupport::copyOf(back.buffer->jpsBuffer), in.jps);
  EXPECT_EQ(testsupport::copyOf(back.buffer->maskBuffer), expectedMask(in.geometry));

  ASSERT_NE(back.depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(back.depth->depthBuffer), in.depthBuffer);
  EXPECT_EQ(testsupport::copyOf(back.depth->debugBuffer), in.debugBuffer);
  EXPECT_EQ(back.depth->metaBufferWidth, 240);
  EXPECT_EQ(back.depth->metaBufferHeight, 136);
  EXPECT_EQ(back.depth->depthBufferWidth, FULL.depthWidth);
  EXPECT_EQ(back.depth->depthBufferHeight, FULL.depthHeight);

  ASSERT_NE(back.config, nullptr);
  StereoConfigInfo& config = *back.config;
  EXPECT_EQ(config.jpsWidth, 1920);
  EXPECT_EQ(config.jpsHeight, 540);
  EXPECT_EQ(config.maskWidth, FULL.maskWidth);
  EXPECT_EQ(config.maskHeight, FULL.maskHeight);
  EXPECT_EQ(config.posX, 12);
  EXPECT_EQ(config.posY, -3);
  EXPECT_EQ(config.viewWidth, FULL.cameraWidth);
  EXPECT_EQ(config.viewHeight, FULL.cameraHeight);
  EXPECT_EQ(config.imageOrientation, 90);
  EXPECT_EQ(config.depthOrientation, 270);
  EXPECT_EQ(config.mainCamPos, 1);
  // Not a value from the configuration but the middle of focus_roi, with the half of 2000.5
  // dropped.
  EXPECT_EQ(config.touchCoordX1st, 2000);
  EXPECT_EQ(config.touchCoordY1st, 1500);
  EXPECT_EQ(config.faceCount, 2);
  ASSERT_NE(config.fdInfoArray, nullptr);
  // Only a lower bound on the length of the array; the two entries that faceCount announces are
  // the ones compared.
  ASSERT_GE(config.fdInfoArray->size(), 2u);
  const FaceDetectionInfo& f0 = *(*config.fdInfoArray)[0];
  const FaceDetectionInfo& f1 = *(*config.fdInfoArray)[1];
  EXPECT_EQ(std::vector<int>({f0.faceLeft, f0.faceTop, f0.faceRight, f0.faceBottom, f0.faceRip}),
            std::vector<int>({100, 200, 300, 400, 0}));
  EXPECT_EQ(std::vector<int>({f1.faceLeft, f1.faceTop, f1.faceRight, f1.faceBottom, f1.faceRip}),
            std::vector<int>({2500, 900, 2800, 1250, 90}));
  ASSERT_NE(config.focusInfo, nullptr);
  // This record joins two members of the configuration: the type comes from focus_info, the
  // rectangle from focus_roi.
  EXPECT_EQ(config.focusInfo->focusType, 3);
  EXPECT_EQ(config.focusInfo->focusLeft, 1800);
  EXPECT_EQ(config.focusInfo->focusTop, 1300);
  EXPECT_EQ(config.focusInfo->focusRight, 2201);
  EXPECT_EQ(config.focusInfo->focusBottom, 1700);
  EXPECT_EQ(config.dofLevel, 16);
  EXPECT_FLOAT_EQ(config.convOffset, 0.25f);
  EXPECT_EQ(config.ldcWidth, 160);
  EXPECT_EQ(config.ldcHeight, 120);
  EXPECT_TRUE(config.isFace);
  EXPECT_FLOAT_EQ(config.faceRatio, 0.125f);
  EXPECT_EQ(config.curDac, 310);
  EXPECT_EQ(config.minDac, 100);
  EXPECT_EQ(config.maxDac, 600);
  EXPECT_EQ(testsupport::copyOf(config.ldcBuffer), in.ldc);
}

}  // namespace

// Looks at the photo twice: unpacked by PackerManager, to see where the clear image is stored, and
// through the readers, to see that it is found there.
TEST(Capture, FullCaptureWithoutGDepthKeepsTheClearImageInApp15AndWritesNoExtendedXmp) {
  FullCapture& c = fullCapture(false);
  ASSERT_FALSE(c.out.empty());
  expectCommonContent(c);
  EXPECT_EQ(extendedXmpChunkCount(c.out), 0u);

  PackerManager manager;
  StereoBuffer file = testsupport::view(c.out);
  std::unique_ptr<PackInfo> unpacked(manager.unpack(file));
  ASSERT_NE(unpacked, nullptr);
  EXPECT_TRUE(unpacked->unpackedExtendedXmpBuf.isEmpty());
  ASSERT_NE(unpacked->unpackedCustomizedBufMap, nullptr);
  const auto& map = *unpacked->unpackedCustomizedBufMap;
  // CLRIMAG is the key of the clear image in the customized buffers. In the GDepth test that
  // follows, the same key must be absent.
  ASSERT_EQ(map.count("CLRIMAG"), 1u);
  EXPECT_EQ(testsupport::copyOf(map.at("CLRIMAG")), c.inputs.clearImage);

  ReadBack back(c.path);
  ASSERT_NE(back.config, nullptr);
  EXPECT_EQ(testsupport::copyOf(back.config->clearImage), c.inputs.clearImage);
  // No published depth-photo data without the switch.
  ASSERT_NE(back.google, nullptr);
  // The Google record is still returned with the switch off, but both of its pictures are empty.
  EXPECT_TRUE(back.google->clearImage.isEmpty());
  EXPECT_TRUE(back.google->depthMap.isEmpty());
  EXPECT_EQ(back.google->depthFormat, "RangeLinear");
}

TEST(Capture, FullCaptureWithGDepthStoresClearImageAndGreyDepthPngInExtendedXmp) {
  FullCapture& c = fullCapture(true);
  ASSERT_FALSE(c.out.empty());
  expectCommonContent(c);
  // A chunk is one APP1 segment and so limited to about 64 KB. More than one of them proves that
  // the packet was split on writing and joined again on reading.
  EXPECT_GT(extendedXmpChunkCount(c.out), 1u) << "the clear image spans several chunks";

  PackerManager manager;
  StereoBuffer file = testsupport::view(c.out);
  std::unique_ptr<PackInfo> unpacked(manager.unpack(file));
  ASSERT_NE(unpacked, nullptr);
  ASSERT_NE(unpacked->unpackedCustomizedBufMap, nullptr);
  EXPECT_EQ(unpacked->unpackedCustomizedBufMap->count("CLRIMAG"), 0u)
      << "the clear image goes to one place only";

  ReadBack back(c.path);
  ASSERT_NE(back.google, nullptr);
  GoogleStereoInfo& google = *back.google;
  EXPECT_EQ(testsupport::copyOf(google.clearImage), c.inputs.clearImage);
  // The configuration's values; its GImage and GDepth types are not those of the bytes stored.
  EXPECT_EQ(google.focusBlurAtInfinity, 1.5);
  EXPECT_EQ(google.focusFocalDistance, 2.5);
  // 0.1 and 0.2 have no exact binary form. Exact equality therefore demands that the text in the
  // packet carries enough digits to give the same double again.
  EXPECT_EQ(google.focusFocalPointX, 0.1);
  EXPECT_EQ(google.focusFocalPointY, 0.2);
  EXPECT_EQ(google.imageMime, "image/jpeg");
  EXPECT_EQ(google.depthFormat, "RangeLinear");
  EXPECT_EQ(google.depthNear, 1);
  EXPECT_EQ(google.depthFar, 2);
  EXPECT_EQ(google.depthMime, "image/png");

  const Bytes png = testsupport::copyOf(google.depthMap);
  // Checked in the raw header because decodePng converts to whatever format is asked for, so a
  // colour PNG would decode to grey as well. Colour type 0 is greyscale.
  EXPECT_EQ(pngDepthAndColour(png), std::make_pair(8, 0)) << "8-bit grey";
  int w = 0, h = 0;
  // PNG is lossless, so all 129600 bytes must match the depth map that was handed in.
  EXPECT_EQ(decodePng(png, PNG_FORMAT_GRAY, &w, &h), c.inputs.depthMap);
  EXPECT_EQ(w, FULL.depthWidth);
  EXPECT_EQ(h, FULL.depthHeight);

  // The refocus reader finds the clear image through its fallback to GImage "Data".
  ASSERT_NE(back.config, nullptr);
  EXPECT_EQ(testsupport::copyOf(back.config->clearImage), c.inputs.clearImage);
}

// Reads the photo with a tool independent of this library. The exiftool command must be available:
// without it the output is empty and the test fails instead of being skipped.
TEST(Capture, ExifToolReadsTheDepthPhotoOfAGDepthCapture) {
  FullCapture& c = fullCapture(true);
  ASSERT_FALSE(c.out.empty());
  // popen runs the command through a shell, so the path is quoted to stay a single argument.
  const std::string quoted = "'" + c.path + "'";

  // With -b the tool prints the decoded bytes of the tag and nothing else, so they can be decoded
  // or compared as they are.
  const Bytes depthPng = bytesOfString(runCommand("exiftool -b -XMP-GDepth:DepthImage " + quoted));
  ASSERT_FALSE(depthPng.empty()) << "ExifTool found no GDepth depth image";
  int w = 0, h = 0;
  EXPECT_EQ(decodePng(depthPng, PNG_FORMAT_GRAY, &w, &h), c.inputs.depthMap);

  const Bytes clear = bytesOfString(runCommand("exiftool -b -XMP-GImage:ImageData " + quoted));
  ASSERT_FALSE(clear.empty()) << "ExifTool found no GImage image data";
  EXPECT_EQ(clear, c.inputs.clearImage);

  const std::string json = runCommand("exiftool -j -XMP-GFocus:all -XMP-GDepth:all " + quoted);
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  // The JSON output is an array with one object per file, hence exactly one element for the one
  // path given.
  ASSERT_TRUE(doc.IsArray() && doc.Size() == 1 && doc[0].IsObject()) << json;
  const rapidjson::Value& tags = doc[0];
  // A tag may appear in the JSON as a number or as a string, and both are accepted. The value
  // -1e300 stands for an absent tag and equals none of the expected numbers.
  auto number = [&](const char* name) {
    if (!tags.HasMember(name)) return -1e300;
    const rapidjson::Value& v = tags[name];
    return v.IsNumber() ? v.GetDouble() : v.IsString() ? atof(v.GetString()) : -1e300;
  };
  auto text = [&](const char* name) {
    return tags.HasMember(name) && tags[name].IsString() ? std::string(tags[name].GetString())
                                                         : std::string("<absent>");
  };
  EXPECT_DOUBLE_EQ(number("BlurAtInfinity"), 1.5);
  EXPECT_DOUBLE_EQ(number("FocalDistance"), 2.5);
  EXPECT_DOUBLE_EQ(number("FocalPointX"), 0.1);
  EXPECT_DOUBLE_EQ(number("FocalPointY"), 0.2);
  EXPECT_EQ(text("Format"), "RangeLinear");
  EXPECT_DOUBLE_EQ(number("Near"), 1);
  EXPECT_DOUBLE_EQ(number("Far"), 2);
  EXPECT_EQ(text("Mime"), "image/png");
}

TEST(Capture, UnknownTypeOrWrongRecordLeavesOutUntouched) {
  CaptureInputs in(SMALL);
  StereoCaptureInfo info;
  in.fill(info);
  // Three known bytes that out points to before the call. Comparing both pointer and size
  // afterwards shows that the facade neither replaced nor shortened the buffer.
  Bytes sentinel = {1, 2, 3};
  {
    LogCapture log;
    android::sp<Parallaxor> px = new Parallaxor();
    StereoBuffer out = testsupport::view(sentinel);
    // 9 is a type for which the facade creates no parser, so it must log an error and return
    // before it touches out.
    px->parseInfoAndWriteJPGHeader(&info, out, 9);
    EXPECT_EQ(out.data, sentinel.data());
    EXPECT_EQ(out.size, 3u);
    EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR,
                                     "<parseInfoAndWriteJPGHeader> can not create parser"));
  }
  {
    // Type 0 names a Google record; a capture record is not one.
    android::sp<Parallaxor> px = new Parallaxor();
    StereoBuffer out = testsupport::view(sentinel);
    px->parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_GOOGLE);
    EXPECT_EQ(out.data, sentinel.data());
    EXPECT_EQ(out.size, 3u);
  }
}

TEST(Capture, EmptyConfigurationStillStoresTheBuffersAndTheClearImage) {
  for (bool gdepth : {false, true}) {
    SCOPED_TRACE(gdepth ? "GDepth on" : "GDepth off");
    GDepthSwitch sw(gdepth);
    CaptureInputs in(SMALL);
    StereoCaptureInfo info;
    in.fill(info);
    // Replaces the complete configuration that fill() had set. All other buffers stay in place.
    info.configBuffer = StereoBuffer();
    const Bytes out = capture(info);
    ASSERT_FALSE(out.empty());
    TempDir dir;
    const std::string path = dir.file("IMG_noconfig.jpg");
    testsupport::writeFile(path, out);

    ReadBack back(path);
    ASSERT_NE(back.buffer, nullptr);
    EXPECT_EQ(testsupport::copyOf(back.buffer->jpsBuffer), in.jps);
    // The mask is drawn from the runs in mask_info, so without a configuration there is nothing to
    // draw.
    EXPECT_TRUE(back.buffer->maskBuffer.isEmpty());
    ASSERT_NE(back.depth, nullptr);
    EXPECT_EQ(testsupport::copyOf(back.depth->depthBuffer), in.depthBuffer);
    // The record did hand over 70000 bytes of debug data, yet without a configuration they are not
    // read back. The depth buffer, in contrast, is.
    EXPECT_TRUE(back.depth->debugBuffer.isEmpty());
    EXPECT_EQ(back.depth->depthBufferWidth, 0);
    ASSERT_NE(back.config, nullptr);
    EXPECT_EQ(testsupport::copyOf(back.config->ldcBuffer), in.ldc);
    EXPECT_EQ(back.config->jpsWidth, 0);
    EXPECT_EQ(back.config->faceCount, 0);
    EXPECT_EQ(back.config->curDac, 0);
    // The clear image needs no configuration: it lands in its one place either way.
    EXPECT_EQ(testsupport::copyOf(back.config->clearImage), in.clearImage);
    ASSERT_NE(back.google, nullptr);
    if (gdepth) {
      EXPECT_EQ(testsupport::copyOf(back.google->clearImage), in.clearImage);
      // RangeLinear, 0 and 255 are not the constants the writer fills in for a configuration
      // without GDepth, which are RangeInverse, about 17.3 and about 111.9. Those appear only if
      // there is a configuration at all.
      EXPECT_EQ(back.google->depthFormat, "RangeLinear");
      EXPECT_EQ(back.google->depthNear, 0);
      EXPECT_EQ(back.google->depthFar, 255);
      EXPECT_EQ(back.google->depthMime, "image/png");
      // The PNG needs the size stated in depth_buffer_size, so without a configuration no depth
      // map is stored, even with the switch on.
      EXPECT_TRUE(back.google->depthMap.isEmpty());
    } else {
      EXPECT_TRUE(back.google->clearImage.isEmpty());
    }
  }
}

// Separates two situations: an absent array gives a count of -1 and one warning line, while an
// incomplete face gives no such line and is still included in the count.
TEST(Capture, FacesMissingOrIncompleteGiveTheCountOfTheConfiguration) {
  struct Case {
    const char* name;
    ConfigOptions options;
    int faceCount;
    // How many times the "invalid params" line must appear, compared exactly.
    size_t invalidParamsLines;
    bool face0Logged;
    bool face1Logged;
  };
  ConfigOptions noFaces;
  noFaces.faces = false;
  ConfigOptions firstWithoutTop;
  firstWithoutTop.firstFaceWithoutTop = true;
  // In the second case the count stays 2 although only one face is complete. Face 0 is skipped
  // without its log line, and face 1 is logged under its index in the configuration.
  const Case cases[] = {
      {"no face_detections", noFaces, -1, 1, false, false},
      {"first face without top", firstWithoutTop, 2, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GDepthSwitch sw(false);
    CaptureInputs in(SMALL, c.options);
    StereoCaptureInfo info;
    in.fill(info);
    LogCapture log;
    const Bytes out = capture(info);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(log.count("<prepareFdInfo> invalid params!!"), c.invalidParamsLines);
    EXPECT_EQ(log.containsSubstring("<prepareFdInfo> faceInfo-0: "), c.face0Logged);
    EXPECT_EQ(log.containsSubstring("<prepareFdInfo> faceInfo-1: "), c.face1Logged);

    TempDir dir;
    const std::string path = dir.file("IMG_faces.jpg");
    testsupport::writeFile(path, out);
    ReadBack back(path);
    ASSERT_NE(back.config, nullptr);
    EXPECT_EQ(back.config->faceCount, c.faceCount);
    if (c.face1Logged) {
      // The one face that was complete is the first one stored.
      ASSERT_NE(back.config->fdInfoArray, nullptr);
      ASSERT_FALSE(back.config->fdInfoArray->empty());
      // 2500 and 90 belong to the second face of the configuration. It moves up to index 0 because
      // the incomplete face takes no place in the array.
      EXPECT_EQ((*back.config->fdInfoArray)[0]->faceLeft, 2500);
      EXPECT_EQ((*back.config->fdInfoArray)[0]->faceRip, 90);
    }
  }
}

TEST(Capture, DepthSizeLargerThanTheDepthMapEncodesNothingAndTheCaptureGoesOn) {
  GDepthSwitch sw(true);
  ConfigOptions oversized;
  oversized.statedDepthWidth = SMALL.depthWidth;
  // One row too many: 48 x 28 needs 1344 bytes, but the depth map holds 48 * 27 = 1296. Encoding
  // it would read past the end of the buffer, so nothing may be encoded.
  oversized.statedDepthHeight = SMALL.depthHeight + 1;
  CaptureInputs in(SMALL, oversized);
  StereoCaptureInfo info;
  in.fill(info);
  LogCapture log;
  const Bytes out = capture(info);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(log.containsWithPrio(
      ANDROID_LOG_ERROR,
      "<writeInfo> depthMap of 1296 bytes does not hold depth_buffer_size 48 x 28"));

  TempDir dir;
  const std::string path = dir.file("IMG_short.jpg");
  testsupport::writeFile(path, out);
  ReadBack back(path);
  ASSERT_NE(back.google, nullptr);
  EXPECT_TRUE(back.google->depthMap.isEmpty());
  // Only the depth PNG is dropped. The clear image, the GDepth values and the raw depth buffer
  // must still be written.
  EXPECT_EQ(testsupport::copyOf(back.google->clearImage), in.clearImage);
  EXPECT_EQ(back.google->depthFormat, "RangeLinear");
  ASSERT_NE(back.depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(back.depth->depthBuffer), in.depthBuffer);
}

const char NS_XMP[] = "http://ns.adobe.com/xap/1.0/";
const char NS_PHOTOSHOP[] = "http://ns.adobe.com/photoshop/1.0/";

// An extended packet of the camera's own, with one property that only it carries.
std::string cameraExtendedPacket() {
  return std::string(
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
             "rdf:about=\"\" xmlns:photoshop=\"") +
         NS_PHOTOSHOP + "\" photoshop:Instructions=\"from the camera\"/></rdf:RDF></x:xmpmeta>";
}

// A standard packet of the camera's own: a rating and a label, a refocus value that the capture
// sets too, and the extended packet's GUID.
std::string cameraStandardPacket(const std::string& guid) {
  // Its DOF of 3 deliberately collides with the dof_level of 16 from the configuration, while
  // Rating and Label are not set by the capture. An empty guid leaves out the link to an extended
  // packet.
  return std::string(
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
             "rdf:about=\"\" xmlns:xmp=\"") +
         NS_XMP + "\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmlns:QavRefocus=\"" +
         PARALLAXOR_REFOCUS_NS + "\" xmp:Rating=\"4\" xmp:Label=\"camera\" QavRefocus:DOF=\"3\"" +
         (guid.empty() ? "" : " xmpNote:HasExtendedXMP=\"" + guid + "\"") +
         "/></rdf:RDF></x:xmpmeta>";
}

// The camera JPEG with these packets, packed as any writer of extended XMP packs them.
Bytes withCameraXmp(const Bytes& camera, Bytes standard, Bytes extended) {
  // The packets and this copy are local, as PackInfo only points at them. They live until pack()
  // has returned and its result has been copied.
  Bytes base = camera;
  PackInfo packInfo;
  packInfo.unpackedJpgBuf = testsupport::view(base);
  packInfo.unpackedStandardXmpBuf = testsupport::view(standard);
  if (!extended.empty()) {
    packInfo.unpackedExtendedXmpBuf = testsupport::view(extended);
    // The GUID is the MD5 of the whole extended packet. It has to be the same string as
    // HasExtendedXMP in the standard packet, which names the packet the chunks belong to.
    packInfo.extendedXmpGuid = PackUtils::getMD5(packInfo.unpackedExtendedXmpBuf);
  }
  return testsupport::copyOf(PackerManager().pack(&packInfo));
}

// The standard and extended packets of a photo as this library joins them.
struct Packets {
  std::unique_ptr<XmpMeta> standard;
  std::unique_ptr<XmpMeta> extended;
  // As the standard packet states it, not as computed from the extended one; packetsOf compares
  // the two.
  std::string guid;
};
Packets packetsOf(Bytes jpeg) {
  StereoBuffer buffer = testsupport::view(jpeg);
  std::unique_ptr<PackInfo> info(PackerManager().unpack(buffer));
  Packets p;
  // Either packet that does not parse fails the test here.
  p.standard = std::make_unique<XmpMeta>(testsupport::xmpOf(info->unpackedStandardXmpBuf));
  p.extended = std::make_unique<XmpMeta>(testsupport::xmpOf(info->unpackedExtendedXmpBuf));
  testsupport::found(p.standard->getPropertyString("http://ns.adobe.com/xmp/note/", "HasExtendedXMP"), &p.guid);
  if (!info->unpackedExtendedXmpBuf.isEmpty()) {
    // Holds for every photo that passes through here with an extended packet: a rewritten packet
    // needs a new GUID in the standard one, or readers could not match them.
    EXPECT_EQ(p.guid, PackUtils::getMD5(info->unpackedExtendedXmpBuf));
  }
  return p;
}

std::string property(const XmpMeta& meta, const std::string& ns, const std::string& name) {
  std::string value;
  testsupport::found(meta.getPropertyString(ns, name), &value);
  return value;
}

TEST(Capture, KeepsEveryPropertyOfTheCamerasPacketsAndOursWin) {
  const Bytes extended = testsupport::bytesOf(cameraExtendedPacket());
  std::string guid;
  {
    Bytes copy = extended;
    // Computed before packing, because the standard packet must already name the extended one. It
    // is taken over the same bytes that withCameraXmp packs later.
    guid = PackUtils::getMD5(testsupport::view(copy));
  }
  for (bool gdepth : {false, true}) {
    SCOPED_TRACE(gdepth ? "GDepth on" : "GDepth off");
    GDepthSwitch sw(gdepth);
    CaptureInputs in(SMALL);
    in.camera = withCameraXmp(in.camera, testsupport::bytesOf(cameraStandardPacket(guid)), extended);
    StereoCaptureInfo info;
    in.fill(info);
    const Bytes out = capture(info);
    ASSERT_FALSE(out.empty());

    const Packets p = packetsOf(out);
    EXPECT_EQ(property(*p.standard, NS_XMP, "Rating"), "4");
    EXPECT_EQ(property(*p.standard, NS_XMP, "Label"), "camera");
    // The camera wrote 3 and the configuration says 16, so the capture's value replaces the
    // camera's where both set the same property.
    EXPECT_EQ(property(*p.standard, PARALLAXOR_REFOCUS_NS, "DOF"), "16");
    // Expected in both modes: with GDepth on, the capture's properties are added to the camera's
    // extended packet and do not replace it.
    EXPECT_EQ(property(*p.extended, NS_PHOTOSHOP, "Instructions"), "from the camera");
    if (gdepth) {
      EXPECT_TRUE(p.extended->hasProperty("http://ns.google.com/photos/1.0/depthmap/", "Data"));
      EXPECT_NE(p.guid, guid) << "the extended packet changed, so did its GUID";
    } else {
      // With the switch off nothing is added to the extended packet. An equal MD5 means that its
      // bytes are those the camera wrote.
      EXPECT_EQ(p.guid, guid);
    }
  }
}

TEST(Capture, CameraPacketsThatDoNotParseAreLeftOutAndThePhotoIsMade) {
  struct Case {
    const char* name;
    std::string standard;
    std::string extended;
    const char* warning;
  };
  // Breaks off inside a start tag, so it is not well-formed XML and cannot be parsed.
  const std::string broken = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
  // Only one packet is broken in each case. In the second, the standard packet is valid but names
  // no GUID, so the warning must be about the extended packet alone.
  const Case cases[] = {
      {"standard packet", broken, "",
       "<parseInfoAndWriteJPGHeader> the camera's standard XMP does not parse, left out"},
      {"extended packet", cameraStandardPacket(""), broken,
       "<parseInfoAndWriteJPGHeader> the camera's extended XMP does not parse, left out"},
  };
  for (const Case& c : cases) {
    for (bool gdepth : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gdepth ? ", GDepth on" : ", GDepth off"));
      GDepthSwitch sw(gdepth);
      CaptureInputs in(SMALL);
      in.camera = withCameraXmp(in.camera, testsupport::bytesOf(c.standard),
                                testsupport::bytesOf(c.extended));
      StereoCaptureInfo info;
      in.fill(info);
      LogCapture log;
      const Bytes out = capture(info);
      ASSERT_FALSE(out.empty());
      EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, c.warning));

      const Packets p = packetsOf(out);  // both packets parse
      EXPECT_EQ(property(*p.standard, PARALLAXOR_REFOCUS_NS, "DOF"), "16");
      TempDir dir;
      const std::string path = dir.file("IMG_broken_camera_xmp.jpg");
      testsupport::writeFile(path, out);
      ReadBack back(path);
      ASSERT_NE(back.depth, nullptr);
      EXPECT_EQ(testsupport::copyOf(back.depth->depthBuffer), in.depthBuffer);
    }
  }
}

// 1.2 KB of configuration once made a capture allocate 10 GB and write a 2 GB photo.
TEST(Capture, MaskLargerThanItsJpsGivesNoMaskAndTheCaptureGoesOn) {
  GDepthSwitch sw(false);
  CaptureInputs in(SMALL);
  // 46340 * 46340 = 2147395600 still fits a 32-bit int (at most 2147483647), so an overflow check
  // would let it pass. The single run covers the entire mask. What stops it is the limit of 16384
  // per side.
  in.config = testsupport::bytesOf(
      R"({"JPS_size": {"width": 96, "height": 27},
          "mask_info": {"width": 46340, "height": 46340, "mask": [[0, 2147395600]]},
          "dof_level": 16})");
  StereoCaptureInfo info;
  in.fill(info);
  LogCapture log;
  const Bytes out = capture(info);
  ASSERT_FALSE(out.empty());
  // An upper bound on the whole photo, so a mask stored by some other route would be noticed as
  // well.
  EXPECT_LT(out.size(), 4u * 1024 * 1024);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN,
                                   "<writeInfo> mask 46340 x 46340 exceeds 16384 per side, "
                                   "no mask buffer"));

  TempDir dir;
  const std::string path = dir.file("IMG_hugemask.jpg");
  testsupport::writeFile(path, out);
  ReadBack back(path);
  ASSERT_NE(back.buffer, nullptr);
  EXPECT_TRUE(back.buffer->maskBuffer.isEmpty());
  EXPECT_EQ(testsupport::copyOf(back.buffer->jpsBuffer), in.jps);
  ASSERT_NE(back.config, nullptr);
  // dof_level comes after the rejected mask in the configuration. Reading it back shows that the
  // rest was still taken.
  EXPECT_EQ(back.config->dofLevel, 16);
}

// GFocus, GImage and GDepth values come from the configuration; the constants only fill in
// what it lacks or states out of range, and both types name the bytes that are stored.
TEST(Capture, GoogleValuesComeFromTheConfigurationWhenPresentAndValid) {
  struct Expected {
    double blur, distance, x, y;
    const char* imageMime;
    const char* format;
    double nearPlane, farPlane;
  };
  // What is written when the configuration states nothing. Several cases repeat single values from
  // here beside those they override.
  const Expected constants = {0.055234075,  23.359299,         0.5416667,       0.4586397,
                              "image/jpeg", "RangeInverse", 17.3202400207519, 111.881546020507};
  struct Case {
    const char* name;
    const char* members;  // GFocus, GImage, GDepth members of the configuration
    Expected expected;
    const char* warning;  // a W line that must appear, or null
  };
  // Values are judged one by one, so in "out of range" the FocalPointY of 0.5 is kept while its
  // neighbours fall back. Near and Far are also checked as a pair: 200 and 100 are both replaced,
  // whereas a lone Near of 5 is accepted because it lies below the constant 111.88.
  const Case cases[] = {
      {"none given", "", constants, nullptr},
      {"all given",
       R"("GFocus": {"BlurAtInfinity": 0.0125, "FocalDistance": 30.5, "FocalPointX": 0.25,
                     "FocalPointY": 0.75},
          "GImage": {"Mime": "image/jpeg"},
          "GDepth": {"Format": "RangeLinear", "Near": 12.5, "Far": 300, "Mime": "image/png"})",
       {0.0125, 30.5, 0.25, 0.75, "image/jpeg", "RangeLinear", 12.5, 300}, nullptr},
      {"out of range",
       R"("GFocus": {"BlurAtInfinity": -0.5, "FocalDistance": 0.0, "FocalPointX": 1.5,
                     "FocalPointY": 0.5},
          "GDepth": {"Format": "RangeCubic"})",
       {0.055234075, 23.359299, 0.5416667, 0.5, "image/jpeg", "RangeInverse", 17.3202400207519,
        111.881546020507},
       "<writeInfo> GFocus FocalPointX 1.5 from the configuration is out of range, 0.5416667 "
       "written"},
      {"near not below far", R"("GDepth": {"Near": 200, "Far": 100})", constants,
       "<writeInfo> GDepth Near 200 is not below Far 100, 17.3202400207519 and 111.881546020507 "
       "written"},
      {"only near given", R"("GDepth": {"Near": 5})",
       {0.055234075, 23.359299, 0.5416667, 0.4586397, "image/jpeg", "RangeInverse", 5,
        111.881546020507},
       nullptr},
      {"types that are not the bytes'",
       R"("GImage": {"Mime": "image/png"}, "GDepth": {"Mime": "image/jpeg"})", constants,
       "<writeInfo> GDepth Mime image/jpeg from the configuration is not what is stored, "
       "image/png written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GDepthSwitch sw(true);
    CaptureInputs in(SMALL);
    // The object is left open here and closed two lines further down. The size matches the depth
    // map of SMALL, so in every case a PNG is written.
    std::string json = R"({"depth_buffer_size": {"width": 48, "height": 27})";
    // The comma is added only when members follow; the empty string of the first case would
    // otherwise leave invalid JSON.
    if (*c.members != '\0') json += std::string(", ") + c.members;
    in.config = testsupport::bytesOf(json + "}");
    StereoCaptureInfo info;
    in.fill(info);
    LogCapture log;
    const Bytes out = capture(info);
    ASSERT_FALSE(out.empty());
    // A null warning means that the log is not examined, not that it has to be free of warnings.
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, c.warning)) << c.warning;
    }

    TempDir dir;
    const std::string path = dir.file("IMG_google.jpg");
    testsupport::writeFile(path, out);
    ReadBack back(path);
    ASSERT_NE(back.google, nullptr);
    const GoogleStereoInfo& g = *back.google;
    const Expected& e = c.expected;
    EXPECT_EQ(g.focusBlurAtInfinity, e.blur);
    EXPECT_EQ(g.focusFocalDistance, e.distance);
    EXPECT_EQ(g.focusFocalPointX, e.x);
    EXPECT_EQ(g.focusFocalPointY, e.y);
    EXPECT_EQ(g.imageMime, e.imageMime);
    EXPECT_EQ(g.depthFormat, e.format);
    EXPECT_EQ(g.depthNear, e.nearPlane);
    EXPECT_EQ(g.depthFar, e.farPlane);
    // The depth map is stored as a PNG, and Mime says so.
    EXPECT_EQ(g.depthMime, "image/png");
    const Bytes png = testsupport::copyOf(g.depthMap);
    ASSERT_GE(png.size(), 8u);
    // A PNG begins with 0x89 followed by the letters PNG, so 'P' is the second byte.
    EXPECT_EQ(png[1], 'P');
  }
}

TEST(StereoCaptureInfoParser, ReadDoesNothingAndANullRecordWritesNothing) {
  GDepthSwitch sw(true);
  LogCapture log;
  // The null record is the last argument. The parser must accept it and return OK from write()
  // without reaching writeInfo.
  StereoCaptureInfoParser parser(StereoBuffer(), StereoBuffer(), nullptr, nullptr);
  parser.read();
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "<read>"));
  EXPECT_TRUE(parser.write().isOk());
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "<write> mStereoCaptureInfo is null!"));
  EXPECT_FALSE(log.containsSubstring("<writeInfo>"));
  std::unique_ptr<SerializedInfo> result(parser.serialize());
  ASSERT_NE(result, nullptr);
  // Nothing was written into the customized store.
  EXPECT_TRUE(result->customizedData == nullptr || result->customizedData->empty());
  // The test releases the customized map itself, apart from the result that points to it. Deleting
  // a null pointer does nothing, so both outcomes allowed above are covered.
  delete result->customizedData;
}

TEST(StereoCaptureInfoParser, SwitchChangedAfterConstructionDoesNotReachMissingStores) {
  CaptureInputs in(SMALL);
  StereoCaptureInfo info;
  in.fill(info);
  for (bool atConstruction : {false, true}) {
    SCOPED_TRACE(atConstruction ? "on, then off" : "off, then on");
    GDepthSwitch sw(atConstruction);
    StereoCaptureInfoParser parser(StereoBuffer(), StereoBuffer(), nullptr, &info);
    // Flipped between construction and write(), so the stores that were set up and the current
    // switch disagree from here on.
    stereo::setGdepthEnabled(!atConstruction);
    EXPECT_TRUE(parser.write().isOk());
    std::unique_ptr<SerializedInfo> result(parser.serialize());
    // The value at construction decides: a parser built with the switch on fills the extended
    // packet, one built with it off uses the CLRIMAG buffer, whatever the switch says later.
    EXPECT_EQ(result->extendedXmp.isEmpty(), !atConstruction);
    ASSERT_NE(result->customizedData, nullptr);
    EXPECT_EQ(result->customizedData->count("CLRIMAG"), atConstruction ? 0u : 1u);
    delete result->customizedData;
  }
}

// The process-wide switch may be flipped while other threads capture through the facade, which
// reads it: each capture takes one value and makes the photo a lone capture with that value
// makes (the thread sanitizer run checks the switch is read and written without a race).
TEST(Capture, SwitchFlippedDuringFacadeCapturesGivesOneOfTheTwoLonePhotos) {
  // Shared by all threads and only read after this point. Each capture fills a record of its own
  // from it.
  CaptureInputs in(SMALL);
  // The photos to compare with, made one at a time before any thread starts. Equality further down
  // requires that the same inputs give the same bytes on each run.
  std::map<bool, Bytes> alone;
  for (bool gdepth : {false, true}) {
    GDepthSwitch sw(gdepth);
    StereoCaptureInfo info;
    in.fill(info);
    alone[gdepth] = capture(info);
  }
  ASSERT_FALSE(alone[false].empty());
  // If the two photos were equal, the comparison at the end could not tell the modes apart.
  ASSERT_NE(alone[false], alone[true]);

  // Declared before the threads, so it is destroyed after they have been joined and the flipper
  // can no longer overwrite the restored value.
  GDepthSwitch restore(false);
  constexpr int kThreads = 4;
  constexpr int kRounds = 4;
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (bool on = true; !done.load(); on = !on) {
      stereo::setGdepthEnabled(on);
      std::this_thread::yield();
    }
  });
  // One list per thread, created up front. A thread appends only to its own list, so no lock is
  // needed and the outer vector never moves.
  std::vector<std::vector<Bytes>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs. Everything else
    // taken by reference outlives the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        StereoCaptureInfo info;
        in.fill(info);
        made[t].push_back(capture(info));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Set only after all captures have finished, so the switch keeps flipping for as long as any of
  // them runs. The flipper loops until it sees this, so it has to come before its join.
  done = true;
  flipper.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      // A capture that read the switch more than once could mix the modes, for example by storing
      // the clear image in both places or in neither. Such a photo would equal neither of the two.
      EXPECT_TRUE(made[t][round] == alone[false] || made[t][round] == alone[true])
          << "thread " << t << " round " << round << " made a photo of neither kind";
    }
  }
}

// Each capture takes GDepth from its own call: threads capturing with and without it at once,
// with the process-wide switch held at either value, each make the photo a lone capture with
// their choice makes.
TEST(Capture, ConcurrentCapturesEachKeepTheirOwnGDepthChoice) {
  CaptureInputs in(SMALL);
  std::map<bool, Bytes> alone;
  for (bool gdepth : {false, true}) {
    StereoCaptureInfo info;
    in.fill(info);
    android::sp<Parallaxor> px = new Parallaxor();
    // This overload takes the GDepth choice as an argument and returns a Result, so no
    // GDepthSwitch is needed for the reference photos.
    const Result<StereoBuffer> out = stereo::capture(*px, info, gdepth);
    ASSERT_TRUE(out.isOk()) << out.status().message();
    alone[gdepth] = testsupport::copyOf(out.value());
  }
  ASSERT_FALSE(alone[false].empty());
  // Confirms that the two references really are of the two kinds before anything is compared with
  // them.
  ASSERT_EQ(extendedXmpChunkCount(alone[false]), 0u);
  ASSERT_GT(extendedXmpChunkCount(alone[true]), 0u);

  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  for (bool switchOn : {false, true}) {
    SCOPED_TRACE(switchOn ? "switch on" : "switch off");
    GDepthSwitch sw(switchOn);
    std::vector<std::vector<Bytes>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // One facade per thread, reused for all its rounds with changing choices, so a choice that
        // lingered in the object from the previous round would show.
        android::sp<Parallaxor> px = new Parallaxor();
        for (int round = 0; round < kRounds; ++round) {
          StereoCaptureInfo info;
          in.fill(info);
          // The choice alternates from round to round and between neighbouring threads: thread 0
          // goes off, on, off and thread 1 on, off, on. Both kinds are therefore in progress
          // together.
          const Result<StereoBuffer> out = stereo::capture(*px, info, (t + round) % 2 == 1);
          // A failure is recorded as empty bytes, which equal neither reference, so it is reported
          // by the comparison after the joins.
          made[t].push_back(out.isOk() ? testsupport::copyOf(out.value()) : Bytes());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(stereo::gdepthEnabled(), switchOn) << "a capture changed the process-wide switch";
    for (int t = 0; t < kThreads; ++t) {
      for (int round = 0; round < kRounds; ++round) {
        // Must stay the same formula as in the thread body, since it selects the reference photo
        // for that thread and round.
        const bool gdepth = (t + round) % 2 == 1;
        EXPECT_TRUE(made[t][round] == alone[gdepth])
            << "thread " << t << " round " << round << (gdepth ? " with" : " without")
            << " GDepth made another photo";
      }
    }
  }
}
