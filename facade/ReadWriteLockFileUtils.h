#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>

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

class ReadWriteLockFileUtils {
 public:
  static void readLock(const std::string& path);
  static void writeLock(const std::string& path);
  static void unlock(const std::string& path);

  // The key of path's lock: "inode DEV:INO" of the file it names, or "path /RESOLVED" when it
  // names nothing.
  static std::string identityOf(const std::string& path);

  // Number of files with an outstanding lock call (tests and diagnostics).
  static size_t lockedPathCount();
  // Lock calls on path's file that no unlock has matched yet (holders and waiters); 0 without
  // entry.
  static int32_t pendingLockCount(const std::string& path);

 private:
  friend class ScopedFileLock;
  // The key this thread holds path's lock under, or "" when it holds none.
  static std::string heldKeyOf(const std::string& path);
  static void lock(const std::string& path, bool exclusive);
  static StereoRWLock* acquireEntry(const std::string& key);
  static void releaseEntry(const std::string& key);
  static std::map<std::string, StereoRWLock*>& sLockCollections();
};

// Holds a file's lock for a scope and releases it on every way out. WRITE also takes an
// advisory lock (flock) on the file itself, which other processes that write through this
// library see, so that their read-modify-replace cycles on one photo never interleave.
class ScopedFileLock {
 public:
  enum Mode { READ, WRITE };
  ScopedFileLock(const std::string& path, Mode mode);
  ~ScopedFileLock();
  ScopedFileLock(const ScopedFileLock&) = delete;
  ScopedFileLock& operator=(const ScopedFileLock&) = delete;

 private:
  // Takes the flock of a regular file, keeping its descriptor in mFd. False when the path no
  // longer names the file whose lock this thread holds (the caller locks again).
  bool lockAgainstOtherProcesses();

  std::string mPath;
  int mFd = -1;  // the descriptor that carries the flock, or -1
};

}  // namespace stereo
