/*
 * Hands the opening and closing of trace sections to one installed recorder. An atomic flag,
 * updated with the recorder, lets callers skip the work without a lock; the calls themselves run
 * under the recorder's mutex.
 */
#include "platform/Trace.h"

#include <atomic>
#include <mutex>

#include "platform/ForkSafety.h"

namespace parallaxor {
namespace platform {
namespace {

std::atomic<bool> gEnabled{false};

std::mutex& recorderMutex() {
  static ForkHeldMutex m(ForkRank::Trace);
  return m.get();
}

TraceRecorder& recorderSlot() {
  static TraceRecorder recorder;
  return recorder;
}

void emit(uint64_t tag, const char* name, bool begin) {
  std::lock_guard<std::mutex> lock(recorderMutex());
  // The recorder may have gone since traceEnabled() was asked. A null name becomes "", as
  // std::string cannot be made from null.
  if (recorderSlot()) recorderSlot()(tag, name != nullptr ? name : "", begin);
}

const bool kBuiltBeforeFork = buildBeforeFork([] {
  recorderMutex();
  recorderSlot();
});

}  // namespace

void setTraceRecorder(TraceRecorder recorder) {
  std::lock_guard<std::mutex> lock(recorderMutex());
  recorderSlot() = std::move(recorder);
  gEnabled.store(static_cast<bool>(recorderSlot()), std::memory_order_release);
}

bool traceEnabled() { return gEnabled.load(std::memory_order_acquire); }

void traceBegin(uint64_t tag, const char* name) { emit(tag, name, true); }

void traceEnd(uint64_t tag, const char* name) { emit(tag, name, false); }

}  // namespace platform
}  // namespace parallaxor
