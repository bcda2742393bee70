// The library's process-wide locks, held across fork(). fork() copies the calling thread alone:
// a lock that another thread held at that moment would stay locked in the child for good, and
// what it guards might be half changed. Each lock registered here is taken before a fork, in
// the order of its rank (first to last), and let go after it in the parent and the child alike,
// so that the child finds it free and what it guards whole.
//
// The guard of a function's static is such a lock too: a child would wait for good on a static
// that another thread was still building when the parent forked. So the library's lazily built
// statics are built before every fork, ahead of the locks (buildBeforeFork).
#pragma once

#include <functional>
#include <mutex>

namespace parallaxor {
namespace platform {

// A lock that code holds while it takes another ranks before it.
enum class ForkRank {
  CallPool,
  FileLocks,
  XmpCalls,
  BufferPool,
  FileScans,
  XmpToolkit,
  ParseTally,
  Trace,
  Log
};

struct ForkHandlers {
  std::function<void()> prepare;  // takes the lock
  std::function<void()> parent;   // lets it go in the parent
  std::function<void()> child;    // lets it go in the child, and mends what it guards
};

// Registers handlers for one lock; call it once, before the lock is first taken.
void holdAcrossFork(ForkRank rank, ForkHandlers handlers);
// The same for a plain mutex.
void holdAcrossFork(ForkRank rank, std::mutex& mutex);

// A plain mutex held across fork at its rank from its construction on: a function's static of
// this type is a process-wide lock that a fork leaves whole.
class ForkHeldMutex {
 public:
  explicit ForkHeldMutex(ForkRank rank) { holdAcrossFork(rank, mMutex); }
  ForkHeldMutex(const ForkHeldMutex&) = delete;
  ForkHeldMutex& operator=(const ForkHeldMutex&) = delete;
  std::mutex& get() { return mMutex; }

 private:
  std::mutex mMutex;
};

// Registers build, which makes one file's lazily built statics (calls the functions that hold
// them), to run before every fork ahead of the locks: a thread still building one finishes
// first, whatever lock of the library it takes on the way. Call it from an initializer at
// namespace scope, so that it is registered before any thread can fork. Returns true.
bool buildBeforeFork(void (*build)());

}  // namespace platform
}  // namespace parallaxor
