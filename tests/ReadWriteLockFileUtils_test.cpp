/*
 * Exercises the read/write locks that are kept per file: sharing among readers, exclusion by
 * writers, one lock for all tested spellings of a path, and the removal of an entry with its last
 * unlock. Threads report through atomics and the tests poll those with eventually.
 * pendingLockCount includes waiters as well as holders, which lets a test know that a thread has
 * queued without sleeping. Each test must give back the locks it takes, because the fixture
 * compares the table's size before and after.
 */
#include "facade/ReadWriteLockFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

using stereo::ReadWriteLockFileUtils;
using stereo::ScopedFileLock;
using testsupport::Bytes;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

// Waits until cond holds. The deadline only turns a deadlock into a failure instead of a hang;
// nothing here measures time.
bool eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tried before the clock, so one that already holds succeeds at once. On
  // timeout the result is just false, and the caller decides whether that is a failure.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string uniquePath(const std::string& name) {
  // One counter for the whole process, so two calls with the same name still give different paths
  // and no test meets another's entry. The first call with "readers" could give
  // /sdcard/DCIM/lock-test-0-readers.jpg.
  static std::atomic<int> counter{0};
  return "/sdcard/DCIM/lock-test-" + std::to_string(counter++) + "-" + name + ".jpg";
}

// Compares with the count at the start rather than with zero, so entries that already existed do
// not matter, while a lock left behind by the test does.
class ReadWriteLockFileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { mBaseline = ReadWriteLockFileUtils::lockedPathCount(); }
  void TearDown() override { EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), mBaseline); }
  size_t mBaseline = 0;
};

}  // namespace

TEST_F(ReadWriteLockFileUtilsTest, ConcurrentReadersHoldOnePathTogether) {
  const std::string path = uniquePath("readers");
  LogCapture log;
  std::atomic<int> holding{0};
  std::atomic<int> sawBoth{0};
  std::atomic<bool> firstUnlocked{false};
  std::atomic<bool> releaseSecond{false};
  auto reader = [&](bool first) {
    ReadWriteLockFileUtils::readLock(path);
    // This count only rises. If a leaving reader lowered it, the other could miss the moment when
    // it was 2 and wait until the deadline.
    ++holding;
    // Each reader keeps the lock until it has seen the other one inside as well.
    if (eventually([&] { return holding.load() == 2; })) ++sawBoth;
    if (first) {
      ReadWriteLockFileUtils::unlock(path);
      firstUnlocked = true;
    } else {
      // Keeps the second lock in place while the main thread takes its samples. The result is
      // ignored because the unlock has to follow either way.
      eventually([&] { return releaseSecond.load(); });
      ReadWriteLockFileUtils::unlock(path);
    }
  };
  std::thread first(reader, true);
  std::thread second(reader, false);
  const bool firstDone = eventually([&] { return firstUnlocked.load(); });
  // The entry outlives the first unlock and goes only with the last one.
  const int32_t afterFirst = ReadWriteLockFileUtils::pendingLockCount(path);
  // Sampled before releaseSecond is set; afterwards the second unlock could already have deleted
  // the entry.
  const size_t deletesAfterFirst = log.count("delete rwlock");
  releaseSecond = true;
  // Both joins come before the ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the process.
  first.join();
  second.join();
  ASSERT_TRUE(firstDone);
  EXPECT_EQ(sawBoth.load(), 2);
  EXPECT_EQ(afterFirst, 1);
  EXPECT_EQ(deletesAfterFirst, 0u);
  EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(path), 0);
  // Two locks and two unlocks, but one shared entry and so one deletion.
  EXPECT_EQ(log.count("delete rwlock"), 1u);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "<readLock>, filePath: " + path));
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "<unlock>, filePath: " + path));
}

TEST_F(ReadWriteLockFileUtilsTest, ConcurrentWritersAndReadersNeverOverlap) {
  // A plain int guarded only by the path's lock: if a writer ever ran beside anyone else, the
  // checks below (and ThreadSanitizer) would see it.
  const std::string path = uniquePath("exclusion");
  int value = 0;
  std::atomic<int> writersInside{0};
  std::atomic<int> readersInside{0};
  std::atomic<int> violations{0};
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedFileLock lock(path, ScopedFileLock::WRITE);
        // fetch_add returns the value before the addition, so anything but 0 means that another
        // writer was already inside.
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++violations;
        const int before = value;
        // Yielding between the read and the store widens the window for a lost update: two writers
        // inside together could both read 7 and both store 8.
        std::this_thread::yield();
        value = before + 1;
        // Lowered while the lock is still held, since the guard is destroyed at the end of the
        // round. Otherwise the next holder could count a writer that had already left.
        writersInside.fetch_sub(1);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedFileLock lock(path, ScopedFileLock::READ);
        readersInside.fetch_add(1);
        // Other readers are welcome here, so only writers count as a violation.
        if (writersInside.load() != 0) ++violations;
        const int seen = value;
        std::this_thread::yield();
        // A second look after the yield catches a writer that came in while this reader held the
        // lock.
        if (value != seen) ++violations;
        readersInside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  // Three writers with 200 rounds each make 600; a lost update would leave less.
  EXPECT_EQ(value, 3 * kRounds);
  EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(path), 0);
}

TEST_F(ReadWriteLockFileUtilsTest, ConcurrentWriterWaitingBehindReaderKeepsTheEntry) {
  const std::string path = uniquePath("waiting-writer");
  LogCapture log;
  // Held by the test's own thread, so the writer started below has to block until the unlock
  // further down.
  ReadWriteLockFileUtils::readLock(path);
  std::atomic<bool> writerHolds{false};
  std::atomic<bool> releaseWriter{false};
  std::thread writer([&] {
    ReadWriteLockFileUtils::writeLock(path);
    writerHolds = true;
    // Keeps the write lock until the main thread has checked the state with the reader gone and
    // the writer inside.
    eventually([&] { return releaseWriter.load(); });
    ReadWriteLockFileUtils::unlock(path);
  });
  // The writer has registered and is waiting for the reader.
  EXPECT_TRUE(eventually([&] { return ReadWriteLockFileUtils::pendingLockCount(path) == 2; }));
  // Cannot be a matter of timing: the read lock is still held here, so the flag may not be set
  // however long the writer has run.
  EXPECT_FALSE(writerHolds);

  ReadWriteLockFileUtils::unlock(path);
  EXPECT_EQ(log.count("delete rwlock"), 0u);  // the waiting writer still counts
  EXPECT_TRUE(eventually([&] { return writerHolds.load(); }));
  // The count goes from 2 with reader and waiting writer, to 1 with the writer alone, to 0 after
  // its unlock.
  EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(path), 1);
  EXPECT_EQ(log.count("delete rwlock"), 0u);

  releaseWriter = true;
  writer.join();
  EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(path), 0);
  EXPECT_EQ(log.count("delete rwlock"), 1u);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "<writeLock>, filePath: " + path));
}

TEST_F(ReadWriteLockFileUtilsTest, ConcurrentSpellingsOfOneFileShareOneLock) {
  // Real files are needed here, because a link or a ".." can only be resolved against an existing
  // directory.
  TempDir dir;
  const std::string photo = dir.file("a.jpg");
  testsupport::writeFile(photo, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  ASSERT_EQ(::symlink(photo.c_str(), dir.file("link.jpg").c_str()), 0);
  // The directory has to exist for "sub/.." to resolve.
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  const std::string missing = dir.file("new.jpg");  // not there yet: its resolved path counts
  struct Case {
    std::string held;
    std::string other;
  };
  const Case cases[] = {
      {photo, dir.path() + "/./a.jpg"},
      {photo, dir.path() + "//a.jpg"},
      {photo, dir.file("sub/../a.jpg")},
      {photo, dir.file("link.jpg")},
      {missing, dir.path() + "/./sub/../new.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    ReadWriteLockFileUtils::writeLock(c.held);
    std::atomic<bool> otherHolds{false};
    std::thread other([&] {
      ReadWriteLockFileUtils::writeLock(c.other);
      otherHolds = true;
      ReadWriteLockFileUtils::unlock(c.other);
    });
    // The other spelling waits on the same entry as the held one.
    const bool waiting =
        eventually([&] { return ReadWriteLockFileUtils::pendingLockCount(c.held) == 2; });
    // Read before the unlock below; after it the other thread may rightly have the lock.
    const bool heldOff = !otherHolds.load();
    ReadWriteLockFileUtils::unlock(c.held);  // before the join, so a failure cannot hang
    other.join();
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(heldOff) << "the other spelling got the lock while it was held";
    EXPECT_TRUE(otherHolds.load());
  }
}

TEST_F(ReadWriteLockFileUtilsTest, ConcurrentWaiterFollowsTheFileWhenItIsReplaced) {
  TempDir dir;
  const std::string photo = dir.file("a.jpg");
  testsupport::writeFile(photo, Bytes{1});
  // Taken while the path still names the first file, so this lock belongs to the old inode.
  ReadWriteLockFileUtils::writeLock(photo);
  std::atomic<bool> waiterHolds{false};
  std::thread waiter([&] {
    ReadWriteLockFileUtils::writeLock(photo);
    waiterHolds = true;
    ReadWriteLockFileUtils::unlock(photo);
  });
  // The waiter must have queued before the rename. If it came later, it would find the new file
  // straight away and the case under test would not arise.
  ASSERT_TRUE(eventually([&] { return ReadWriteLockFileUtils::pendingLockCount(photo) == 2; }));
  // A write replaces the file by rename: the path now names a new inode, which a newcomer
  // locks at once.
  testsupport::writeFile(dir.file("next"), Bytes{2});
  ASSERT_EQ(::rename(dir.file("next").c_str(), photo.c_str()), 0);
  std::atomic<bool> newcomerHolds{false};
  std::atomic<bool> releaseNewcomer{false};
  std::thread newcomer([&] {
    ReadWriteLockFileUtils::writeLock(photo);
    newcomerHolds = true;
    eventually([&] { return releaseNewcomer.load(); });
    ReadWriteLockFileUtils::unlock(photo);
  });
  // The newcomer gets its lock while this thread still holds the old one, which shows that the
  // lock follows the file and not just the path's text.
  ASSERT_TRUE(eventually([&] { return newcomerHolds.load(); }));
  // The waiter gets the old inode's lock, sees the file replaced and queues behind the
  // newcomer instead of running beside it.
  ReadWriteLockFileUtils::unlock(photo);
  // The path now leads to the new inode, so this count is about its entry: the newcomer holding
  // and the waiter queued make 2. The unlock above still has to release the lock taken on the old
  // inode.
  const bool queued =
      eventually([&] { return ReadWriteLockFileUtils::pendingLockCount(photo) == 2; });
  const bool heldOff = !waiterHolds.load();
  // The waiter can finish only after the newcomer has unlocked, so this flag has to be set before
  // either join.
  releaseNewcomer = true;
  newcomer.join();
  waiter.join();
  EXPECT_TRUE(queued);
  EXPECT_TRUE(heldOff) << "the waiter ran beside the newcomer";
  EXPECT_TRUE(waiterHolds.load());
}

TEST_F(ReadWriteLockFileUtilsTest, UnlockOfUnknownPathChangesNothing) {
  const std::string held = uniquePath("held");
  ReadWriteLockFileUtils::readLock(held);
  // Started after the readLock, so it sees only the unlock calls that follow.
  LogCapture log;
  ReadWriteLockFileUtils::unlock(uniquePath("never-locked"));
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "not find rwlock, so cannot unlock"));
  // The one extra entry is the held path; the failed unlock neither added nor removed any.
  EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), mBaseline + 1);
  EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(held), 1);
  ReadWriteLockFileUtils::unlock(held);

  // A path already fully unlocked is unknown again.
  log.clear();
  ReadWriteLockFileUtils::unlock(held);
  // The log was cleared, so this single line comes from the second unlock of the same path.
  EXPECT_EQ(log.count("not find rwlock, so cannot unlock"), 1u);
}

TEST_F(ReadWriteLockFileUtilsTest, TableHoldsExactlyThePathsWithOutstandingUnlocks) {
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(uniquePath("many"));
  for (size_t i = 0; i < paths.size(); ++i) {
    // Even indexes take read locks and odd ones write locks, so the table is filled by both kinds.
    // Unlocking the even ones first leaves 20 of the 40.
    if (i % 2 == 0) {
      ReadWriteLockFileUtils::readLock(paths[i]);
    } else {
      ReadWriteLockFileUtils::writeLock(paths[i]);
    }
  }
  EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), mBaseline + 40);
  for (size_t i = 0; i < paths.size(); i += 2) ReadWriteLockFileUtils::unlock(paths[i]);
  EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), mBaseline + 20);
  for (size_t i = 0; i < paths.size(); ++i) {
    // Asking about an unlocked path gives 0 and must not create an entry, or the return to the
    // baseline below would fail.
    EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(paths[i]), i % 2 == 0 ? 0 : 1);
  }
  for (size_t i = 1; i < paths.size(); i += 2) ReadWriteLockFileUtils::unlock(paths[i]);
  EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), mBaseline);

  // A later lock on a deleted path makes a fresh entry.
  {
    // The braces end the guard's life before the last count, which therefore expects 0.
    ScopedFileLock again(paths[0], ScopedFileLock::WRITE);
    EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(paths[0]), 1);
  }
  EXPECT_EQ(ReadWriteLockFileUtils::pendingLockCount(paths[0]), 0);
}

TEST_F(ReadWriteLockFileUtilsTest, EveryOperationIsAnApplicationTraceSection) {
  std::vector<std::pair<uint64_t, std::string>> begun;
  std::mutex mutex;
  // The recorder refers to locals of this test, so it has to be removed before they go out of
  // scope. The mutex covers calls from other threads.
  parallaxor::platform::setTraceRecorder([&](uint64_t tag, const std::string& name, bool begin) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only the starts are kept; an end carries nothing this test compares.
    if (begin) begun.emplace_back(tag, name);
  });
  const std::string path = uniquePath("trace");
  ReadWriteLockFileUtils::readLock(path);
  ReadWriteLockFileUtils::unlock(path);
  ReadWriteLockFileUtils::writeLock(path);
  ReadWriteLockFileUtils::unlock(path);
  parallaxor::platform::setTraceRecorder(nullptr);
  const std::vector<std::pair<uint64_t, std::string>> expected = {
      {ATRACE_TAG_APP, ">>>>ReadWriteLockFileUtils-readLock"},
      {ATRACE_TAG_APP, ">>>>ReadWriteLockFileUtils-unlock"},
      {ATRACE_TAG_APP, ">>>>ReadWriteLockFileUtils-writeLock"},
      {ATRACE_TAG_APP, ">>>>ReadWriteLockFileUtils-unlock"},
  };
  // Comparing the whole list checks tag, name and order, and also that no further section was
  // begun. Both unlocks use one name, whichever kind of lock they release.
  EXPECT_EQ(begun, expected);
}
