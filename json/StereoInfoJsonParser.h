// The capture configuration: one getter per value of the camera pipeline's JSON text, with the
// defaults, clamps and derivations that the capture relies on.
//
// Every value is optional; a missing or mistyped value gives the getter's "missing" result
// (mostly -1; 0 for the JPS sizes and the face flag; -1.0 for doubles; an empty string).
// Getters marked "remembered" keep the first value other than -1 and return it afterwards
// without a lookup or a log line. A reader is used by one thread for one operation.
//
//   StereoInfoJsonParser config(captureInfo.configBuffer);
//   StereoBuffer mask;
//   config.getMaskBuffer(mask);  // a pool buffer of width x height bytes, or untouched
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "json/FaceRect.h"

namespace stereo {

class JsonParser;

class StereoInfoJsonParser {
 public:
  // An empty buffer gives a reader without a document: every getter returns its missing result.
  explicit StereoInfoJsonParser(const StereoBuffer& configBuffer);
  virtual ~StereoInfoJsonParser();

  StereoInfoJsonParser(const StereoInfoJsonParser&) = delete;
  StereoInfoJsonParser& operator=(const StereoInfoJsonParser&) = delete;

  // "quality_level" of "verify_geo_data", "verify_pho_data", "verify_qav_cha".
  int getGeoVerifyLevel();
  int getPhoVerifyLevel();
  int getQavChaVerifyLevel();

  // "mask_info": width, height (remembered), their product (remembered; -1 when the product
  // does not fit 32 bits), and the mask decoded from its runs.
  int getMaskWidth();
  int getMaskHeight();
  int getMaskSize();
  // The largest width or height that a configuration may state: twice a 4K-wide side-by-side
  // image, a 200 MP sensor's width, and within a JPEG's own 65535. A configuration of a few
  // bytes must not make the capture allocate gigabytes, nor a photo carry a size that a reader
  // would allocate by. Past it, the JPS, depth, meta, input image and LDC sizes read as missing
  // (W line) and the mask is not made.
  static constexpr int MAX_CONFIG_DIMENSION = 16384;
  // out receives a new zeroed pool buffer of width x height bytes with every run set to 255.
  // Untouched (W line) when there is no "mask" array, when the width or height is missing,
  // zero or negative, when either exceeds MAX_CONFIG_DIMENSION, or when the mask is wider or
  // taller than the JPS that "JPS_size" states (a mask of the JPS is never larger than it).
  void getMaskBuffer(StereoBuffer& out);
  // Decodes [start, length] runs into a new zeroed pool buffer of maskSize bytes. A run with
  // fewer than two numbers is skipped; a run outside the mask stops decoding (E line), keeping
  // the runs already applied. maskSize <= 0 or a null run list leaves out untouched.
  void decodeMaskBuffer(const std::vector<std::vector<int>>* runs, int maskSize, StereoBuffer& out);

  // "JPS_size" width and height, remembered; negative or missing values become 0.
  int getJpsWidth();
  int getJpsHeight();
  // "depth_buffer_size": width and height, remembered by the Google getters only.
  int getGoogleDepthWidth();
  int getGoogleDepthHeight();
  int getDepthBufferWidth();
  int getDepthBufferHeight();
  int getMetaBufferWidth();
  int getMetaBufferHeight();

  // "main_cam_align_shift" x and y (doubles), fraction cut toward zero, remembered. A value
  // outside the int range counts as missing.
  int getPosX();
  int getPosY();
  // "input_image_size", remembered.
  int getViewWidth();
  int getViewHeight();
  // Remembered.
  int getOrientation();
  int getDepthRotation();
  int getMainCamPos();

  // "focus_roi" and the touch point derived from it (remembered; a missing coordinate takes
  // part as -1).
  int getFocusLeft();
  int getFocusTop();
  int getFocusRight();
  int getFocusBottom();
  int getTouchCoordX1st();
  int getTouchCoordY1st();

  // "face_detections": element count (remembered), the rectangle of element index (null when
  // one of its four sides is missing; the caller owns the result) and its rotation.
  int getFaceRectCount();
  std::unique_ptr<FaceRect> getFaceRect(int index);
  int getFaceRip(int index);

  int getDof();
  float getConvOffset();
  int getLdcWidth();
  int getLdcHeight();

  // "focus_info".
  int getFaceFlag();
  double getFaceRatio();
  int getCurDac();
  int getMinDac();
  int getMaxDac();
  int getFocusType();

  // "GFocus", "GImage", "GDepth" (Near and Far may be written as ints or with a fraction).
  double getGFocusBlurAtInfinity();
  double getGFocusFocalDistance();
  double getGFocusFocalPointX();
  double getGFocusFocalPointY();
  std::string getGImageMime();
  std::string getGDepthFormat();
  double getGDepthNear();
  double getGDepthFar();
  std::string getGDepthMime();

 private:
  int readInt(const std::string* object, const std::string& property) const;
  double readDouble(const std::string* object, const std::string& property) const;
  double readNumber(const std::string* object, const std::string& property) const;
  int readSize(const std::string& object, const std::string& property) const;
  std::string readString(const std::string& object, const std::string& property) const;
  int readPosition(const std::string& property) const;

  const std::string VERIFY_GEO_DATA = "verify_geo_data";
  const std::string GEO_QUALITY_LEVEL = "quality_level";
  const uint8_t MASK_FILL_VALUE = 255;
  const std::string MASK_INFO = "mask_info";
  const std::string MASK_WIDTH = "width";
  const std::string MASK_HEIGHT = "height";
  const std::string MASK = "mask";
  const std::string JPS_SIZE = "JPS_size";
  const std::string JPS_WIDTH = "width";
  const std::string JPS_HEIGHT = "height";
  const std::string DEPTH_BUFFER_SIZE = "depth_buffer_size";
  const std::string GDEPTH_WIDTH = "width";
  const std::string GDEPTH_HEIGHT = "height";
  const std::string MAIN_CAM_ALIGN_SHIFT = "main_cam_align_shift";
  const std::string POS_X = "x";
  const std::string POS_Y = "y";
  const std::string FOCUS_ROI = "focus_roi";
  const std::string FOCUS_LEFT = "left";
  const std::string FOCUS_TOP = "top";
  const std::string FOCUS_RIGHT = "right";
  const std::string FOCUS_BOTTOM = "bottom";
  const std::string INPUT_IMAGE_SIZE = "input_image_size";
  const std::string VIEW_WIDTH = "width";
  const std::string VIEW_HEIGHT = "height";
  const std::string CAPTURE_ORIENTATION = "capture_orientation";
  const std::string ORIENTATION = "orientation";
  const std::string DEPTHMAP_ORIENTATION = "depthmap_orientation";
  const std::string DEPTH_ORIENTATION = "orientation";
  const std::string SENSOR_RELATIVE_POSITION = "sensor_relative_position";
  const std::string RELATIVE_POSITION = "relative_position";
  const std::string VERIFY_PHO_DATA = "verify_pho_data";
  const std::string PHO_QUALITY_LEVEL = "quality_level";
  const std::string VERIFY_QAV_CHA = "verify_qav_cha";
  const std::string QAV_CHA_QUALITY_LEVEL = "quality_level";
  const std::string FACE_DETECTIONS = "face_detections";
  const std::string FACE_LEFT = "left";
  const std::string FACE_TOP = "top";
  const std::string FACE_RIGHT = "right";
  const std::string FACE_BOTTOM = "bottom";
  const std::string FACE_RIP = "rotation-in-plane";
  const std::string DOF_LEVEL = "dof_level";
  const std::string CONV_OFFSET = "conv_offset";
  const std::string LDC_SIZE = "ldc_size";
  const std::string LDC_WIDTH = "width";
  const std::string LDC_HEIGHT = "height";
  const std::string FOCUS_INFO = "focus_info";
  const std::string IS_FACE = "is_face";
  const std::string FACE_RATIO = "face_ratio";
  const std::string DAC_CUR = "dac_cur";
  const std::string DAC_MIN = "dac_min";
  const std::string DAC_MAX = "dac_max";
  const std::string FOCUS_TYPE = "focus_type";
  const std::string GFOCUS = "GFocus";
  const std::string BLUR_AT_INFINITY = "BlurAtInfinity";
  const std::string FOCAL_DISTANCE = "FocalDistance";
  const std::string FOCAL_POINT_X = "FocalPointX";
  const std::string FOCAL_POINT_Y = "FocalPointY";
  const std::string GIMAGE = "GImage";
  const std::string GIMAGE_MIME = "Mime";
  const std::string GDEPTH = "GDepth";
  const std::string GDEPTH_FORMAT = "Format";
  const std::string GDEPTH_NEAR = "Near";
  const std::string GDEPTH_FAR = "Far";
  const std::string GDEPTH_MIME = "Mime";
  const std::string DEPTH_BUFFER_SIZE_2 = "depth_buffer_size";
  const std::string META_WIDTH = "meta_width";
  const std::string META_HEIGHT = "meta_height";
  const std::string DEPTH_WIDTH = "width";
  const std::string DEPTH_HEIGHT = "height";

  int32_t mFaceRectCount = -1;
  int32_t mMainCamPostion = -1;
  int32_t mOrientation = -1;
  int32_t mDepthRotation = -1;
  int32_t mViewWidth = -1;
  int32_t mViewHeight = -1;
  int32_t mTouchCoordX1st = -1;
  int32_t mTouchCoordY1st = -1;
  int32_t mPosX = -1;
  int32_t mPosY = -1;
  int32_t mMaskWidth = -1;
  int32_t mMaskHeight = -1;
  int32_t mMaskSize = -1;
  int32_t mJpsWidth = -1;
  int32_t mJpsHeight = -1;
  int32_t mGDepthWidth = -1;
  int32_t mGDepthHeight = -1;

  std::unique_ptr<JsonParser> pJsonParser;
};

}  // namespace stereo
