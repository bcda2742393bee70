#define LOG_TAG "Parallaxor/ReadWriteLockFileUtils"
#define ATRACE_TAG ATRACE_TAG_APP

#include "facade/ReadWriteLockFileUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bytes/Files.h"
#include "bytes/Utils.h"
#include "platform/ForkSafety.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

using Clock = std::chrono::steady_clock;

// What one thread holds of a path's lock: the key it is held under (a path's file may be
// replaced while it is locked, which is what a write does, so unlock cannot compute the key
// again) and whether it is the write lock.
struct Held {
  std::string key;
  bool exclusive = false;
};

std::map<std::string, Held>& heldKeys() {
  thread_local std::map<std::string, Held> keys;
  return keys;
}

// A descriptor that carries a flock, and the thread whose ScopedFileLock holds it.
struct FlockHolder {
  int fd;
  pthread_t thread;
};

// Never destroyed: a thread may still unlock while the process exits.
std::vector<FlockHolder>& flockHolders() {
  static auto* holders = new std::vector<FlockHolder>();
  return *holders;
}

void rebuildAfterFork();

// Guards the table of locks and the list of flock descriptors.
pthread_mutex_t& tableMutex() {
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  static const bool heldAcrossFork = [] {
    parallaxor::platform::holdAcrossFork(
        parallaxor::platform::ForkRank::FileLocks,
        {[] { pthread_mutex_lock(&mutex); }, [] { pthread_mutex_unlock(&mutex); },
         [] {
           rebuildAfterFork();
           pthread_mutex_unlock(&mutex);
         }});
    return true;
  }();
  (void)heldAcrossFork;
  return mutex;
}

class TableLock {
 public:
  TableLock() { pthread_mutex_lock(&tableMutex()); }
  ~TableLock() { pthread_mutex_unlock(&tableMutex()); }
};

const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  ReadWriteLockFileUtils::lockedPathCount();  // the table of locks and its mutex
  flockHolders();
});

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

// The realtime moment that lies as far ahead as the steady one, for the timed pthread waits.
timespec realtimeAt(Clock::time_point when) {
  const auto ahead = std::max(when - Clock::now(), Clock::duration::zero());
  const auto at = std::chrono::system_clock::now().time_since_epoch() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(ahead);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at);
  timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds.count());
  ts.tv_nsec =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(at - seconds).count());
  return ts;
}

}  // namespace

// One wait for a lock, in steps: up to the long-wait notice, then up to the limit.
class LockWaiter {
 public:
  LockWaiter(const std::string& path, LockWait wait) : mPath(path), mWait(std::move(wait)) {}

  bool waitsForEver() const { return mWait.waitsForEver(); }
  // When the step being waited ends; false: it never does.
  bool stepEnd(Clock::time_point& end) const {
    const bool limited = mWait.limit != LockWait::kForever;
    const Clock::time_point limit = mStart + (limited ? mWait.limit : Clock::duration::zero());
    const Clock::time_point notice = mStart + LockWait::kLongWait;
    const bool noticeDue = !mTold && mWait.onLongWait;
    if (!limited && !noticeDue) return false;
    end = !limited ? notice : !noticeDue ? limit : std::min(limit, notice);
    return true;
  }
  // After a step that ended without the lock: tells the long wait when it is due. False when
  // the limit is reached.
  bool goOn() {
    const Clock::time_point now = Clock::now();
    if (!mTold && mWait.onLongWait && now - mStart >= LockWait::kLongWait) {
      mTold = true;
      mWait.onLongWait();
    }
    return mWait.limit == LockWait::kForever || now - mStart < mWait.limit;
  }
  Status timedOut() const {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mStart).count();
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(waited) / 1000.0);
    return Status(Reason::TimedOut,
                  mPath + ": its lock is held by another writer; gave up after " + seconds + " s");
  }

 private:
  std::string mPath;
  const LockWait mWait;
  const Clock::time_point mStart = Clock::now();
  bool mTold = false;
};

namespace {

// Takes entry's lock as waiter allows: 0, or ETIMEDOUT when the limit came first.
int takeRwLock(pthread_rwlock_t* lock, bool exclusive, LockWaiter& waiter) {
  for (;;) {
    Clock::time_point end;
    if (!waiter.stepEnd(end)) {
      return exclusive ? pthread_rwlock_wrlock(lock) : pthread_rwlock_rdlock(lock);
    }
    const timespec at = realtimeAt(end);
    const int rc =
        exclusive ? pthread_rwlock_timedwrlock(lock, &at) : pthread_rwlock_timedrdlock(lock, &at);
    if (rc != ETIMEDOUT) return rc;
    if (!waiter.goOn()) return ETIMEDOUT;
  }
}

// flock(LOCK_EX) that waits through signals and as waiter allows: 0, or -1 with errno set
// (ETIMEDOUT when the limit came first). A bounded wait asks again in growing steps: flock
// itself waits without end.
int flockWaiting(int fd, LockWaiter& waiter) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    Clock::time_point end;
    if (!waiter.stepEnd(end)) {
      // Nothing left to tell and no limit: flock itself waits.
      int rc;
      do {
        rc = ::flock(fd, LOCK_EX);
      } while (rc != 0 && errno == EINTR);
      return rc;
    }
    const int rc = ::flock(fd, LOCK_EX | LOCK_NB);
    if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) return rc;
    const auto now = Clock::now();
    if (now >= end) {
      if (!waiter.goOn()) {
        errno = ETIMEDOUT;
        return -1;
      }
      continue;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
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

// Gives back one count of key's entry, unlocking its lock first when held.
void ReadWriteLockFileUtils::releaseEntry(const std::string& key, bool held) {
  TableLock table;
  auto& map = sLockCollections();
  auto it = map.find(key);
  if (it == map.end()) {
    ALOGD("not find rwlock, so cannot unlock");
    return;
  }
  StereoRWLock* entry = it->second;
  if (held) pthread_rwlock_unlock(&entry->mRwLock);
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

Status ReadWriteLockFileUtils::lock(const std::string& path, bool exclusive, LockWaiter& waiter) {
  // A writer may replace the file while this thread waits; the lock then guards an inode
  // the path no longer names, so it is given up and the new one taken.
  for (;;) {
    const std::string key = identityOf(path);
    StereoRWLock* entry = acquireEntry(key);
    // Waiting happens outside the table mutex; the count keeps the entry alive meanwhile.
    if (takeRwLock(&entry->mRwLock, exclusive, waiter) != 0) {
      releaseEntry(key, false);
      return waiter.timedOut();
    }
    bool same = false;
    try {
      same = identityOf(path) == key;
      if (same) heldKeys()[path] = Held{key, exclusive};
    } catch (...) {
      // Out of memory: nothing may stay locked that no unlock will find.
      heldKeys().erase(path);
      releaseEntry(key, true);
      throw;
    }
    if (same) return Status::ok();
    releaseEntry(key, true);
  }
}

void ReadWriteLockFileUtils::readLock(const std::string& path) { (void)readLock(path, LockWait()); }

void ReadWriteLockFileUtils::writeLock(const std::string& path) {
  (void)writeLock(path, LockWait());
}

Status ReadWriteLockFileUtils::readLock(const std::string& path, const LockWait& wait) {
  ALOGD("<readLock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-readLock");
  LockWaiter waiter(path, wait);
  return lock(path, false, waiter);
}

Status ReadWriteLockFileUtils::writeLock(const std::string& path, const LockWait& wait) {
  ALOGD("<writeLock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-writeLock");
  LockWaiter waiter(path, wait);
  return lock(path, true, waiter);
}

void ReadWriteLockFileUtils::unlock(const std::string& path) {
  ALOGD("<unlock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-unlock");
  auto held = heldKeys().find(path);
  if (held == heldKeys().end()) {
    ALOGD("not find rwlock, so cannot unlock");
    return;
  }
  const std::string key = held->second.key;
  heldKeys().erase(held);
  releaseEntry(key, true);
}

std::string ReadWriteLockFileUtils::heldKeyOf(const std::string& path) {
  auto held = heldKeys().find(path);
  return held == heldKeys().end() ? std::string() : held->second.key;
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

void ReadWriteLockFileUtils::forgetOtherThreadsAfterFork() {
  // The entries as the parent's threads left them are dropped, not destroyed: their locks may
  // be held by threads the child does not have. The forking thread's own holds are taken again
  // on fresh entries, so that its unlocks find them.
  auto& map = sLockCollections();
  map.clear();
  for (const auto& held : heldKeys()) {
    StereoRWLock*& entry = map[held.second.key];
    if (entry == nullptr) {
      entry = new StereoRWLock();
      pthread_rwlock_init(&entry->mRwLock, nullptr);
      pthread_mutex_init(&entry->mCountMutex, nullptr);
    }
    entry->mRefCount++;
    if (held.second.exclusive) {
      pthread_rwlock_wrlock(&entry->mRwLock);
    } else {
      pthread_rwlock_rdlock(&entry->mRwLock);
    }
  }
  // The flocks of the parent's other threads: their descriptors are the child's copies, which
  // would keep those locks held as long as the child lives.
  std::vector<FlockHolder>& holders = flockHolders();
  const pthread_t self = pthread_self();
  auto kept = std::remove_if(holders.begin(), holders.end(), [self](const FlockHolder& h) {
    if (pthread_equal(h.thread, self)) return false;
    ::close(h.fd);
    return true;
  });
  holders.erase(kept, holders.end());
}

namespace {

void rebuildAfterFork() { ReadWriteLockFileUtils::forgetOtherThreadsAfterFork(); }

// Opens path for its flock and lists the descriptor as this thread's, in one step under the
// table's mutex, so that a fork finds every such descriptor listed.
int openForFlock(const std::string& path) {
  TableLock table;
  // Never blocks, whatever the path names; only a regular file is locked (and written).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) flockHolders().push_back(FlockHolder{fd, pthread_self()});
  return fd;
}

// Closes a descriptor openForFlock gave, releasing its flock.
void closeForFlock(int fd) {
  TableLock table;
  std::vector<FlockHolder>& holders = flockHolders();
  holders.erase(std::remove_if(holders.begin(), holders.end(),
                               [fd](const FlockHolder& h) { return h.fd == fd; }),
                holders.end());
  ::close(fd);
}

}  // namespace

ScopedFileLock::ScopedFileLock(const std::string& path, Mode mode) : mPath(path) {
  LockWaiter waiter(path, LockWait());
  take(mode, waiter);
}

ScopedFileLock::ScopedFileLock(const std::string& path, Mode mode, const LockWait& wait)
    : mPath(path) {
  LockWaiter waiter(path, wait);
  take(mode, waiter);
}

void ScopedFileLock::take(Mode mode, LockWaiter& waiter) {
  if (mode == READ) {
    // A read needs no lock against other processes: a write replaces the file by rename, so a
    // reader sees the old or the new file whole.
    mStatus = ReadWriteLockFileUtils::lock(mPath, false, waiter);
    return;
  }
  for (;;) {
    mStatus = ReadWriteLockFileUtils::lock(mPath, true, waiter);
    if (!mStatus.isOk()) return;
    try {
      if (lockAgainstOtherProcesses(waiter)) {
        if (mStatus.isOk()) return;
        ReadWriteLockFileUtils::unlock(mPath);
        return;
      }
    } catch (...) {
      // A constructor that throws runs no destructor: give back what was taken.
      closeDescriptor();
      ReadWriteLockFileUtils::unlock(mPath);
      throw;
    }
    ReadWriteLockFileUtils::unlock(mPath);
  }
}

void ScopedFileLock::closeDescriptor() {
  if (mFd >= 0) closeForFlock(mFd);
  mFd = -1;
}

bool ScopedFileLock::lockAgainstOtherProcesses(LockWaiter& waiter) {
  const int fd = openForFlock(mPath);
  if (fd < 0) return true;  // the read that follows says why
  mFd = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    closeDescriptor();
    return true;
  }
  if (flockWaiting(fd, waiter) != 0) {
    if (errno == ETIMEDOUT) {
      mStatus = waiter.timedOut();
    } else {
      // Some network and FUSE file systems have no locks: this process's locks still hold.
      ALOGW("<writeLock> %s can not be locked against other processes, error: %s", mPath.c_str(),
            std::strerror(errno));
    }
    closeDescriptor();
    return true;
  }
  // Another process may have replaced the file while this one waited for its lock; both locks
  // must then be taken again, on the file the path names now.
  const std::string locked = inodeKey(st);
  if (ReadWriteLockFileUtils::identityOf(mPath) == locked &&
      ReadWriteLockFileUtils::heldKeyOf(mPath) == locked) {
    return true;
  }
  closeDescriptor();
  return false;
}

ScopedFileLock::~ScopedFileLock() {
  if (!mStatus.isOk()) return;  // nothing is held
  // Closing the descriptor releases the flock; the file is already replaced by then.
  closeDescriptor();
  ReadWriteLockFileUtils::unlock(mPath);
}

}  // namespace stereo
