// Looks up named values in one JSON capture configuration and turns them into sizes, positions,
// face rectangles and mask bytes. The constructor builds a JsonParser, and the read helpers fetch
// properties from it, falling back to -1 or an empty string when there is none. Several getters
// keep their result in a member, where -1 stands for not yet read, so they may be called in any
// order; these members are written without a lock. The mask takes a longer path: getMaskBuffer
// checks the sizes, then decodeMaskBuffer fills the bytes.
#define LOG_TAG "Parallaxor/StereoInfoJsonParser"

#include "json/StereoInfoJsonParser.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>

#include "buffer/BufferManager.h"
#include "json/JsonParser.h"
#include "platform/Log.h"

namespace stereo {

namespace {

// Serves as the result for an absent value and as the mark of an empty cache member. A cached
// getter that found nothing therefore looks again on its next call.
constexpr int MISSING = -1;

bool fitsInt(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// An empty buffer is logged but does not fail the construction: pJsonParser stays null, and the
// lookups test for that before they use it.
StereoInfoJsonParser::StereoInfoJsonParser(const StereoBuffer& configBuffer) {
  ALOGD("<StereoInfoJsonParser>");
  if (configBuffer.data != nullptr && configBuffer.size != 0) {
    pJsonParser = std::make_unique<JsonParser>(configBuffer);
    ALOGD("<StereoInfoJsonParser> pJsonParser = %p", static_cast<void*>(pJsonParser.get()));
  } else {
    ALOGE("json buffer is nullptr");
  }
}

StereoInfoJsonParser::~StereoInfoJsonParser() { ALOGD("<~StereoInfoJsonParser>"); }

// A null object is passed on for properties that are asked for without naming an object, such as
// those of getDof and getConvOffset.
int StereoInfoJsonParser::readInt(const std::string* object, const std::string& property) const {
  if (pJsonParser == nullptr) return MISSING;
  return pJsonParser->getValueIntFromObject(object, nullptr, &property);
}

double StereoInfoJsonParser::readDouble(const std::string* object,
                                        const std::string& property) const {
  // The same value as MISSING, so that callers can treat both number types alike.
  if (pJsonParser == nullptr) return -1.0;
  return pJsonParser->getValueDoubleFromObject(object, nullptr, &property);
}

std::string StereoInfoJsonParser::readString(const std::string& object,
                                             const std::string& property) const {
  if (pJsonParser == nullptr) return std::string();
  return pJsonParser->getValueStringFromObject(&object, nullptr, &property);
}

// A width or height beyond what any picture of a capture has is taken as missing: the photo
// must not carry a size that a reader would allocate by.
int StereoInfoJsonParser::readSize(const std::string& object, const std::string& property) const {
  const int value = readInt(&object, property);
  // There is no lower bound: -1, zero and other negative values pass through, and it is up to the
  // caller to handle them, as getJpsWidth does by turning negatives into 0.
  if (value <= MAX_CONFIG_DIMENSION) return value;
  ALOGW("<readSize> %s %s = %d exceeds %d, taken as missing", object.c_str(), property.c_str(),
        value, MAX_CONFIG_DIMENSION);
  return MISSING;
}

// A shift is written as a double; its fraction is cut toward zero. A value the int cannot hold
// counts as missing rather than being converted (which would be undefined).
int StereoInfoJsonParser::readPosition(const std::string& property) const {
  const double value = readDouble(&MAIN_CAM_ALIGN_SHIFT, property);
  const double truncated = std::trunc(value);
  // Written as a negated range test so that NaN, which fails both comparisons, also counts as
  // missing. For example, -3.9 becomes -3, while 1e10 is rejected.
  if (!(truncated >= std::numeric_limits<int32_t>::min() &&
        truncated <= std::numeric_limits<int32_t>::max())) {
    ALOGW("<getPos> %s = %f does not fit an int, taken as missing", property.c_str(), value);
    return MISSING;
  }
  return static_cast<int>(truncated);
}

int StereoInfoJsonParser::getGeoVerifyLevel() {
  return readInt(&VERIFY_GEO_DATA, GEO_QUALITY_LEVEL);
}

int StereoInfoJsonParser::getPhoVerifyLevel() {
  return readInt(&VERIFY_PHO_DATA, PHO_QUALITY_LEVEL);
}

int StereoInfoJsonParser::getQavChaVerifyLevel() {
  return readInt(&VERIFY_QAV_CHA, QAV_CHA_QUALITY_LEVEL);
}

// Read without the limit that readSize applies, so the width returned may be larger than any mask
// that getMaskBuffer accepts.
int StereoInfoJsonParser::getMaskWidth() {
  if (mMaskWidth != MISSING) return mMaskWidth;
  mMaskWidth = readInt(&MASK_INFO, MASK_WIDTH);
  ALOGD("<getMaskWidth> mMaskWidth: %d", mMaskWidth);
  return mMaskWidth;
}

int StereoInfoJsonParser::getMaskHeight() {
  if (mMaskHeight != MISSING) return mMaskHeight;
  mMaskHeight = readInt(&MASK_INFO, MASK_HEIGHT);
  ALOGD("<getMaskHeight> mMaskHeight: %d", mMaskHeight);
  return mMaskHeight;
}

int StereoInfoJsonParser::getMaskSize() {
  if (mMaskSize != MISSING) return mMaskSize;
  // Multiplied in 64 bits, since two valid ints can overflow 32: 65536 x 32768 is 2147483648, one
  // more than an int holds, and gives -1.
  const int64_t product = static_cast<int64_t>(getMaskWidth()) * getMaskHeight();
  mMaskSize = fitsInt(product) ? static_cast<int32_t>(product) : MISSING;
  ALOGD("<getMaskSize> mMaskSize: %d", mMaskSize);
  return mMaskSize;
}

// Gives out a mask of width x height bytes decoded from runs. Each early return here leaves out as
// it was, so a caller can tell that there is no mask by passing in an empty buffer.
void StereoInfoJsonParser::getMaskBuffer(StereoBuffer& out) {
  // This call also loads the width and height, so the getters below normally answer from their
  // members.
  mMaskSize = getMaskSize();
  std::unique_ptr<Int2DArray> runs;
  if (pJsonParser != nullptr) runs = pJsonParser->getInt2DArrayFromObject(&MASK_INFO, &MASK);
  if (runs == nullptr) {
    ALOGD("<getMaskBuffer> Json mask array is nullptr, return!!");
    return;
  }
  // Missing sizes multiply to 1 and a negative pair to a positive size: only a product of two
  // positive sizes that fits describes a mask.
  const int width = getMaskWidth();
  const int height = getMaskHeight();
  // The test of mMaskSize also catches a product of two positive sizes that was too large for an
  // int.
  if (width <= 0 || height <= 0 || mMaskSize <= 0) {
    ALOGW("<getMaskBuffer> invalid mask size, width: %d, height: %d, no mask buffer", width,
          height);
    return;
  }
  // Needed in addition to the product test, because a very long and thin mask can have a harmless
  // product.
  if (width > MAX_CONFIG_DIMENSION || height > MAX_CONFIG_DIMENSION) {
    ALOGW("<getMaskBuffer> mask %d x %d exceeds %d per side, no mask buffer", width, height,
          MAX_CONFIG_DIMENSION);
    return;
  }
  // Without a stated JPS size only the maximum bounds the mask.
  const int jpsWidth = getJpsWidth();
  const int jpsHeight = getJpsHeight();
  // A JPS side of 0 means not stated and is not compared. With a JPS of 1920 x 1080, a mask of
  // 1920 x 1080 passes and one of 1920 x 1081 is refused.
  if ((jpsWidth > 0 && width > jpsWidth) || (jpsHeight > 0 && height > jpsHeight)) {
    ALOGW("<getMaskBuffer> mask %d x %d is larger than the JPS %d x %d, no mask buffer", width,
          height, jpsWidth, jpsHeight);
    return;
  }
  // The decoder borrows the runs; they are freed when this method returns.
  decodeMaskBuffer(runs.get(), mMaskSize, out);
}

// Expands a run-length list into one byte per pixel. Each run is a start index followed by a
// length, so {10, 5} fills bytes 10 to 14. Bytes that no run covers stay zero, and overlapping
// runs do no harm because they write the same value.
void StereoInfoJsonParser::decodeMaskBuffer(const std::vector<std::vector<int>>* runs, int maskSize,
                                            StereoBuffer& out) {
  if (runs == nullptr) return;
  // Must come before the cast below, which would turn a negative size into an enormous unsigned
  // one.
  if (maskSize <= 0) {
    ALOGW("<decodeMaskBuffer> invalid mask size %d, no mask buffer", maskSize);
    return;
  }
  StereoBuffer mask;
  // On failure out is not touched. The zeroing matters, as the loop writes just the filled parts.
  if (!BufferManager::createZeroedBuffer(static_cast<uint64_t>(maskSize), mask)) return;
  // Both views now point at the same bytes, so the fills below show up in out. It is set before
  // the runs are checked, which means that a bad run leaves the caller with the mask filled up to
  // that point.
  out = mask;
  for (size_t i = 0; i < runs->size(); ++i) {
    const std::vector<int>& run = (*runs)[i];
    // A run needs a start and a length. A shorter one is passed over and decoding goes on, while
    // numbers after the second are ignored.
    if (run.size() < 2) {
      ALOGW("<decodeMaskBuffer> run %zu has %zu numbers, skipped", i, run.size());
      continue;
    }
    // Held in 64 bits so that adding the length cannot overflow, even for a start of 2147483647.
    const int64_t start = run[0];
    const int64_t end = start + run[1];
    // end lies one past the last byte, so it may equal maskSize. An index outside the mask stops
    // the whole decoding rather than skipping one run.
    if (end > maskSize || start > maskSize || start < 0 || end < 0) {
      ALOGE("<decodeMaskBuffer> error, startIndex: %" PRId64 ", , endIndex: %" PRId64
            ", maskSize: %d",
            start, end, maskSize);
      return;
    }
    // A length of zero or less passes the range test when its end is not negative: {10, -5} ends
    // at 5. The size given to memset would then wrap around, so such a run writes nothing.
    if (end > start) {
      std::memset(mask.data + start, MASK_FILL_VALUE, static_cast<size_t>(end - start));
    }
  }
}

int StereoInfoJsonParser::getJpsWidth() {
  if (mJpsWidth != MISSING) return mJpsWidth;
  const int value = readSize(JPS_SIZE, JPS_WIDTH);
  // Unlike the other sizes, a missing one becomes 0. That value is cached, so the lookup is not
  // repeated, and getMaskBuffer reads it as no stated bound.
  mJpsWidth = value < 0 ? 0 : value;
  ALOGD("<getJpsWidth> mJpsWidth: %d", mJpsWidth);
  return mJpsWidth;
}

int StereoInfoJsonParser::getJpsHeight() {
  if (mJpsHeight != MISSING) return mJpsHeight;
  const int value = readSize(JPS_SIZE, JPS_HEIGHT);
  mJpsHeight = value < 0 ? 0 : value;
  ALOGD("<getJpsHeight> mJpsHeight: %d", mJpsHeight);
  return mJpsHeight;
}

// Reads from DEPTH_BUFFER_SIZE, whereas getDepthBufferWidth reads from DEPTH_BUFFER_SIZE_2; the
// two widths are separate values and may differ.
int StereoInfoJsonParser::getGoogleDepthWidth() {
  if (mGDepthWidth != MISSING) return mGDepthWidth;
  mGDepthWidth = readSize(DEPTH_BUFFER_SIZE, GDEPTH_WIDTH);
  ALOGD("<getGoogleDepthWidth> mGDepthWidth: %d", mGDepthWidth);
  return mGDepthWidth;
}

int StereoInfoJsonParser::getGoogleDepthHeight() {
  if (mGDepthHeight != MISSING) return mGDepthHeight;
  mGDepthHeight = readSize(DEPTH_BUFFER_SIZE, GDEPTH_HEIGHT);
  ALOGD("<getGoogleDepthHeight> mGDepthHeight: %d", mGDepthHeight);
  return mGDepthHeight;
}

// Not cached: this and the three getters after it search the JSON on each call, so a caller that
// needs the value repeatedly should keep it.
int StereoInfoJsonParser::getDepthBufferWidth() {
  const int value = readSize(DEPTH_BUFFER_SIZE_2, DEPTH_WIDTH);
  ALOGD("<getDepthBufferWidth> depthWidth: %d", value);
  return value;
}

int StereoInfoJsonParser::getDepthBufferHeight() {
  const int value = readSize(DEPTH_BUFFER_SIZE_2, DEPTH_HEIGHT);
  ALOGD("<getDepthBufferHeight> depthHeight: %d", value);
  return value;
}

int StereoInfoJsonParser::getMetaBufferWidth() {
  const int value = readSize(DEPTH_BUFFER_SIZE_2, META_WIDTH);
  ALOGD("<getMetaBufferWidth> metaWidth: %d", value);
  return value;
}

int StereoInfoJsonParser::getMetaBufferHeight() {
  const int value = readSize(DEPTH_BUFFER_SIZE_2, META_HEIGHT);
  ALOGD("<getMetaBufferHeight> metaHeight: %d", value);
  return value;
}

// The fraction is already gone here: a stored 12.75 is returned as 12.
int StereoInfoJsonParser::getPosX() {
  if (mPosX != MISSING) return mPosX;
  mPosX = readPosition(POS_X);
  ALOGD("<getPosX> mPosX: %d", mPosX);
  return mPosX;
}

int StereoInfoJsonParser::getPosY() {
  if (mPosY != MISSING) return mPosY;
  mPosY = readPosition(POS_Y);
  ALOGD("<getPosY> mPosY: %d", mPosY);
  return mPosY;
}

int StereoInfoJsonParser::getViewWidth() {
  if (mViewWidth != MISSING) return mViewWidth;
  mViewWidth = readSize(INPUT_IMAGE_SIZE, VIEW_WIDTH);
  ALOGD("<getViewWidth> mViewWidth: %d", mViewWidth);
  return mViewWidth;
}

int StereoInfoJsonParser::getViewHeight() {
  if (mViewHeight != MISSING) return mViewHeight;
  mViewHeight = readSize(INPUT_IMAGE_SIZE, VIEW_HEIGHT);
  ALOGD("<getViewHeight> mViewHeight: %d", mViewHeight);
  return mViewHeight;
}

int StereoInfoJsonParser::getOrientation() {
  if (mOrientation != MISSING) return mOrientation;
  mOrientation = readInt(&CAPTURE_ORIENTATION, ORIENTATION);
  ALOGD("<getOrientation> mOrientation: %d", mOrientation);
  return mOrientation;
}

int StereoInfoJsonParser::getDepthRotation() {
  if (mDepthRotation != MISSING) return mDepthRotation;
  mDepthRotation = readInt(&DEPTHMAP_ORIENTATION, DEPTH_ORIENTATION);
  ALOGD("<getDepthRotation> mDepthRotation: %d", mDepthRotation);
  return mDepthRotation;
}

int StereoInfoJsonParser::getMainCamPos() {
  if (mMainCamPostion != MISSING) return mMainCamPostion;
  mMainCamPostion = readInt(&SENSOR_RELATIVE_POSITION, RELATIVE_POSITION);
  ALOGD("<getMainCamPos> mMainCamPostion: %d", mMainCamPostion);
  return mMainCamPostion;
}

// Returns the side as stored, with no check that left is smaller than right. getTouchCoordX1st
// averages the two.
int StereoInfoJsonParser::getFocusLeft() {
  const int value = readInt(&FOCUS_ROI, FOCUS_LEFT);
  ALOGD("<getFocusLeft> left: %d", value);
  return value;
}

int StereoInfoJsonParser::getFocusTop() {
  const int value = readInt(&FOCUS_ROI, FOCUS_TOP);
  ALOGD("<getFocusTop> top: %d", value);
  return value;
}

int StereoInfoJsonParser::getFocusRight() {
  const int value = readInt(&FOCUS_ROI, FOCUS_RIGHT);
  ALOGD("<getFocusRight> right: %d", value);
  return value;
}

int StereoInfoJsonParser::getFocusBottom() {
  const int value = readInt(&FOCUS_ROI, FOCUS_BOTTOM);
  ALOGD("<getFocusBottom> bottom: %d", value);
  return value;
}

// The sums are formed in 64 bits so that two large sides cannot overflow; the half always fits.
int StereoInfoJsonParser::getTouchCoordX1st() {
  if (mTouchCoordX1st != MISSING) return mTouchCoordX1st;
  // The midpoint of the focus area, with an odd sum cut toward zero: 101 and 200 give 301 / 2 =
  // 150. When both sides are missing, -1 and -1 average to -1, which again reads as missing.
  const int64_t sum = static_cast<int64_t>(getFocusLeft()) + getFocusRight();
  mTouchCoordX1st = static_cast<int32_t>(sum / 2);
  ALOGD("<getTouchCoordX1st> mTouchCoordX1st: %d", mTouchCoordX1st);
  return mTouchCoordX1st;
}

int StereoInfoJsonParser::getTouchCoordY1st() {
  if (mTouchCoordY1st != MISSING) return mTouchCoordY1st;
  const int64_t sum = static_cast<int64_t>(getFocusTop()) + getFocusBottom();
  mTouchCoordY1st = static_cast<int32_t>(sum / 2);
  ALOGD("<getTouchCoordY1st> mTouchCoordY1st: %d", mTouchCoordY1st);
  return mTouchCoordY1st;
}

// Without a parser the count is -1 and not 0, so callers must test for a positive count before
// they size anything by it.
int StereoInfoJsonParser::getFaceRectCount() {
  if (mFaceRectCount != MISSING) return mFaceRectCount;
  mFaceRectCount = pJsonParser != nullptr ? pJsonParser->getArrayLength(&FACE_DETECTIONS) : -1;
  ALOGD("<getFaceRectCount> mFaceRectCount: %d", mFaceRectCount);
  return mFaceRectCount;
}

// Returns a new rectangle that the caller owns, or null when a side is missing. The index goes to
// the JSON parser unchecked, so callers should stay below getFaceRectCount.
std::unique_ptr<FaceRect> StereoInfoJsonParser::getFaceRect(int index) {
  auto side = [&](const std::string& name) {
    if (pJsonParser == nullptr) return MISSING;
    return pJsonParser->getObjectPropertyValueFromArray(&FACE_DETECTIONS, index, &name);
  };
  const int left = side(FACE_LEFT);
  const int top = side(FACE_TOP);
  const int right = side(FACE_RIGHT);
  const int bottom = side(FACE_BOTTOM);
  // A single missing side rejects the whole rectangle. A side that is really -1 cannot be told
  // from a missing one and rejects it too.
  if (left == MISSING || top == MISSING || right == MISSING || bottom == MISSING) {
    ALOGW("<getFaceRect> error: left == -1 || top == -1 || right == -1 || bottom == -1");
    return nullptr;
  }
  auto rect = std::make_unique<FaceRect>();
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
  return rect;
}

// Read apart from the rectangle, so a face may have one without the other. Use the same index for
// both calls.
int StereoInfoJsonParser::getFaceRip(int index) {
  if (pJsonParser == nullptr) return MISSING;
  return pJsonParser->getObjectPropertyValueFromArray(&FACE_DETECTIONS, index, &FACE_RIP);
}

int StereoInfoJsonParser::getDof() {
  const int value = readInt(nullptr, DOF_LEVEL);
  ALOGD("<getDof> dof: %d", value);
  return value;
}

float StereoInfoJsonParser::getConvOffset() {
  // Narrowed from double to float, so the digits beyond float precision are lost before the value
  // is logged.
  const float value = static_cast<float>(readDouble(nullptr, CONV_OFFSET));
  ALOGD("<getConvOffset> offset: %.15f", value);
  return value;
}

int StereoInfoJsonParser::getLdcWidth() {
  const int value = readSize(LDC_SIZE, LDC_WIDTH);
  ALOGD("<getLdcWidth> ldcWidth: %d", value);
  return value;
}

int StereoInfoJsonParser::getLdcHeight() {
  const int value = readSize(LDC_SIZE, LDC_HEIGHT);
  ALOGD("<getLdcHeight> ldcHeight: %d", value);
  return value;
}

// Returns 1 or 0 and has no value for missing: with no parser the answer is 0, the same as for a
// false flag.
int StereoInfoJsonParser::getFaceFlag() {
  const bool isFace =
      pJsonParser != nullptr && pJsonParser->getValueBoolFromObject(&FOCUS_INFO, nullptr, &IS_FACE);
  const int value = isFace ? 1 : 0;
  ALOGD("<getFaceFlag> FocusInfo.isFace: %d", value);
  return value;
}

double StereoInfoJsonParser::getFaceRatio() {
  // -1.0 is what the lookup gives without a parser, and it is passed on unchanged, so callers have
  // to test for it before using the ratio.
  const double value = readDouble(&FOCUS_INFO, FACE_RATIO);
  ALOGD("<getFaceRatio> FocusInfo.faceRatio: %.15f", value);
  return value;
}

int StereoInfoJsonParser::getCurDac() {
  const int value = readInt(&FOCUS_INFO, DAC_CUR);
  ALOGD("<getFocusInfo> FocusInfo.curDac: %d", value);
  return value;
}

int StereoInfoJsonParser::getMinDac() {
  const int value = readInt(&FOCUS_INFO, DAC_MIN);
  ALOGD("<getFocusInfo> FocusInfo.minDac: %d", value);
  return value;
}

int StereoInfoJsonParser::getMaxDac() {
  const int value = readInt(&FOCUS_INFO, DAC_MAX);
  ALOGD("<getFocusInfo> FocusInfo.maxDac: %d", value);
  return value;
}

int StereoInfoJsonParser::getFocusType() {
  const int value = readInt(&FOCUS_INFO, FOCUS_TYPE);
  ALOGD("<getFocusType> FocusInfo.focusType: %d", value);
  return value;
}

// The four values of this group come back as stored, without a range check or a cache.
double StereoInfoJsonParser::getGFocusBlurAtInfinity() {
  const double value = readDouble(&GFOCUS, BLUR_AT_INFINITY);
  ALOGD("<getGFocusBlurAtInfinity> blurAtInfinity: %.15f", value);
  return value;
}

double StereoInfoJsonParser::getGFocusFocalDistance() {
  const double value = readDouble(&GFOCUS, FOCAL_DISTANCE);
  ALOGD("<getGFocusFocalDistance> focalDistance: %.15f", value);
  return value;
}

double StereoInfoJsonParser::getGFocusFocalPointX() {
  const double value = readDouble(&GFOCUS, FOCAL_POINT_X);
  ALOGD("<getGFocusFocalPointX> focalPointX: %.15f", value);
  return value;
}

double StereoInfoJsonParser::getGFocusFocalPointY() {
  const double value = readDouble(&GFOCUS, FOCAL_POINT_Y);
  ALOGD("<getGFocusFocalPointY> focalPointY: %.15f", value);
  return value;
}

// An empty string is the result when there is no parser, so callers should test for empty rather
// than for a null value.
std::string StereoInfoJsonParser::getGImageMime() {
  std::string value = readString(GIMAGE, GIMAGE_MIME);
  ALOGD("<getGImageMime> gImageMime: %s", value.c_str());
  return value;
}

std::string StereoInfoJsonParser::getGDepthFormat() {
  std::string value = readString(GDEPTH, GDEPTH_FORMAT);
  ALOGD("<getGDepthFormat> gDepthFormat: %s", value.c_str());
  return value;
}

// A plane's distance is any number: 10 and 17.32 alike (an integer-only rule read a real near
// plane of 17.32 as missing).
double StereoInfoJsonParser::readNumber(const std::string* object,
                                        const std::string& property) const {
  // The integer read comes first and settles whole numbers. Its -1 is ambiguous, so that case goes
  // to the double read, whose answer is final.
  const int asInt = readInt(object, property);
  if (asInt != MISSING) return static_cast<double>(asInt);
  return readDouble(object, property);
}

// Goes through readNumber, unlike the GFocus values, because a plane may be written with or
// without a fraction.
double StereoInfoJsonParser::getGDepthNear() {
  const double value = readNumber(&GDEPTH, GDEPTH_NEAR);
  ALOGD("<getGDepthNear> gDepthNear: %.15f", value);
  return value;
}

double StereoInfoJsonParser::getGDepthFar() {
  const double value = readNumber(&GDEPTH, GDEPTH_FAR);
  ALOGD("<getGDepthFar> gDepthFar: %.15f", value);
  return value;
}

std::string StereoInfoJsonParser::getGDepthMime() {
  std::string value = readString(GDEPTH, GDEPTH_MIME);
  ALOGD("<getGDepthMime> gDepthMime: %s", value.c_str());
  return value;
}

}  // namespace stereo
