#include "Calls.h"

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

std::string xmpDamage(const CallLog& log) {
  for (const CallLog::Line& line : log.lines()) {
    for (const char* phrase :
         {"<XmpMeta1> Caught XMP_Error", "<XmpMeta2> Caught XMP_Error", "can not be parsed"}) {
      if (line.message.find(phrase) != std::string::npos) return line.message;
    }
  }
  return std::string();
}

}  // namespace pxpy
