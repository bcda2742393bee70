// Stand-in for the Android log on Linux hosts. Library code calls __android_log_print exactly as it
// would on the phone; here a line "L tag: message" goes to stderr when its priority reaches the
// threshold (PARALLAXOR_LOG_LEVEL = D, I, W, E or S; default W). Tests install a sink to see every
// line regardless of the threshold.
#pragma once

#include <functional>
#include <string>

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,
} android_LogPriority;

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

namespace parallaxor {
namespace platform {

using LogSink = std::function<void(int prio, const std::string& tag, const std::string& message)>;

// Receives every line, whatever the threshold; an empty function removes the sink.
void setLogSink(LogSink sink);
// Lines below this priority are neither formatted for the sink nor handed to it (default: every
// line). A sink that wants only warnings and errors then costs the other lines nothing.
void setLogSinkLowestPriority(int prio);
// Lowest priority written to stderr; ANDROID_LOG_SILENT writes nothing.
void setLogThreshold(int prio);
int getLogThreshold();
// True when a line of this priority would reach stderr or the sink. The ALOG macros ask first,
// so the arguments of a line nobody sees (a record's toString(), say) are never evaluated.
bool logEnabled(int prio);

}  // namespace platform
}  // namespace parallaxor

#ifndef LOG_TAG
#define LOG_TAG "Parallaxor"
#endif

// An expression, as the platform's macros are, so it fits wherever a call does.
#define PARALLAXOR_LOG_IF_ENABLED(prio, ...)                                \
  (::parallaxor::platform::logEnabled(prio)                                 \
       ? static_cast<void>(__android_log_print(prio, LOG_TAG, __VA_ARGS__)) \
       : static_cast<void>(0))
#define ALOGD(...) PARALLAXOR_LOG_IF_ENABLED(ANDROID_LOG_DEBUG, __VA_ARGS__)
#define ALOGI(...) PARALLAXOR_LOG_IF_ENABLED(ANDROID_LOG_INFO, __VA_ARGS__)
#define ALOGW(...) PARALLAXOR_LOG_IF_ENABLED(ANDROID_LOG_WARN, __VA_ARGS__)
#define ALOGE(...) PARALLAXOR_LOG_IF_ENABLED(ANDROID_LOG_ERROR, __VA_ARGS__)
