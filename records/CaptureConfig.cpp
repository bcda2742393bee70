// Turns the capture's JSON text into a CaptureConfig, copies that into three capture records and
// expands the mask's runs into a byte buffer. The ROWS table drives two passes: parseCaptureConfig
// walks it to turn JSON values into members, and fillCaptureRecords walks it again to carry
// members into record fields. Faces and mask runs are arrays, so they have readers of their own. A
// table or face value that cannot be taken leaves the default in place and adds a Status to the
// ignored list, while text that is not a JSON object fails the parse. Parsing comes first, because
// the later functions work from the finished CaptureConfig and not from the JSON.
#define LOG_TAG "Parallaxor/CaptureConfig"

#include "records/CaptureConfig.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <variant>

#include "bytes/BufferManager.h"
#include "format/JpegFrame.h"
#include "format/PictureFit.h"
#include "platform/Log.h"
#include "records/JsonParser.h"

namespace stereo {

namespace {

constexpr uint8_t MASK_FILL_VALUE = 255;

// How a value is written in the text, and what it becomes.
enum class Kind {
  Int,     // an integer that fits 32 bits
  Size,    // an Int of at most MAX_DIMENSION: a picture's width or height
  Shift,   // a number with a fraction, cut toward zero into an int
  Double,  // a number with a fraction or exponent (1 is not one)
  Number,  // either: a plane's distance is 10 as well as 17.32
  Bool,
  String,
};

using Member = std::variant<int32_t CaptureConfig::*, double CaptureConfig::*,
                            std::optional<double> CaptureConfig::*, bool CaptureConfig::*,
                            std::string CaptureConfig::*>;
using Value = std::variant<int32_t, double, bool, std::string>;

// Where the capture puts the value, if anywhere.
using Target = std::variant<std::monostate, int32_t StereoConfigInfo::*, float StereoConfigInfo::*,
                            bool StereoConfigInfo::*, int32_t FocusInfo::*,
                            int32_t StereoDepthInfo::*>;

// The kind and the member's type must agree, and the compiler does not check it: convert yields an
// int32_t for Int, Size and Shift, a double for Double and Number. A row pairing Kind::Int with a
// double member would build, then throw std::bad_variant_access in store.
struct Row {
  const char* object;  // a member of the root whose value is an object; null: the root
  const char* property;
  Kind kind;
  Member member;
  Target target = {};  // none: only the configuration holds it
};

using C = CaptureConfig;
using R = StereoConfigInfo;
using F = FocusInfo;
using D = StereoDepthInfo;
// Rows of the same object stand next to each other, because readRows remembers just the last
// object it reported. Apart from that, the order decides nothing but the order of the entries in
// the ignored list.
const Row ROWS[] = {
    {"verify_geo_data", "quality_level", Kind::Int, &C::geoVerifyLevel},
    {"verify_pho_data", "quality_level", Kind::Int, &C::phoVerifyLevel},
    {"verify_qav_cha", "quality_level", Kind::Int, &C::qavChaVerifyLevel},
    {"mask_info", "width", Kind::Int, &C::maskWidth, &R::maskWidth},
    {"mask_info", "height", Kind::Int, &C::maskHeight, &R::maskHeight},
    {"JPS_size", "width", Kind::Size, &C::jpsWidth, &R::jpsWidth},
    {"JPS_size", "height", Kind::Size, &C::jpsHeight, &R::jpsHeight},
    {"depth_buffer_size", "width", Kind::Size, &C::depthWidth, &D::depthBufferWidth},
    {"depth_buffer_size", "height", Kind::Size, &C::depthHeight, &D::depthBufferHeight},
    {"depth_buffer_size", "meta_width", Kind::Size, &C::metaWidth, &D::metaBufferWidth},
    {"depth_buffer_size", "meta_height", Kind::Size, &C::metaHeight, &D::metaBufferHeight},
    {"main_cam_align_shift", "x", Kind::Shift, &C::posX, &R::posX},
    {"main_cam_align_shift", "y", Kind::Shift, &C::posY, &R::posY},
    {"input_image_size", "width", Kind::Size, &C::viewWidth, &R::viewWidth},
    {"input_image_size", "height", Kind::Size, &C::viewHeight, &R::viewHeight},
    {"capture_orientation", "orientation", Kind::Int, &C::orientation, &R::imageOrientation},
    {"depthmap_orientation", "orientation", Kind::Int, &C::depthRotation, &R::depthOrientation},
    {"sensor_relative_position", "relative_position", Kind::Int, &C::mainCamPos, &R::mainCamPos},
    {"focus_roi", "left", Kind::Int, &C::focusLeft, &F::focusLeft},
    {"focus_roi", "top", Kind::Int, &C::focusTop, &F::focusTop},
    {"focus_roi", "right", Kind::Int, &C::focusRight, &F::focusRight},
    {"focus_roi", "bottom", Kind::Int, &C::focusBottom, &F::focusBottom},
    {nullptr, "dof_level", Kind::Int, &C::dof, &R::dofLevel},
    {nullptr, "conv_offset", Kind::Double, &C::convOffset, &R::convOffset},
    {"ldc_size", "width", Kind::Size, &C::ldcWidth, &R::ldcWidth},
    {"ldc_size", "height", Kind::Size, &C::ldcHeight, &R::ldcHeight},
    {"focus_info", "is_face", Kind::Bool, &C::isFace, &R::isFace},
    {"focus_info", "face_ratio", Kind::Double, &C::faceRatio, &R::faceRatio},
    {"focus_info", "dac_cur", Kind::Int, &C::curDac, &R::curDac},
    {"focus_info", "dac_min", Kind::Int, &C::minDac, &R::minDac},
    {"focus_info", "dac_max", Kind::Int, &C::maxDac, &R::maxDac},
    {"focus_info", "focus_type", Kind::Int, &C::focusType, &F::focusType},
    {"GFocus", "BlurAtInfinity", Kind::Double, &C::blurAtInfinity},
    {"GFocus", "FocalDistance", Kind::Double, &C::focalDistance},
    {"GFocus", "FocalPointX", Kind::Double, &C::focalPointX},
    {"GFocus", "FocalPointY", Kind::Double, &C::focalPointY},
    {"GImage", "Mime", Kind::String, &C::imageMime},
    {"GDepth", "Format", Kind::String, &C::depthFormat},
    {"GDepth", "Near", Kind::Number, &C::depthNear},
    {"GDepth", "Far", Kind::Number, &C::depthFar},
    {"GDepth", "Mime", Kind::String, &C::depthMime},
};

// The members of each "face_detections" element.
const struct {
  const char* name;
  int32_t CaptureFace::*member;
} FACE_ROWS[] = {{"left", &CaptureFace::left},
                 {"top", &CaptureFace::top},
                 {"right", &CaptureFace::right},
                 {"bottom", &CaptureFace::bottom},
                 {"rotation-in-plane", &CaptureFace::rip}};

const char* expected(Kind kind) {
  switch (kind) {
    case Kind::Int:
    case Kind::Size: return "an integer";
    case Kind::Shift:
    case Kind::Double: return "a number with a fraction";
    case Kind::Number: return "a number";
    case Kind::Bool: return "true or false";
    case Kind::String: return "a string";
  }
  return "";
}

// The path names the value the way a reader would look it up, for example "GDepth.Near" or
// "face_detections[1].top".
Status wrongType(const std::string& path, const char* what) {
  return Status(Reason::BadValue, "wrong type at \"" + path + "\": " + what + " expected");
}

// The value as `kind` reads it, or why it is not taken.
Result<Value> convert(const JsonValue& v, Kind kind, const std::string& path) {
  // A case that takes the value returns it; a case that meets another JSON type breaks out to the
  // wrongType at the end. Errors about the size of a number return their own Status instead.
  switch (kind) {
    case Kind::Int:
      // An integer beyond 32 bits, such as 3000000000, is not an Int for RapidJSON and so is
      // reported as a wrong type, as 5.0 is.
      if (v.IsInt()) return Value(int32_t{v.GetInt()});
      break;
    case Kind::Size:
      if (!v.IsInt()) break;
      // Only the upper bound is tested. A negative size passes through as written, so code that
      // uses a size must still check its sign.
      if (v.GetInt() > CaptureConfig::MAX_DIMENSION) {
        return Status(Reason::TooLarge, "\"" + path + "\" " + std::to_string(v.GetInt()) +
                                            " exceeds " +
                                            std::to_string(CaptureConfig::MAX_DIMENSION));
      }
      return Value(int32_t{v.GetInt()});
    case Kind::Shift: {
      // The type test is strict: 12 is an integer in the text and is refused here, while 12.0 is
      // taken as 12 and -12.7 as -12.
      if (!v.IsDouble()) break;
      // A value the int cannot hold is not converted (that would be undefined).
      const double truncated = std::trunc(v.GetDouble());
      // Testing the truncated value lets 2147483647.9 through as 2147483647 and refuses
      // 2147483648.0. The condition is a negated "in range", so a NaN, which fails every
      // comparison, is refused too.
      if (!(truncated >= std::numeric_limits<int32_t>::min() &&
            truncated <= std::numeric_limits<int32_t>::max())) {
        return Status(Reason::BadValue, "\"" + path + "\" " + std::to_string(v.GetDouble()) +
                                            " does not fit an int");
      }
      return Value(static_cast<int32_t>(truncated));
    }
    case Kind::Double:
      if (v.IsDouble()) return Value(v.GetDouble());
      break;
    case Kind::Number:
      // An int32_t always fits a double exactly, so a distance written as 10 becomes 10.0 without
      // loss.
      if (v.IsInt()) return Value(static_cast<double>(v.GetInt()));
      if (v.IsDouble()) return Value(v.GetDouble());
      break;
    case Kind::Bool:
      if (v.IsBool()) return Value(v.GetBool());
      break;
    case Kind::String:
      // The explicit length keeps a string with an escaped null character whole; building it from
      // the pointer alone would stop at that character.
      if (v.IsString()) return Value(std::string(v.GetString(), v.GetStringLength()));
      break;
  }
  return wrongType(path, expected(kind));
}

// The visit finds the member's type at compile time for each alternative, and std::get then
// demands that the value holds that same type.
void store(CaptureConfig& config, const Member& member, Value value) {
  std::visit(
      [&](auto field) {
        using T = std::decay_t<decltype(config.*field)>;
        // Value has no optional alternative, so an optional member is set from the plain double.
        // Assigning it also marks it as stated, which separates a written 0.0 from a missing
        // value.
        if constexpr (std::is_same_v<T, std::optional<double>>) {
          config.*field = std::get<double>(value);
        } else {
          config.*field = std::get<T>(std::move(value));
        }
      },
      member);
}

// A missing object or property is passed over in silence, since every value is optional; a present
// one that cannot be used is noted. Either way the member keeps its default.
void readRows(const JsonValue& root, CaptureConfig& config) {
  // Holds the name of the last object noted as a wrong type. If "GDepth" is a number, its five
  // rows give one note and not five.
  const char* reportedObject = nullptr;
  for (const Row& row : ROWS) {
    const JsonValue* node = &root;
    if (row.object != nullptr) {
      node = JsonParser::member(root, row.object);
      if (node == nullptr) continue;
      if (!node->IsObject()) {
        // Once per object, however many rows read it.
        if (reportedObject == nullptr || std::strcmp(reportedObject, row.object) != 0) {
          config.ignored.push_back(wrongType(row.object, "an object"));
          reportedObject = row.object;
        }
        continue;
      }
    }
    const JsonValue* value = JsonParser::member(*node, row.property);
    if (value == nullptr) continue;
    const std::string path =
        row.object != nullptr ? std::string(row.object) + "." + row.property : row.property;
    Result<Value> taken = convert(*value, row.kind, path);
    if (taken.isOk()) {
      store(config, row.member, std::move(taken).value());
    } else {
      config.ignored.push_back(taken.status());
    }
  }
}

// The record that holds a target's field.
struct Records {
  // The overloads choose the record by the pointer's type alone and ignore its value, which lets
  // the generic lambda in fillCaptureRecords write to any of the three. A target in a new record
  // type needs an overload here as well as an alternative in Target.
  StereoConfigInfo& config;
  FocusInfo& focus;
  StereoDepthInfo& depth;
  StereoConfigInfo& of(int32_t StereoConfigInfo::*) { return config; }
  StereoConfigInfo& of(float StereoConfigInfo::*) { return config; }
  StereoConfigInfo& of(bool StereoConfigInfo::*) { return config; }
  FocusInfo& of(int32_t FocusInfo::*) { return focus; }
  StereoDepthInfo& of(int32_t StereoDepthInfo::*) { return depth; }
};

void readFaces(const JsonValue& root, CaptureConfig& config) {
  const JsonValue* array = JsonParser::member(root, "face_detections");
  if (array == nullptr) return;
  if (!array->IsArray()) {
    config.ignored.push_back(wrongType("face_detections", "an array"));
    return;
  }
  // The count is backed by the text: every element takes at least one of its bytes.
  config.faceCount = static_cast<int32_t>(array->Size());
  // Sized before the loop so that faces[i] matches element i of the text. An element that is not
  // an object keeps its place with all members at -1, and hasRect is then false for it.
  config.faces.resize(array->Size());
  for (rapidjson::SizeType i = 0; i < array->Size(); ++i) {
    const JsonValue& element = (*array)[i];
    const std::string at = "face_detections[" + std::to_string(i) + "]";
    if (!element.IsObject()) {
      config.ignored.push_back(wrongType(at, "an object"));
      continue;
    }
    for (const auto& row : FACE_ROWS) {
      const JsonValue* value = JsonParser::member(element, row.name);
      if (value == nullptr) continue;
      Result<Value> taken = convert(*value, Kind::Int, at + "." + row.name);
      if (taken.isOk()) {
        // Kind::Int converts to nothing but int32_t, so this std::get cannot throw.
        config.faces[i].*row.member = std::get<int32_t>(taken.value());
      } else {
        config.ignored.push_back(taken.status());
      }
    }
  }
}

void readMaskRuns(const JsonValue& root, CaptureConfig& config) {
  const JsonValue* maskInfo = JsonParser::member(root, "mask_info");
  const JsonValue* runs = maskInfo != nullptr ? JsonParser::member(*maskInfo, "mask") : nullptr;
  if (runs == nullptr) return;
  if (!runs->IsArray()) {
    config.ignored.push_back(wrongType("mask_info.mask", "an array"));
    return;
  }
  config.maskRuns.resize(runs->Size());
  for (rapidjson::SizeType i = 0; i < runs->Size(); ++i) {
    const JsonValue& element = (*runs)[i];
    if (!element.IsArray()) continue;  // counts as a run without numbers
    MaskRun& run = config.maskRuns[i];
    // Counts the elements whatever their type. [5, "x"] has two numbers, start 5 and length 0, and
    // fills nothing; [5] has one, and decodeMaskBuffer skips it with a warning.
    run.numbers = element.Size();
    if (element.Size() > 0 && element[0].IsInt()) run.start = element[0].GetInt();
    if (element.Size() > 1 && element[1].IsInt()) run.length = element[1].GetInt();
  }
}

}  // namespace

// With left 100 and right missing, the result is (100 - 1) / 2 = 49; with both missing it is -1.
int32_t CaptureConfig::touchX() const {
  // Formed in 64 bits so that two large sides cannot overflow; the half always fits.
  return static_cast<int32_t>((static_cast<int64_t>(focusLeft) + focusRight) / 2);
}

int32_t CaptureConfig::touchY() const {
  return static_cast<int32_t>((static_cast<int64_t>(focusTop) + focusBottom) / 2);
}

Result<CaptureConfig> parseCaptureConfig(const StereoBuffer& text) {
  const Status notAnObject(Reason::BadValue, "the capture configuration must be a JSON object");
  if (text.isEmpty()) return notAnObject;
  const JsonParser json(text);
  size_t offset = 0;
  // The parse error is tested before the root is asked for, so broken text is reported with its
  // byte offset and not merely as "not an object".
  if (const char* failure = json.parseError(&offset)) {
    std::string reason = failure;
    // Shapes the parser's sentence to fit inside the brackets of the message: "Invalid value."
    // becomes "invalid value".
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return Status(Reason::BadValue,
                  "not valid JSON (" + reason + " at byte " + std::to_string(offset) + ")", offset);
  }
  const JsonValue* root = json.root();
  if (root == nullptr) return notAnObject;
  CaptureConfig config;
  // The readers copy what they take, strings included, so the returned configuration does not
  // depend on the parser, which ends with this function.
  readRows(*root, config);
  readFaces(*root, config);
  readMaskRuns(*root, config);
  // The JPS sizes state what the mask is bounded by: nothing stated is 0, not -1.
  if (config.jpsWidth < 0) config.jpsWidth = 0;
  if (config.jpsHeight < 0) config.jpsHeight = 0;
  return config;
}

// Record fields named by a target are overwritten even when the text did not state the value, so
// anything a caller sets by hand in those fields must come after this call.
void fillCaptureRecords(const CaptureConfig& config, StereoConfigInfo& record, FocusInfo& focus,
                        StereoDepthInfo& depth) {
  Records records{record, focus, depth};
  for (const Row& row : ROWS) {
    // Visiting two variants compiles the lambda for every pairing of member and target type,
    // including pairings that no row has. The two compile-time tests drop those that could not
    // compile, such as a string into an int field or a row without a target.
    std::visit(
        [&](auto from, auto to) {
          if constexpr (!std::is_same_v<decltype(to), std::monostate>) {
            using From = std::decay_t<decltype(config.*from)>;
            using To = std::decay_t<decltype(records.of(to).*to)>;
            // Doubles land in the record's floats; a row pairing other types names no target.
            if constexpr (std::is_arithmetic_v<From>) {
              records.of(to).*to = static_cast<To>(config.*from);
            }
          }
        },
        row.member, row.target);
  }
}

Result<StereoBuffer> decodeMaskBuffer(const CaptureConfig& config) {
  // This comes before the size checks, so a configuration without runs succeeds even when its mask
  // size is missing or invalid.
  if (config.maskRuns.empty()) return StereoBuffer();
  const int32_t width = config.maskWidth;
  const int32_t height = config.maskHeight;
  // Multiplied in 64 bits, as 50000 x 50000 is 2500000000 and would overflow an int32_t. That area
  // is refused just below as BadValue, before the limit per side is looked at; 20000 x 100 passes
  // here and fails there as TooLarge.
  const int64_t size = static_cast<int64_t>(width) * height;
  if (width <= 0 || height <= 0 || size > std::numeric_limits<int32_t>::max()) {
    return Status(Reason::BadValue, "invalid mask size, width: " + std::to_string(width) +
                                        ", height: " + std::to_string(height));
  }
  const std::string shape = std::to_string(width) + " x " + std::to_string(height);
  if (width > CaptureConfig::MAX_DIMENSION || height > CaptureConfig::MAX_DIMENSION) {
    return Status(Reason::TooLarge, "mask " + shape + " exceeds " +
                                        std::to_string(CaptureConfig::MAX_DIMENSION) +
                                        " per side");
  }
  // Without a stated JPS size only the maximum bounds the mask.
  if ((config.jpsWidth > 0 && width > config.jpsWidth) ||
      (config.jpsHeight > 0 && height > config.jpsHeight)) {
    return Status(Reason::BadValue, "mask " + shape + " is larger than the JPS " +
                                        std::to_string(config.jpsWidth) + " x " +
                                        std::to_string(config.jpsHeight));
  }
  StereoBuffer mask;
  // The buffer must start at zero, because the loop writes only the bytes that runs cover.
  if (!BufferManager::createZeroedBuffer(static_cast<uint64_t>(size), mask)) {
    return Status(Reason::OutOfMemory, "no buffer for a mask of " + shape);
  }
  for (size_t i = 0; i < config.maskRuns.size(); ++i) {
    const MaskRun& run = config.maskRuns[i];
    if (run.numbers < 2) {
      ALOGW("<decodeMaskBuffer> run %zu has %u numbers, skipped", i, run.numbers);
      continue;
    }
    const int64_t start = run.start;
    // The end is exclusive and formed in 64 bits, so two large ints cannot wrap around into the
    // valid range.
    const int64_t end = start + run.length;
    // In a 4 x 2 mask of 8 bytes, the run [6, 2] ends at 8 and fills bytes 6 and 7, while [6, 3]
    // ends at 9 and stops the loop. Runs index the mask as one row-after-row sequence, so a run
    // may cross from one row into the next.
    if (end > size || start > size || start < 0 || end < 0) {
      ALOGE("<decodeMaskBuffer> error, startIndex: %" PRId64 ", , endIndex: %" PRId64
            ", maskSize: %" PRId64,
            start, end, size);
      break;
    }
    // A negative length can pass the bounds test: [5, -2] gives start 5 and end 3. Without this
    // condition the difference would turn into a huge size_t for memset.
    if (end > start) std::memset(mask.data + start, MASK_FILL_VALUE, static_cast<size_t>(end - start));
  }
  return mask;
}

std::vector<std::string> captureMisfits(const StereoBuffer& cameraJpeg,
                                        const CaptureConfig& config) {
  const Result<FrameSize> picture = readFrameSize(ByteSpan{cameraJpeg.data, cameraJpeg.size});
  // An unreadable picture size gives an empty list, the same result as a configuration that fits.
  if (!picture.isOk()) return {};
  // The flag asks for the exact size when true and for the same aspect ratio when false: the depth
  // buffer may be smaller than the picture, but the input image may not.
  return misfits(
      {{"the configuration's input_image_size", config.viewWidth, config.viewHeight, true},
       {"the depth buffer and map (depth_buffer_size)", config.depthWidth, config.depthHeight,
        false}},
      picture->width, picture->height);
}

}  // namespace stereo
