#include "tools/LibraryReason.h"

#include "platform/Log.h"

namespace cli {

namespace {

// The facade's own tag; the layers below log ordinary absences at E as well.
const char* const kFacadeTag = "Parallaxor/Parallaxor";

thread_local LibraryReason* tCurrent = nullptr;

// One sink for the process while any LibraryReason lives: each line goes to its own thread's.
std::mutex gSinkMutex;
int gLiving = 0;

}  // namespace

LibraryReason::LibraryReason() : mOuter(tCurrent) {
  tCurrent = this;
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (gLiving++ > 0) return;
  parallaxor::platform::setLogSink([](int prio, const std::string& tag, const std::string& message) {
    if (prio < ANDROID_LOG_ERROR || tag != kFacadeTag || tCurrent == nullptr) return;
    tCurrent->keep(message);
  });
}

LibraryReason::~LibraryReason() {
  tCurrent = mOuter;
  std::lock_guard<std::mutex> lock(gSinkMutex);
  if (--gLiving == 0) parallaxor::platform::setLogSink(parallaxor::platform::LogSink());
}

void LibraryReason::keep(const std::string& message) {
  std::string text = message;
  if (!text.empty() && text[0] == '<') {
    const size_t close = text.find("> ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  std::lock_guard<std::mutex> lock(mMutex);
  mLast = text;
}

std::string LibraryReason::last() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLast;
}

std::string LibraryReason::because() const {
  const std::string text = last();
  return text.empty() ? " (run with -v to see why)" : ": " + text;
}

void LibraryReason::clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mLast.clear();
}

}  // namespace cli
