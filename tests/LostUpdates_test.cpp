// Two writers of different records of one photo, each a read-modify-replace of the whole file:
// threads of one process that name the photo by different spellings, and two processes. Each
// writer checks, before every write, that its previous value is still in the file; a write of
// the other one that started from an older file would have dropped it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Parallaxor.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "support/TestSupport.h"

using stereo::Parallaxor;
using testsupport::TempDir;

namespace {

enum class Record { DEPTH, SEGMENT };

// rounds writes of one value of record through path; returns how many of them were lost.
int writeRounds(Record record, const std::string& path, int rounds) {
  int lost = 0;
  android::sp<Parallaxor> px = new Parallaxor();
  auto check = [&](int expected) {
    int stored = -1;
    if (record == Record::DEPTH) {
      std::unique_ptr<stereo::StereoDepthInfo> d(px->readStereoDepthInfo(path));
      if (d != nullptr) stored = d->touchCoordXLast;
    } else {
      std::unique_ptr<stereo::SegmentMaskInfo> s(px->readSegmentMaskInfo(path));
      if (s != nullptr) stored = s->segmentX;
    }
    if (stored != expected) ++lost;
  };
  for (int i = 1; i <= rounds; ++i) {
    check(i - 1);
    if (record == Record::DEPTH) {
      std::unique_ptr<stereo::StereoDepthInfo> d(px->readStereoDepthInfo(path));
      if (d == nullptr) return rounds;
      d->touchCoordXLast = i;
      px->writeStereoDepthInfo(path, *d);
    } else {
      std::unique_ptr<stereo::SegmentMaskInfo> s(px->readSegmentMaskInfo(path));
      if (s == nullptr) return rounds;
      s->segmentX = i;
      px->writeSegmentMaskInfo(path, *s);
    }
    if (i % 50 == 0) px = new Parallaxor();  // keeps the pool small
  }
  check(rounds);
  return lost;
}

std::string freshPhoto(const TempDir& dir) {
  const std::string path = dir.file("a.jpg");
  testsupport::writeFile(path, testsupport::makeJpeg(32, 24, 1));
  return path;
}

}  // namespace

TEST(LostUpdates, ConcurrentThreadsThroughTwoSpellingsOfOnePhotoLoseNothing) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a.jpg", dir.file("link.jpg").c_str()), 0);
  const std::string spellings[] = {dir.path() + "/./a.jpg", dir.file("sub/../a.jpg"),
                                   dir.file("link.jpg")};
  constexpr int kRounds = 60;
  for (const std::string& other : spellings) {
    SCOPED_TRACE(other);
    const std::string path = freshPhoto(dir);
    int lostDepth = 0;
    int lostSegment = 0;
    std::thread depth([&] { lostDepth = writeRounds(Record::DEPTH, path, kRounds); });
    std::thread segment([&] { lostSegment = writeRounds(Record::SEGMENT, other, kRounds); });
    depth.join();
    segment.join();
    EXPECT_EQ(lostDepth, 0);
    EXPECT_EQ(lostSegment, 0);
  }
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
}

TEST(LostUpdates, TwoProcessesWritingOnePhotoLoseNothing) {
  TempDir dir;
  const std::string path = freshPhoto(dir);
  constexpr int kRounds = 300;
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      const int lost = writeRounds(k == 0 ? Record::DEPTH : Record::SEGMENT, path, kRounds);
      ::_exit(lost > 250 ? 250 : lost);
    }
  }
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[k], &status, 0), children[k]);
    ASSERT_TRUE(WIFEXITED(status)) << "writer " << k << " died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "updates lost by writer " << k;
  }
}

// Another process's write, done by hand: it holds flock on the photo, writes a new file and
// renames it over the photo, then lets go. A write of ours waits for it and starts from the
// file it left, though its lock sat on the inode that the rename replaced.
TEST(LostUpdates, AWriteWaitsForAnotherProcesssLockAndStartsFromTheFileItLeft) {
  TempDir dir;
  const std::string path = freshPhoto(dir);
  const std::string theirs = dir.file("theirs.jpg");
  android::sp<Parallaxor> px = new Parallaxor();
  stereo::StereoDepthInfo depth;
  depth.touchCoordXLast = 1;
  px->writeStereoDepthInfo(path, depth);

  const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another open file: another lock owner
  std::atomic<bool> done{false};
  std::thread ours([&] {
    android::sp<Parallaxor> own = new Parallaxor();
    stereo::SegmentMaskInfo segment;
    segment.segmentX = 5;
    own->writeSegmentMaskInfo(path, segment);
    done = true;
  });
  // Their new file: the photo with their change, renamed over it while they hold the lock.
  testsupport::writeFile(theirs, testsupport::readFile(path));
  depth.touchCoordXLast = 2;
  px->writeStereoDepthInfo(theirs, depth);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for ours to queue
  ASSERT_EQ(::rename(theirs.c_str(), path.c_str()), 0);
  const bool waited = !done.load();
  ::close(held);
  ours.join();
  EXPECT_TRUE(waited) << "our write did not wait for their lock";
  std::unique_ptr<stereo::StereoDepthInfo> d(px->readStereoDepthInfo(path));
  std::unique_ptr<stereo::SegmentMaskInfo> m(px->readSegmentMaskInfo(path));
  ASSERT_NE(d, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(d->touchCoordXLast, 2) << "their change was lost";
  EXPECT_EQ(m->segmentX, 5) << "our change was lost";
}
