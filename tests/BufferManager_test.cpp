#include "bytes/BufferManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/TestSupport.h"

using stereo::BufferManager;
using stereo::StereoBuffer;

// The release before each test drops slabs left on this thread by earlier tests; without it
// slabCount() would not start at zero.
class BufferManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { BufferManager::releaseAll(); }
  void TearDown() override { BufferManager::releaseAll(); }
};

TEST_F(BufferManagerTest, ZeroSizeRequestOpensSharedSlab) {
  StereoBuffer b;
  BufferManager::createBuffer(0, b);
  EXPECT_NE(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(BufferManager::slabCount(), 1u);
  EXPECT_EQ(BufferManager::slabBytes(), BufferManager::FIRST_SLAB_SIZE);
}

// Small buffers first fill one small slab; the shared slabs after it, or a first buffer too large
// for a small one, are of the full size.
TEST_F(BufferManagerTest, TheFirstSharedSlabIsSmallAndTheOthersFullSize) {
  constexpr uint32_t kFirst = BufferManager::FIRST_SLAB_SIZE;
  constexpr uint32_t kSlab = BufferManager::SLAB_SIZE;
  StereoBuffer a, b, c;
  BufferManager::createBuffer(kFirst - 100, a);
  BufferManager::createBuffer(100, b);
  EXPECT_EQ(BufferManager::slabBytes(), kFirst);
  EXPECT_EQ(b.data, a.data + a.size);
  BufferManager::createBuffer(1, c);
  EXPECT_EQ(BufferManager::slabCount(), 2u);
  EXPECT_EQ(BufferManager::slabBytes(), kFirst + kSlab);

  BufferManager::releaseAll();
  BufferManager::createBuffer(kFirst + 1, a);
  EXPECT_EQ(BufferManager::slabBytes(), kSlab);
}

// The limit is inclusive: SLAB_SIZE bytes fill one shared slab, and one byte more gets a slab of
// exactly its own size, which gives the total of 2 * SLAB_SIZE + 1.
TEST_F(BufferManagerTest, ExactSlabSizeIsSharedAndLargerGetsOwnSlab) {
  StereoBuffer a, b;
  BufferManager::createBuffer(BufferManager::SLAB_SIZE, a);
  EXPECT_EQ(BufferManager::slabBytes(), BufferManager::SLAB_SIZE);
  BufferManager::createBuffer(BufferManager::SLAB_SIZE + 1, b);
  EXPECT_EQ(BufferManager::slabCount(), 2u);
  EXPECT_EQ(BufferManager::slabBytes(), 2ull * BufferManager::SLAB_SIZE + 1);
}

// A buffer of megabytes starts on a 2 MiB boundary, where the kernel can back it with huge
// pages (not under AddressSanitizer, which guards new[]'s bounds); every byte of it is usable
// and it counts at its own size.
TEST_F(BufferManagerTest, ABufferOfMegabytesGetsASlabOfItsOwnOnA2MiBBoundary) {
  for (const uint32_t size : {BufferManager::HUGE_SLAB_FROM, (uint32_t{5} << 20) + 4097}) {
    SCOPED_TRACE(size);
    StereoBuffer b;
    BufferManager::createBuffer(size, b);
    ASSERT_NE(b.data, nullptr);
    if (BufferManager::HUGE_SLABS) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % BufferManager::HUGE_SLAB_FROM, 0u);
    }
    std::memset(b.data, 0x5A, b.size);
    EXPECT_EQ(b.data[size - 1], 0x5A);
    EXPECT_EQ(BufferManager::slabBytes(), size);
    BufferManager::releaseAll();
  }
}

TEST_F(BufferManagerTest, FirstFitReusesTailOfOlderSlabAndBuffersAreAdjacent) {
  // a leaves a quarter of its slab and a little more: b does not fit there, c does.
  constexpr uint32_t kSlab = BufferManager::SLAB_SIZE;
  // With a slab of S bytes, a leaves S/4 + 8. b needs S/2 and opens a second slab. c needs S/4 and
  // goes into the first slab, although the second still has S/2 free.
  StereoBuffer a, b, c;
  BufferManager::createBuffer(kSlab / 4 * 3 - 8, a);
  BufferManager::createBuffer(kSlab / 2, b);
  EXPECT_EQ(BufferManager::slabCount(), 2u);
  BufferManager::createBuffer(kSlab / 4, c);
  EXPECT_EQ(BufferManager::slabCount(), 2u);
  EXPECT_EQ(c.data, a.data + a.size);
}

// 0x100000000 is 2^32, one more than a 32-bit size can hold; cut to 32 bits it would become 0 and
// pass as an empty request.
TEST_F(BufferManagerTest, CheckedRequestRefusesSizesBeyond32Bits) {
  StereoBuffer b;
  EXPECT_FALSE(BufferManager::createBufferChecked(0x100000000ull, b));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_TRUE(BufferManager::createZeroedBuffer(16, b));
  for (uint32_t i = 0; i < b.size; ++i) EXPECT_EQ(b.data[i], 0);
}

TEST_F(BufferManagerTest, ReleaseTwiceWarnsTheSecondTime) {
  // The capture starts after SetUp has released an empty pool, so the warning can only come from
  // the calls below.
  testsupport::LogCapture log;
  StereoBuffer b;
  BufferManager::createBuffer(10, b);
  BufferManager::releaseAll();
  EXPECT_FALSE(log.contains("cannot pop buffers"));
  BufferManager::releaseAll();
  EXPECT_TRUE(log.contains("cannot pop buffers"));
}

TEST_F(BufferManagerTest, ConcurrentThreadsUseOwnSlabsAndReleaseOnlyTheirOwn) {
  StereoBuffer mine;
  BufferManager::createBuffer(64, mine);
  std::memset(mine.data, 0xAB, 64);
  std::thread other([] {
    for (int i = 0; i < 100; ++i) {
      StereoBuffer b;
      BufferManager::createBuffer(1000, b);
      std::memset(b.data, 0x11, b.size);
    }
    BufferManager::releaseAll();
  });
  // The join comes first, so the other thread's writes and its release are over before this
  // thread's bytes and slab count are checked.
  other.join();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(mine.data[i], 0xAB);
  EXPECT_EQ(BufferManager::slabCount(), 1u);
}

// A released slab's memory serves the next slab of about its size, on another thread too, instead
// of going back to the system; what is kept stays under the bound, and a much smaller buffer does
// not take a large kept slab.
TEST_F(BufferManagerTest, AReleasedSlabServesTheNextOneOfItsSizeOnAnyThread) {
  if (!BufferManager::KEEPS_SPARES) GTEST_SKIP() << "freed slabs are not kept under this build";
  BufferManager::releaseSpares();
  const uint32_t kOwn = BufferManager::HUGE_SLAB_FROM + 4096;  // a huge slab of its own
  StereoBuffer first;
  StereoBuffer shared;
  BufferManager::createBuffer(kOwn, first);
  BufferManager::createBuffer(100, shared);
  BufferManager::releaseAll();
  EXPECT_GE(BufferManager::spareBytes(), uint64_t{kOwn} + BufferManager::FIRST_SLAB_SIZE);

  StereoBuffer again;
  StereoBuffer againShared;
  StereoBuffer small;
  std::thread other([&] {
    BufferManager::createBuffer(kOwn - 100, again);
    BufferManager::createBuffer(100, againShared);
    BufferManager::createBuffer(BufferManager::SLAB_SIZE + 1, small);
    std::memset(again.data, 0x5A, again.size);
    EXPECT_EQ(BufferManager::slabBytes(),
              kOwn - 100 + BufferManager::FIRST_SLAB_SIZE + BufferManager::SLAB_SIZE + 1);
    BufferManager::releaseAll();
  });
  other.join();
  EXPECT_EQ(again.data, first.data);
  EXPECT_EQ(againShared.data, shared.data);
  EXPECT_NE(small.data, first.data);

  // Released slabs beyond the bound are freed, the oldest first.
  const uint32_t kBig = static_cast<uint32_t>(BufferManager::SPARE_SLAB_MAX);
  for (uint64_t made = 0; made < 2 * BufferManager::SPARE_BYTES; made += kBig) {
    StereoBuffer b;
    BufferManager::createBuffer(kBig, b);
  }
  BufferManager::releaseAll();
  EXPECT_LE(BufferManager::spareBytes(), BufferManager::SPARE_BYTES);
  StereoBuffer tooLarge;
  BufferManager::createBuffer(static_cast<uint32_t>(BufferManager::SPARE_SLAB_MAX) * 2, tooLarge);
  const uint64_t before = BufferManager::spareBytes();
  BufferManager::releaseAll();
  EXPECT_EQ(BufferManager::spareBytes(), before);
  BufferManager::releaseSpares();
  EXPECT_EQ(BufferManager::spareBytes(), 0u);
}
