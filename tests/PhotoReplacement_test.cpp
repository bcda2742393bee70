// What a rewrite of a photo keeps of the file and which photos it refuses: extended attributes
// and ACLs stay, a photo without write bits or without the end of its picture is left byte for
// byte, a write that waits for another process's lock gives up when its wait runs out, and a
// failed write names the system's error.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Parallaxor.h"
#include "bytes/Files.h"
#include "facade/Api.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "facade/StereoDataRemover.h"
#include "support/TestSupport.h"

using stereo::Reason;
using stereo::Status;
using testsupport::Bytes;
using testsupport::TempDir;

namespace {

Status editDepth(const std::string& path, const stereo::LockWait& wait = stereo::LockWait(),
                 const stereo::StereoBuffer& image = stereo::StereoBuffer()) {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  return stereo::editRecord<stereo::StereoDepthInfo>(
      *px, path,
      [](stereo::StereoDepthInfo& d) {
        d.touchCoordXLast = 42;
        return Status::ok();
      },
      image, wait);
}

Status editConfigWithPicture(const std::string& path, Bytes& picture) {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  return stereo::editRecord<stereo::StereoConfigInfo>(
      *px, path,
      [](stereo::StereoConfigInfo& c) {
        c.dofLevel = 3;
        return Status::ok();
      },
      testsupport::view(picture));
}

// A photo with a depth record, so that strip has something to take.
std::string depthPhoto(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  testsupport::writeFile(path, testsupport::makeJpeg(64, 48, 3));
  EXPECT_TRUE(editDepth(path).isOk());
  return path;
}


}  // namespace

TEST(PhotoReplacement, ARewriteKeepsTheExtendedAttributesAndAclOfThePhoto) {
  TempDir dir;
  const std::string path = depthPhoto(dir, "a.jpg");
  const std::string label = "five stars";
  if (::setxattr(path.c_str(), "user.rating", label.data(), label.size(), 0) != 0) {
    GTEST_SKIP() << "the file system keeps no extended attributes";
  }
  ASSERT_EQ(std::system(("setfacl -m u:nobody:r " + path).c_str()), 0) << "setfacl (acl)";
  const std::string acl = testsupport::extendedAttribute(path, "system.posix_acl_access");
  ASSERT_NE(acl, "(none)");

  ASSERT_TRUE(editDepth(path).isOk());
  EXPECT_EQ(testsupport::extendedAttribute(path, "user.rating"), label);
  EXPECT_EQ(testsupport::extendedAttribute(path, "system.posix_acl_access"), acl);

  // strip replaces the file the same way.
  const auto stripped =
      stereo::StereoDataRemover::removeFromFile(path, stereo::StereoRemoval::everything());
  ASSERT_TRUE(stripped.isOk()) << stripped.status().message();
  ASSERT_GT(stripped.value().removed, 0);
  EXPECT_EQ(testsupport::extendedAttribute(path, "user.rating"), label);
  EXPECT_EQ(testsupport::extendedAttribute(path, "system.posix_acl_access"), acl);
}

// As root every access check passes: the write bits are the owner's word.
TEST(PhotoReplacement, APhotoWithoutWriteBitsIsRefusedByEveryWriteWhoeverWrites) {
  TempDir dir;
  const std::string path = depthPhoto(dir, "a.jpg");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  const Bytes before = testsupport::readFile(path);
  const Status edited = editDepth(path);
  EXPECT_EQ(edited.reason(), Reason::AccessDenied);
  EXPECT_NE(edited.message().find("read-only"), std::string::npos) << edited.message();
  const auto stripped =
      stereo::StereoDataRemover::removeFromFile(path, stereo::StereoRemoval::everything());
  EXPECT_EQ(stripped.status().reason(), Reason::AccessDenied);
  EXPECT_EQ(testsupport::readFile(path), before);
}

// Cut inside the scan, right before the EOI, and before the scan: the picture is not whole.
TEST(PhotoReplacement, APhotoCutShortIsRefusedByEveryWriteAndKeptByteForByte) {
  TempDir dir;
  const Bytes whole = testsupport::readFile(depthPhoto(dir, "whole.jpg"));
  Bytes picture = testsupport::makeJpeg(64, 48, 5);
  const size_t cuts[] = {whole.size() - 1, whole.size() - 2, whole.size() - 300, whole.size() / 2};
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
    const std::string path = dir.file("cut.jpg");
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<long>(cut));
    testsupport::writeFile(path, truncated);
    const Status edited = editDepth(path);
    EXPECT_EQ(edited.reason(), Reason::Truncated);
    EXPECT_TRUE(edited.message().find("the picture is cut short") != std::string::npos ||
                edited.message().find("ends before its image data") != std::string::npos)
        << edited.message();
    EXPECT_EQ(editConfigWithPicture(path, picture).reason(), Reason::Truncated);
    const auto stripped =
        stereo::StereoDataRemover::removeFromFile(path, stereo::StereoRemoval::everything());
    EXPECT_EQ(stripped.status().reason(), Reason::Truncated);
    EXPECT_EQ(testsupport::readFile(path), truncated);
  }
}

// Another process holds the photo's flock (as a writer of this library does) until told.
TEST(PhotoReplacement, ABoundedWaitForALockAnotherProcessHoldsTimesOutAndLeavesThePhoto) {
  TempDir dir;
  const std::string path = depthPhoto(dir, "a.jpg");
  const Bytes before = testsupport::readFile(path);
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    char go = 'x';
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], &go, 1) != 1) ::_exit(1);
    (void)::read(release[0], &go, 1);
    ::_exit(0);
  }
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1);

  stereo::LockWait wait;
  wait.limit = std::chrono::milliseconds(200);
  const Status edited = editDepth(path, wait);
  EXPECT_EQ(edited.reason(), Reason::TimedOut);
  EXPECT_NE(edited.message().find(path + ": its lock is held by another writer"), std::string::npos)
      << edited.message();
  wait.limit = std::chrono::milliseconds(0);
  EXPECT_EQ(
      stereo::StereoDataRemover::removeFromFile(path, stereo::StereoRemoval::everything(), wait)
          .status()
          .reason(),
      Reason::TimedOut);
  EXPECT_EQ(testsupport::readFile(path), before);
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);

  ASSERT_EQ(::write(release[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // Let go, the same bounded write lands.
  wait.limit = std::chrono::seconds(30);
  EXPECT_TRUE(editDepth(path, wait).isOk());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(PhotoReplacement, AnInPlaceWriteThatRunsOutOfSpaceNamesTheSystemsError) {
  TempDir dir;
  const std::string path = depthPhoto(dir, "a.jpg");
  stereo::Files::setFileFaultHook(
      [](stereo::Files::FileStep step) { return step == stereo::Files::FileStep::Write; });
  const Status edited = editDepth(path);
  stereo::Files::setFileFaultHook(nullptr);
  EXPECT_EQ(edited.reason(), Reason::IoError);
  EXPECT_NE(edited.message().find("can not write " + path + ": "), std::string::npos)
      << edited.message();
  EXPECT_NE(edited.message().find("No space left on device"), std::string::npos)
      << edited.message();
}
