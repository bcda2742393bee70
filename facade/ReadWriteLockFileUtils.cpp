#define LOG_TAG "Parallaxor/ReadWriteLockFileUtils"
#define ATRACE_TAG ATRACE_TAG_APP

#include "facade/ReadWriteLockFileUtils.h"

#include <memory>

#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {
pthread_mutex_t sLockCollectionsMutex = PTHREAD_MUTEX_INITIALIZER;

class TableLock {
 public:
  TableLock() { pthread_mutex_lock(&sLockCollectionsMutex); }
  ~TableLock() { pthread_mutex_unlock(&sLockCollectionsMutex); }
};
}  // namespace

std::map<std::string, StereoRWLock*>& ReadWriteLockFileUtils::sLockCollections() {
  // Never destroyed: a thread may still unlock while the process exits.
  static auto* table = new std::map<std::string, StereoRWLock*>();
  return *table;
}

StereoRWLock* ReadWriteLockFileUtils::acquireEntry(const std::string& path) {
  TableLock table;
  auto& map = sLockCollections();
  auto it = map.find(path);
  StereoRWLock* entry = nullptr;
  if (it == map.end()) {
    auto fresh = std::make_unique<StereoRWLock>();
    pthread_rwlock_init(&fresh->mRwLock, nullptr);
    pthread_mutex_init(&fresh->mCountMutex, nullptr);
    entry = fresh.get();
    map.emplace(path, entry);
    fresh.release();
  } else {
    entry = it->second;
  }
  pthread_mutex_lock(&entry->mCountMutex);
  entry->mRefCount++;
  pthread_mutex_unlock(&entry->mCountMutex);
  return entry;
}

void ReadWriteLockFileUtils::readLock(const std::string& path) {
  ALOGD("<readLock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-readLock");
  StereoRWLock* entry = acquireEntry(path);
  // Waiting happens outside the table mutex; the count keeps the entry alive meanwhile.
  pthread_rwlock_rdlock(&entry->mRwLock);
}

void ReadWriteLockFileUtils::writeLock(const std::string& path) {
  ALOGD("<writeLock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-writeLock");
  StereoRWLock* entry = acquireEntry(path);
  pthread_rwlock_wrlock(&entry->mRwLock);
}

void ReadWriteLockFileUtils::unlock(const std::string& path) {
  ALOGD("<unlock>, filePath: %s", path.c_str());
  ATRACE_NAME(">>>>ReadWriteLockFileUtils-unlock");
  TableLock table;
  auto& map = sLockCollections();
  auto it = map.find(path);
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

size_t ReadWriteLockFileUtils::lockedPathCount() {
  TableLock table;
  return sLockCollections().size();
}

int32_t ReadWriteLockFileUtils::pendingLockCount(const std::string& path) {
  TableLock table;
  auto it = sLockCollections().find(path);
  if (it == sLockCollections().end()) return 0;
  pthread_mutex_lock(&it->second->mCountMutex);
  const int32_t count = it->second->mRefCount;
  pthread_mutex_unlock(&it->second->mCountMutex);
  return count;
}

}  // namespace stereo
