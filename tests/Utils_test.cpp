/*
 * Checks number and text formatting, path handling, file reads into pool buffers and file writes
 * against real files in a temporary directory, together with the log lines those calls leave. The
 * write tests pin down one sequence: a private temporary is created, written, given its final
 * mode, synced and renamed over the target, so a failure or signal before the rename leaves the
 * old bytes. Faults and signals are injected through a process-wide hook asked before each step.
 * Cases that could block, die or need lower rights run in a child process, which reports through
 * its exit code because a failed expectation there would not reach the parent.
 */
#include "base/Switches.h"
#include "bytes/Files.h"
#include "bytes/Utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bytes/BufferManager.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::BufferManager;
using stereo::StereoBuffer;
using stereo::Files;
using stereo::Utils;
using testsupport::Bytes;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

// The fault hook and the buffer pool outlive a single test, so both are reset here between tests,
// also after a fatal assertion has returned early from the body.
class UtilsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Files::setFileFaultHook(nullptr);
    // A test may already have released its buffers, so the pool is emptied just when slabs remain.
    // The later check that a refused read allocates nothing depends on starting from an empty
    // pool.
    if (BufferManager::slabCount() > 0) BufferManager::releaseAll();
  }
};

// The sorted set can be compared with a literal whatever order the directory yields. Names
// starting with a dot are included, so a leftover temporary shows up; subdirectories are named but
// not entered.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Follows symbolic links, and keeps the setuid, setgid and sticky bits besides the nine permission
// bits. A failed stat gives all ones, which no masked mode can equal, so a missing file fails the
// comparison.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

}  // namespace

TEST_F(UtilsTest, D2strWritesFifteenSignificantDigitsInGeneralNotation) {
  struct Case {
    double value;
    const char* text;
  };
  // With 15 digits, plain notation holds while the decimal exponent is from -4 to 14. So 1e14 is
  // written out and 1e15 is not, 0.0001 stays plain and 0.000012345 turns into 1.2345e-05.
  // Trailing zeros are dropped, which is why 2.0 gives "2".
  const Case cases[] = {
      {2.0, "2"},
      {0.5, "0.5"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-0.25, "-0.25"},
      {0.000012345, "1.2345e-05"},
      {0.0001, "0.0001"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0 * 1e17, "6.66666666666667e+16"},
      {1e14, "100000000000000"},
      {1e15, "1e+15"},
      {1.5e20, "1.5e+20"},
      {123456789.125, "123456789.125"},
      {0.0, "0"},
  };
  for (const Case& c : cases) {
    // Old text in the output shows that the call replaces the string and does not append to it.
    std::string out = "stale";
    Utils::d2str(c.value, out);
    EXPECT_EQ(out, c.text) << "value " << c.value;
  }
  LogCapture log;
  EXPECT_EQ(Utils::d2str(2.0), "2");
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "d2str, prec =  15, value = 2"));
}

TEST_F(UtilsTest, IntTextAndHexText) {
  // INT_MIN is the edge here: its magnitude does not fit in an int, so a conversion that negates
  // first would overflow.
  const std::pair<int, const char*> decimal[] = {
      {-7, "-7"}, {0, "0"}, {2147483647, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : decimal) {
    std::string out = "stale";
    Utils::int2str(c.first, out);
    EXPECT_EQ(out, c.second);
    EXPECT_EQ(Utils::int2str(c.first), c.second);
  }
  // Negative values print as their 32-bit two's complement pattern, so -1 is 0xFFFFFFFF. Digits
  // are upper case and not padded, so 0 is 0x0.
  const std::pair<int, const char*> hex[] = {{255, "0xFF"},           {0, "0x0"},
                                             {-1, "0xFFFFFFFF"},      {0xFFD8, "0xFFD8"},
                                             {INT_MIN, "0x80000000"}, {INT_MAX, "0x7FFFFFFF"}};
  for (const auto& c : hex) EXPECT_EQ(Utils::intToHexString(c.first), c.second);
}

TEST_F(UtilsTest, PathSplitting) {
  // The name is what follows the last slash: nothing for a path that ends in one, and the whole
  // text when there is none.
  const std::pair<const char*, const char*> names[] = {{"/sdcard/DCIM/a.jpg", "a.jpg"},
                                                       {"a.jpg", "a.jpg"},
                                                       {"/sdcard/DCIM/", ""},
                                                       {"/a.jpg", "a.jpg"},
                                                       {"", ""}};
  for (const auto& c : names) EXPECT_EQ(Files::getFileNameFromPath(c.first), c.second) << c.first;
  EXPECT_EQ(Files::getParentDir("/sdcard/DCIM/a.jpg"), "/sdcard/DCIM");
  // Without a slash the input itself comes back, not "." or an empty string, so a caller cannot
  // take the result for a directory.
  EXPECT_EQ(Files::getParentDir("a.jpg"), "a.jpg");
}

TEST_F(UtilsTest, Buffer2StrKeepsEveryByteAndRejectsNullData) {
  Bytes bytes = {'a', 0, 'b', 'c'};
  StereoBuffer view = testsupport::view(bytes);
  // The expected strings carry an explicit length; built from the literal alone they would end at
  // the zero byte and hold just "a".
  EXPECT_EQ(Utils::buffer2Str(view), std::string("a\0bc", 4));
  EXPECT_EQ(Utils::buffer2Str(view, 2), std::string("a\0", 2));
  // The three-argument form takes the offset first and then the count: offset 1 and count 2 select
  // the zero byte and 'b'.
  EXPECT_EQ(Utils::buffer2Str(view, 1, 2), std::string("\0b", 2));
  // Lengths past the end never read past the buffer.
  EXPECT_EQ(Utils::buffer2Str(view, 100), std::string("a\0bc", 4));
  // Offset 3 leaves one byte of the four, so a count of 100 is cut to 1; an offset equal to the
  // size leaves none and gives an empty string.
  EXPECT_EQ(Utils::buffer2Str(view, 3, 100), "c");
  EXPECT_EQ(Utils::buffer2Str(view, 4, 1), "");

  LogCapture log;
  // The size is not zero, so the rejection has to come from the null pointer and not from a length
  // check.
  StereoBuffer null{nullptr, 4};
  EXPECT_EQ(Utils::buffer2Str(null), "");
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "<buffer2Str 1> buffer is invalid"));
  EXPECT_EQ(Utils::buffer2Str(null, 2), "");
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "<buffer2Str 2> buffer is invalid"));
  EXPECT_EQ(Utils::buffer2Str(null, 0, 2), "");
}

TEST_F(UtilsTest, ExistenceAndDirectoryCreation) {
  TempDir dir;
  testsupport::writeFile(dir.file("f"), {1});
  // These checks return 0 for yes and -1 for no, so the result must not be used directly as a
  // condition.
  EXPECT_EQ(Files::isFileExist(dir.file("f").c_str()), 0);
  EXPECT_EQ(Files::isFileExist(dir.path().c_str()), 0);  // any kind of file
  EXPECT_EQ(Files::isFileExist(dir.file("missing").c_str()), -1);
  EXPECT_EQ(Files::isFileExist(nullptr), -1);
  EXPECT_EQ(Files::isDirExist(dir.path().c_str()), 0);
  EXPECT_EQ(Files::isDirExist(dir.file("f").c_str()), -1);
  EXPECT_EQ(Files::isDirExist(nullptr), -1);

  const std::string sub = dir.file("sub");
  EXPECT_EQ(Files::checkOrCreateDir(sub.c_str()), 0);
  // The exact mode matters: the directory belongs to its owner alone, without relying on the umask
  // to take away group and other access.
  EXPECT_EQ(modeOf(sub), 0700u);
  EXPECT_EQ(Files::checkOrCreateDir(sub.c_str()), 0);  // already there
  // Only the last component is created.
  EXPECT_EQ(Files::checkOrCreateDir(dir.file("a/b").c_str()), -1);
  EXPECT_FALSE(testsupport::fileExists(dir.file("a")));
}

TEST_F(UtilsTest, ReadFileToBufferOfMissingEmptyAndRegularFiles) {
  TempDir dir;
  uint8_t marker = 0x5A;
  // A buffer that already points somewhere tells "left alone" apart from "cleared": after a
  // missing file both the pointer and the size must be the old ones.
  const StereoBuffer untouched{&marker, 1};

  LogCapture log;
  StereoBuffer out = untouched;
  Files::readFileToBuffer(dir.file("missing.jpg"), out);
  EXPECT_EQ(out.data, untouched.data);
  EXPECT_EQ(out.size, 1u);
  EXPECT_TRUE(log.containsWithPrio(
      ANDROID_LOG_ERROR, "<readFileToBuffer> file not exist, " + dir.file("missing.jpg")));

  testsupport::writeFile(dir.file("empty"), {});
  log.clear();
  out = untouched;
  Files::readFileToBuffer(dir.file("empty"), out);
  // An empty file differs from a missing one: the output is replaced by a non-null buffer of size
  // 0, so callers must test the size and not just the pointer.
  EXPECT_NE(out.data, nullptr);
  EXPECT_NE(out.data, untouched.data);
  EXPECT_EQ(out.size, 0u);
  EXPECT_TRUE(log.containsSubstring("<readFileToBuffer> nothing to read, error: "));
  EXPECT_TRUE(log.containsSubstring("<readFileToBuffer> read fail, error: "));

  Bytes jpeg = testsupport::makeJpeg(32, 24, 3);
  testsupport::writeFile(dir.file("photo.jpg"), jpeg);
  out = StereoBuffer();
  Files::readFileToBuffer(dir.file("photo.jpg"), out);
  EXPECT_EQ(testsupport::copyOf(out), jpeg);
}

// A large photo is mapped, not copied: its bytes are the file's, a write into the buffer stays
// out of the file, and a rewrite that renames a new file over the photo leaves a buffer read
// before it as it was. Sizes on both sides of the mapping's threshold, a slab's size and more.
TEST_F(UtilsTest, ReadFileToBufferOfLargeFilesKeepsItsBytesAcrossAReplace) {
  TempDir dir;
  for (size_t size : {size_t{256 * 1024 - 1}, size_t{256 * 1024}, size_t{3u << 20}}) {
    Bytes data(size);
    // i * 7 repeats every 256 bytes, which would make all pages alike. Adding the page number
    // separates neighbours: byte 0 is 0 while byte 4096 is 28672 + 1, stored as 1, so a misplaced
    // page is noticed.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    const std::string path = dir.file("large.jpg");
    testsupport::writeFile(path, data);
    StereoBuffer out;
    Files::readFileToBuffer(path, out);
    ASSERT_EQ(out.size, size);
    EXPECT_EQ(testsupport::copyOf(out), data) << size;
    EXPECT_GE(BufferManager::slabBytes(), size) << "the buffer counts as the pool's";

    // Flipping the same bits twice restores the byte, so the buffer can be compared with the
    // original data again after the file is replaced.
    out.data[0] ^= 0xFF;
    EXPECT_EQ(testsupport::readFile(path), data) << size;
    out.data[0] ^= 0xFF;

    StereoBuffer replacement;
    // The new content is far shorter than the old. Had the file been truncated in place, touching
    // mapped pages beyond its new end would raise SIGBUS; a rename leaves the old file's pages to
    // the mapping.
    BufferManager::createBuffer(16, replacement);
    std::fill(replacement.data, replacement.data + 16, 0x55);
    ASSERT_TRUE(Files::writeBufferToFile(path, replacement));
    EXPECT_EQ(testsupport::copyOf(out), data) << size;
    // Ends the use of both buffers and keeps this round's slabs from helping the next size pass
    // its slabBytes check.
    BufferManager::releaseAll();
  }
}

TEST_F(UtilsTest, ReadFileToBufferLeavesOutEmptyForDirectoriesAndShortReads) {
  TempDir dir;
  LogCapture log;
  StereoBuffer out;
  Files::readFileToBuffer(dir.path(), out);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.size, 0u);
  EXPECT_TRUE(log.containsSubstring("<readFileToBuffer> read fail"));

  // Kernel attribute files are regular files whose size (a page) is more than a read delivers:
  // a real short read.
  for (const char* path :
       {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    struct stat st;
    // The case needs a readable regular file that claims a size above zero. The paths differ
    // between kernels, so unsuitable ones are passed over and the first usable one ends the test.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        ::access(path, R_OK) != 0) {
      continue;
    }
    log.clear();
    out = StereoBuffer();
    Files::readFileToBuffer(path, out);
    EXPECT_EQ(out.data, nullptr) << path;
    EXPECT_EQ(out.size, 0u) << path;
    EXPECT_TRUE(log.containsSubstring("<readFileToBuffer> read fail, error: ")) << path;
    return;
  }
  GTEST_SKIP() << "no kernel attribute file to produce a short read";
}

TEST_F(UtilsTest, FifosDevicesAndDirectoriesAreRefusedWithoutReadingOrBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {dir.file("fifo"), "is a FIFO, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {dir.path(), "is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A FIFO without a writer would block an open or a read forever; the child turns that
    // into a failure.
    const int rc = testsupport::runInChild(
        [&] {
          // Each exit code names the first check that failed: 1 for the refusal or its reason, 2
          // for a changed output buffer, 3 for the log line and 4 for an allocation.
          std::string why;
          if (Files::openRegularFile(c.path, why) >= 0 || why != c.why) return 1;
          LogCapture log;
          uint8_t marker = 0x5A;
          StereoBuffer out{&marker, 1};
          Files::readFileToBuffer(c.path, out);
          if (out.data != &marker || out.size != 1) return 2;
          if (!log.containsWithPrio(ANDROID_LOG_ERROR, "<readFileToBuffer> read fail, error: " +
                                                           c.path + ": " + c.why)) {
            return 3;
          }
          return BufferManager::slabCount() == 0 ? 0 : 4;  // nothing was allocated for it
        },
        10);
    EXPECT_EQ(rc, 0);
  }
  // A missing path gives -1 as well, so the reason text is what separates it from a file of the
  // wrong kind.
  std::string why;
  EXPECT_EQ(Files::openRegularFile(dir.file("missing"), why), -1);
  EXPECT_EQ(why, "no such file");
}

TEST_F(UtilsTest, WriteBufferToFileReplacesContentAndKeepsPermissionBits) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, Bytes(5000, 0x11));
  // 0640 is neither the temporary's 0600 nor the usual 0644 of a new file, so finding it
  // afterwards means it was taken from the old file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  Bytes next = testsupport::makeJpeg(40, 30, 1);
  EXPECT_TRUE(Files::writeBufferToFile(path, testsupport::view(next)));
  EXPECT_EQ(testsupport::readFile(path), next);  // shorter than before: nothing of the old left
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"photo.jpg"}));

  // A new file gets 0666 less the umask, as a plain create would.
  const mode_t mask = ::umask(022);
  EXPECT_TRUE(Files::writeBufferToFile(dir.file("new.jpg"), testsupport::view(next)));
  ::umask(mask);
  EXPECT_EQ(modeOf(dir.file("new.jpg")), 0644u);
}

TEST_F(UtilsTest, WriteBufferToFileWritesThroughASymbolicLink) {
  TempDir dir;
  testsupport::writeFile(dir.file("target.jpg"), {1, 2, 3});
  // The link's target is relative and resolves against the link's own directory, not the working
  // directory of the test.
  ASSERT_EQ(::symlink("target.jpg", dir.file("link.jpg").c_str()), 0);
  Bytes next = {4, 5, 6, 7};
  EXPECT_TRUE(Files::writeBufferToFile(dir.file("link.jpg"), testsupport::view(next)));
  // A rename onto the link's own path would put a regular file in its place, so the link has to be
  // resolved before the target is chosen.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.jpg")));
  EXPECT_EQ(testsupport::readFile(dir.file("target.jpg")), next);
}

TEST_F(UtilsTest, WriteBufferToFileWithEmptyBufferLeavesFileUnchanged) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, {9, 9, 9});
  LogCapture log;
  EXPECT_FALSE(Files::writeBufferToFile(path, StereoBuffer{}));
  uint8_t byte = 1;
  // A valid pointer with size 0 is refused like a null one, so this call cannot be used to
  // truncate a file.
  EXPECT_FALSE(Files::writeBufferToFile(path, StereoBuffer{&byte, 0}));
  EXPECT_EQ(testsupport::readFile(path), (Bytes{9, 9, 9}));
  EXPECT_TRUE(log.contains("<writeBufferToFile> buffer is null"));
  EXPECT_FALSE(Files::writeBufferToFile(dir.file("none.jpg"), StereoBuffer{}));
  EXPECT_FALSE(testsupport::fileExists(dir.file("none.jpg")));
}

// Content laid out in more pieces than one writev takes, some of them empty, lands joined.
TEST_F(UtilsTest, WritePiecesToFileJoinsEveryPieceInOrder) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, Bytes(50000, 0x11));
  // With IOV_MAX at 1024, the first 3072 pieces hold 384 * 28 = 10752 of the 82288 bytes and the
  // last one holds the other 71536. That takes at least four writev calls, with pieces of length 0
  // inside the batches.
  const Bytes source = testsupport::pattern(3 * IOV_MAX * 4 + 70000, 5);
  std::vector<iovec> pieces;
  Bytes expected;
  for (size_t at = 0, i = 0; at < source.size(); ++i) {
    // Sizes 0..7 for the first 3 * IOV_MAX pieces, then one large rest.
    const size_t n = i < 3 * IOV_MAX ? std::min<size_t>(i % 8, source.size() - at)
                                     : source.size() - at;
    // iovec has no const form, hence the cast; the write just reads through the pointer.
    pieces.push_back(iovec{const_cast<uint8_t*>(source.data() + at), n});
    expected.insert(expected.end(), source.begin() + at, source.begin() + at + n);
    at += n;
  }
  pieces.push_back(iovec{nullptr, 0});
  EXPECT_TRUE(Files::writePiecesToFile(path, pieces));
  EXPECT_EQ(testsupport::readFile(path), expected);
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"photo.jpg"}));

  LogCapture log;
  // A list whose lengths add up to zero counts as empty content, the same as no pieces at all, and
  // leaves the file as it was.
  EXPECT_FALSE(Files::writePiecesToFile(path, {iovec{nullptr, 0}}));
  EXPECT_FALSE(Files::writePiecesToFile(path, {}));
  EXPECT_EQ(testsupport::readFile(path), expected);
  EXPECT_TRUE(log.contains("<writeBufferToFile> buffer is null"));
}

TEST_F(UtilsTest, FailedStepKeepsOriginalByteForByteAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  const Bytes original = testsupport::makeJpeg(48, 32, 7);
  Bytes replacement = testsupport::makeJpeg(64, 64, 8);
  struct Case {
    Files::FileStep step;
    const char* logged;
  };
  const Case cases[] = {
      {Files::FileStep::CreateTemp, "<writeBufferToFile> write fail, error: "},
      {Files::FileStep::Write, "<writeBufferToFile> fwrite fail, status 0, target "},
      {Files::FileStep::Fsync, "<writeBufferToFile> fsync fail, error: "},
      {Files::FileStep::Rename, "<writeBufferToFile> rename fail, error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    testsupport::writeFile(path, original);
    // An unusual mode, set again in each round, would reveal a failed write that had already
    // touched the original's permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    std::vector<Files::FileStep> asked;
    // Returning true makes the step about to run fail. Recording each question first shows how far
    // the write got.
    Files::setFileFaultHook([&](Files::FileStep step) {
      asked.push_back(step);
      return step == c.step;
    });
    LogCapture log;
    EXPECT_FALSE(Files::writeBufferToFile(path, testsupport::view(replacement)));
    // The hook refers to this round's local list, so it is removed before that list goes out of
    // scope.
    Files::setFileFaultHook(nullptr);

    EXPECT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), c.step);  // nothing after the failed step was tried
    EXPECT_EQ(testsupport::readFile(path), original);
    EXPECT_EQ(modeOf(path), 0604u);
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"photo.jpg"}));
    bool found = false;
    for (const auto& line : log.lines()) {
      // Matches the start of the message, since the rest depends on the system error or the path.
      if (line.prio == ANDROID_LOG_ERROR && line.message.rfind(c.logged, 0) == 0) found = true;
    }
    EXPECT_TRUE(found) << "missing E line " << c.logged;
  }
  // And with no fault the same call goes through.
  EXPECT_TRUE(Files::writeBufferToFile(path, testsupport::view(replacement)));
  EXPECT_EQ(testsupport::readFile(path), replacement);
}

TEST_F(UtilsTest, WriteIntoReadOnlyDirectoryKeepsOriginal) {
  TempDir dir;
  const std::string locked = dir.file("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  const std::string path = locked + "/photo.jpg";
  const Bytes original = testsupport::makeJpeg(16, 16, 2);
  testsupport::writeFile(path, original);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // the file itself is writable by anyone
  // Creating and renaming entries needs write permission on the directory, not on the file. With
  // the file itself open to everyone, a fallback that overwrote it in place would succeed and be
  // caught below.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Root passes permission checks regardless of the mode, so it goes on and relies on the
  // unprivileged child. Any other user who can still write here cannot set up the case.
  if (::geteuid() != 0 && ::access(locked.c_str(), W_OK) == 0) GTEST_SKIP() << "cannot lock";

  Bytes replacement(100, 0x77);
  const int rc = testsupport::runUnprivileged(
      [&] { return Files::writeBufferToFile(path, testsupport::view(replacement)) ? 1 : 0; });
  ::chmod(locked.c_str(), 0755);
  if (rc < 0) GTEST_SKIP() << "could not run without root rights";
  EXPECT_EQ(rc, 0) << "the write reported success";
  EXPECT_EQ(testsupport::readFile(path), original);
  EXPECT_EQ(entriesOf(locked), (std::set<std::string>{"photo.jpg"}));
}

TEST_F(UtilsTest, TheTemporaryIsPrivateUntilItTakesTheOriginalsModeJustBeforeTheRename) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  testsupport::writeFile(path, testsupport::makeJpeg(16, 16, 1));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const std::string fresh = dir.file("fresh.jpg");
  std::vector<mode_t> seen;
  // Asked before each step: the temporary exists from the write on.
  Files::setFileFaultHook([&](Files::FileStep step) {
    // No temporary exists yet when its creation is asked about. The hook just observes and returns
    // false throughout, so both writes run to the end.
    if (step != Files::FileStep::Write && step != Files::FileStep::Fsync) return false;
    for (const std::string& name : entriesOf(dir.path())) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
        seen.push_back(modeOf(dir.file(name)));
      }
    }
    return false;
  });
  const mode_t oldMask = ::umask(027);
  // Under the umask 027 a new file gets 0666 & ~027 = 0640, which cannot be mistaken for the 0644
  // that the replaced photo must keep despite that mask.
  Bytes next(300, 0x42);
  const bool replaced = Files::writeBufferToFile(path, testsupport::view(next));
  const bool created = Files::writeBufferToFile(fresh, testsupport::view(next));
  ::umask(oldMask);
  Files::setFileFaultHook(nullptr);
  EXPECT_TRUE(replaced);
  EXPECT_TRUE(created);
  // Written while 0600, then given the photo's mode (checked at fsync, before the rename).
  EXPECT_EQ(seen, (std::vector<mode_t>{0600, 0644, 0600, 0640}));
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(modeOf(fresh), 0640u);  // a new file: 0666 less the umask
}

TEST_F(UtilsTest, AWriteRemovesOnlyTheTemporariesOfDeadProcessesOfThisHost) {
  TempDir dir;
  char host[256] = {0};
  // gethostname need not terminate a truncated name, so the last byte of the zeroed array is held
  // back.
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  const pid_t dead = ::fork();  // a process id that is certainly gone once reaped
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  // Until it is reaped, an exited child is still a zombie and its id still counts as an existing
  // process.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string h = host;
  const std::string d = std::to_string(dead);
  // The parent's id stands for a running process other than the writer itself.
  const std::string live = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  // The removable form is a leading dot, a photo name, this host, a process id, a dash with a
  // number, and ".tmp". Each kept case departs from it in one point or names a process that cannot
  // be taken for dead.
  const Case cases[] = {
      {".photo.jpg." + h + "." + d + "-0.tmp", true},
      {".other.jpg." + h + "." + d + "-17.tmp", true},     // another photo's, same folder
      {".photo.jpg." + h + "." + live + "-0.tmp", false},  // its process is alive
      {".photo.jpg.another-host." + d + "-0.tmp", false},  // the id means nothing here
      {".photo.jpg." + h + "." + d + ".tmp", false},       // not the pattern
      {"photo.jpg." + h + "." + d + "-0.tmp", false},
      {".photo.jpg.tmp", false},
  };
  for (const Case& c : cases) testsupport::writeFile(dir.file(c.name), Bytes(10, 1));
  ASSERT_EQ(::mkdir(dir.file("." + h + "." + d + "-1.tmp").c_str(), 0700), 0);  // not a file
  testsupport::writeFile(dir.file("photo.jpg"), Bytes(10, 2));
  Bytes next(20, 3);
  ASSERT_TRUE(Files::writeBufferToFile(dir.file("photo.jpg"), testsupport::view(next)));
  for (const Case& c : cases) {
    EXPECT_EQ(testsupport::fileExists(dir.file(c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(testsupport::fileExists(dir.file("." + h + "." + d + "-1.tmp")));
  EXPECT_EQ(testsupport::readFile(dir.file("photo.jpg")), next);
}

// What a program's handler of a terminating signal does: remove the temporaries, then die.
void removeTemporariesAndDie(int sig) {
  // Has to come first: once the default action is back, the raised signal ends the process, and
  // the parent sees a death by signal and not a normal exit.
  Files::removeInFlightTemporaries();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

TEST_F(UtilsTest, ASignalHandlerRemovesTheTemporaryOfAWriteItInterrupts) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  const Bytes original = testsupport::makeJpeg(16, 16, 4);
  testsupport::writeFile(path, original);
  // Creation of the temporary is left out because nothing exists to remove at that point. The
  // rename step is asked about before it runs, so the original must survive there too.
  for (const Files::FileStep step :
       {Files::FileStep::Write, Files::FileStep::Fsync, Files::FileStep::Rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    const int rc = testsupport::runInChild([&] {
      ::signal(SIGTERM, removeTemporariesAndDie);
      Files::setFileFaultHook([&](Files::FileStep at) {
        // Raising from the hook places the signal at an exact point between two steps, on the
        // writing thread, with no timing involved.
        if (at == step) ::raise(SIGTERM);
        return false;
      });
      Bytes next(5000, 0x33);
      Files::writeBufferToFile(path, testsupport::view(next));
      return 1;  // not reached: the signal ends the child
    });
    EXPECT_EQ(rc, -1) << "the child was not ended by the signal";
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"photo.jpg"}));
    EXPECT_EQ(testsupport::readFile(path), original);
  }
}

TEST_F(UtilsTest, AReadOnlyFileIsNotReplacedEvenInAWritableDirectory) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  const Bytes original = testsupport::makeJpeg(16, 16, 2);
  testsupport::writeFile(path, original);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The open directory would permit the rename, so the refusal has to come from looking at the
  // file's own mode bits.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  Bytes replacement(100, 0x77);
  const int rc = testsupport::runUnprivileged([&] {
    LogCapture log;
    const bool written = Files::writeBufferToFile(path, testsupport::view(replacement));
    const bool logged = log.containsWithPrio(
        ANDROID_LOG_ERROR,
        "<writeBufferToFile> " + path +
            " is read-only (it has no write permission bits), not replaced");
    // 1 means the file was written, 0 that it was refused with the expected log line, and 2 that
    // it was refused without it. The capture sits in the child because the line is logged there.
    return written ? 1 : logged ? 0 : 2;
  });
  ::chmod(dir.path().c_str(), 0700);
  if (rc < 0) GTEST_SKIP() << "could not run without root rights";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(testsupport::readFile(path), original);
  EXPECT_EQ(modeOf(path), 0444u);
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"photo.jpg"}));
}

TEST_F(UtilsTest, WriteCreatesAMissingParentOneLevelDeepOnly) {
  TempDir dir;
  Bytes bytes = {1, 2, 3};
  EXPECT_TRUE(Files::writeBufferToFile(dir.file("dump/a.bin"), testsupport::view(bytes)));
  EXPECT_EQ(testsupport::readFile(dir.file("dump/a.bin")), bytes);

  LogCapture log;
  // Neither x nor x/y exists, and just the direct parent may be created. The two log lines below
  // show that the failed creation does not end the call: the write is still attempted and fails by
  // itself.
  EXPECT_FALSE(Files::writeBufferToFile(dir.file("x/y/a.bin"), testsupport::view(bytes)));
  EXPECT_TRUE(log.containsSubstring("<writeBufferToFile> checkOrCreateDir fail, parent dir:" +
                                    dir.file("x/y")));
  EXPECT_TRUE(log.containsSubstring("<writeBufferToFile> write fail, error: "));
  EXPECT_FALSE(testsupport::fileExists(dir.file("x")));

  // Strings (dumps) follow the same parent rule.
  Files::writeStringToFile(dir.file("text/a.txt"), "hello");
  EXPECT_EQ(testsupport::readFile(dir.file("text/a.txt")), testsupport::bytesOf("hello"));
  // The parent already exists here, so the missing file is due to the empty string and not to the
  // directory.
  Files::writeStringToFile(dir.file("text/b.txt"), "");
  EXPECT_FALSE(testsupport::fileExists(dir.file("text/b.txt")));
}

TEST_F(UtilsTest, ConcurrentWritersInOneDirectoryNeverShareATemporary) {
  TempDir dir;
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  // Each thread changes just its own element, and the values are read after the joins, so no lock
  // is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Length and fill byte both depend on the thread, so content that ended up under another
      // writer's name would be recognised. Byte 0 carries the round and must be 19 at the end.
      Bytes bytes(3000 + t, static_cast<uint8_t>(t));
      for (int r = 0; r < kRounds; ++r) {
        bytes[0] = static_cast<uint8_t>(r);
        if (!Files::writeBufferToFile(dir.file("f" + std::to_string(t)),
                                      testsupport::view(bytes))) {
          ++failures[t];
        }
      }
      BufferManager::releaseAll();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    Bytes got = testsupport::readFile(dir.file("f" + std::to_string(t)));
    ASSERT_EQ(got.size(), 3000u + t);
    EXPECT_EQ(got[0], kRounds - 1);
    EXPECT_EQ(got[1], t);
  }
  EXPECT_EQ(entriesOf(dir.path()).size(), static_cast<size_t>(kThreads));
}

TEST_F(UtilsTest, DumpFolderNeverLeavesTheDumpRoot) {
  const std::string root = std::string(stereo::dumpRoot()) + "/";
  struct Case {
    const char* debugDir;
    const char* folder;
    bool warned;
  };
  // Each slash becomes an underscore, so "../../etc" turns into the single name ".._.._etc". A
  // name that is just "." or ".." is replaced whole, while "..a" is an ordinary name and passes
  // without a warning.
  const Case cases[] = {
      {"IMG_20240101_120000", "IMG_20240101_120000", false},
      {"..", "_", true},
      {".", "_", true},
      {"/", "_", true},
      {"../../etc", ".._.._etc", true},
      {"a/b", "a_b", true},
      {"..a", "..a", false},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps a warning from an earlier name from counting for this
    // one.
    LogCapture log;
    const std::string folder = stereo::dumpFolder(c.debugDir);
    EXPECT_EQ(folder, root + c.folder + "/") << c.debugDir;
    bool warned = false;
    for (const auto& line : log.lines()) warned |= line.prio == ANDROID_LOG_WARN;
    EXPECT_EQ(warned, c.warned) << c.debugDir;
  }
}
