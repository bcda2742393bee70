#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ParallaxorFiles.h"
#include "base/Status.h"

namespace stereo {

// One read/write lock per file, created on first use and destroyed when its last user has
// unlocked. A file is known by its identity (device and inode, links followed), so every
// spelling of one path (dir/./a.jpg, an absolute path, a symbolic link) shares one lock; a path
// that names nothing yet is known by its resolved absolute path. These locks order the threads
// of this process; ScopedFileLock adds the lock that other processes see.
struct StereoRWLock {
  pthread_rwlock_t mRwLock;
  pthread_mutex_t mCountMutex;
  int32_t mRefCount = 0;
};

// LockWait (ParallaxorFiles.h): how long a lock of a photo may be waited for.

class LockWaiter;

class ReadWriteLockFileUtils {
 public:
  static void readLock(const std::string& path);
  static void writeLock(const std::string& path);
  // The same locks within a wait: timed-out when the lock was not had in time (nothing is held
  // then).
  static Status readLock(const std::string& path, const LockWait& wait);
  static Status writeLock(const std::string& path, const LockWait& wait);
  static void unlock(const std::string& path);

  // The key of path's lock: "inode DEV:INO" of the file it names, or "path /RESOLVED" when it
  // names nothing.
  static std::string identityOf(const std::string& path);

  // Number of files with an outstanding lock call (tests and diagnostics).
  static size_t lockedPathCount();
  // Lock calls on path's file that no unlock has matched yet (holders and waiters); 0 without
  // entry.
  static int32_t pendingLockCount(const std::string& path);

  // In a child of fork(), under the table's mutex: drops what the parent's other threads held.
  static void forgetOtherThreadsAfterFork();

 private:
  friend class ScopedFileLock;
  // The key this thread holds path's lock under, or "" when it holds none.
  static std::string heldKeyOf(const std::string& path);
  static Status lock(const std::string& path, bool exclusive, LockWaiter& waiter);
  static StereoRWLock* acquireEntry(const std::string& key);
  static void releaseEntry(const std::string& key, bool held);
  static std::map<std::string, StereoRWLock*>& sLockCollections();
};

// Holds a file's lock for a scope and releases it on every way out. WRITE also takes an
// advisory lock (flock) on the file itself, which other processes that write through this
// library see, so that their read-modify-replace cycles on one photo never interleave.
//
// A child of fork() finds every lock as free as the parent's forking thread left it: the holds
// of the parent's other threads (which the child does not have) are gone from the table, and
// the descriptors that carry their flocks are closed in the child.
class ScopedFileLock {
 public:
  enum Mode { READ, WRITE };
  // Waits for ever.
  ScopedFileLock(const std::string& path, Mode mode);
  // Waits as wait allows; status() says whether the lock is held.
  ScopedFileLock(const std::string& path, Mode mode, const LockWait& wait);
  ~ScopedFileLock();
  ScopedFileLock(const ScopedFileLock&) = delete;
  ScopedFileLock& operator=(const ScopedFileLock&) = delete;

  // Ok when the lock is held; timed-out when the wait ran out first.
  const Status& status() const { return mStatus; }

 private:
  void take(Mode mode, LockWaiter& waiter);
  // Takes the flock of a regular file, keeping its descriptor in mFd. False when the path no
  // longer names the file whose lock this thread holds (the caller locks again); a wait that
  // ran out is told in mStatus.
  bool lockAgainstOtherProcesses(LockWaiter& waiter);
  void closeDescriptor();

  std::string mPath;
  int mFd = -1;  // the descriptor that carries the flock, or -1
  Status mStatus;
};

}  // namespace stereo
