// Load: 16 threads on 8 photos doing random reads and writes of every record type through their
// own facade objects, for a bounded time and count.
//
// Every write stores values that hang together (a generation number, values derived from it and
// a buffer made from it), so a read that met a half-written file or a mix of two writes shows up
// as a record whose parts disagree. Afterwards every photo is a JPEG that decodes, every record
// reads and agrees with itself, the lock table holds no path, no temporary file is left, and the
// pool holds no slab of a worker once each worker has destroyed its facade.
//
// Duration: PARALLAXOR_STRESS_SECONDS (default 5, 2 under ThreadSanitizer; 30 is a good local
// soak).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "bytes/BufferManager.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "support/TestSupport.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PARALLAXOR_STRESS_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PARALLAXOR_STRESS_UNDER_TSAN 1
#endif

using namespace stereo;
using testsupport::Bytes;
using testsupport::TempDir;

namespace {

constexpr int kThreads = 16;
constexpr int kPhotos = 8;
constexpr int kMaxOpsPerThread = 20000;
// A worker destroys and remakes its facade this often, which empties its pool.
constexpr int kOpsPerFacade = 25;

int stressSeconds() {
  const char* env = std::getenv("PARALLAXOR_STRESS_SECONDS");
  if (env != nullptr && *env != '\0') {
    const int seconds = std::atoi(env);
    if (seconds > 0) return std::min(seconds, 3600);
  }
#ifdef PARALLAXOR_STRESS_UNDER_TSAN
  return 2;
#else
  return 5;
#endif
}

Bytes bytesFor(int32_t generation, size_t size) {
  Bytes bytes(size);
  uint32_t x = static_cast<uint32_t>(generation) * 2654435761u + 7;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

Bytes depthBufferFor(int32_t g) { return bytesFor(g, 200 + static_cast<size_t>(g % 300)); }
Bytes maskFor(int32_t g) { return bytesFor(g ^ 0xABC, 64 + static_cast<size_t>(g % 100)); }

// The pictures a refocus write may bring; all of the photos' size.
const std::vector<Bytes>& pictures() {
  static const std::vector<Bytes> all = [] {
    std::vector<Bytes> v;
    for (int seed = 20; seed < 24; ++seed) v.push_back(testsupport::makeJpeg(64, 48, seed));
    return v;
  }();
  return all;
}

void writeDepth(Parallaxor& px, const std::string& path, int32_t g) {
  Bytes buffer = depthBufferFor(g);
  StereoDepthInfo info;
  info.touchCoordXLast = g;
  info.touchCoordYLast = g + 1;
  info.depthOfFieldLast = g % 97;
  info.depthBufferWidth = static_cast<int32_t>(buffer.size());
  info.depthBufferHeight = 1;
  info.depthBuffer = testsupport::view(buffer);
  px.writeStereoDepthInfo(path, info);
}

void writeMask(Parallaxor& px, const std::string& path, int32_t g) {
  Bytes mask = maskFor(g);
  SegmentMaskInfo info;
  info.maskWidth = g;
  info.maskHeight = g + 2;
  info.segmentX = g % 1000;
  info.segmentRight = static_cast<int32_t>(mask.size());
  info.maskBuffer = testsupport::view(mask);
  px.writeSegmentMaskInfo(path, info);
}

void writeRefocus(Parallaxor& px, const std::string& path, int32_t g, bool newPicture) {
  StereoConfigInfo info;
  info.dofLevel = g;
  info.curDac = g + 3;
  info.jpsWidth = g % 4000;
  StereoBuffer image;
  Bytes picture;
  if (newPicture) {
    picture = pictures()[static_cast<size_t>(g) % pictures().size()];
    image = testsupport::view(picture);
  }
  px.writeRefocusImage(path, info, image);
}

// What a reader checks: the record is there and its parts come from one write.
struct Checker {
  std::mutex mutex;
  std::vector<std::string> failures;

  void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failures.size() < 20) failures.push_back(what);
  }

  void readAndCheck(Parallaxor& px, const std::string& path, int which) {
    switch (which) {
      case 0: {
        std::unique_ptr<StereoDepthInfo> r(px.readStereoDepthInfo(path));
        if (r == nullptr) return fail("depth record missing: " + path);
        const int32_t g = r->touchCoordXLast;
        if (r->touchCoordYLast != g + 1 || r->depthOfFieldLast != g % 97 ||
            testsupport::copyOf(r->depthBuffer) != depthBufferFor(g)) {
          fail("depth record of generation " + std::to_string(g) + " is mixed: " + path);
        }
        break;
      }
      case 1: {
        std::unique_ptr<SegmentMaskInfo> r(px.readSegmentMaskInfo(path));
        if (r == nullptr) return fail("mask record missing: " + path);
        const int32_t g = r->maskWidth;
        if (r->maskHeight != g + 2 || r->segmentX != g % 1000 ||
            testsupport::copyOf(r->maskBuffer) != maskFor(g)) {
          fail("mask record of generation " + std::to_string(g) + " is mixed: " + path);
        }
        break;
      }
      case 2: {
        std::unique_ptr<StereoConfigInfo> r(px.readStereoConfigInfo(path));
        if (r == nullptr) return fail("config record missing: " + path);
        if (r->curDac != r->dofLevel + 3 || r->jpsWidth != r->dofLevel % 4000) {
          fail("config record of generation " + std::to_string(r->dofLevel) + " is mixed: " +
               path);
        }
        break;
      }
      case 3: {
        std::unique_ptr<StereoBufferInfo> r(px.readStereoBufferInfo(path));
        if (r == nullptr) return fail("buffer record missing: " + path);
        if (r->maskBuffer.isEmpty()) fail("buffer record without its mask: " + path);
        break;
      }
      default: {
        std::unique_ptr<GoogleStereoInfo> r(px.readGoogleStereoInfo(path));
        if (r == nullptr) return fail("google record missing: " + path);
        if (r->clearImage.isEmpty()) fail("google record without its clear image: " + path);
        break;
      }
    }
  }
};

TEST(StressConcurrent, SixteenThreadsOnEightPhotosKeepEveryPhotoWholeAndReadable) {
  TempDir dir;
  const size_t lockBaseline = ReadWriteLockFileUtils::lockedPathCount();
  std::vector<std::string> paths;
  {
    // Photos with a standard packet, an extended packet (a clear image) and a debug buffer of
    // two APP15 sections, then one write of each kind so every record starts consistent.
    const std::string standard = facadetest::makePacket([](XmpMeta&) {});
    android::sp<Parallaxor> px = new Parallaxor();
    for (int i = 0; i < kPhotos; ++i) {
      Bytes clear = testsupport::makeJpeg(32, 24, 40 + i);
      std::string extended = facadetest::makePacket([&](XmpMeta& meta) {
        EXPECT_TRUE(meta.registerNamespace(facadetest::kGImageNs, "GImage").isOk());
        StereoBuffer view = testsupport::view(clear);
        EXPECT_TRUE(meta.setPropertyBase64(facadetest::kGImageNs, "Data", view).isOk());
      });
      const Bytes photo = facadetest::buildPhoto(
          testsupport::insertAfterSoi(testsupport::makeJpeg(64, 48, i),
                                      {testsupport::exifSegment()}),
          standard, extended, {{stereo::layout::kTypeDebugBuffer, bytesFor(i, 70000)}});
      paths.push_back(dir.file("IMG_" + std::to_string(i) + ".jpg"));
      testsupport::writeFile(paths.back(), photo);
      writeDepth(*px, paths.back(), i + 1);
      writeMask(*px, paths.back(), i + 1);
      writeRefocus(*px, paths.back(), i + 1, false);
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stressSeconds());
  Checker checker;
  std::atomic<long> totalOps{0};
  std::vector<int> tids(kThreads, 0);
  std::vector<long> opsOf(kThreads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      tids[t] = gettid();
      std::mt19937 random(1000 + t);
      android::sp<Parallaxor> px = new Parallaxor();
      int32_t next = (t + 1) * 1000000;
      int ops = 0;
      while (ops < kMaxOpsPerThread && std::chrono::steady_clock::now() < deadline) {
        const std::string& path = paths[random() % paths.size()];
        const int op = static_cast<int>(random() % 9);
        switch (op) {
          case 0: writeDepth(*px, path, ++next); break;
          case 1: writeMask(*px, path, ++next); break;
          case 2: writeRefocus(*px, path, ++next, random() % 4 == 0); break;
          default: checker.readAndCheck(*px, path, op - 3); break;
        }
        if (++ops % kOpsPerFacade == 0) px = new Parallaxor();
      }
      px.clear();
      opsOf[t] = ops;
      totalOps += ops;
    });
  }
  for (std::thread& worker : workers) worker.join();
  RecordProperty("operations", std::to_string(totalOps.load()));

  for (const std::string& failure : checker.failures) ADD_FAILURE() << failure;
  checker.failures.clear();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_GT(opsOf[t], 0) << "worker " << t << " did nothing";
    EXPECT_FALSE(BufferManager::hasSlabsForThread(tids[t])) << "worker " << t;
  }
  EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), lockBaseline);

  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kPhotos)) << "temporary files left behind";

  android::sp<Parallaxor> px = new Parallaxor();
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    int width = 0, height = 0;
    EXPECT_FALSE(testsupport::decodeJpeg(testsupport::readFile(path), &width, &height).empty());
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    for (int which = 0; which < 5; ++which) checker.readAndCheck(*px, path, which);
  }
  for (const std::string& failure : checker.failures) ADD_FAILURE() << failure;
}

}  // namespace
