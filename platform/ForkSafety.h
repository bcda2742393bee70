// The library's process-wide locks, held across fork(). fork() copies the calling thread alone:
// a lock that another thread held at that moment would stay locked in the child for good, and
// what it guards might be half changed. Each lock registered here is taken before a fork, in
// the order of its rank (first to last), and let go after it in the parent and the child alike,
// so that the child finds it free and what it guards whole.
#pragma once

#include <functional>
#include <mutex>

namespace parallaxor {
namespace platform {

// A lock that code holds while it takes another ranks before it.
enum class ForkRank { FileLocks, XmpCalls, BufferPool, FileScans, XmpToolkit, Trace, Log };

struct ForkHandlers {
  std::function<void()> prepare;  // takes the lock
  std::function<void()> parent;   // lets it go in the parent
  std::function<void()> child;    // lets it go in the child, and mends what it guards
};

// Registers handlers for one lock; call it once, before the lock is first taken.
void holdAcrossFork(ForkRank rank, ForkHandlers handlers);
// The same for a plain mutex.
void holdAcrossFork(ForkRank rank, std::mutex& mutex);

}  // namespace platform
}  // namespace parallaxor
