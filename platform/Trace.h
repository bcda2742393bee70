// Stand-in for Android trace sections. A section is opened and closed under a tag mask; bit 0
// (always) and bit 12 (application) are the two tags in use. Nothing happens unless a recorder is
// installed, so production code pays one relaxed atomic load per section.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#define ATRACE_TAG_ALWAYS (1ULL << 0)
#define ATRACE_TAG_APP (1ULL << 12)

namespace parallaxor {
namespace platform {

// begin is true when a section opens, false when it closes (name is then the opening name).
using TraceRecorder = std::function<void(uint64_t tag, const std::string& name, bool begin)>;

void setTraceRecorder(TraceRecorder recorder);
bool traceEnabled();
void traceBegin(uint64_t tag, const char* name);
void traceEnd(uint64_t tag, const char* name);

}  // namespace platform
}  // namespace parallaxor

namespace android {

// Opens a section on construction and closes it on every way out of the scope.
class ScopedTrace {
 public:
  ScopedTrace(uint64_t tag, const char* name) : mTag(tag), mName(name) {
    if (parallaxor::platform::traceEnabled()) {
      mActive = true;
      parallaxor::platform::traceBegin(mTag, mName);
    }
  }
  ~ScopedTrace() {
    if (mActive) parallaxor::platform::traceEnd(mTag, mName);
  }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

 private:
  uint64_t mTag;
  const char* mName;
  bool mActive = false;
};

}  // namespace android

#define PARALLAXOR_TRACE_CONCAT2(a, b) a##b
#define PARALLAXOR_TRACE_CONCAT(a, b) PARALLAXOR_TRACE_CONCAT2(a, b)
// ATRACE_NAME uses ATRACE_TAG, which a source defines before including this header.
#ifndef ATRACE_TAG
#define ATRACE_TAG ATRACE_TAG_ALWAYS
#endif
#define ATRACE_NAME(name) \
  ::android::ScopedTrace PARALLAXOR_TRACE_CONCAT(___tracer, __LINE__)(ATRACE_TAG, name)
