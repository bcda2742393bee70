// A child of fork() uses the library, whatever the parent's other threads held at that moment:
// a photo's locks (this process's and the flock other processes see), the buffer pool, the
// file layer's tables. fork() copies the calling thread alone, so a lock another thread held
// would otherwise stay held in the child for good.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// Exit codes of the child.
enum ChildResult { kChildOk = 0, kWriteFailed = 10, kReadFailed = 11, kValueLost = 12 };

// Writes touchCoordXLast = value into path and reads it back; a ChildResult. Another writer of
// the photo (the parent, for the child) may change the value in between: mine says whether the
// value read back must be this one.
int writeAndReadBack(const std::string& path, int value, bool mine = true) {
  android::sp<Parallaxor> px = new Parallaxor();
  const stereo::Status written =
      stereo::editRecord<stereo::StereoDepthInfo>(*px, path, [value](stereo::StereoDepthInfo& d) {
        d.touchCoordXLast = value;
        return stereo::Status::ok();
      });
  if (!written.isOk()) return kWriteFailed;
  std::unique_ptr<stereo::StereoDepthInfo> back(px->readStereoDepthInfo(path));
  if (back == nullptr) return kReadFailed;
  return !mine || back->touchCoordXLast == value ? kChildOk : kValueLost;
}

// The child's exit status, or -1 when it had not ended after a minute (it is killed then): a
// deadlock becomes a failure instead of a hang.
int waitForChild(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// A thread of the parent holds the write lock of one photo (both locks) while the parent forks;
// another thread writes a second photo without pause. The child writes and reads the held photo
// once the parent's holder has let go, and a third photo at once; each fork catches the busy
// writer at some other step of its write (pool, table, temporary).
TEST(ForkSafety, AChildForkedWhileOtherThreadsHoldLocksReadsAndWritesEveryPhoto) {
  TempDir dir;
  const std::string held = dir.file("held.jpg");
  const std::string busy = dir.file("busy.jpg");
  const std::string other = dir.file("other.jpg");
  for (const std::string& path : {held, busy, other}) {
    testsupport::writeFile(path, testsupport::makeJpeg(32, 24, 1));
  }

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop.load(); ++i) (void)writeAndReadBack(busy, i);
  });

  constexpr int kForks = 10;
  for (int round = 0; round < kForks; ++round) {
    SCOPED_TRACE("fork " + std::to_string(round));
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
      stereo::ScopedFileLock lock(held, stereo::ScopedFileLock::WRITE);
      holding = true;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding.load()) std::this_thread::yield();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int result = writeAndReadBack(other, 100 + round);
      if (result == kChildOk) result = writeAndReadBack(held, 200 + round);
      if (result == kChildOk) result = writeAndReadBack(busy, 300 + round, false);
      ::_exit(result);
    }
    // The child's write of the held photo waits for the flock the parent's holder carries.
    release = true;
    holder.join();
    EXPECT_EQ(waitForChild(child), kChildOk) << "-1: the child never finished";
  }
  stop = true;
  writer.join();

  // The parent goes on as before: its locks are its own.
  EXPECT_EQ(writeAndReadBack(held, 7), kChildOk);
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
}

// The forking thread's own holds stay its own in the child: it unlocks what it held, and the
// photo it held is free again there.
TEST(ForkSafety, AChildKeepsTheLockItsForkingThreadHeldAndCanLetItGo) {
  TempDir dir;
  const std::string path = dir.file("a.jpg");
  testsupport::writeFile(path, testsupport::makeJpeg(32, 24, 1));
  auto lock = std::make_unique<stereo::ScopedFileLock>(path, stereo::ScopedFileLock::WRITE);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool stillHeld = stereo::ReadWriteLockFileUtils::pendingLockCount(path) == 1;
    lock.reset();
    const bool gone = stereo::ReadWriteLockFileUtils::lockedPathCount() == 0;
    // The flock stays the parent's until it lets go; a read takes no flock.
    android::sp<Parallaxor> px = new Parallaxor();
    std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
    ::_exit(stillHeld && gone && read != nullptr ? kChildOk : kReadFailed);
  }
  EXPECT_EQ(waitForChild(child), kChildOk);
  lock.reset();
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
}
