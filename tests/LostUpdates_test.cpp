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
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Parallaxor.h"
#include "facade/Api.h"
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

// rounds edits of one field of the depth record through the locked read-modify-write; returns
// how many of them another writer of the same record dropped.
int editRounds(int32_t stereo::StereoDepthInfo::*field, const std::string& path, int rounds) {
  int lost = 0;
  android::sp<Parallaxor> px = new Parallaxor();
  for (int i = 1; i <= rounds; ++i) {
    int stored = -1;
    const stereo::Status written =
        stereo::editRecord<stereo::StereoDepthInfo>(*px, path, [&](stereo::StereoDepthInfo& d) {
          stored = d.*field;
          d.*field = i;
          return stereo::Status::ok();
        });
    if (!written.isOk() || stored != i - 1) ++lost;
    if (i % 50 == 0) px = new Parallaxor();  // keeps the pool small
  }
  std::unique_ptr<stereo::StereoDepthInfo> d(px->readStereoDepthInfo(path));
  if (d == nullptr || (*d).*field != rounds) ++lost;
  return lost;
}

// Runs writer(0) and writer(1) in two child processes; each returns how many updates it lost.
void expectProcessesLoseNothing(const std::function<int(int)>& writer) {
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      const int lost = writer(k);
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
  expectProcessesLoseNothing(
      [&](int k) { return writeRounds(k == 0 ? Record::DEPTH : Record::SEGMENT, path, kRounds); });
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

// Two writers of different fields of the same record, each a read-modify-write through the
// locked entry: threads of one process, and two processes.
TEST(LostUpdates, EditsOfDifferentFieldsOfOneRecordLoseNothing) {
  TempDir dir;
  constexpr int kRounds = 100;
  {
    SCOPED_TRACE("threads");
    const std::string path = freshPhoto(dir);
    int lostX = 0;
    int lostY = 0;
    std::thread x(
        [&] { lostX = editRounds(&stereo::StereoDepthInfo::touchCoordXLast, path, kRounds); });
    std::thread y(
        [&] { lostY = editRounds(&stereo::StereoDepthInfo::touchCoordYLast, path, kRounds); });
    x.join();
    y.join();
    EXPECT_EQ(lostX, 0);
    EXPECT_EQ(lostY, 0);
    EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
  }
  {
    SCOPED_TRACE("processes");
    const std::string path = freshPhoto(dir);
    int32_t stereo::StereoDepthInfo::*const fields[] = {&stereo::StereoDepthInfo::touchCoordXLast,
                                                        &stereo::StereoDepthInfo::touchCoordYLast};
    expectProcessesLoseNothing([&](int k) { return editRounds(fields[k], path, kRounds); });
  }
}

// An edit that declines leaves the photo byte for byte; one on a file that is no JPEG is
// refused before anything is written.
TEST(LostUpdates, AnEditThatDeclinesOrAFileThatIsNoJpegIsNotWritten) {
  TempDir dir;
  const std::string path = freshPhoto(dir);
  const testsupport::Bytes photo = testsupport::readFile(path);
  android::sp<Parallaxor> px = new Parallaxor();
  // The edit's own status comes back as it gave it.
  const stereo::Status declined =
      stereo::editRecord<stereo::SegmentMaskInfo>(*px, path, [](stereo::SegmentMaskInfo& s) {
        s.segmentX = 7;
        return stereo::Status(stereo::Reason::BadValue, "declined");
      });
  EXPECT_EQ(declined.reason(), stereo::Reason::BadValue);
  EXPECT_EQ(declined.detail(), "declined");
  EXPECT_EQ(testsupport::readFile(path), photo);

  const std::string text = dir.file("notes.txt");
  testsupport::writeFile(text, testsupport::bytesOf("not a photo at all"));
  EXPECT_EQ(stereo::editRecord<stereo::StereoDepthInfo>(
                *px, text, [](stereo::StereoDepthInfo&) { return stereo::Status::ok(); })
                .reason(),
            stereo::Reason::NotAJpeg);
  EXPECT_EQ(testsupport::readFile(text), testsupport::bytesOf("not a photo at all"));
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
}
