// Hands out byte buffers from slabs kept in one process-wide map from thread id to that thread's
// list. createBuffer() takes room from the calling thread's slabs or adds one, and releaseAll()
// detaches the list and deletes it, which ends the life of every buffer cut from it. One mutex
// guards the map and all lists. The public methods take it, while the private helpers do not and
// must be called with it held.
#define LOG_TAG "Parallaxor/BufferManager"
#define ATRACE_TAG ATRACE_TAG_APP

#include "buffer/BufferManager.h"

#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>

#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

std::map<int, std::vector<StereoBigBuffer*>*>& BufferManager::buffers() {
  // Intentionally never destroyed: threads may still release their pools during process exit.
  static auto* map = new std::map<int, std::vector<StereoBigBuffer*>*>();
  return *map;
}

// Never destroyed either, so it stays usable for as long as the map it guards.
android::Mutex& BufferManager::bufferLock() {
  static auto* lock = new android::Mutex();
  return *lock;
}

std::vector<StereoBigBuffer*>* BufferManager::findBigBuffers() {
  auto& map = buffers();
  const int tid = gettid();
  auto it = map.find(tid);
  if (it != map.end()) return it->second;
  // The unique_ptr frees the list if emplace throws; ownership passes to the map only after the
  // entry exists.
  auto list = std::make_unique<std::vector<StereoBigBuffer*>>();
  auto* raw = list.get();
  map.emplace(tid, raw);
  list.release();
  return raw;
}

void BufferManager::pushBigBuffer(StereoBigBuffer* buffer) { findBigBuffers()->push_back(buffer); }

// Detaches the calling thread's list without freeing it: the caller now owns the list and its
// slabs. Null when the thread has no entry.
std::vector<StereoBigBuffer*>* BufferManager::popBigBuffers() {
  auto& map = buffers();
  auto it = map.find(gettid());
  if (it == map.end()) return nullptr;
  auto* list = it->second;
  map.erase(it);
  return list;
}

void BufferManager::createBuffer(uint32_t size, StereoBuffer& out) {
  android::Mutex::Autolock lock(bufferLock());
  StereoBigBuffer* chosen = nullptr;
  // A request of exactly 2097152 bytes still shares a slab; 2097153 gets a slab of its own size.
  if (size > SLAB_SIZE) {
    auto slab = std::make_unique<StereoBigBuffer>(size);
    auto* list = findBigBuffers();
    list->reserve(list->size() + 1);  // so the push below cannot throw and leak the slab
    pushBigBuffer(slab.get());
    chosen = slab.release();
  } else {
    auto* list = findBigBuffers();
    // First fit in order of creation. The list also holds the oversized slabs, so they are asked
    // for room as well.
    for (StereoBigBuffer* slab : *list) {
      if (slab != nullptr && slab->isAvaliable(size)) {
        chosen = slab;
        break;
      }
    }
    if (chosen == nullptr) {
      auto slab = std::make_unique<StereoBigBuffer>(SLAB_SIZE);
      list->reserve(list->size() + 1);
      list->push_back(slab.get());
      chosen = slab.release();
    }
  }
  chosen->allocate(size, out);
}

// Without the check, 4294967296 would be cast to 0 and the caller would get a buffer far smaller
// than it computed.
bool BufferManager::createBufferChecked(uint64_t size, StereoBuffer& out) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    ALOGE("<createBuffer> size %llu does not fit a buffer, refused",
          static_cast<unsigned long long>(size));
    return false;
  }
  createBuffer(static_cast<uint32_t>(size), out);
  return true;
}

bool BufferManager::createZeroedBuffer(uint64_t size, StereoBuffer& out) {
  // Filled through a local, so out changes only on success.
  StereoBuffer b;
  if (!createBufferChecked(size, b)) return false;
  if (b.size > 0) std::memset(b.data, 0, b.size);
  out = b;
  return true;
}

void BufferManager::releaseAll() {
  ATRACE_NAME(">>>>BufferManager-releaseAll");
  android::Mutex::Autolock lock(bufferLock());
  std::vector<StereoBigBuffer*>* list = popBigBuffers();
  if (list == nullptr) {
    ALOGW("cannot pop buffers");
    return;
  }
  ALOGD("releaseAll, tid: %d, buffers size: %lu", gettid(),
        static_cast<unsigned long>(list->size()));
  // The list has already left the map, so no lookup can reach a slab being deleted.
  for (StereoBigBuffer* slab : *list) delete slab;
  delete list;
}

size_t BufferManager::slabCount() {
  android::Mutex::Autolock lock(bufferLock());
  // Looks up directly instead of through findBigBuffers(), which would add an entry for a thread
  // that has none.
  auto it = buffers().find(gettid());
  return it == buffers().end() ? 0 : it->second->size();
}

uint64_t BufferManager::slabBytes() {
  android::Mutex::Autolock lock(bufferLock());
  auto it = buffers().find(gettid());
  uint64_t total = 0;
  if (it != buffers().end()) {
    for (auto* slab : *it->second) total += slab->mTotalSize;
  }
  return total;
}

uint64_t BufferManager::totalSlabBytes() {
  android::Mutex::Autolock lock(bufferLock());
  uint64_t total = 0;
  for (auto& entry : buffers()) {
    for (auto* slab : *entry.second) total += slab->mTotalSize;
  }
  return total;
}

bool BufferManager::hasSlabsForThread(int tid) {
  android::Mutex::Autolock lock(bufferLock());
  // Tests for the map entry, not for the length of its list.
  return buffers().count(tid) != 0;
}

}  // namespace stereo
