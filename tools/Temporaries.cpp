#include "tools/Temporaries.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ParallaxorFiles.h"

namespace cli {

namespace {

// Two or three temporaries per job at most; a batch runs up to 256 jobs.
constexpr int kSlots = 1024;
// kFilling reserves a slot while its path is being copied, so the handler skips a half-written
// path.
enum : int { kFree, kFilling, kMarked };

// Two plain arrays, so that both start zeroed (kFree) without a constructor: a slot type with a
// member initializer made start-up touch all 4 MiB of paths, a page fault each.
std::atomic<int> gStates[kSlots];
char gPaths[kSlots][PATH_MAX];

// The batch's worker processes (tools/Workers.h), one per job at most.
constexpr int kWorkerSlots = 256;
std::atomic<pid_t> gWorkers[kWorkerSlots];

void onSignal(int sig) {
  // The workers end first: what they write in flight is theirs to take back, and the tool ends
  // only when no output of the batch is still being written.
  for (std::atomic<pid_t>& worker : gWorkers) {
    const pid_t pid = worker.load();
    if (pid > 0) ::kill(pid, sig);
  }
  for (std::atomic<pid_t>& worker : gWorkers) {
    const pid_t pid = worker.load();
    if (pid <= 0) continue;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  removeMarkedTemporaries();
  stereo::removeInFlightTemporaries();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

TemporaryMark::TemporaryMark(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gStates[i].compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(gPaths[i], path.c_str(), path.size() + 1);
    gStates[i].store(kMarked);
    mSlot = i;
    return;
  }
}

TemporaryMark::~TemporaryMark() {
  if (mSlot >= 0) gStates[mSlot].store(kFree);
}

int createMarkedFile(const std::string& prefix, const std::string& suffix, std::string& path,
                     std::unique_ptr<TemporaryMark>& mark) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++) + suffix;
    std::unique_ptr<TemporaryMark> marked(new TemporaryMark(name));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path = name;
      mark = std::move(marked);
      return fd;
    }
    // Only a name already in use is worth another try with the next counter value.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void removeMarkedTemporaries() {
  for (int i = 0; i < kSlots; ++i) {
    if (gStates[i].load() == kMarked) ::unlink(gPaths[i]);
  }
}

void markWorker(pid_t pid) {
  for (std::atomic<pid_t>& worker : gWorkers) {
    pid_t expected = 0;
    if (worker.compare_exchange_strong(expected, pid)) return;
  }
}

void unmarkWorker(pid_t pid) {
  for (std::atomic<pid_t>& worker : gWorkers) {
    pid_t expected = pid;
    if (worker.compare_exchange_strong(expected, 0)) return;
  }
}

void forgetWorkers() {
  for (std::atomic<pid_t>& worker : gWorkers) worker.store(0);
}

void removeTemporariesOnSignals() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, onSignal);
}

}  // namespace cli
