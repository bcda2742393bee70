// The capture configuration: the camera pipeline's JSON text, parsed once into plain members.
//
// Every value is optional. A missing value, or one of another type, leaves the member at its
// default (mostly -1; 0 for the JPS sizes; false for the face flag; -1.0 for the record's
// doubles; empty for strings and the Google values); a value present but unusable is also
// noted in `ignored` with its reason, so a caller can say why it was not taken.
//
//   PX_ASSIGN_OR_RETURN(CaptureConfig config, parseCaptureConfig(capture.configBuffer));
//   PX_ASSIGN_OR_RETURN(StereoBuffer mask, decodeMaskBuffer(config));  // empty: no runs
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "base/Status.h"

namespace stereo {

// One element of "face_detections"; a side or rotation that is missing is -1.
struct CaptureFace {
  int32_t left = -1;
  int32_t top = -1;
  int32_t right = -1;
  int32_t bottom = -1;
  int32_t rip = -1;  // "rotation-in-plane"
  // A face is usable only with all four sides (a side of -1 reads as missing).
  bool hasRect() const { return left != -1 && top != -1 && right != -1 && bottom != -1; }
};

// One [start, length] run of "mask_info" "mask"; `numbers` counts what the run held, so a
// short run can be told from a run of zeros. Entries that are not ints read as 0.
struct MaskRun {
  int32_t start = 0;
  int32_t length = 0;
  uint32_t numbers = 0;
};

// The GDepth range a capture writes when its configuration states none (metres).
constexpr double kDefaultDepthNear = 17.3202400207519;
constexpr double kDefaultDepthFar = 111.881546020507;

struct CaptureConfig {
  // The largest width or height that a configuration may state: twice a 4K-wide side-by-side
  // image, a 200 MP sensor's width, and within a JPEG's own 65535. A configuration of a few
  // bytes must not make the capture allocate gigabytes, nor a photo carry a size that a reader
  // would allocate by. Past it, the JPS, depth, meta, input image and LDC sizes read as missing
  // and the mask is not made.
  static constexpr int32_t MAX_DIMENSION = 16384;

  // "quality_level" of "verify_geo_data", "verify_pho_data", "verify_qav_cha".
  int32_t geoVerifyLevel = -1;
  int32_t phoVerifyLevel = -1;
  int32_t qavChaVerifyLevel = -1;

  // "mask_info". `maskRuns` is empty when there is no non-empty "mask" array.
  int32_t maskWidth = -1;
  int32_t maskHeight = -1;
  std::vector<MaskRun> maskRuns;

  // "JPS_size"; negative or missing sizes are 0.
  int32_t jpsWidth = 0;
  int32_t jpsHeight = 0;
  // "depth_buffer_size": the depth buffer's (and the GDepth map's) size and the meta size.
  int32_t depthWidth = -1;
  int32_t depthHeight = -1;
  int32_t metaWidth = -1;
  int32_t metaHeight = -1;
  // "main_cam_align_shift" x and y: written with a fraction, cut toward zero.
  int32_t posX = -1;
  int32_t posY = -1;
  // "input_image_size".
  int32_t viewWidth = -1;
  int32_t viewHeight = -1;
  int32_t orientation = -1;    // "capture_orientation"
  int32_t depthRotation = -1;  // "depthmap_orientation"
  int32_t mainCamPos = -1;     // "sensor_relative_position"
  // "focus_roi".
  int32_t focusLeft = -1;
  int32_t focusTop = -1;
  int32_t focusRight = -1;
  int32_t focusBottom = -1;
  // "face_detections": the element count (-1 without the array) and one entry per element.
  int32_t faceCount = -1;
  std::vector<CaptureFace> faces;
  int32_t dof = -1;           // "dof_level"
  double convOffset = -1.0;   // "conv_offset"
  int32_t ldcWidth = -1;      // "ldc_size"
  int32_t ldcHeight = -1;
  // "focus_info".
  bool isFace = false;
  double faceRatio = -1.0;
  int32_t curDac = -1;
  int32_t minDac = -1;
  int32_t maxDac = -1;
  int32_t focusType = -1;
  // "GFocus", "GImage", "GDepth" (Near and Far may be written as ints or with a fraction).
  std::optional<double> blurAtInfinity;
  std::optional<double> focalDistance;
  std::optional<double> focalPointX;
  std::optional<double> focalPointY;
  std::string imageMime;
  std::string depthFormat;
  std::optional<double> depthNear;
  std::optional<double> depthFar;
  std::string depthMime;

  // Values present but not taken: of the wrong type or past a bound, each with its path
  // ("GDepth.Near", "face_detections[1].top").
  std::vector<Status> ignored;

  // The middle of "focus_roi", truncated toward zero; a missing side takes part as -1.
  int32_t touchX() const;
  int32_t touchY() const;
};

// Parses the text through the bounded JSON parse. Fails with BadValue when the text is not valid
// JSON (the offset is the byte where it failed) or not an object (an empty text is none).
Result<CaptureConfig> parseCaptureConfig(const StereoBuffer& text);

// Copies into the capture's records every value whose table row names a record field (missing
// values as their defaults); the touch point, the faces and the mask are the caller's.
void fillCaptureRecords(const CaptureConfig& config, StereoConfigInfo& record, FocusInfo& focus,
                        StereoDepthInfo& depth);

// The mask of "mask_info": a new zeroed pool buffer of width x height bytes with every run set
// to 255. An empty buffer when the configuration has no runs. Fails (no buffer) when the width
// or height is missing or not positive (BadValue), past MAX_DIMENSION (TooLarge) or larger than
// the stated JPS (BadValue: a mask of the JPS is never larger than it). A run with fewer than two
// numbers is skipped; a run outside the mask stops decoding (E line), keeping the runs applied.
Result<StereoBuffer> decodeMaskBuffer(const CaptureConfig& config);

// What the configuration states on the camera picture that does not fit it: its input image
// (input_image_size, the grid of the touch point, focus and faces) must be the picture's size,
// the depth buffer and map (depth_buffer_size) of its aspect ratio. A sentence each; none when
// the picture's size is unknown. A capture stores them as given, with a W line each.
std::vector<std::string> captureMisfits(const StereoBuffer& cameraJpeg,
                                        const CaptureConfig& config);

}  // namespace stereo
