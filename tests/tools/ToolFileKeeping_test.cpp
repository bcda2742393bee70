// The tool's in-place writes and what they keep of the file or refuse: extended attributes and
// ACLs stay, a read-only photo and a photo cut short are left byte for byte, a write that waits
// for another process's lock says so and gives up at --wait, and a failed --extract takes back
// what it made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class ToolFileKeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    photo = dir.file("photo.jpg");
    writeFile(photo, readFile(demoOutput().photo));
  }
  testsupport::TempDir dir;
  std::string photo;
};

// Every command that rewrites a photo in place, FILE after args.
const std::vector<std::vector<std::string>> kInPlaceWrites = {
    {"write", "depth", "--set", "touchCoordXLast=3"},
    {"write", "segment", "--set", "segmentX=4"},
    {"refocus", "--set", "dofLevel=2"},
    {"write", "depth", "--clear-buffer", "debugBuffer"},
    {"strip"},
};

ToolRun runOn(std::vector<std::string> args, const std::string& file,
              const std::vector<std::string>& extra = {}) {
  // strip takes FILE first; the others take it after their options as well.
  args.push_back(file);
  args.insert(args.end(), extra.begin(), extra.end());
  return runTool(args);
}


}  // namespace

TEST_F(ToolFileKeeping, EveryInPlaceWriteKeepsTheExtendedAttributesAndAcl) {
  for (const auto& command : kInPlaceWrites) {
    SCOPED_TRACE(command[0] + " " + command.back());
    writeFile(photo, readFile(demoOutput().photo));
    const std::string rating = "4";
    if (::setxattr(photo.c_str(), "user.rating", rating.data(), rating.size(), 0) != 0) {
      GTEST_SKIP() << "the file system keeps no extended attributes";
    }
    ASSERT_EQ(std::system(("setfacl -m u:nobody:rw " + photo).c_str()), 0) << "setfacl (acl)";
    const std::string acl = testsupport::extendedAttribute(photo, "system.posix_acl_access");
    const ToolRun run = runOn(command, photo);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(testsupport::extendedAttribute(photo, "user.rating"), rating);
    EXPECT_EQ(testsupport::extendedAttribute(photo, "system.posix_acl_access"), acl);
  }
  // -o --force over an existing file keeps that file's attributes too.
  const std::string out = dir.file("out.jpg");
  writeFile(out, readFile(demoOutput().photo));
  ASSERT_EQ(::setxattr(out.c_str(), "user.tag", "x", 1, 0), 0);
  const ToolRun run =
      runTool({"write", "depth", photo, "--set", "touchCoordXLast=8", "-o", out, "--force"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(testsupport::extendedAttribute(out, "user.tag"), "x");
}

// The tests run as root: access() would let every write through.
TEST_F(ToolFileKeeping, EveryInPlaceWriteRefusesAPhotoWithoutWriteBits) {
  ASSERT_EQ(::chmod(photo.c_str(), 0444), 0);
  const Bytes before = readFile(photo);
  for (const auto& command : kInPlaceWrites) {
    SCOPED_TRACE(command[0] + " " + command.back());
    const ToolRun run = runOn(command, photo);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(photo + " is read-only (it has no write permission bits)"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(readFile(photo), before);
  const ToolRun json = runTool({"write", "depth", photo, photo, "--set", "touchCoordXLast=3"});
  EXPECT_EQ(json.code, 1);
}

TEST_F(ToolFileKeeping, EveryWriteRefusesAPhotoCutInsideItsPicture) {
  const Bytes whole = readFile(photo);
  const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() - 5000));
  writeFile(photo, cut);
  for (auto command : kInPlaceWrites) {
    SCOPED_TRACE(command[0] + " " + command.back());
    const ToolRun run = runOn(command, photo);
    EXPECT_EQ(run.code, 1) << run.out;
    EXPECT_NE(run.err.find("the picture is cut short"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("updated"), std::string::npos) << run.out;
  }
  const ToolRun refocus = runTool({"refocus", photo, "--image", demoOutput().input("camera.jpg")});
  EXPECT_EQ(refocus.code, 1);
  EXPECT_NE(refocus.err.find("cut short"), std::string::npos) << refocus.err;
  EXPECT_EQ(readFile(photo), cut);
}

// This test's own open file holds the flock, as another process writing the photo would.
TEST_F(ToolFileKeeping, AWriteSaysItWaitsForTheLockAndGivesUpAtWait) {
  const Bytes before = readFile(photo);
  const int held = ::open(photo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const ToolRun run =
      runTool({"write", "depth", photo, "--set", "touchCoordXLast=3", "--wait", "1.5"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(
      run.err.find("parallaxor: " + photo + ": waiting for its lock, which another writer holds"),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("its lock is held by another writer; gave up after"), std::string::npos)
      << run.err;
  const ToolRun strip = runTool({"strip", "--wait", "0", photo});
  EXPECT_EQ(strip.code, 1);
  EXPECT_NE(strip.err.find("gave up after"), std::string::npos) << strip.err;
  EXPECT_EQ(readFile(photo), before);
  ::close(held);
  const ToolRun free =
      runTool({"write", "depth", photo, "--set", "touchCoordXLast=3", "--wait", "5"});
  EXPECT_EQ(free.code, 0) << free.err;
  EXPECT_EQ(runTool({"write", "depth", photo, "--set", "touchCoordXLast=3", "--wait", "-1"}).code,
            2);
}

// A file size limit makes the first extracted file fail: the directories the extraction
// created go with it.
TEST_F(ToolFileKeeping, AFailedExtractRemovesTheDirectoryItCreated) {
  const std::string out = dir.file("new/extracted");
  RunOptions options;
  options.wrapper = {"prlimit", "--fsize=50000", "sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh"};
  const ToolRun run = runTool({"read", "depth", photo, "--extract", out}, options);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  struct stat st;
  EXPECT_NE(::stat(dir.file("new").c_str(), &st), 0) << "the created directory is left";
}
