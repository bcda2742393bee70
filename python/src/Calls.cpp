#include "Calls.h"

#include "packer/PackUtils.h"
#include "platform/Log.h"

namespace pxpy {

namespace {

thread_local CallLog* tActive = nullptr;

}  // namespace

CallLog::CallLog() : mOuter(tActive) { tActive = this; }

CallLog::~CallLog() { tActive = mOuter; }

std::string CallLog::find(const std::vector<const char*>& phrases) const {
  for (const Line& line : mLines) {
    for (const char* phrase : phrases) {
      if (line.message.find(phrase) != std::string::npos) return line.message;
    }
  }
  return std::string();
}

std::string CallLog::firstError() const {
  for (const Line& line : mLines) {
    if (line.priority >= ANDROID_LOG_ERROR) return line.message;
  }
  return std::string();
}

void CallLog::install() {
  parallaxor::platform::setLogSink(
      [](int priority, const std::string& tag, const std::string& message) {
        if (tActive == nullptr || priority < ANDROID_LOG_WARN) return;
        tActive->mLines.push_back(Line{priority, tag, message});
      });
  // Every parser step logs at D level; formatting those lines for nobody would cost the calls
  // their parallelism (the sink runs under one process-wide mutex).
  parallaxor::platform::setLogSinkLowestPriority(ANDROID_LOG_WARN);
}

namespace {

bool contains(const std::string& text, const char* phrase) {
  return text.find(phrase) != std::string::npos;
}

// The customized (APP15) types each record is read from.
std::vector<std::string> customizedTypesOf(cli::RecordKind kind) {
  switch (kind) {
    case cli::RecordKind::Buffer:
      return {stereo::PackUtils::TYPE_JPS_DATA, stereo::PackUtils::TYPE_JPS_MASK};
    case cli::RecordKind::Depth:
      return {stereo::PackUtils::TYPE_DEPTH_DATA, stereo::PackUtils::TYPE_DEBUG_BUFFER};
    case cli::RecordKind::Segment:
      return {stereo::PackUtils::TYPE_JPS_MASK};
    default:
      return {};
  }
}

// Records with values in the extended packet (depth map, clear image, LDC data).
bool readsExtendedXmp(cli::RecordKind kind) {
  return kind == cli::RecordKind::Depth || kind == cli::RecordKind::Config ||
         kind == cli::RecordKind::Google;
}

}  // namespace

std::string damageOf(const CallLog& log, cli::RecordKind kind) {
  for (const CallLog::Line& line : log.lines()) {
    const std::string& m = line.message;
    if (contains(m, "<XmpMeta1> Caught XMP_Error") || contains(m, "<XmpMeta2> Caught XMP_Error") ||
        contains(m, "can not be parsed")) {
      return m;
    }
    if (contains(m, "extended xmp of guid") && readsExtendedXmp(kind)) return m;
    if (contains(m, "its sections carry")) {
      for (const std::string& type : customizedTypesOf(kind)) {
        if (m.compare(0, 10 + type.size(), "<unpack> " + type + " ") == 0) return m;
      }
    }
  }
  return std::string();
}

}  // namespace pxpy
