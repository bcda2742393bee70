#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "StereoBuffer.h"
#include "bytes/StereoBigBuffer.h"
#include "platform/Mutex.h"

namespace stereo {

// The per-thread buffer pool. Every byte buffer the library creates comes from here. Slabs are
// kept per thread and per owner: while an OwnerScope is open on a thread (a facade operation),
// what that thread creates belongs to the scope's owner, and releaseOwner(owner) frees it on
// whichever thread it is called. releaseAll() frees every slab of the calling thread, whatever
// its owner. A freed slab's memory is kept, up to SPARE_BYTES for the process, for the next
// slab of about its size on any thread: giving pages back and taking fresh ones costs each
// operation its page faults and, with threads on other cores, a TLB flush on each of them.
class BufferManager {
 public:
  // Makes owner the owner of what the calling thread creates until the scope closes.
  class OwnerScope {
   public:
    explicit OwnerScope(const void* owner);
    ~OwnerScope();
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

   private:
    const void* mPrevious;
  };

  // Shared slabs hold the small buffers of an operation; a larger buffer gets a slab of its own
  // size. Small enough that the unused end of the last shared slab stays a small part of a 2 MP
  // photo's reads (docs/performance.md).
  static constexpr uint32_t SLAB_SIZE = 262144;
  // The first shared slab of a thread's owner, when the buffer asked for fits it: most
  // operations keep only a few kilobytes of small buffers (a packet, a depth map), and a
  // quarter megabyte of them would be a tenth of a 2 MP photo.
  static constexpr uint32_t FIRST_SLAB_SIZE = 65536;
  // A buffer of this size or more gets a slab on a 2 MiB boundary that the kernel may back with
  // transparent huge pages; not under AddressSanitizer, which guards only new[]'s bounds.
  static constexpr uint32_t HUGE_SLAB_FROM = uint32_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool HUGE_SLABS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr bool HUGE_SLABS = false;
#else
  static constexpr bool HUGE_SLABS = true;
#endif
#else
  static constexpr bool HUGE_SLABS = true;
#endif

  // What the process keeps of freed slabs for reuse, and the largest slab it keeps. Not under
  // AddressSanitizer, which sees a buffer used after its release only in freed memory.
  static constexpr uint64_t SPARE_BYTES = uint64_t{48} << 20;
  static constexpr uint64_t SPARE_SLAB_MAX = uint64_t{16} << 20;
  static constexpr bool KEEPS_SPARES = HUGE_SLABS;

  // out receives size bytes from a slab of the calling thread (content undefined).
  static void createBuffer(uint32_t size, StereoBuffer& out);
  // The same, but refuses (returns false, out untouched) a size that does not fit 32 bits, so
  // callers that compute sizes in 64 bits never request a wrapped size.
  static bool createBufferChecked(uint64_t size, StereoBuffer& out);
  // out receives the first size bytes of the regular file open on fd, mapped copy-on-write into
  // a slab of their own: no copy and no fresh memory until a page is written. The mapping sees
  // the file as it is, so the caller holds it against truncation (the file locks; replacing
  // writes rename a new file over it, which leaves a mapping of the old one intact). False when
  // the file can not be mapped; out is then untouched.
  static bool mapFile(int fd, uint32_t size, StereoBuffer& out);
  // out receives a pool copy of from's bytes (empty for an empty from). For what a record keeps of
  // a file's bytes: those may be a mapping that changes with the file after the read.
  static bool createCopy(const StereoBuffer& from, StereoBuffer& out);
  // A heap copy of from's bytes that its holder owns (empty for an empty from): what a call
  // keeps of a pool buffer after its pool is freed.
  static Bytes copyOut(const StereoBuffer& from);
  // Read-only bytes as the records and the packers take them, for those that never write
  // through the view; empty for a count beyond 32 bits, which the API refuses before a read.
  static StereoBuffer viewOf(ByteSpan bytes);
  // A pool buffer of size bytes, all zero.
  static bool createZeroedBuffer(uint64_t size, StereoBuffer& out);
  // Frees every slab of the calling thread.
  static void releaseAll();
  // Frees every slab created for owner, on any thread. Quiet when it has none.
  static void releaseOwner(const void* owner);
  // Gives the memory kept of freed slabs back to the system.
  static void releaseSpares();
  // The bytes kept of freed slabs.
  static uint64_t spareBytes();
  // True when the calling thread has slabs of any owner.
  static bool hasSlabsOfThisThread();

  // Test and diagnostic views of the calling thread's slabs.
  static size_t slabCount();
  static uint64_t slabBytes();
  // Slabs held by all threads together.
  static uint64_t totalSlabBytes();
  static bool hasSlabsForThread(int tid);
  // Slabs held for owner, on all threads together.
  static uint64_t ownerSlabBytes(const void* owner);

 private:
  // A thread's slabs for one owner (null: made outside any owner scope).
  using Key = std::pair<int, uintptr_t>;
  using SlabList = std::vector<StereoBigBuffer*>;

  static SlabList* findBigBuffers();
  static void pushBigBuffer(StereoBigBuffer* buffer);
  static std::vector<SlabList*> popBigBuffers();
  static void destroy(std::vector<SlabList*>& lists);
  // A kept slab of at least size bytes and not much more, started over; null when none fits.
  static StereoBigBuffer* takeSpare(uint32_t size);

  static std::map<Key, SlabList*>& buffers();
  static android::Mutex& bufferLock();
};

}  // namespace stereo
