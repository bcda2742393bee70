#define LOG_TAG "Parallaxor/BufferManager"
#define ATRACE_TAG ATRACE_TAG_APP

#include "bytes/BufferManager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/ForkSafety.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {
// The owner of what this thread creates now; null outside a facade operation.
thread_local const void* tCurrentOwner = nullptr;

// A slab over a file's pages (BufferManager::mapFile), unmapped when the pool frees it.
class MappedSlab : public StereoBigBuffer {
 public:
  MappedSlab(uint8_t* data, uint32_t size) : StereoBigBuffer(data, size) {}
  bool reusable() const override { return false; }
  ~MappedSlab() override {
    ::munmap(mData, mCapacity);
    mData = nullptr;
  }
};
// Buffers of at least this size get their pages in one system call (prefault below).
constexpr uint32_t PREFAULT_FROM = 65536;

// A slab of its own for a buffer of megabytes (a joined extended packet, a decoded picture),
// laid on 2 MiB boundaries and offered to the kernel for transparent huge pages: where the
// system backs such a request (THP "madvise" or "always"), a fresh 2 MiB page costs about what
// one 4 KiB page does, so the buffer's pages come in a fifth to a tenth of the time
// (docs/performance.md). Elsewhere (THP "never", as on most phones) the advice is ignored.
class HugeSlab : public StereoBigBuffer {
 public:
  static constexpr size_t kHugePage = BufferManager::HUGE_SLAB_FROM;

  // Null when the address space has no room; the caller then takes an ordinary slab.
  static std::unique_ptr<HugeSlab> create(uint32_t size) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t length = (static_cast<size_t>(size) + page - 1) / page * page;
    void* area = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(area);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    // Only [aligned, aligned + length) is kept.
    if (aligned > start) ::munmap(area, aligned - start);
    const size_t tail = start + length + kHugePage - (aligned + length);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return std::unique_ptr<HugeSlab>(
        new HugeSlab(reinterpret_cast<uint8_t*>(aligned), size, length));
  }
  ~HugeSlab() override {
    ::munmap(mData, mLength);
    mData = nullptr;
  }

 private:
  HugeSlab(uint8_t* data, uint32_t size, size_t length)
      : StereoBigBuffer(data, size), mLength(length) {
    mCapacity = length;
  }
  size_t mLength;
};

// Freed slabs kept for reuse (BufferManager::SPARE_BYTES), oldest first; under the pool's lock.
std::vector<StereoBigBuffer*>& spares() {
  static auto* list = new std::vector<StereoBigBuffer*>();
  return *list;
}
uint64_t gSpareBytes = 0;

// Keeps slab for reuse when it may be, making room by freeing the oldest; frees it otherwise.
void keepOrFree(StereoBigBuffer* slab) {
  if (!BufferManager::KEEPS_SPARES || !slab->reusable() ||
      slab->mCapacity > BufferManager::SPARE_SLAB_MAX) {
    delete slab;
    return;
  }
  std::vector<StereoBigBuffer*>& kept = spares();
  size_t drop = 0;
  while (drop < kept.size() && gSpareBytes + slab->mCapacity > BufferManager::SPARE_BYTES) {
    gSpareBytes -= kept[drop]->mCapacity;
    delete kept[drop++];
  }
  kept.erase(kept.begin(), kept.begin() + static_cast<long>(drop));
  try {
    kept.push_back(slab);
  } catch (...) {
    delete slab;  // no memory to keep it: it goes, as it did before slabs were kept
    return;
  }
  gSpareBytes += slab->mCapacity;
}

// A slab of its own for size bytes.
std::unique_ptr<StereoBigBuffer> ownSlab(uint32_t size) {
  if (BufferManager::HUGE_SLABS && size >= BufferManager::HUGE_SLAB_FROM) {
    if (std::unique_ptr<HugeSlab> huge = HugeSlab::create(size)) return huge;
  }
  return std::make_unique<StereoBigBuffer>(size);
}

// Cleared once the kernel turns MADV_POPULATE_WRITE down (before Linux 5.14).
std::atomic<bool> gPrefaultWorks{true};
const uintptr_t kPageBytes = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));

// Every pool buffer is written whole by its caller at once. A fresh page taken by a fault costs
// a trap each; asking for the buffer's pages in one call costs about half (docs/performance.md).
// The range is widened to whole pages, which all lie in the slab's mapping; pages already
// there are left as they are. A refusal (old kernel, no memory) leaves the faults to come.
void prefault(const StereoBuffer& buffer) {
  if (buffer.size < PREFAULT_FROM || !gPrefaultWorks.load(std::memory_order_relaxed)) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.data) & ~(kPageBytes - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(buffer.data) + buffer.size + kPageBytes - 1) & ~(kPageBytes - 1);
  if (::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0 &&
      errno == EINVAL) {
    gPrefaultWorks.store(false, std::memory_order_relaxed);
  }
}

// Carves size bytes of slab into out; fresh is the part of it that no buffer of the slab's
// earlier uses touched (a kept slab's pages are there already and want no prefault).
void carve(StereoBigBuffer& slab, uint32_t size, StereoBuffer& out, StereoBuffer& fresh) {
  slab.allocate(size, out);
  const uint64_t from = std::max<uint64_t>(slab.mTouched, slab.mUsedSize - size);
  if (slab.mUsedSize > from) {
    fresh.data = slab.mData + from;
    fresh.size = static_cast<uint32_t>(slab.mUsedSize - from);
  }
  slab.mTouched = std::max<uint64_t>(slab.mTouched, slab.mUsedSize);
}

}  // namespace

BufferManager::OwnerScope::OwnerScope(const void* owner) : mPrevious(tCurrentOwner) {
  tCurrentOwner = owner;
}

BufferManager::OwnerScope::~OwnerScope() { tCurrentOwner = mPrevious; }

std::map<BufferManager::Key, BufferManager::SlabList*>& BufferManager::buffers() {
  // Intentionally never destroyed: threads may still release their pools during process exit.
  static auto* map = new std::map<Key, SlabList*>();
  return *map;
}

android::Mutex& BufferManager::bufferLock() {
  static auto* lock = [] {
    auto* made = new android::Mutex();
    parallaxor::platform::holdAcrossFork(
        parallaxor::platform::ForkRank::BufferPool,
        {[made] { made->lock(); }, [made] { made->unlock(); }, [made] { made->unlock(); }});
    return made;
  }();
  return *lock;
}

namespace {
const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  BufferManager::slabCount();  // the pool's lock and map
});
}  // namespace

BufferManager::SlabList* BufferManager::findBigBuffers() {
  auto& map = buffers();
  const Key key{gettid(), reinterpret_cast<uintptr_t>(tCurrentOwner)};
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  auto list = std::make_unique<SlabList>();
  auto* raw = list.get();
  map.emplace(key, raw);
  list.release();
  return raw;
}

void BufferManager::pushBigBuffer(StereoBigBuffer* buffer) { findBigBuffers()->push_back(buffer); }

std::vector<BufferManager::SlabList*> BufferManager::popBigBuffers() {
  auto& map = buffers();
  const int tid = gettid();
  std::vector<SlabList*> lists;
  // Keys order by thread first: this thread's lists of every owner lie together.
  auto it = map.lower_bound(Key{tid, 0});
  while (it != map.end() && it->first.first == tid) {
    lists.push_back(it->second);
    it = map.erase(it);
  }
  return lists;
}

void BufferManager::destroy(std::vector<SlabList*>& lists) {
  for (SlabList* list : lists) {
    for (StereoBigBuffer* slab : *list) keepOrFree(slab);
    delete list;
  }
  lists.clear();
}

StereoBigBuffer* BufferManager::takeSpare(uint32_t size) {
  std::vector<StereoBigBuffer*>& kept = spares();
  // The newest first: its pages are the likeliest still in the cache. Half as much again at
  // most, so that a small buffer does not hold a large slab.
  for (size_t i = kept.size(); i-- > 0;) {
    StereoBigBuffer* slab = kept[i];
    if (slab->mCapacity < size || slab->mCapacity > uint64_t{size} + size / 2) continue;
    kept.erase(kept.begin() + static_cast<long>(i));
    gSpareBytes -= slab->mCapacity;
    slab->reuse(size);
    return slab;
  }
  return nullptr;
}

void BufferManager::releaseSpares() {
  android::Mutex::Autolock lock(bufferLock());
  for (StereoBigBuffer* slab : spares()) delete slab;
  spares().clear();
  gSpareBytes = 0;
}

uint64_t BufferManager::spareBytes() {
  android::Mutex::Autolock lock(bufferLock());
  return gSpareBytes;
}

void BufferManager::createBuffer(uint32_t size, StereoBuffer& out) {
  StereoBuffer fresh;  // the part of out that no earlier buffer of its slab touched
  uint32_t slabSize = size;
  bool carved = false;
  {
    android::Mutex::Autolock lock(bufferLock());
    auto* list = findBigBuffers();
    StereoBigBuffer* chosen = nullptr;
    if (size <= SLAB_SIZE) {
      for (StereoBigBuffer* slab : *list) {
        if (slab != nullptr && slab->isAvailable(size)) {
          chosen = slab;
          break;
        }
      }
      const bool anyShared = std::any_of(list->begin(), list->end(), [](StereoBigBuffer* s) {
        return s != nullptr && s->mTotalSize <= SLAB_SIZE;
      });
      slabSize = !anyShared && size <= FIRST_SLAB_SIZE ? FIRST_SLAB_SIZE : SLAB_SIZE;
    }
    if (chosen == nullptr) {
      list->reserve(list->size() + 1);  // so the push below cannot throw and leak the slab
      chosen = takeSpare(slabSize);
      if (chosen != nullptr) list->push_back(chosen);
    }
    if (chosen != nullptr) {
      carve(*chosen, size, out, fresh);
      carved = true;
    }
  }
  if (!carved) {
    // A new slab is made outside the pool's lock: its mapping and advice keep no other thread's
    // operation waiting.
    std::unique_ptr<StereoBigBuffer> slab =
        size > SLAB_SIZE ? ownSlab(size) : std::make_unique<StereoBigBuffer>(slabSize);
    android::Mutex::Autolock lock(bufferLock());
    auto* list = findBigBuffers();
    list->reserve(list->size() + 1);
    list->push_back(slab.get());
    carve(*slab.release(), size, out, fresh);
  }
  // Outside the pool's lock: other threads' operations do not wait for this one's pages.
  prefault(fresh);
}

bool BufferManager::mapFile(int fd, uint32_t size, StereoBuffer& out) {
  if (size == 0) return false;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (pages == MAP_FAILED) {
    ALOGD("<mapFile> cannot map %u bytes, error: %s", size, std::strerror(errno));
    return false;
  }
  std::unique_ptr<MappedSlab> slab;
  try {
    slab.reset(new MappedSlab(static_cast<uint8_t*>(pages), size));
  } catch (...) {
    ::munmap(pages, size);
    throw;
  }
  android::Mutex::Autolock lock(bufferLock());
  auto* list = findBigBuffers();
  list->reserve(list->size() + 1);  // so the push below cannot throw and leak the slab
  pushBigBuffer(slab.get());
  slab.release()->allocate(size, out);
  return true;
}

bool BufferManager::createBufferChecked(uint64_t size, StereoBuffer& out) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    ALOGE("<createBuffer> size %llu does not fit a buffer, refused",
          static_cast<unsigned long long>(size));
    return false;
  }
  createBuffer(static_cast<uint32_t>(size), out);
  return true;
}

bool BufferManager::createCopy(const StereoBuffer& from, StereoBuffer& out) {
  if (from.isEmpty()) {
    out = StereoBuffer();
    return true;
  }
  StereoBuffer b;
  if (!createBufferChecked(from.size, b)) return false;
  std::memcpy(b.data, from.data, from.size);
  out = b;
  return true;
}

Bytes BufferManager::copyOut(const StereoBuffer& from) {
  if (from.isEmpty()) return Bytes();
  return Bytes(from.data, from.data + from.size);
}

StereoBuffer BufferManager::viewOf(ByteSpan bytes) {
  if (bytes.data == nullptr || bytes.size == 0 || bytes.size > UINT32_MAX) return StereoBuffer();
  return StereoBuffer{const_cast<uint8_t*>(bytes.data), static_cast<uint32_t>(bytes.size)};
}

bool BufferManager::createZeroedBuffer(uint64_t size, StereoBuffer& out) {
  StereoBuffer b;
  if (!createBufferChecked(size, b)) return false;
  if (b.size > 0) std::memset(b.data, 0, b.size);
  out = b;
  return true;
}

void BufferManager::releaseAll() {
  ATRACE_NAME(">>>>BufferManager-releaseAll");
  android::Mutex::Autolock lock(bufferLock());
  std::vector<SlabList*> lists = popBigBuffers();
  if (lists.empty()) {
    ALOGW("cannot pop buffers");
    return;
  }
  size_t slabs = 0;
  for (SlabList* list : lists) slabs += list->size();
  ALOGD("releaseAll, tid: %d, buffers size: %lu", gettid(), static_cast<unsigned long>(slabs));
  destroy(lists);
}

void BufferManager::releaseOwner(const void* owner) {
  ATRACE_NAME(">>>>BufferManager-releaseOwner");
  android::Mutex::Autolock lock(bufferLock());
  std::vector<SlabList*> lists;
  size_t slabs = 0;
  auto& map = buffers();
  for (auto it = map.begin(); it != map.end();) {
    if (it->first.second == reinterpret_cast<uintptr_t>(owner)) {
      lists.push_back(it->second);
      slabs += it->second->size();
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  if (lists.empty()) return;
  ALOGD("releaseOwner, owner: %p, tid: %d, buffers size: %lu", owner, gettid(),
        static_cast<unsigned long>(slabs));
  destroy(lists);
}

bool BufferManager::hasSlabsOfThisThread() { return hasSlabsForThread(gettid()); }

namespace {
// Calls use with each slab list of thread tid, under the caller's lock. Keys order by thread
// first: the thread's lists of every owner lie together.
template <typename Map, typename Use>
void forListsOfThread(Map& map, int tid, Use use) {
  for (auto it = map.lower_bound(typename Map::key_type{tid, 0});
       it != map.end() && it->first.first == tid; ++it) {
    use(*it->second);
  }
}
}  // namespace

size_t BufferManager::slabCount() {
  android::Mutex::Autolock lock(bufferLock());
  size_t count = 0;
  forListsOfThread(buffers(), gettid(), [&count](const SlabList& list) { count += list.size(); });
  return count;
}

uint64_t BufferManager::slabBytes() {
  android::Mutex::Autolock lock(bufferLock());
  uint64_t total = 0;
  forListsOfThread(buffers(), gettid(), [&total](const SlabList& list) {
    for (const StereoBigBuffer* slab : list) total += slab->mTotalSize;
  });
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

uint64_t BufferManager::ownerSlabBytes(const void* owner) {
  android::Mutex::Autolock lock(bufferLock());
  uint64_t total = 0;
  for (auto& entry : buffers()) {
    if (entry.first.second != reinterpret_cast<uintptr_t>(owner)) continue;
    for (auto* slab : *entry.second) total += slab->mTotalSize;
  }
  return total;
}

bool BufferManager::hasSlabsForThread(int tid) {
  android::Mutex::Autolock lock(bufferLock());
  auto it = buffers().lower_bound(Key{tid, 0});
  return it != buffers().end() && it->first.first == tid;
}

}  // namespace stereo
