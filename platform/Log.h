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

}  // namespace platform
}  // namespace parallaxor

#ifndef LOG_TAG
#define LOG_TAG "Parallaxor"
#endif

#define ALOGD(...) __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__)
#define ALOGI(...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)
#define ALOGW(...) __android_log_print(ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__)
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)
