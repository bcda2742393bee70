#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>

namespace stereo {

// One read/write lock per file path, created on first use and destroyed when its last user has
// unlocked. Paths are compared byte by byte, never normalised. Only threads of this process are
// excluded.
struct StereoRWLock {
  pthread_rwlock_t mRwLock;
  pthread_mutex_t mCountMutex;
  int32_t mRefCount = 0;
};

class ReadWriteLockFileUtils {
 public:
  static void readLock(const std::string& path);
  static void writeLock(const std::string& path);
  static void unlock(const std::string& path);

  // Number of paths with an outstanding lock call (tests and diagnostics).
  static size_t lockedPathCount();
  // Lock calls on path that no unlock has matched yet (holders and waiters); 0 without entry.
  static int32_t pendingLockCount(const std::string& path);

 private:
  static StereoRWLock* acquireEntry(const std::string& path);
  static std::map<std::string, StereoRWLock*>& sLockCollections();
};

// Holds a path's lock for a scope and releases it on every way out.
class ScopedFileLock {
 public:
  enum Mode { READ, WRITE };
  ScopedFileLock(const std::string& path, Mode mode) : mPath(path) {
    if (mode == READ) {
      ReadWriteLockFileUtils::readLock(mPath);
    } else {
      ReadWriteLockFileUtils::writeLock(mPath);
    }
  }
  ~ScopedFileLock() { ReadWriteLockFileUtils::unlock(mPath); }
  ScopedFileLock(const ScopedFileLock&) = delete;
  ScopedFileLock& operator=(const ScopedFileLock&) = delete;

 private:
  std::string mPath;
};

}  // namespace stereo
