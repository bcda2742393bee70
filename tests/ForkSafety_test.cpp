// A child of fork() uses the library, whatever the parent's other threads held at that moment:
// a photo's locks (this process's and the flock other processes see), the buffer pool, the
// file layer's tables. fork() copies the calling thread alone, so a lock another thread held
// would otherwise stay held in the child for good.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Parallaxor.h"
#include "facade/Api.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "support/TestSupport.h"

using stereo::Parallaxor;
using testsupport::TempDir;

extern char** environ;

namespace {

// AddressSanitizer's runtime as built by clang 14 (Debian 12's, which CI uses) holds none of its
// allocator's locks across fork(): a child forked while another thread was inside malloc waits
// for good on the allocator's size-class lock (its first malloc hangs in
// SizeClassAllocator64::GetFromAllocator). No handler of a library can take that lock, so under
// it no other thread of the parent may be allocating when the parent forks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorUnsafeAcrossFork = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAllocatorUnsafeAcrossFork = true;
#else
constexpr bool kAllocatorUnsafeAcrossFork = false;
#endif
#else
constexpr bool kAllocatorUnsafeAcrossFork = false;
#endif

// Exit codes of the child.
enum ChildResult {
  kChildOk = 0,
  kWriteFailed = 10,
  kReadFailed = 11,
  kValueLost = 12,
  kChildHung = 13
};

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

// The child's exit status, or -1 when it had not ended after limit (it is killed then): a
// deadlock becomes a failure instead of a hang.
int waitForChild(pid_t child, std::chrono::minutes limit = std::chrono::minutes(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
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

// In a fresh process: forks children without pause while another thread makes the process's
// first write and read, which build what the library builds on first use (its field tables,
// the registrations of its locks, the pool). Each child writes and reads a photo of its own.
// kChildOk when every child did.
int forkDuringTheFirstCalls(const std::string& dir) {
  const std::string first = dir + "/first.jpg";
  testsupport::writeFile(first, testsupport::makeJpeg(32, 24, 1));
  std::atomic<bool> done{false};
  std::atomic<int> firstResult{kChildOk};
  std::thread caller([&] {
    firstResult = writeAndReadBack(first, 1);
    done = true;
  });
  std::vector<pid_t> children;
  for (int n = 0; !done.load() && n < 200; ++n) {
    const std::string own = dir + "/child" + std::to_string(n) + ".jpg";
    testsupport::writeFile(own, testsupport::makeJpeg(32, 24, 1));
    const pid_t child = ::fork();
    if (child < 0) break;
    if (child == 0) ::_exit(writeAndReadBack(own, 100 + n));
    children.push_back(child);
  }
  caller.join();
  int result = firstResult;
  for (const pid_t child : children) {
    if (result == kChildHung) {
      // One hung: the others are not waited for a minute each.
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      continue;
    }
    const int status = waitForChild(child);
    if (result == kChildOk && status != kChildOk) result = status < 0 ? kChildHung : status;
  }
  return result;
}

}  // namespace

// A thread of the parent holds the write lock of one photo (both locks) while the parent forks;
// another thread writes a second photo without pause. The child writes and reads the held photo
// once the parent's holder has let go, and a third photo at once; each fork catches the busy
// writer at some other step of its write (pool, table, temporary). Where the allocator is unsafe
// across fork (kAllocatorUnsafeAcrossFork), the busy writer waits between two calls instead.
TEST(ForkSafety, AChildForkedWhileOtherThreadsHoldLocksReadsAndWritesEveryPhoto) {
  TempDir dir;
  const std::string held = dir.file("held.jpg");
  const std::string busy = dir.file("busy.jpg");
  const std::string other = dir.file("other.jpg");
  for (const std::string& path : {held, busy, other}) {
    testsupport::writeFile(path, testsupport::makeJpeg(32, 24, 1));
  }

  std::atomic<bool> stop{false};
  // Asked for where the allocator is unsafe across fork: the writer waits between two calls.
  std::atomic<bool> pause{false};
  std::atomic<bool> paused{false};
  std::thread writer([&] {
    for (int i = 1; !stop.load(); ++i) {
      if (pause.load()) {
        paused = true;
        while (pause.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        paused = false;
      }
      (void)writeAndReadBack(busy, i);
    }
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
    if (kAllocatorUnsafeAcrossFork) {
      pause = true;
      while (!paused.load()) std::this_thread::yield();
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int result = writeAndReadBack(other, 100 + round);
      if (result == kChildOk) result = writeAndReadBack(held, 200 + round);
      if (result == kChildOk) result = writeAndReadBack(busy, 300 + round, false);
      ::_exit(result);
    }
    pause = false;
    while (paused.load()) std::this_thread::yield();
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

// A fork finds nothing that the library builds on first use half made by another thread: a
// child would wait for good on it (a static's guard), and the parent's other thread, building a
// lock's registration, would wait for the fork. Each of a few fresh processes, in which nothing
// is built yet, forks while a thread makes the first calls.
TEST(ForkSafety, AChildForkedWhileAnotherThreadMakesTheFirstCallsUsesTheLibrary) {
  if (kAllocatorUnsafeAcrossFork) {
    GTEST_SKIP() << "this runtime's allocator is unsafe across fork while other threads allocate";
  }
  const char* const kChildDir = "PARALLAXOR_TEST_FORK_FIRST_CALLS";
  if (const char* path = std::getenv(kChildDir)) ::_exit(forkDuringTheFirstCalls(path));

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter =
      "--gtest_filter=ForkSafety.AChildForkedWhileAnotherThreadMakesTheFirstCallsUsesTheLibrary";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t quiet;  // the processes' own test report says nothing
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("process " + std::to_string(run));
    TempDir dir;
    std::vector<std::string> env = {std::string(kChildDir) + "=" + dir.path()};
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &quiet, nullptr, argv, envp.data()), 0);
    EXPECT_EQ(waitForChild(pid, std::chrono::minutes(3)), kChildOk)
        << "-1: the process never finished; " << kChildHung << ": one of its children";
  }
  posix_spawn_file_actions_destroy(&quiet);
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
