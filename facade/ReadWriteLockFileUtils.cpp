#define LOG_TAG "Parallaxor/ReadWriteLockFileUtils"
#define ATRACE_TAG ATRACE_TAG_APP

#include "bytes/Files.h"
#include "facade/ReadWriteLockFileUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Log.h"
#include "platform/Trace.h"
#include "bytes/Utils.h"

namespace stereo {

namespace {
pthread_mutex_t sLockCollectionsMutex = PTHREAD_MUTEX_INITIALIZER;

class TableLock {
 public:
  TableLock() { pthread_mutex_lock(&sLockCollectionsMutex); }
  ~TableLock() { pthread_mutex_unlock(&sLockCollectionsMutex); }
};

// The key each path of this thread is locked under. A path's file may be replaced while it is
// locked (that is what a write does), so unlock cannot compute the key again.
std::map<std::string, std::string>& heldKeys() {
  thread_local std::map<std::string, std::string> keys;
  return keys;
}

std::string inodeKey(const struct stat& st) {
  return "inode " + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// path made absolute with ".", ".." and repeated slashes taken out by their text alone.
std::string lexicallyAbsolute(const std::string& path) {
  std::string whole = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    whole = std::string(::getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "") + "/" + path;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= whole.size()) {
    const size_t slash = whole.find('/', pos);
    const size_t end = slash == std::string::npos ? whole.size() : slash;
    const std::string part = whole.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// flock that waits through signals. 0, or -1 with errno set.
int flockWaiting(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::string ReadWriteLockFileUtils::identityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return inodeKey(st);
  // Nothing there yet: the directory is resolved (links, dots), the name is kept.
  const std::string name = Files::getFileNameFromPath(path);
  const std::string dir = path.find('/') == std::string::npos ? std::string(".")
                          : Files::getParentDir(path).empty() ? std::string("/")
                                                              : Files::getParentDir(path);
  char* resolved = ::realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return "path " + lexicallyAbsolute(path);
  std::string out = std::string(resolved) + (resolved[1] == '\0' ? "" : "/") + name;
  std::free(resolved);
  return "path " + lexicallyAbsolute(out);
}

std::map<std::string, StereoRWLock*>& ReadWriteLockFileUtils::sLockCollections() {
  // Never destroyed: a thread may still unlock while the process exits.
  static auto* table = new std::map<std::string, StereoRWLock*>();
  return *table;
}

StereoRWLock* ReadWriteLockFileUtils::acquireEntry(const std::string& key) {
  TableLock table;
  auto& map = sLockCollections();
  auto it = map.find(key);
  StereoRWLock* entry = nullptr;
  if (it == map.end()) {
    auto fresh = std::make_unique<StereoRWLock>();
    pthread_rwlock_init(&fresh->mRwLock, nullptr);
    pthread_mutex_init(&fresh->mCountMutex, nullptr);
    entry = fresh.get();
    map.emplace(key, entry);
    fresh.release();
  } else {
    entry = it->second;
  }
  pthread_mutex_lock(&entry->mCountMutex);
  entry->mRefCount++;
  pthread_mutex_unlock(&entry->mCountMutex);
  return entry;
}

void ReadWriteLockFileUtils::releaseEntry(const std::string& key) {
  TableLock table;
  auto& map = sLockCollections();
  auto it = map.find(key);
  if (it == map.end()) {
    ALOGD("not find rwlock, so cannot unlock");
    return;
  }
  StereoRWLock* entry = it->second;
  pthread_rwlock_unlock(&entry->mRwLock);
  pthread_mutex_lock(&entry->mCountMutex);
  const int32_t left = --entry->mRefCount;
  pthread_mutex_unlock(&entry->mCountMutex);
  if (left < 1) {
    ALOGD("delete rwlock");
    pthread_rwlock_destroy(&entry->mRwLock);
    pthread_mutex_destroy(&entry->mCountMutex);
    delete entry;
    map.erase(it);
  }
}

void ReadWriteLockFileUtils::lock(const std::string& path, bool exclusive) {
  // A writer may replace the file while this thread waits; the lock then guards an inode
  // the path no longer names, so it is given up and the new one taken.
  for (;;) {
    const std::string key = identityOf(path);
    StereoRWLock* entry = acquireEntry(key);
    // Waiting happens outside the table mutex; the count keeps the entry alive meanwhile.
    if (exclusive) {
      pthread_rwlock_wrlock(&entry->mRwLock);
    } else {
      pthread_rwlock_rdlock(&entry->mRwLock);
    }
    bool same = false;
    try {
      same = identityOf(path) == key;
      if (same) heldKeys()[path] = key;
    } catch (...) {
      // Out of memory: nothing may stay locked that no unlock will find.
      heldKeys().erase(path);
      releaseEntry(key);
      throw;
    }
    if (same) return;
    releaseEntry(key);
  }
}

void ReadWriteLockFileUtils::readLock(const std::string& path) {
  ALOGD("<readLock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-readLock");
  lock(path, false);
}

void ReadWriteLockFileUtils::writeLock(const std::string& path) {
  ALOGD("<writeLock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-writeLock");
  lock(path, true);
}

void ReadWriteLockFileUtils::unlock(const std::string& path) {
  ALOGD("<unlock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-unlock");
  auto held = heldKeys().find(path);
  if (held == heldKeys().end()) {
    ALOGD("not find rwlock, so cannot unlock");
    return;
  }
  const std::string key = held->second;
  heldKeys().erase(held);
  releaseEntry(key);
}

std::string ReadWriteLockFileUtils::heldKeyOf(const std::string& path) {
  auto held = heldKeys().find(path);
  return held == heldKeys().end() ? std::string() : held->second;
}

size_t ReadWriteLockFileUtils::lockedPathCount() {
  TableLock table;
  return sLockCollections().size();
}

int32_t ReadWriteLockFileUtils::pendingLockCount(const std::string& path) {
  const std::string key = identityOf(path);
  TableLock table;
  auto it = sLockCollections().find(key);
  if (it == sLockCollections().end()) return 0;
  pthread_mutex_lock(&it->second->mCountMutex);
  const int32_t count = it->second->mRefCount;
  pthread_mutex_unlock(&it->second->mCountMutex);
  return count;
}

ScopedFileLock::ScopedFileLock(const std::string& path, Mode mode) : mPath(path) {
  if (mode == READ) {
    // A read needs no lock against other processes: a write replaces the file by rename, so a
    // reader sees the old or the new file whole.
    ReadWriteLockFileUtils::readLock(mPath);
    return;
  }
  for (;;) {
    ReadWriteLockFileUtils::writeLock(mPath);
    try {
      if (lockAgainstOtherProcesses()) return;
    } catch (...) {
      // A constructor that throws runs no destructor: give back what was taken.
      if (mFd >= 0) ::close(mFd);
      mFd = -1;
      ReadWriteLockFileUtils::unlock(mPath);
      throw;
    }
    ReadWriteLockFileUtils::unlock(mPath);
  }
}

bool ScopedFileLock::lockAgainstOtherProcesses() {
  // Never blocks, whatever the path names; only a regular file is locked (and written).
  const int fd = ::open(mPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return true;  // the read that follows says why
  mFd = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    mFd = -1;
    return true;
  }
  if (flockWaiting(fd, LOCK_EX) != 0) {
    // Some network and FUSE file systems have no locks: this process's locks still hold.
    ALOGW("<writeLock> %s can not be locked against other processes, error: %s", mPath.c_str(),
          std::strerror(errno));
    ::close(fd);
    mFd = -1;
    return true;
  }
  // Another process may have replaced the file while this one waited for its lock; both locks
  // must then be taken again, on the file the path names now.
  const std::string locked = inodeKey(st);
  if (ReadWriteLockFileUtils::identityOf(mPath) == locked &&
      ReadWriteLockFileUtils::heldKeyOf(mPath) == locked) {
    return true;
  }
  ::close(fd);
  mFd = -1;
  return false;
}

ScopedFileLock::~ScopedFileLock() {
  // Closing the descriptor releases the flock; the file is already replaced by then.
  if (mFd >= 0) ::close(mFd);
  ReadWriteLockFileUtils::unlock(mPath);
}

}  // namespace stereo
