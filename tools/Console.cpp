/*
 * Routes the tool's text: while a JobCapture is alive on the calling thread, out, emitJson and
 * errLine fill its JobReport, and otherwise they write straight to the terminal. Direct writes
 * take gConsoleMutex, wipe the progress line and redraw it afterwards. QuietStderr points fd 2 at
 * /dev/null for the whole process, while the tool's own lines still reach the saved descriptor.
 */
#include "tools/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

namespace cli {

namespace {

thread_local JobReport* tCurrent = nullptr;

// Guards fd 2's redirection, the progress line and the writes of whole lines.
std::mutex gConsoleMutex;
// Number of live QuietStderr objects in all threads; the first redirects and the last restores.
int gQuietDepth = 0;
int gSavedStderr = -1;  // the real stderr while fd 2 points at /dev/null
std::string gProgress;
bool gQuiet = false;

// Continues after short writes and interrupts; on another failure the rest of the text is dropped.
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

int stderrFd() { return gQuietDepth > 0 && gSavedStderr >= 0 ? gSavedStderr : 2; }

// The caller must hold gConsoleMutex, which is not recursive.
void clearProgressLocked() {
  if (gProgress.empty()) return;
  writeAll(stderrFd(), "\r\033[K", 4);
}

void redrawProgressLocked() {
  if (gProgress.empty()) return;
  const std::string line = "\r" + gProgress + "\033[K";
  writeAll(stderrFd(), line.data(), line.size());
}

}  // namespace

// Remembers the report in force before, so captures can nest; the report must outlive this object.
JobCapture::JobCapture(JobReport& report) : mPrevious(tCurrent) { tCurrent = &report; }

JobCapture::~JobCapture() { tCurrent = mPrevious; }

void out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures and uses up its argument list, hence the copy.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    // One extra byte for the terminating zero, cut off again below.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  va_end(args);
  if (tCurrent != nullptr) {
    tCurrent->out += text;
  } else {
    writeStdout(text);
  }
}

void emitJson(const std::string& json) {
  if (tCurrent != nullptr) {
    // Replaces any earlier JSON of the job, whereas out() appends.
    tCurrent->json = json;
    tCurrent->hasJson = true;
  } else {
    writeStdout(json + "\n");
  }
}

void errLine(const std::string& line) {
  if (tCurrent != nullptr) {
    tCurrent->err += line + "\n";
  } else {
    writeStderr(line + "\n");
  }
}

void failureReason(const std::string& code) {
  if (tCurrent != nullptr) tCurrent->reason = code;
}

void jobOutcome(const std::string& outcome) {
  if (tCurrent != nullptr) tCurrent->outcome = outcome;
}

void writeStderr(const std::string& text) {
  std::lock_guard<std::mutex> lock(gConsoleMutex);
  clearProgressLocked();
  writeAll(stderrFd(), text.data(), text.size());
  redrawProgressLocked();
}

void writeStdout(const std::string& text) {
  // The write below bypasses stdio, so text still buffered there must go first to keep its order.
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(gConsoleMutex);
  // stdout and stderr may share a terminal: the progress line steps aside.
  clearProgressLocked();
  writeAll(1, text.data(), text.size());
  redrawProgressLocked();
}

void setQuiet(bool quiet) { gQuiet = quiet; }

bool isQuiet() { return gQuiet; }

void note(const std::string& message) {
  if (!gQuiet) errLine("parallaxor: " + message);
}

void showProgress(const std::string& text) {
  std::lock_guard<std::mutex> lock(gConsoleMutex);
  // Must run before gProgress changes: with an empty new text it would wipe nothing.
  clearProgressLocked();
  gProgress = text;
  redrawProgressLocked();
}

QuietStderr::QuietStderr() {
  std::lock_guard<std::mutex> lock(gConsoleMutex);
  if (gQuietDepth++ > 0) return;
  std::fflush(stderr);
  std::cerr.flush();
  // Asks for a descriptor of 3 or above, clear of the standard ones. If this or the open fails,
  // stderr stays as it was.
  gSavedStderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (gSavedStderr >= 0 && devNull >= 0) ::dup2(devNull, 2);
  if (devNull >= 0) ::close(devNull);
}

QuietStderr::~QuietStderr() {
  std::lock_guard<std::mutex> lock(gConsoleMutex);
  if (--gQuietDepth > 0) return;
  // Flushed while fd 2 still points at /dev/null, so leftover buffered lines vanish too.
  std::fflush(stderr);
  std::cerr.flush();
  if (gSavedStderr >= 0) {
    ::dup2(gSavedStderr, 2);
    ::close(gSavedStderr);
    gSavedStderr = -1;
  }
}

}  // namespace cli
