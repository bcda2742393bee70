// Facade writes whose file replacement fails: at each step by an injected failure in the file
// layer, and midway by a full file system (a small tmpfs, where this machine lets us mount one).
// Whatever fails, the photo stays byte for byte, no temporary file is left, the lock is released
// and the failure is logged.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "bytes/Files.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "platform/Log.h"
#include "support/TestSupport.h"
#include "bytes/Utils.h"

using namespace stereo;
using testsupport::Bytes;
using testsupport::pattern;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

// A photo with refocus values in its standard packet and bulkBytes of data in one APP15 type.
Bytes photo(size_t bulkBytes, const std::string& type = stereo::layout::kTypeDepthData) {
  const std::string standard = facadetest::makePacket([](XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(facadetest::kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(meta.setPropertyString(facadetest::kRefocusNs, "TouchCoordXLast", "17").isOk());
    EXPECT_TRUE(meta.setPropertyString(facadetest::kRefocusNs, "JpsWidth", "640").isOk());
  });
  return facadetest::buildPhoto(testsupport::makeJpeg(64, 48, 3), standard, std::string(),
                                {{type, pattern(bulkBytes, 1)}});
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

bool hasErrorLine(const LogCapture& log, const std::string& tag, const std::string& part) {
  for (const auto& line : log.lines()) {
    if (line.prio == ANDROID_LOG_ERROR && line.tag == tag &&
        line.message.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// One facade write with values that differ from the photo's, so a success changes the file.
struct WriteOp {
  const char* name;
  std::function<void(Parallaxor&, const std::string&)> run;
};

std::vector<WriteOp> writeOps() {
  static Bytes depthBuffer = pattern(5000, 7);
  static Bytes mask = pattern(64, 8);
  static Bytes picture = testsupport::makeJpeg(64, 48, 9);
  return {
      {"writeStereoDepthInfo",
       [](Parallaxor& px, const std::string& path) {
         StereoDepthInfo info;
         info.touchCoordXLast = 99;
         info.depthBuffer = testsupport::view(depthBuffer);
         px.writeStereoDepthInfo(path, info);
       }},
      {"writeSegmentMaskInfo",
       [](Parallaxor& px, const std::string& path) {
         SegmentMaskInfo info;
         info.maskWidth = 8;
         info.maskHeight = 8;
         info.maskBuffer = testsupport::view(mask);
         px.writeSegmentMaskInfo(path, info);
       }},
      {"writeRefocusImage",
       [](Parallaxor& px, const std::string& path) {
         StereoConfigInfo info;
         info.dofLevel = 12;
         StereoBuffer image = testsupport::view(picture);
         px.writeRefocusImage(path, info, image);
       }},
  };
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  void TearDown() override { Files::setFileFaultHook(nullptr); }
};

struct StepCase {
  Files::FileStep step;
  const char* name;
  const char* logged;  // what the file layer logs for it
};

TEST_F(FaultInjectionTest, AWriteFailingAtAnyStepLeavesThePhotoByteForByteAndNoTemporary) {
  const StepCase steps[] = {
      {Files::FileStep::CreateTemp, "create temporary", "<writeBufferToFile> write fail"},
      {Files::FileStep::Write, "write", "<writeBufferToFile> fwrite fail, status 0"},
      {Files::FileStep::Fsync, "fsync", "<writeBufferToFile> fsync fail"},
      {Files::FileStep::Rename, "rename", "<writeBufferToFile> rename fail"},
  };
  const Bytes original = photo(3000);
  for (const StepCase& c : steps) {
    for (const WriteOp& op : writeOps()) {
      SCOPED_TRACE(std::string(op.name) + " failing at " + c.name);
      TempDir dir;
      const std::string path = dir.file("IMG_1.jpg");
      testsupport::writeFile(path, original);
      const Files::FileStep failing = c.step;
      Files::setFileFaultHook([failing](Files::FileStep step) { return step == failing; });
      LogCapture log;
      {
        android::sp<Parallaxor> px = new Parallaxor();
        op.run(*px, path);
      }
      Files::setFileFaultHook(nullptr);

      EXPECT_EQ(testsupport::readFile(path), original);
      EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"IMG_1.jpg"});
      EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), 0u);
      EXPECT_TRUE(hasErrorLine(log, "Parallaxor/Utils", c.logged));
      EXPECT_TRUE(hasErrorLine(log, "Parallaxor/Parallaxor",
                               std::string("<") + op.name + "> can not write " + path));

      // The same write without the fault goes through, so the fault was what stopped it.
      {
        android::sp<Parallaxor> px = new Parallaxor();
        op.run(*px, path);
      }
      EXPECT_NE(testsupport::readFile(path), original);
      EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"IMG_1.jpg"});
    }
  }
}

TEST_F(FaultInjectionTest, AFailedWriteLeavesThePathUsableForReadsAndWrites) {
  TempDir dir;
  const std::string path = dir.file("IMG_2.jpg");
  testsupport::writeFile(path, photo(3000));
  Files::setFileFaultHook([](Files::FileStep step) { return step == Files::FileStep::Rename; });
  android::sp<Parallaxor> px = new Parallaxor();
  writeOps()[0].run(*px, path);
  Files::setFileFaultHook(nullptr);

  std::unique_ptr<StereoDepthInfo> depth(px->readStereoDepthInfo(path));
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 17);
  EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), pattern(3000, 1));
  writeOps()[0].run(*px, path);
  depth.reset(px->readStereoDepthInfo(path));
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 99);
}

// A tmpfs of a fixed size, unmounted (lazily) when the object goes.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& mountPoint, const std::string& size) : mPoint(mountPoint) {
    std::filesystem::create_directory(mPoint);
    const std::string options = "size=" + size + ",mode=0700";
    mMounted = ::mount("tmpfs", mPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mMounted) mError = std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mMounted) ::umount2(mPoint.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mMounted; }
  const std::string& error() const { return mError; }

 private:
  std::string mPoint;
  bool mMounted = false;
  std::string mError;
};

TEST_F(FaultInjectionTest, AFullFileSystemStopsTheWriteMidwayAndKeepsThePhoto) {
  TempDir dir;
  SmallTmpfs fs(dir.file("fs"), "256k");
  if (!fs.mounted()) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << fs.error()
                 << "); the injected failures above cover every step";
  }
  // The photo takes most of the file system: its new copy runs out of space partway. The bulk
  // is a debug buffer, which none of the writes replaces.
  const Bytes original = photo(150000, stereo::layout::kTypeDebugBuffer);
  ASSERT_GT(original.size(), 150000u);
  const std::string path = dir.file("fs/IMG_3.jpg");
  testsupport::writeFile(path, original);
  ASSERT_EQ(testsupport::readFile(path), original);

  for (const WriteOp& op : writeOps()) {
    SCOPED_TRACE(op.name);
    LogCapture log;
    {
      android::sp<Parallaxor> px = new Parallaxor();
      op.run(*px, path);
    }
    EXPECT_EQ(testsupport::readFile(path), original);
    EXPECT_EQ(entriesOf(dir.file("fs")), std::vector<std::string>{"IMG_3.jpg"});
    EXPECT_EQ(ReadWriteLockFileUtils::lockedPathCount(), 0u);
    EXPECT_TRUE(hasErrorLine(log, "Parallaxor/Utils", "<writeBufferToFile> fwrite fail, status "));
    EXPECT_TRUE(hasErrorLine(log, "Parallaxor/Parallaxor",
                             std::string("<") + op.name + "> can not write " + path));
    // Short, not empty: the kernel took part of the new copy before the space ran out.
    EXPECT_FALSE(hasErrorLine(log, "Parallaxor/Utils", "<writeBufferToFile> fwrite fail, status 0,"));
  }
}

}  // namespace
