/*
 * Writes log lines to stderr and hands them to an optional sink, each with its own priority test.
 * A call asks both tests first, formats the message once if either passes, then runs the sink
 * under its mutex and writes to stderr outside it. The threshold, the sink flag and the sink's
 * lowest priority are atomics, so a dropped line takes no mutex.
 */
#include "platform/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ForkSafety.h"

namespace {

// Only the first letter counts, in either case: "debug" and "V" both give DEBUG; an unset, empty
// or unknown value gives WARN.
int thresholdFromEnvironment() {
  const char* level = std::getenv("PARALLAXOR_LOG_LEVEL");
  if (level == nullptr || level[0] == '\0') return ANDROID_LOG_WARN;
  switch (level[0]) {
    case 'D': case 'd': case 'V': case 'v': return ANDROID_LOG_DEBUG;
    case 'I': case 'i': return ANDROID_LOG_INFO;
    case 'W': case 'w': return ANDROID_LOG_WARN;
    case 'E': case 'e': return ANDROID_LOG_ERROR;
    case 'S': case 's': return ANDROID_LOG_SILENT;
    default: return ANDROID_LOG_WARN;
  }
}

// The environment is read once, on the first call; after that only setLogThreshold() changes the
// value.
std::atomic<int>& threshold() {
  static std::atomic<int> value{thresholdFromEnvironment()};
  return value;
}

std::mutex& sinkMutex() {
  static parallaxor::platform::ForkHeldMutex m(parallaxor::platform::ForkRank::Log);
  return m.get();
}

parallaxor::platform::LogSink& sinkSlot() {
  static parallaxor::platform::LogSink sink;
  return sink;
}

// Building sinkMutex() registers it for forks, which takes the registry's mutex, so it must happen
// before a fork holds that one.
const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  threshold();
  sinkMutex();
  sinkSlot();
});

// Mirrors whether sinkSlot() holds a function, so that toSink() can ask without the mutex.
std::atomic<bool> gHasSink{false};
std::atomic<int> gSinkLowest{ANDROID_LOG_UNKNOWN};

bool toStderr(int prio) { return prio >= threshold().load(std::memory_order_relaxed); }

bool toSink(int prio) {
  return gHasSink.load(std::memory_order_acquire) &&
         prio >= gSinkLowest.load(std::memory_order_relaxed);
}

char priorityLetter(int prio) {
  switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

std::string format(const char* fmt, va_list args) {
  char small[512];
  va_list copy;
  // vsnprintf uses up the list it is given; the first pass takes a copy so that args is still
  // whole for a second.
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminating null: 511 characters fit in small, while 512 need the second pass
  // and 513 bytes.
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, args);
  return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  const bool wantedByStderr = toStderr(prio);
  const bool wantedBySink = toSink(prio);
  // Formatting is the expensive part; skip it when nobody would see the line.
  if (!wantedByStderr && !wantedBySink) return 0;
  if (tag == nullptr) tag = "";
  if (fmt == nullptr) fmt = "";

  // Never throws, as the platform's log does not: it is called from destructors and from the
  // handlers of allocation failure, where a line that cannot be formatted is dropped instead.
  try {
    va_list args;
    va_start(args, fmt);
    std::string message = format(fmt, args);
    va_end(args);

    if (wantedBySink) {
      std::lock_guard<std::mutex> lock(sinkMutex());
      // Tested again because the sink may have been removed since toSink(). It runs with the mutex
      // held, so a sink must not call setLogSink() or log a line that reaches itself.
      if (sinkSlot()) sinkSlot()(prio, tag, message);
    }
    if (wantedByStderr) {
      std::string line;
      line.reserve(message.size() + std::strlen(tag) + 4);
      line += priorityLetter(prio);
      line += ' ';
      line += tag;
      line += ": ";
      line += message;
      line += '\n';
      // One call for the whole line keeps lines from different threads from mixing.
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return static_cast<int>(message.size());
  } catch (...) {
    return -1;
  }
}

namespace parallaxor {
namespace platform {

void setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
  gHasSink.store(static_cast<bool>(sinkSlot()), std::memory_order_release);
}

void setLogSinkLowestPriority(int prio) { gSinkLowest.store(prio, std::memory_order_relaxed); }

void setLogThreshold(int prio) { threshold().store(prio, std::memory_order_relaxed); }

int getLogThreshold() { return threshold().load(std::memory_order_relaxed); }

bool logEnabled(int prio) { return toStderr(prio) || toSink(prio); }

}  // namespace platform
}  // namespace parallaxor
