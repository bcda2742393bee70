/*
 * Feeds small JSON configurations to StereoInfoJsonParser and checks what its getters and mask
 * decoder return. The tests get their parser from reader(), which blanks the text once the parser
 * is built, so the values have to come from what the constructor kept. The cases cover full,
 * missing, mistyped and out-of-range values. Where a result alone can not show which rule applied,
 * a LogCapture checks the logged line as well. Fixture teardown releases the BufferManager's
 * buffers after each test.
 */
#include "json/StereoInfoJsonParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buffer/BufferManager.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::BufferManager;
using stereo::StereoBuffer;
using stereo::StereoInfoJsonParser;
using testsupport::Bytes;
using testsupport::LogCapture;

namespace {

// The values are chosen to show rules: the shifts have fractions, both pairs of focus edges add up
// to an odd number, Near and Far are integers read as doubles, and the second face has no bottom.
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

// The reader must not reference the text after construction.
std::unique_ptr<StereoInfoJsonParser> reader(std::string text) {
  // For an empty text &text[0] is still a valid address, so the parser gets a non-null pointer
  // with size 0. It has to treat that as no JSON as well.
  StereoBuffer buffer{reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(text.size())};
  auto r = std::make_unique<StereoInfoJsonParser>(buffer);
  // Overwrites the characters in place, so a getter that still looked into them would find spaces
  // and the value checks would fail. The string itself is gone once this function returns.
  text.assign(text.size(), ' ');
  return r;
}

class StereoInfoJsonParserTest : public ::testing::Test {
 protected:
  // Runs after the test body, when its local readers are already destroyed, so buffers of one test
  // do not pile up into the next.
  void TearDown() override { BufferManager::releaseAll(); }
};

TEST_F(StereoInfoJsonParserTest, FullConfigurationGivesEveryValue) {
  auto r = reader(FULL_CONFIG);
  EXPECT_EQ(r->getGeoVerifyLevel(), 2);
  EXPECT_EQ(r->getPhoVerifyLevel(), 1);
  EXPECT_EQ(r->getQavChaVerifyLevel(), 0);
  EXPECT_EQ(r->getJpsWidth(), 2176);
  EXPECT_EQ(r->getJpsHeight(), 1152);
  EXPECT_EQ(r->getMaskWidth(), 4);
  EXPECT_EQ(r->getMaskHeight(), 2);
  EXPECT_EQ(r->getMaskSize(), 8);
  // The Google depth size and the depth buffer size below come from the same two members of
  // depth_buffer_size, so they have to agree.
  EXPECT_EQ(r->getGoogleDepthWidth(), 480);
  EXPECT_EQ(r->getGoogleDepthHeight(), 270);
  EXPECT_EQ(r->getDepthBufferWidth(), 480);
  EXPECT_EQ(r->getDepthBufferHeight(), 270);
  EXPECT_EQ(r->getMetaBufferWidth(), 240);
  EXPECT_EQ(r->getMetaBufferHeight(), 136);
  // The fraction is dropped, not rounded: 12.9 gives 12, and -3.5 gives -3 where rounding down
  // would give -4.
  EXPECT_EQ(r->getPosX(), 12);
  EXPECT_EQ(r->getPosY(), -3);
  EXPECT_EQ(r->getViewWidth(), 4000);
  EXPECT_EQ(r->getViewHeight(), 3000);
  EXPECT_EQ(r->getOrientation(), 90);
  EXPECT_EQ(r->getDepthRotation(), 270);
  EXPECT_EQ(r->getMainCamPos(), 1);
  EXPECT_EQ(r->getFocusLeft(), 100);
  EXPECT_EQ(r->getFocusTop(), 40);
  EXPECT_EQ(r->getFocusRight(), 201);
  EXPECT_EQ(r->getFocusBottom(), 61);
  // No touch point is stored in the configuration. It is the middle of focus_roi: (100 + 201) / 2
  // = 150 and (40 + 61) / 2 = 50, both cut from a half.
  EXPECT_EQ(r->getTouchCoordX1st(), 150);
  EXPECT_EQ(r->getTouchCoordY1st(), 50);
  EXPECT_EQ(r->getDof(), 14);
  EXPECT_FLOAT_EQ(r->getConvOffset(), 0.25f);
  EXPECT_EQ(r->getLdcWidth(), 160);
  EXPECT_EQ(r->getLdcHeight(), 90);
  EXPECT_EQ(r->getFaceFlag(), 1);
  EXPECT_DOUBLE_EQ(r->getFaceRatio(), 0.125);
  EXPECT_EQ(r->getCurDac(), 300);
  EXPECT_EQ(r->getMinDac(), 100);
  EXPECT_EQ(r->getMaxDac(), 500);
  EXPECT_EQ(r->getFocusType(), 2);
  EXPECT_DOUBLE_EQ(r->getGFocusBlurAtInfinity(), 0.0125);
  EXPECT_DOUBLE_EQ(r->getGFocusFocalDistance(), 23.5);
  EXPECT_DOUBLE_EQ(r->getGFocusFocalPointX(), 0.5);
  EXPECT_DOUBLE_EQ(r->getGFocusFocalPointY(), 0.75);
  EXPECT_EQ(r->getGImageMime(), "image/jpeg");
  EXPECT_EQ(r->getGDepthFormat(), "RangeInverse");
  EXPECT_DOUBLE_EQ(r->getGDepthNear(), 10.0);
  EXPECT_DOUBLE_EQ(r->getGDepthFar(), 300.0);
  EXPECT_EQ(r->getGDepthMime(), "image/png");

  // The count includes the face without a bottom, so indexes keep matching the positions in the
  // JSON array.
  EXPECT_EQ(r->getFaceRectCount(), 3);
  auto face0 = r->getFaceRect(0);
  ASSERT_NE(face0, nullptr);
  EXPECT_EQ((std::vector<int>{face0->left, face0->top, face0->right, face0->bottom}),
            (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(r->getFaceRip(0), 5);
  {
    LogCapture log;
    // One missing edge makes the whole rectangle unusable, so null is returned and not a rectangle
    // with -1 in it. The rotation of the same face is still given below.
    EXPECT_EQ(r->getFaceRect(1), nullptr);
    EXPECT_TRUE(log.containsWithPrio(
        ANDROID_LOG_WARN,
        "<getFaceRect> error: left == -1 || top == -1 || right == -1 || bottom == -1"));
  }
  EXPECT_EQ(r->getFaceRip(1), 6);
  auto face2 = r->getFaceRect(2);
  ASSERT_NE(face2, nullptr);
  EXPECT_EQ(face2->bottom, 42);
  EXPECT_EQ(r->getFaceRip(2), 7);
  // Indexes outside the array are refused, not read.
  EXPECT_EQ(r->getFaceRect(3), nullptr);
  EXPECT_EQ(r->getFaceRect(-1), nullptr);
  EXPECT_EQ(r->getFaceRip(3), -1);

  StereoBuffer mask;
  r->getMaskBuffer(mask);
  // Each run is a start and a length: [1, 2] sets bytes 1 and 2, [6, 2] sets bytes 6 and 7, and
  // the rest of the 4 x 2 mask stays 0.
  EXPECT_EQ(testsupport::copyOf(mask), (Bytes{0, 255, 255, 0, 0, 0, 255, 255}));
}

TEST_F(StereoInfoJsonParserTest, MissingValuesGiveTheirDefaults) {
  // An empty text, an object without members, text that is not JSON and a root that is not an
  // object all have to end in the same defaults.
  for (const char* text : {"", "{}", "not json", "[1, 2]"}) {
    SCOPED_TRACE(std::string("text: ") + text);
    LogCapture log;
    auto r = reader(text);
    if (*text == '\0') {
      EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "json buffer is nullptr"));
    }
    EXPECT_EQ(r->getGeoVerifyLevel(), -1);
    EXPECT_EQ(r->getPhoVerifyLevel(), -1);
    EXPECT_EQ(r->getQavChaVerifyLevel(), -1);
    // The JPS sizes use 0 for a missing value, unlike the other sizes here, which use -1. Callers
    // have to test for the right one.
    EXPECT_EQ(r->getJpsWidth(), 0);
    EXPECT_EQ(r->getJpsHeight(), 0);
    EXPECT_EQ(r->getMaskWidth(), -1);
    EXPECT_EQ(r->getMaskHeight(), -1);
    // The size is the plain product of the two sides, and -1 times -1 is 1. A positive size
    // therefore does not prove that there is a mask; the sides have to be checked.
    EXPECT_EQ(r->getMaskSize(), 1);
    EXPECT_EQ(r->getGoogleDepthWidth(), -1);
    EXPECT_EQ(r->getGoogleDepthHeight(), -1);
    EXPECT_EQ(r->getDepthBufferWidth(), -1);
    EXPECT_EQ(r->getDepthBufferHeight(), -1);
    EXPECT_EQ(r->getMetaBufferWidth(), -1);
    EXPECT_EQ(r->getMetaBufferHeight(), -1);
    EXPECT_EQ(r->getPosX(), -1);
    EXPECT_EQ(r->getPosY(), -1);
    EXPECT_EQ(r->getViewWidth(), -1);
    EXPECT_EQ(r->getViewHeight(), -1);
    EXPECT_EQ(r->getOrientation(), -1);
    EXPECT_EQ(r->getDepthRotation(), -1);
    EXPECT_EQ(r->getMainCamPos(), -1);
    EXPECT_EQ(r->getFocusLeft(), -1);
    EXPECT_EQ(r->getTouchCoordX1st(), -1);
    EXPECT_EQ(r->getTouchCoordY1st(), -1);
    EXPECT_EQ(r->getFaceRectCount(), -1);
    EXPECT_EQ(r->getFaceRect(0), nullptr);
    EXPECT_EQ(r->getFaceRip(0), -1);
    EXPECT_EQ(r->getDof(), -1);
    EXPECT_FLOAT_EQ(r->getConvOffset(), -1.0f);
    EXPECT_EQ(r->getLdcWidth(), -1);
    EXPECT_EQ(r->getLdcHeight(), -1);
    // A missing flag reads as 0, the same as false, so callers can not tell the two apart.
    EXPECT_EQ(r->getFaceFlag(), 0);
    EXPECT_EQ(r->getFaceRatio(), -1.0);
    EXPECT_EQ(r->getCurDac(), -1);
    EXPECT_EQ(r->getMinDac(), -1);
    EXPECT_EQ(r->getMaxDac(), -1);
    EXPECT_EQ(r->getFocusType(), -1);
    EXPECT_EQ(r->getGFocusBlurAtInfinity(), -1.0);
    EXPECT_EQ(r->getGFocusFocalDistance(), -1.0);
    EXPECT_EQ(r->getGFocusFocalPointX(), -1.0);
    EXPECT_EQ(r->getGFocusFocalPointY(), -1.0);
    EXPECT_EQ(r->getGImageMime(), "");
    EXPECT_EQ(r->getGDepthFormat(), "");
    EXPECT_EQ(r->getGDepthNear(), -1.0);
    EXPECT_EQ(r->getGDepthFar(), -1.0);
    EXPECT_EQ(r->getGDepthMime(), "");

    uint8_t sentinel = 0;
    // The buffer starts out pointing at a local byte, so a mask left alone can be told from one
    // that was reset to empty.
    StereoBuffer mask{&sentinel, 1};
    log.clear();
    r->getMaskBuffer(mask);
    EXPECT_EQ(mask.data, &sentinel);
    EXPECT_TRUE(log.contains("<getMaskBuffer> Json mask array is nullptr, return!!"));
  }
}

TEST_F(StereoInfoJsonParserTest, RememberedValuesAreReadOnceUnlessMissing) {
  auto r = reader(R"({"input_image_size": {"width": 4000}, "JPS_size": {"width": -5}})");
  // Capturing starts before the first getter call, so the counts below include each lookup.
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r->getViewWidth(), 4000);
    EXPECT_EQ(r->getViewHeight(), -1);
    EXPECT_EQ(r->getJpsWidth(), 0);   // negative becomes 0
    EXPECT_EQ(r->getJpsHeight(), 0);  // missing becomes 0
  }
  // Three rounds log once for a value that is kept. -1 also serves as the mark for not yet read,
  // so a missing height is looked up in each round, while the 0 of the JPS getters differs from
  // that mark and is kept.
  EXPECT_EQ(log.count("<getViewWidth> mViewWidth: 4000"), 1u);
  EXPECT_EQ(log.count("<getViewHeight> mViewHeight: -1"), 3u);  // -1 is looked up again
  EXPECT_EQ(log.count("<getJpsWidth> mJpsWidth: 0"), 1u);
  EXPECT_EQ(log.count("<getJpsHeight> mJpsHeight: 0"), 1u);
}

TEST_F(StereoInfoJsonParserTest, TouchPointIsTheTruncatedMiddleOfTheFocusRectangle) {
  struct Case {
    const char* roi;
    int x;
    int y;
  };
  // A missing edge counts as -1, so left -3 alone gives (-3 - 1) / 2 = -2, and top -4 alone gives
  // -5 / 2, cut to -2. Halves are cut toward zero: -3 and 0 give -1, -1 and 0 give 0. Two edges at
  // the int limit add up past int, so the sum needs a wider type. The edge 1.5 is no integer and
  // counts as missing: (-1 + 10) / 2 = 4.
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
    auto r = reader(std::string("{\"focus_roi\": {") + c.roi + "}}");
    EXPECT_EQ(r->getTouchCoordX1st(), c.x);
    EXPECT_EQ(r->getTouchCoordY1st(), c.y);
  }
}

TEST_F(StereoInfoJsonParserTest, AlignShiftIsCutTowardZero) {
  struct Case {
    const char* x;
    int expected;
  };
  // The range is judged after the cut: -2147483648.9 becomes the smallest int and is kept, while
  // 2147483648.0 is one past the largest and reads as missing. The smallest int is written as
  // -2147483647 - 1 because 2147483648 does not fit an int.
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
    // The same literal goes into x and y, so both getters are held to the same rule.
    auto r =
        reader(std::string("{\"main_cam_align_shift\": {\"x\": ") + c.x + ", \"y\": " + c.x + "}}");
    EXPECT_EQ(r->getPosX(), c.expected);
    EXPECT_EQ(r->getPosY(), c.expected);
  }
}

TEST_F(StereoInfoJsonParserTest, DepthNearAndFarTakeAnyNumberAndFaceFlagMustBeABool) {
  // Far is an integer literal and still reads as 10.0, whereas the align shift takes an integer
  // for missing. The number 1 is not accepted as true for is_face.
  auto r = reader(R"({"GDepth": {"Near": 0.5, "Far": 10}, "focus_info": {"is_face": 1}})");
  EXPECT_EQ(r->getGDepthNear(), 0.5);
  EXPECT_EQ(r->getGDepthFar(), 10.0);
  EXPECT_EQ(r->getFaceFlag(), 0);
  auto f = reader(R"({"focus_info": {"is_face": false}, "verify_qav_cha": {"quality_level": 2}})");
  EXPECT_EQ(f->getFaceFlag(), 0);
  // The three verify groups are read separately: a level in one does not fill in for another that
  // is missing.
  EXPECT_EQ(f->getQavChaVerifyLevel(), 2);
  EXPECT_EQ(f->getGeoVerifyLevel(), -1);
}

// One mask_info body with the result expected from getMaskBuffer. A mask in which no run was
// written is eight zero bytes, not an empty expected value.
struct MaskCase {
  const char* name;
  const char* maskInfo;
  Bytes expected;       // empty: no mask buffer
  const char* logLine;  // a line that must appear, or null
};

// A run that leaves the mask is not clipped: [6, 3] would end at 9 of 8, so bytes 6 and 7 stay 0
// too. It also ends the decoding, which is why the valid [7, 1] after [-1, 2] is not written,
// while runs before it stay. A run with fewer than two numbers is merely skipped, and [0, 1] after
// it still counts. Start and end may both equal the mask size, so [8, 0] is accepted.
TEST_F(StereoInfoJsonParserTest, MaskRunsAreDecodedIntoAZeroedMask) {
  const Bytes zeros8(8, 0);
  // The last cases show why both sides are checked and not just their product: -4 times -2 is a
  // plausible 8, and 65536 times 65536 is 2^32, which wraps to 0 in 32 bits. The end of a run
  // needs a wider type as well, since 2147483647 + 2147483647 is logged as 4294967294.
  const MaskCase cases[] = {
      {"two runs",
       R"("width": 4, "height": 2, "mask": [[1, 2], [6, 2]])",
       {0, 255, 255, 0, 0, 0, 255, 255},
       nullptr},
      {"one run over all", R"("width": 4, "height": 2, "mask": [[0, 8]])", Bytes(8, 255), nullptr},
      {"unsorted and overlapping",
       R"("width": 4, "height": 2, "mask": [[5, 3], [0, 2], [1, 2]])",
       {255, 255, 255, 0, 0, 255, 255, 255},
       nullptr},
      {"run past the end", R"("width": 4, "height": 2, "mask": [[6, 3]])", zeros8,
       "<decodeMaskBuffer> error, startIndex: 6, , endIndex: 9, maskSize: 8"},
      {"decoding stops at the bad run",
       R"("width": 4, "height": 2, "mask": [[0, 1], [-1, 2], [7, 1]])",
       {255, 0, 0, 0, 0, 0, 0, 0},
       "<decodeMaskBuffer> error, startIndex: -1, , endIndex: 1, maskSize: 8"},
      {"negative length past the start", R"("width": 4, "height": 2, "mask": [[1, -2]])", zeros8,
       "<decodeMaskBuffer> error, startIndex: 1, , endIndex: -1, maskSize: 8"},
      {"start plus length beyond int",
       R"("width": 4, "height": 2, "mask": [[2147483647, 2147483647]])", zeros8,
       "<decodeMaskBuffer> error, startIndex: 2147483647, , endIndex: 4294967294, maskSize: 8"},
      {"empty runs change nothing", R"("width": 4, "height": 2, "mask": [[3, 0], [8, 0], [2, -2]])",
       zeros8, nullptr},
      {"short runs are skipped",
       R"("width": 4, "height": 2, "mask": [[5], [], 3, [0, 1]])",
       {255, 0, 0, 0, 0, 0, 0, 0},
       "<decodeMaskBuffer> run 0 has 1 numbers, skipped"},
      {"width missing",
       R"("height": 2, "mask": [[0, 1]])",
       {},
       "<getMaskBuffer> invalid mask size, width: -1, height: 2, no mask buffer"},
      {"both missing",
       R"("mask": [[0, 1]])",
       {},
       "<getMaskBuffer> invalid mask size, width: -1, height: -1, no mask buffer"},
      {"width zero",
       R"("width": 0, "height": 2, "mask": [[0, 1]])",
       {},
       "<getMaskBuffer> invalid mask size, width: 0, height: 2, no mask buffer"},
      {"both negative",
       R"("width": -4, "height": -2, "mask": [[0, 1]])",
       {},
       "<getMaskBuffer> invalid mask size, width: -4, height: -2, no mask buffer"},
      {"product overflows",
       R"("width": 65536, "height": 65536, "mask": [[0, 1]])",
       {},
       "<getMaskBuffer> invalid mask size, width: 65536, height: 65536, no mask buffer"},
      {"product beyond int",
       R"("width": 2147483647, "height": 2, "mask": [[0, 1]])",
       {},
       "<getMaskBuffer> invalid mask size, width: 2147483647, height: 2, no mask buffer"},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = reader(std::string("{\"mask_info\": {") + c.maskInfo + "}}");
    uint8_t sentinel = 0;
    StereoBuffer mask{&sentinel, 1};
    // Starts after the parser is built, so the line looked for comes from getMaskBuffer and not
    // from the constructor.
    LogCapture log;
    r->getMaskBuffer(mask);
    if (c.expected.empty()) {
      // A refused mask leaves the caller's buffer alone, pointer and size both, so callers have to
      // pass in an empty one to recognise the refusal.
      EXPECT_EQ(mask.data, &sentinel);
      EXPECT_EQ(mask.size, 1u);
    } else {
      EXPECT_EQ(testsupport::copyOf(mask), c.expected);
    }
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    }
  }
}

TEST_F(StereoInfoJsonParserTest, DecoderRefusesAMaskSizeOfZeroOrLess) {
  auto r = reader("{}");
  const std::vector<std::vector<int>> runs = {{0, 1}};
  for (int size : {0, -1, -8}) {
    uint8_t sentinel = 0;
    StereoBuffer mask{&sentinel, 1};
    // Calls the decoder directly, because getMaskBuffer turns such sizes away before any run is
    // decoded.
    r->decodeMaskBuffer(&runs, size, mask);
    EXPECT_EQ(mask.data, &sentinel);
  }
  StereoBuffer mask;
  // Here the size is fine and the runs are null, which has to leave the mask empty too.
  r->decodeMaskBuffer(nullptr, 8, mask);
  EXPECT_TRUE(mask.isEmpty());
}

}  // namespace

namespace {

// A configuration of a few bytes must not size a mask beyond what its JPS can carry.
TEST_F(StereoInfoJsonParserTest, MaskIsBoundedByTheJpsSizeAndTheMaximum) {
  struct Case {
    const char* name;
    const char* jpsSize;  // JPS_size members, or null for none
    int width;
    int height;
    bool made;
    const char* logLine;
  };
  // The JPS size is itself an allowed mask size, and one more on either side is refused. 46340 x
  // 46340 is 2147395600, which still fits an int, so an overflow check alone would let it through.
  // That case breaks both limits and expects the message about 16384, so the fixed maximum is
  // checked first. Without a JPS_size the getters give 0, which has to mean no JPS bound and not a
  // bound of zero.
  const Case cases[] = {
      {"mask as large as the JPS", R"("width": 96, "height": 27)", 96, 27, true, nullptr},
      {"huge mask on a small JPS", R"("width": 96, "height": 27)", 46340, 46340, false,
       "<getMaskBuffer> mask 46340 x 46340 exceeds 16384 per side, no mask buffer"},
      {"mask wider than the JPS", R"("width": 96, "height": 27)", 97, 27, false,
       "<getMaskBuffer> mask 97 x 27 is larger than the JPS 96 x 27, no mask buffer"},
      {"mask taller than the JPS", R"("width": 96, "height": 27)", 96, 28, false,
       "<getMaskBuffer> mask 96 x 28 is larger than the JPS 96 x 27, no mask buffer"},
      {"no JPS size: the maximum alone", nullptr, 16384, 2, true, nullptr},
      {"no JPS size, past the maximum", nullptr, 16385, 2, false,
       "<getMaskBuffer> mask 16385 x 2 exceeds 16384 per side, no mask buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = "{";
    if (c.jpsSize != nullptr) json += std::string("\"JPS_size\": {") + c.jpsSize + "}, ";
    // The run [0, 3] fits each mask that is made, so a refusal in this table comes from the size
    // and not from the run.
    json += "\"mask_info\": {\"width\": " + std::to_string(c.width) +
            ", \"height\": " + std::to_string(c.height) + ", \"mask\": [[0, 3]]}}";
    auto r = reader(json);
    StereoBuffer mask;
    LogCapture log;
    r->getMaskBuffer(mask);
    if (c.made) {
      // One byte per mask element: 96 x 27 gives 2592 and 16384 x 2 gives 32768.
      EXPECT_EQ(mask.size, static_cast<uint32_t>(c.width) * static_cast<uint32_t>(c.height));
    } else {
      EXPECT_TRUE(mask.isEmpty());
      EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
    }
  }
}

}  // namespace

namespace {

TEST_F(StereoInfoJsonParserTest, SizesPastTheMaximumReadAsMissing) {
  // 16384 is still accepted and 16385 is not. Each side is judged by itself, so a width past the
  // maximum does not take the height of the same group with it.
  auto r = reader(R"({"JPS_size": {"width": 16385, "height": 16384},
      "depth_buffer_size": {"width": 46340, "height": 2, "meta_width": 16384, "meta_height": 99999},
      "input_image_size": {"width": 2147483647, "height": 12240},
      "ldc_size": {"width": 16385, "height": 1}})");
  LogCapture log;
  // The getters run while this list is filled, in the order written, so log has to exist before it
  // to catch their warnings.
  const std::pair<int, int> sizes[] = {
      {r->getJpsWidth(), 0},  // the JPS getters' missing value
      {r->getJpsHeight(), 16384},
      {r->getGoogleDepthWidth(), -1},
      {r->getGoogleDepthHeight(), 2},
      {r->getDepthBufferWidth(), -1},
      {r->getMetaBufferWidth(), 16384},
      {r->getMetaBufferHeight(), -1},
      {r->getViewWidth(), -1},
      {r->getViewHeight(), 12240},
      {r->getLdcWidth(), -1},
      {r->getLdcHeight(), 1},
  };
  for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
    // The index is the place in the list above, as the pairs carry no getter name.
    EXPECT_EQ(sizes[i].first, sizes[i].second) << "getter " << i;
  }
  EXPECT_TRUE(log.containsWithPrio(
      ANDROID_LOG_WARN,
      "<readSize> depth_buffer_size width = 46340 exceeds 16384, taken as missing"));
}

}  // namespace
