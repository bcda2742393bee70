// Many threads reading and rewriting a few photos at once through their own facade objects:
// every read sees one whole record as some write left it, and every photo stays a valid JPEG
// with its picture.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "bytes/BufferManager.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "support/TestSupport.h"

namespace {

using stereo::Parallaxor;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::pattern;
using testsupport::copyOf;
using testsupport::view;

// With twice as many threads as files, at least two are on the same path whenever all of them are
// inside an operation.
constexpr int kVariants = 3;
constexpr int kThreads = 8;
constexpr int kFiles = 4;
constexpr int kOpsPerThread = 40;

// The bytes and numbers of variant v of each record; read-only once built.
struct Variant {
  // Lengths, byte patterns and numbers all depend on v, so a record mixed from two writes matches
  // no variant: metaBufferWidth is 1, 101 or 201. The depth map carries a PNG signature because a
  // write to a photo that names no type refuses any other kind.
  explicit Variant(int v)
      : depthBuffer(pattern(2000 + v * 10, v)),
        debugBuffer(pattern(300 + v, v + 10)),
        depthMap(testsupport::pngSigned(5000 + v * 7, v + 20)),
        mask(pattern(1000 + v * 3, v + 30)),
        ldc(pattern(500 + v, v + 40)),
        clear(pattern(2000 + v * 5, v + 50)),
        base(v * 100) {}

  void fill(stereo::StereoDepthInfo& d) const {
    d.metaBufferWidth = base + 1;
    d.metaBufferHeight = base + 2;
    d.touchCoordXLast = base + 3;
    d.touchCoordYLast = base + 4;
    d.depthOfFieldLast = base + 5;
    d.depthBufferWidth = base + 6;
    d.depthBufferHeight = base + 7;
    d.depthMapWidth = base + 8;
    d.depthMapHeight = base + 9;
    d.depthBuffer = viewOf(depthBuffer);
    d.debugBuffer = viewOf(debugBuffer);
    d.depthMap = viewOf(depthMap);
  }
  // All fields are held against one and the same variant. Checking each field against any variant
  // would let a half-written record pass.
  bool matches(const stereo::StereoDepthInfo& d) const {
    return d.metaBufferWidth == base + 1 && d.metaBufferHeight == base + 2 &&
           d.touchCoordXLast == base + 3 && d.touchCoordYLast == base + 4 &&
           d.depthOfFieldLast == base + 5 && d.depthBufferWidth == base + 6 &&
           d.depthBufferHeight == base + 7 && d.depthMapWidth == base + 8 &&
           d.depthMapHeight == base + 9 && copyOf(d.depthBuffer) == depthBuffer &&
           copyOf(d.debugBuffer) == debugBuffer && copyOf(d.depthMap) == depthMap;
  }

  void fill(stereo::SegmentMaskInfo& s) const {
    s.maskWidth = base + 11;
    s.maskHeight = base + 12;
    s.segmentX = base + 13;
    s.segmentY = base + 14;
    s.segmentLeft = base + 15;
    s.segmentTop = base + 16;
    s.segmentRight = base + 17;
    s.segmentBottom = base + 18;
    s.maskBuffer = viewOf(mask);
  }
  bool matches(const stereo::SegmentMaskInfo& s) const {
    return s.maskWidth == base + 11 && s.maskHeight == base + 12 && s.segmentX == base + 13 &&
           s.segmentY == base + 14 && s.segmentLeft == base + 15 && s.segmentTop == base + 16 &&
           s.segmentRight == base + 17 && s.segmentBottom == base + 18 &&
           copyOf(s.maskBuffer) == mask;
  }

  // The focus info and the faces are heap objects handed to the record and not deleted here.
  // convOffset becomes 0.25, 0.5 or 0.75, which a float holds exactly, so matches can compare it
  // with !=.
  void fill(stereo::StereoConfigInfo& c) const {
    c.jpsWidth = base + 21;
    c.dofLevel = base + 22;
    c.curDac = base + 23;
    c.convOffset = 0.25f * (base / 100 + 1);
    c.isFace = (base / 100) % 2 == 1;
    c.focusInfo = new stereo::FocusInfo();
    c.focusInfo->focusLeft = base + 24;
    c.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>();
    for (int i = 0; i < 3; i++) {
      auto* face = new stereo::FaceDetectionInfo();
      face->faceRip = base + 30 + i;
      c.fdInfoArray->push_back(face);
    }
    c.ldcBuffer = viewOf(ldc);
    c.clearImage = viewOf(clear);
  }
  bool matches(const stereo::StereoConfigInfo& c) const {
    if (c.jpsWidth != base + 21 || c.dofLevel != base + 22 || c.curDac != base + 23) return false;
    if (c.convOffset != 0.25f * (base / 100 + 1) || c.isFace != ((base / 100) % 2 == 1)) {
      return false;
    }
    // The pointers and the size are checked before they are used, so a record that lacks its faces
    // counts as a mismatch instead of a crash.
    if (c.focusInfo == nullptr || c.focusInfo->focusLeft != base + 24) return false;
    if (c.fdInfoArray == nullptr || c.fdInfoArray->size() != 3) return false;
    for (int i = 0; i < 3; i++) {
      // Also checks the order of the faces: variant 1 expects 130, 131 and 132.
      if ((*c.fdInfoArray)[i]->faceRip != base + 30 + i) return false;
    }
    return copyOf(c.ldcBuffer) == ldc && copyOf(c.clearImage) == clear;
  }

  static StereoBuffer viewOf(const Bytes& b) {
    // StereoBuffer holds a pointer to bytes that may be written, hence the cast. The variants are
    // shared by all threads without a lock, so nothing may write through such a view.
    return StereoBuffer{const_cast<uint8_t*>(b.data()), static_cast<uint32_t>(b.size())};
  }

  Bytes depthBuffer, debugBuffer, depthMap, mask, ldc, clear;
  int base;
};

// A reader can not know which write came last, so any variant will do as long as it matches whole.
// The type of the record picks the overload of matches.
template <typename Record>
bool matchesSome(const std::vector<Variant>& variants, const Record& record) {
  for (const Variant& v : variants) {
    if (v.matches(record)) return true;
  }
  return false;
}

TEST(ParallaxorConcurrent, MixedReadsAndWritesSeeWholeRecordsAndKeepThePictures) {
  testsupport::TempDir dir;
  std::vector<Variant> variants;
  for (int v = 0; v < kVariants; v++) variants.emplace_back(v);

  std::vector<std::string> paths;
  std::vector<Bytes> pictures;
  {
    android::sp<Parallaxor> px = new Parallaxor();
    for (int f = 0; f < kFiles; f++) {
      const Bytes jpeg = testsupport::makeJpeg(48, 32, f);
      pictures.push_back(testsupport::decodeJpeg(jpeg));
      paths.push_back(dir.file("photo" + std::to_string(f) + ".jpg"));
      testsupport::writeFile(paths.back(), jpeg);
      // Every record present from the start, so that every read has a value to match.
      stereo::StereoDepthInfo depth;
      variants[0].fill(depth);
      px->writeStereoDepthInfo(paths.back(), depth);
      stereo::SegmentMaskInfo segment;
      variants[0].fill(segment);
      px->writeSegmentMaskInfo(paths.back(), segment);
      stereo::StereoConfigInfo config;
      variants[0].fill(config);
      // An empty image makes the refocus write store the configuration and keep the picture, which
      // the decoded pictures are checked for at the end.
      StereoBuffer noImage;
      px->writeRefocusImage(paths.back(), config, noImage);
    }
  }

  std::mutex failureLock;
  std::vector<std::string> failures;
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  // Workers note their failures under a lock; the main thread reads the list after the joins, when
  // no one else uses it.
  auto fail = [&](const std::string& what) {
    std::lock_guard<std::mutex> guard(failureLock);
    failures.push_back(what);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      android::sp<Parallaxor> px = new Parallaxor();
      // A fixed seed for each thread makes its choices of path, variant and operation the same in
      // every run; only the interleaving differs.
      std::mt19937 random(1234 + t);
      for (int op = 0; op < kOpsPerThread; op++) {
        const std::string& path = paths[random() % kFiles];
        const Variant& variant = variants[random() % kVariants];
        StereoBuffer noImage;
        // Values 0 to 2 write and 3 to 6 read, so about three operations in seven are writes.
        switch (random() % 7) {
          case 0: {
            stereo::StereoDepthInfo depth;
            variant.fill(depth);
            px->writeStereoDepthInfo(path, depth);
            writes++;
            break;
          }
          case 1: {
            stereo::SegmentMaskInfo segment;
            variant.fill(segment);
            px->writeSegmentMaskInfo(path, segment);
            writes++;
            break;
          }
          case 2: {
            stereo::StereoConfigInfo config;
            variant.fill(config);
            px->writeRefocusImage(path, config, noImage);
            writes++;
            break;
          }
          case 3: {
            // The record lives only inside its case, so it is gone before the facade whose pool
            // holds its buffers.
            std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
            if (read == nullptr || !matchesSome(variants, *read)) fail("depth of " + path);
            reads++;
            break;
          }
          case 4: {
            std::unique_ptr<stereo::SegmentMaskInfo> read(px->readSegmentMaskInfo(path));
            if (read == nullptr || !matchesSome(variants, *read)) fail("segment of " + path);
            reads++;
            break;
          }
          case 5: {
            std::unique_ptr<stereo::StereoConfigInfo> read(px->readStereoConfigInfo(path));
            if (read == nullptr || !matchesSome(variants, *read)) fail("config of " + path);
            reads++;
            break;
          }
          default: {
            std::unique_ptr<stereo::StereoBufferInfo> read(px->readStereoBufferInfo(path));
            bool ok = false;
            // Of this record only the mask is checked. It comes from segment writes, so it has to
            // equal the mask of one variant.
            for (const Variant& v : variants)
              ok = ok || (read && copyOf(read->maskBuffer) == v.mask);
            if (!ok) fail("mask of " + path);
            reads++;
            break;
          }
        }
      }
      // Destroying the facade releases this thread's pool.
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The message is put together only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " bad reads, first: " << failures.front();
  // Eight threads of 40 operations make 320; a worker that stopped early would leave the sum
  // short.
  EXPECT_EQ(reads + writes, kThreads * kOpsPerThread);
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);

  android::sp<Parallaxor> px = new Parallaxor();
  for (int f = 0; f < kFiles; f++) {
    SCOPED_TRACE(paths[f]);
    const Bytes file = testsupport::readFile(paths[f]);
    EXPECT_EQ(testsupport::decodeJpeg(file), pictures[f]);
    EXPECT_FALSE(facadetest::segmentsOf(file).empty());
    std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(paths[f]));
    ASSERT_NE(depth, nullptr);
    EXPECT_TRUE(matchesSome(variants, *depth));
    std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(paths[f]));
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(matchesSome(variants, *config));
  }
}

// The last reference to a facade may go on any thread (a gallery hands photos between worker
// and UI threads): what the facade's operations allocated, on whichever thread, goes with it.
TEST(ParallaxorConcurrent, AFacadeReleasedOnAnotherThreadFreesWhatItsReadsAllocated) {
  testsupport::TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, testsupport::makeJpeg(64, 48, 2));
  {
    android::sp<Parallaxor> seed = new Parallaxor();
    stereo::StereoDepthInfo depth;
    Bytes buffer = pattern(3 << 20, 1);  // larger than a slab
    depth.depthBuffer = view(buffer);
    seed->writeStereoDepthInfo(path, depth);
  }
  // Measured after the seeding facade is gone, so that what the write allocated is not in the
  // baseline.
  const uint64_t before = stereo::BufferManager::totalSlabBytes();
  struct Case {
    const char* name;
    bool destroyOnReader;
  };
  for (const Case c :
       {Case{"released on another thread", false}, Case{"released on the reading thread", true}}) {
    SCOPED_TRACE(c.name);
    android::sp<Parallaxor> px = new Parallaxor();
    int readerTid = 0;
    uint64_t whileHeld = 0;
    std::thread reader([&] {
      // The id is kept because the pool is asked about this thread after it has ended.
      readerTid = gettid();
      std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
      EXPECT_NE(read, nullptr);
      EXPECT_EQ(read == nullptr ? 0u : read->depthBuffer.size, 3u << 20);
      whileHeld = stereo::BufferManager::totalSlabBytes();
      // Drops the only reference, so the facade is destroyed on this thread. The record read is
      // still alive but its buffer has no memory behind it any more, which is why the size is
      // looked at before.
      if (c.destroyOnReader) px.clear();
    });
    reader.join();
    // In the second case px is already null here and clear does nothing.
    std::thread other([&] { px.clear(); });
    other.join();
    // Shows that the read did allocate; without this the return to the baseline would prove
    // nothing.
    EXPECT_GT(whileHeld, before + (3u << 20));
    EXPECT_EQ(stereo::BufferManager::totalSlabBytes(), before);
    EXPECT_FALSE(stereo::BufferManager::hasSlabsForThread(readerTid));
  }
}

}  // namespace
