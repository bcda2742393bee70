/*
 * Feeds small JSON texts to parseCaptureConfig() and checks each field of the CaptureConfig that
 * comes back, then hands some of those configurations to decodeMaskBuffer() and checks the bytes,
 * the status and the log. Most tests go through parsed(), which expects success, while parse()
 * also serves the texts that must be refused. Values the parser drops do not fail a parse: they
 * are collected in config.ignored, which ignoredDetails() and ignoredWith() turn into something
 * comparable. Tables of cases hold the borders, such as truncation, the int range and the limit of
 * 16384 per side.
 */
#include "records/CaptureConfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::BufferManager;
using stereo::CaptureConfig;
using stereo::CaptureFace;
using stereo::Reason;
using stereo::Result;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::LogCapture;

namespace {

// A configuration in which each value can be taken. Several numbers are picked for what becomes of
// them: the fractions of main_cam_align_shift are cut, the sums of the focus_roi edges are odd,
// and the second face has no "bottom".
const char FULL_CONFIG[] = R"({
  "verify_geo_data": {"quality_level": 2},
  "verify_pho_data": {"quality_level": 1},
  "verify_qav_cha": {"quality_level": 0},
  "JPS_size": {"width": 2176, "height": 1152},
  "mask_info": {"width": 4, "height": 2, "mask": [[1, 2], [6, 2]]},
  "depth_buffer_size": {"width": 480, "height": 270, "meta_width": 240, "meta_height": 136},
  "main_cam_align_shift": {"x": 12.9, "y": -3.5},
  "input_image_size": {"width": 4000, "height": 3000},
  "capture_orientation": {"orientation": 90},
  "depthmap_orientation": {"orientation": 270},
  "sensor_relative_position": {"relative_position": 1},
  "focus_roi": {"left": 100, "top": 40, "right": 201, "bottom": 61},
  "face_detections": [
    {"left": 10, "top": 20, "right": 30, "bottom": 40, "rotation-in-plane": 5},
    {"left": 11, "top": 21, "right": 31, "rotation-in-plane": 6},
    {"left": 12, "top": 22, "right": 32, "bottom": 42, "rotation-in-plane": 7}
  ],
  "dof_level": 14,
  "conv_offset": 0.25,
  "ldc_size": {"width": 160, "height": 90},
  "focus_info": {"is_face": true, "face_ratio": 0.125, "dac_cur": 300, "dac_min": 100,
                 "dac_max": 500, "focus_type": 2},
  "GFocus": {"BlurAtInfinity": 0.0125, "FocalDistance": 23.5, "FocalPointX": 0.5,
             "FocalPointY": 0.75},
  "GImage": {"Mime": "image/jpeg"},
  "GDepth": {"Format": "RangeInverse", "Near": 10, "Far": 300, "Mime": "image/png"}
})";

// The configuration must not reference the text after the parse.
Result<CaptureConfig> parse(std::string text) {
  // The buffer is only a view of the by-value parameter text, so the caller's string is never
  // touched. Taking &text[0] is allowed for an empty string too, which the refusal test passes in.
  StereoBuffer buffer{reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(text.size())};
  Result<CaptureConfig> config = stereo::parseCaptureConfig(buffer);
  // Overwriting the text with blanks while the configuration is still to be inspected makes a
  // pointer kept into it show up as wrong strings in the callers' comparisons.
  text.assign(text.size(), ' ');
  return config;
}

// A refused parse is recorded as a failure but the caller still gets a default configuration, so
// its remaining checks run. EXPECT is needed here because ASSERT only compiles in functions that
// return void.
CaptureConfig parsed(const std::string& text) {
  Result<CaptureConfig> config = parse(text);
  EXPECT_TRUE(config.isOk()) << config.status().message();
  return config.isOk() ? std::move(config).value() : CaptureConfig();
}

// The details of the values the parse did not take.
std::vector<std::string> ignoredDetails(const CaptureConfig& config) {
  // The details keep the order of config.ignored, so a comparison with a whole list checks the
  // order of the complaints as well as their wording.
  std::vector<std::string> details;
  for (const stereo::Status& s : config.ignored) details.push_back(s.detail());
  return details;
}

// Reason and detail have to match in the same entry; its place in the list does not matter.
bool ignoredWith(const CaptureConfig& config, Reason reason, const std::string& detail) {
  for (const stereo::Status& s : config.ignored) {
    if (s.reason() == reason && s.detail() == detail) return true;
  }
  return false;
}

// Puts the four edges and then rip into one vector, so that a single comparison covers a face and
// a failure prints all five numbers. An edge that was missing appears as -1.
std::vector<int> rect(const CaptureFace& f) { return {f.left, f.top, f.right, f.bottom, f.rip}; }

class CaptureConfigTest : public ::testing::Test {
 protected:
  // Runs after each test, even when a failed ASSERT has left the body early, so nothing
  // BufferManager still holds carries over to the next test. A StereoBuffer must therefore not be
  // kept beyond its test.
  void TearDown() override { BufferManager::releaseAll(); }
};

TEST_F(CaptureConfigTest, FullConfigurationGivesEveryValue) {
  const CaptureConfig c = parsed(FULL_CONFIG);
  EXPECT_EQ(c.geoVerifyLevel, 2);
  EXPECT_EQ(c.phoVerifyLevel, 1);
  EXPECT_EQ(c.qavChaVerifyLevel, 0);
  EXPECT_EQ(c.jpsWidth, 2176);
  EXPECT_EQ(c.jpsHeight, 1152);
  EXPECT_EQ(c.maskWidth, 4);
  EXPECT_EQ(c.maskHeight, 2);
  EXPECT_EQ(c.depthWidth, 480);
  EXPECT_EQ(c.depthHeight, 270);
  EXPECT_EQ(c.metaWidth, 240);
  EXPECT_EQ(c.metaHeight, 136);
  // The fractions are cut, not rounded: 12.9 gives 12 and -3.5 gives -3.
  EXPECT_EQ(c.posX, 12);
  EXPECT_EQ(c.posY, -3);
  EXPECT_EQ(c.viewWidth, 4000);
  EXPECT_EQ(c.viewHeight, 3000);
  EXPECT_EQ(c.orientation, 90);
  EXPECT_EQ(c.depthRotation, 270);
  EXPECT_EQ(c.mainCamPos, 1);
  EXPECT_EQ(c.focusLeft, 100);
  EXPECT_EQ(c.focusTop, 40);
  EXPECT_EQ(c.focusRight, 201);
  EXPECT_EQ(c.focusBottom, 61);
  // Half of each sum, with the rest dropped: (100 + 201) / 2 = 150 and (40 + 61) / 2 = 50.
  EXPECT_EQ(c.touchX(), 150);
  EXPECT_EQ(c.touchY(), 50);
  EXPECT_EQ(c.dof, 14);
  EXPECT_DOUBLE_EQ(c.convOffset, 0.25);
  EXPECT_EQ(c.ldcWidth, 160);
  EXPECT_EQ(c.ldcHeight, 90);
  EXPECT_TRUE(c.isFace);
  EXPECT_DOUBLE_EQ(c.faceRatio, 0.125);
  EXPECT_EQ(c.curDac, 300);
  EXPECT_EQ(c.minDac, 100);
  EXPECT_EQ(c.maxDac, 500);
  EXPECT_EQ(c.focusType, 2);
  // The GFocus numbers and the near and far depths are optionals. An empty optional is unequal to
  // any number, so these comparisons check presence and value at once.
  EXPECT_EQ(c.blurAtInfinity, 0.0125);
  EXPECT_EQ(c.focalDistance, 23.5);
  EXPECT_EQ(c.focalPointX, 0.5);
  EXPECT_EQ(c.focalPointY, 0.75);
  EXPECT_EQ(c.imageMime, "image/jpeg");
  EXPECT_EQ(c.depthFormat, "RangeInverse");
  EXPECT_EQ(c.depthNear, 10.0);
  EXPECT_EQ(c.depthFar, 300.0);
  EXPECT_EQ(c.depthMime, "image/png");
  // Nothing was ignored, although one face lacks an edge: a member that is absent is not reported,
  // only one whose value cannot be taken.
  EXPECT_EQ(ignoredDetails(c), std::vector<std::string>());

  // The second face lacks its bottom: it is kept, but has no rectangle.
  EXPECT_EQ(c.faceCount, 3);
  // ASSERT stops the test here if the count is off, because the lines below index the vector.
  ASSERT_EQ(c.faces.size(), 3u);
  EXPECT_EQ(rect(c.faces[0]), (std::vector<int>{10, 20, 30, 40, 5}));
  EXPECT_TRUE(c.faces[0].hasRect());
  EXPECT_EQ(rect(c.faces[1]), (std::vector<int>{11, 21, 31, -1, 6}));
  EXPECT_FALSE(c.faces[1].hasRect());
  EXPECT_EQ(rect(c.faces[2]), (std::vector<int>{12, 22, 32, 42, 7}));

  // The mask has 4 * 2 = 8 bytes. Run [1, 2] sets bytes 1 and 2, run [6, 2] sets bytes 6 and 7,
  // and the others stay 0.
  Result<StereoBuffer> mask = stereo::decodeMaskBuffer(c);
  ASSERT_TRUE(mask.isOk());
  EXPECT_EQ(testsupport::copyOf(mask.value()), (Bytes{0, 255, 255, 0, 0, 0, 255, 255}));
}

TEST_F(CaptureConfigTest, TextThatIsNotAnObjectIsRefusedAndItsDefaultsAreTheMissingValues) {
  struct Case {
    const char* text;
    const char* detail;
    // Whether the status also carries a byte position. Only texts that fail as JSON have one; an
    // empty text or a valid array is refused without a position.
    bool hasOffset;
  };
  // Positions count from 0. In "not json" the n could still begin null, so the o at byte 1 is the
  // first wrong one. The unclosed object is 7 bytes long, so byte 7 is the end of the text.
  const Case cases[] = {
      {"", "the capture configuration must be a JSON object", false},
      {"[1, 2]", "the capture configuration must be a JSON object", false},
      {"not json", "not valid JSON (invalid value at byte 1)", true},
      {"{\"a\": 1", "not valid JSON (missing a comma or '}' after an object member at byte 7)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text: ") + c.text);
    Result<CaptureConfig> config = parse(c.text);
    ASSERT_FALSE(config.isOk());
    EXPECT_EQ(config.status().reason(), Reason::BadValue);
    EXPECT_EQ(config.status().detail(), c.detail);
    EXPECT_EQ(config.status().hasOffset(), c.hasOffset);
  }

  // What a capture falls back on, and what "{}" gives: every value missing.
  for (const CaptureConfig& c : {CaptureConfig(), parsed("{}")}) {
    // The levels use -1 for missing because 0 is a level a configuration can state, as FULL_CONFIG
    // does for verify_qav_cha.
    EXPECT_EQ(c.geoVerifyLevel, -1);
    EXPECT_EQ(c.phoVerifyLevel, -1);
    EXPECT_EQ(c.qavChaVerifyLevel, -1);
    // The JPS size is the exception among the sizes: missing reads as 0 here, not as -1.
    EXPECT_EQ(c.jpsWidth, 0);
    EXPECT_EQ(c.jpsHeight, 0);
    EXPECT_EQ(c.maskWidth, -1);
    EXPECT_EQ(c.maskHeight, -1);
    EXPECT_TRUE(c.maskRuns.empty());
    EXPECT_EQ(c.depthWidth, -1);
    EXPECT_EQ(c.depthHeight, -1);
    EXPECT_EQ(c.metaWidth, -1);
    EXPECT_EQ(c.metaHeight, -1);
    EXPECT_EQ(c.posX, -1);
    EXPECT_EQ(c.posY, -1);
    EXPECT_EQ(c.viewWidth, -1);
    EXPECT_EQ(c.viewHeight, -1);
    EXPECT_EQ(c.orientation, -1);
    EXPECT_EQ(c.depthRotation, -1);
    EXPECT_EQ(c.mainCamPos, -1);
    EXPECT_EQ(c.focusLeft, -1);
    // No special case is needed for a missing rectangle: with all edges at -1 the middle is (-1 +
    // -1) / 2 = -1.
    EXPECT_EQ(c.touchX(), -1);
    EXPECT_EQ(c.touchY(), -1);
    EXPECT_EQ(c.faceCount, -1);
    EXPECT_TRUE(c.faces.empty());
    EXPECT_EQ(c.dof, -1);
    EXPECT_EQ(c.convOffset, -1.0);
    EXPECT_EQ(c.ldcWidth, -1);
    EXPECT_EQ(c.ldcHeight, -1);
    EXPECT_FALSE(c.isFace);
    EXPECT_EQ(c.faceRatio, -1.0);
    EXPECT_EQ(c.curDac, -1);
    EXPECT_EQ(c.minDac, -1);
    EXPECT_EQ(c.maxDac, -1);
    EXPECT_EQ(c.focusType, -1);
    EXPECT_FALSE(c.blurAtInfinity.has_value());
    EXPECT_FALSE(c.focalDistance.has_value());
    EXPECT_FALSE(c.focalPointX.has_value());
    EXPECT_FALSE(c.focalPointY.has_value());
    EXPECT_EQ(c.imageMime, "");
    EXPECT_EQ(c.depthFormat, "");
    EXPECT_FALSE(c.depthNear.has_value());
    EXPECT_FALSE(c.depthFar.has_value());
    EXPECT_EQ(c.depthMime, "");
    EXPECT_TRUE(c.ignored.empty());

    // A configuration without mask runs is no error for decodeMaskBuffer(): it succeeds with an
    // empty buffer, even though width and height are -1.
    Result<StereoBuffer> mask = stereo::decodeMaskBuffer(c);
    ASSERT_TRUE(mask.isOk());
    EXPECT_TRUE(mask->isEmpty());
  }
}

// A value of another type than its place takes is missing, and the reason names its path.
TEST_F(CaptureConfigTest, ValuesOfTheWrongTypeAreMissingAndNamedWithTheirPath) {
  const CaptureConfig c = parsed(R"({"input_image_size": {"width": 4000, "height": "3000"},
      "JPS_size": {"width": -5}, "verify_qav_cha": 3, "GDepth": {"Near": "10"},
      "face_detections": [{"left": 1.5, "top": 2, "right": 3, "bottom": 4}, 7],
      "focus_info": {"is_face": 1}, "mask_info": {"mask": {"a": 1}}})");
  EXPECT_EQ(c.viewWidth, 4000);
  // Only the member with the wrong type is lost; its sibling "width" in the same object is still
  // taken.
  EXPECT_EQ(c.viewHeight, -1);
  EXPECT_EQ(c.jpsWidth, 0);   // negative becomes 0
  EXPECT_EQ(c.jpsHeight, 0);  // missing becomes 0
  EXPECT_EQ(c.qavChaVerifyLevel, -1);
  EXPECT_FALSE(c.depthNear.has_value());
  EXPECT_FALSE(c.isFace);
  // The count is the number of array elements, so the 7 that is no object counts as well.
  EXPECT_EQ(c.faceCount, 2);
  EXPECT_FALSE(c.faces[0].hasRect());
  EXPECT_TRUE(c.maskRuns.empty());
  // The order is that in which the parser visits the places, not that of the text: verify_qav_cha
  // stands third in the text but is reported first. Moving a lookup in the parser changes this
  // list. The negative JPS width is replaced by 0 without an entry.
  const std::vector<std::string> expected = {
      "wrong type at \"verify_qav_cha\": an object expected",
      "wrong type at \"input_image_size.height\": an integer expected",
      "wrong type at \"focus_info.is_face\": true or false expected",
      "wrong type at \"GDepth.Near\": a number expected",
      "wrong type at \"face_detections[0].left\": an integer expected",
      "wrong type at \"face_detections[1]\": an object expected",
      "wrong type at \"mask_info.mask\": an array expected",
  };
  EXPECT_EQ(ignoredDetails(c), expected);
  for (const stereo::Status& s : c.ignored) EXPECT_EQ(s.reason(), Reason::BadValue);
}

TEST_F(CaptureConfigTest, TouchPointIsTheTruncatedMiddleOfTheFocusRectangle) {
  struct Case {
    const char* roi;
    int x;
    int y;
  };
  // Missing edges enter the sum as -1: (-3 + -1) / 2 = -2 and (-4 + -1) / 2 = -2, cut toward zero.
  // The pair at the int limits only works if the sum is formed in a wider type. In the last case
  // 1.5 is no integer, so left is -1 and x is (-1 + 10) / 2 = 4.
  const Case cases[] = {
      {R"("left": 100, "right": 201, "top": 0, "bottom": 3)", 150, 1},
      {R"("left": -3, "top": -4)", -2, -2},
      {R"("left": -3, "right": 0, "top": -1, "bottom": 0)", -1, 0},
      {R"("left": 2147483647, "right": 2147483647, "top": -2147483648, "bottom": -2147483648)",
       2147483647, -2147483647 - 1},
      {R"("left": 1.5, "right": 10)", 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roi);
    const CaptureConfig config = parsed(std::string("{\"focus_roi\": {") + c.roi + "}}");
    EXPECT_EQ(config.touchX(), c.x);
    EXPECT_EQ(config.touchY(), c.y);
  }
}

TEST_F(CaptureConfigTest, AlignShiftIsCutTowardZero) {
  struct Case {
    // Raw JSON pasted into the text for both x and y, so a case can be an integer literal or a
    // quoted string as well as a double.
    const char* x;
    int expected;
  };
  // The range applies to the value after the cut: -2147483648.9 becomes the smallest int and is
  // taken, while 2147483648.0 is one past the largest and is dropped.
  const Case cases[] = {
      {"12.9", 12},
      {"-12.9", -12},
      {"0.99", 0},
      {"-0.5", 0},
      {"1.2e3", 1200},
      {"12", -1},        // an integer literal is not a double
      {"\"12.5\"", -1},  // nor is a string
      {"1e300", -1},     // beyond the int range: missing rather than undefined
      {"-2147483648.9", -2147483647 - 1},
      {"2147483648.0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const CaptureConfig config = parsed(std::string("{\"main_cam_align_shift\": {\"x\": ") + c.x +
                                        ", \"y\": " + c.x + "}}");
    EXPECT_EQ(config.posX, c.expected);
    EXPECT_EQ(config.posY, c.expected);
    // An expected -1 stands for a dropped value, with one entry each for x and y. A case such as
    // -1.5, which is validly cut to -1 and leaves no entry, would therefore not fit this table.
    EXPECT_EQ(config.ignored.size(), c.expected == -1 ? 2u : 0u);
  }
}

TEST_F(CaptureConfigTest, DepthNearAndFarTakeAnyNumberAndFaceFlagMustBeABool) {
  const CaptureConfig c = parsed(R"({"GDepth": {"Near": 0.5, "Far": 10}, "focus_info": {"is_face": 1}})");
  EXPECT_EQ(c.depthNear, 0.5);
  // The integer literal 10 is accepted as a number here, whereas main_cam_align_shift refuses
  // integer literals.
  EXPECT_EQ(c.depthFar, 10.0);
  EXPECT_FALSE(c.isFace);
  const CaptureConfig f =
      parsed(R"({"focus_info": {"is_face": false}, "verify_qav_cha": {"quality_level": 2}})");
  // A stated false and a missing flag look the same in isFace.
  EXPECT_FALSE(f.isFace);
  EXPECT_EQ(f.qavChaVerifyLevel, 2);
  EXPECT_EQ(f.geoVerifyLevel, -1);
}

// The first of two members with one name wins, as in every lookup of the text.
TEST_F(CaptureConfigTest, TheFirstOfTwoEqualNamesIsTaken) {
  const CaptureConfig c = parsed(
      R"({"dof_level": 3, "dof_level": 4, "GFocus": {"FocalPointX": 0.5, "FocalPointX": 2.0}})");
  // The rule holds at the top level as well as inside a nested object.
  EXPECT_EQ(c.dof, 3);
  EXPECT_EQ(c.focalPointX, 0.5);
}

// maskInfo holds the members between the braces of "mask_info". When reason is not Ok, the status
// is checked and expected plays no part.
struct MaskCase {
  const char* name;
  const char* maskInfo;
  Bytes expected;       // empty: no mask buffer
  Reason reason;        // Ok: the mask is made
  const char* logLine;  // a line that must appear, or null
};

TEST_F(CaptureConfigTest, MaskRunsAreDecodedIntoAZeroedMask) {
  const Bytes zeros8(8, 0);
  // A run may end at 8 but not beyond: [6, 3] ends at 9 and writes nothing, while [8, 0] passes. A
  // run out of bounds ends the decoding but keeps earlier bytes; an element with fewer than two
  // numbers is skipped and decoding goes on. Sides are checked singly, since -4 * -2 gives a
  // plausible 8, and 65536 * 65536 would wrap to 0 in 32 bits.
  const MaskCase cases[] = {
      {"two runs",
       R"("width": 4, "height": 2, "mask": [[1, 2], [6, 2]])",
       {0, 255, 255, 0, 0, 0, 255, 255},
       Reason::Ok,
       nullptr},
      {"one run over all", R"("width": 4, "height": 2, "mask": [[0, 8]])", Bytes(8, 255),
       Reason::Ok, nullptr},
      {"unsorted and overlapping",
       R"("width": 4, "height": 2, "mask": [[5, 3], [0, 2], [1, 2]])",
       {255, 255, 255, 0, 0, 255, 255, 255},
       Reason::Ok,
       nullptr},
      {"run past the end", R"("width": 4, "height": 2, "mask": [[6, 3]])", zeros8, Reason::Ok,
       "<decodeMaskBuffer> error, startIndex: 6, , endIndex: 9, maskSize: 8"},
      {"decoding stops at the bad run",
       R"("width": 4, "height": 2, "mask": [[0, 1], [-1, 2], [7, 1]])",
       {255, 0, 0, 0, 0, 0, 0, 0},
       Reason::Ok,
       "<decodeMaskBuffer> error, startIndex: -1, , endIndex: 1, maskSize: 8"},
      {"negative length past the start", R"("width": 4, "height": 2, "mask": [[1, -2]])", zeros8,
       Reason::Ok, "<decodeMaskBuffer> error, startIndex: 1, , endIndex: -1, maskSize: 8"},
      {"start plus length beyond int",
       R"("width": 4, "height": 2, "mask": [[2147483647, 2147483647]])", zeros8, Reason::Ok,
       "<decodeMaskBuffer> error, startIndex: 2147483647, , endIndex: 4294967294, maskSize: 8"},
      {"empty runs change nothing", R"("width": 4, "height": 2, "mask": [[3, 0], [8, 0], [2, -2]])",
       zeros8, Reason::Ok, nullptr},
      {"short runs are skipped",
       R"("width": 4, "height": 2, "mask": [[5], [], 3, [0, 1]])",
       {255, 0, 0, 0, 0, 0, 0, 0},
       Reason::Ok,
       "<decodeMaskBuffer> run 0 has 1 numbers, skipped"},
      {"no runs at all", R"("width": 4, "height": 2, "mask": [])", {}, Reason::Ok, nullptr},
      {"width missing", R"("height": 2, "mask": [[0, 1]])", {}, Reason::BadValue, nullptr},
      {"both missing", R"("mask": [[0, 1]])", {}, Reason::BadValue, nullptr},
      {"width zero", R"("width": 0, "height": 2, "mask": [[0, 1]])", {}, Reason::BadValue,
       nullptr},
      {"both negative", R"("width": -4, "height": -2, "mask": [[0, 1]])", {}, Reason::BadValue,
       nullptr},
      {"product overflows", R"("width": 65536, "height": 65536, "mask": [[0, 1]])", {},
       Reason::BadValue, nullptr},
      {"product beyond int", R"("width": 2147483647, "height": 2, "mask": [[0, 1]])", {},
       Reason::BadValue, nullptr},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureConfig config = parsed(std::string("{\"mask_info\": {") + c.maskInfo + "}}");
    // The capture of the log begins after the parse, so a matching line has to come from the
    // decoding.
    LogCapture log;
    Result<StereoBuffer> mask = stereo::decodeMaskBuffer(config);
    if (c.reason == Reason::Ok) {
      ASSERT_TRUE(mask.isOk()) << mask.status().message();
      EXPECT_EQ(testsupport::copyOf(mask.value()), c.expected);
    } else {
      ASSERT_FALSE(mask.isOk());
      EXPECT_EQ(mask.status().reason(), c.reason);
    }
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    }
  }
  // A stated width of -1 is treated like a missing one, and the detail names both sides.
  const CaptureConfig missing = parsed(R"({"mask_info": {"width": -1, "height": 2, "mask": [[0, 1]]}})");
  EXPECT_EQ(stereo::decodeMaskBuffer(missing).status().detail(),
            "invalid mask size, width: -1, height: 2");
}

// A configuration of a few bytes must not size a mask beyond what its JPS can carry.
TEST_F(CaptureConfigTest, MaskIsBoundedByTheJpsSizeAndTheMaximum) {
  struct Case {
    const char* name;
    const char* jpsSize;  // JPS_size members, or null for none
    int width;
    int height;
    Reason reason;
    const char* detail;
  };
  // The limit of 16384 is tested before the JPS size: 46340 breaks both and is reported as
  // TooLarge. A mask equal to the JPS passes, one more on either side does not. Without a JPS
  // size, which reads as 0, only the limit applies.
  const Case cases[] = {
      {"mask as large as the JPS", R"("width": 96, "height": 27)", 96, 27, Reason::Ok, nullptr},
      {"huge mask on a small JPS", R"("width": 96, "height": 27)", 46340, 46340, Reason::TooLarge,
       "mask 46340 x 46340 exceeds 16384 per side"},
      {"mask wider than the JPS", R"("width": 96, "height": 27)", 97, 27, Reason::BadValue,
       "mask 97 x 27 is larger than the JPS 96 x 27"},
      {"mask taller than the JPS", R"("width": 96, "height": 27)", 96, 28, Reason::BadValue,
       "mask 96 x 28 is larger than the JPS 96 x 27"},
      {"no JPS size: the maximum alone", nullptr, 16384, 2, Reason::Ok, nullptr},
      {"no JPS size, past the maximum", nullptr, 16385, 2, Reason::TooLarge,
       "mask 16385 x 2 exceeds 16384 per side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = "{";
    if (c.jpsSize != nullptr) json += std::string("\"JPS_size\": {") + c.jpsSize + "}, ";
    // The run [0, 3] is needed because a configuration without runs yields an empty buffer, which
    // would leave no size to check.
    json += "\"mask_info\": {\"width\": " + std::to_string(c.width) +
            ", \"height\": " + std::to_string(c.height) + ", \"mask\": [[0, 3]]}}";
    Result<StereoBuffer> mask = stereo::decodeMaskBuffer(parsed(json));
    if (c.reason == Reason::Ok) {
      ASSERT_TRUE(mask.isOk()) << mask.status().message();
      EXPECT_EQ(mask->size, static_cast<uint32_t>(c.width) * static_cast<uint32_t>(c.height));
    } else {
      ASSERT_FALSE(mask.isOk());
      EXPECT_EQ(mask.status().reason(), c.reason);
      EXPECT_EQ(mask.status().detail(), c.detail);
    }
  }
}

TEST_F(CaptureConfigTest, SizesPastTheMaximumReadAsMissing) {
  const CaptureConfig c = parsed(R"({"JPS_size": {"width": 16385, "height": 16384},
      "depth_buffer_size": {"width": 46340, "height": 2, "meta_width": 16384, "meta_height": 99999},
      "input_image_size": {"width": 2147483647, "height": 12240},
      "ldc_size": {"width": 16385, "height": 1}})");
  // Pairs of actual and expected values. Each side is judged alone, so a width that is too large
  // goes missing while its height stays, and exactly 16384 is still accepted.
  const std::pair<int, int> sizes[] = {
      {c.jpsWidth, 0},  // the JPS sizes' missing value
      {c.jpsHeight, 16384},
      {c.depthWidth, -1},
      {c.depthHeight, 2},
      {c.metaWidth, 16384},
      {c.metaHeight, -1},
      {c.viewWidth, -1},
      {c.viewHeight, 12240},
      {c.ldcWidth, -1},
      {c.ldcHeight, 1},
  };
  for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
    EXPECT_EQ(sizes[i].first, sizes[i].second) << "size " << i;
  }
  EXPECT_TRUE(ignoredWith(c, Reason::TooLarge, "\"depth_buffer_size.width\" 46340 exceeds 16384"));
  // One entry for each side that was dropped: the JPS, depth, input image and ldc widths, and
  // meta_height.
  EXPECT_EQ(c.ignored.size(), 5u);
}

}  // namespace
