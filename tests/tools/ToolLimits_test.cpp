// Hostile files meet the same bounds in the tool as in the library: its XMP view and its
// configuration parse are the library's bounded ones, and running out of memory is a failed
// operation with one line, never an abort.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// A tool run under an address-space limit. Where the system's BLAS (which OpenCV links) is
// OpenBLAS, it starts a thread a core when it is loaded, and one whose stack the limit refuses
// hangs it: one thread keeps the start what it is everywhere else.
std::vector<std::string> limitedTo(size_t bytes) {
  return {"env", "OPENBLAS_NUM_THREADS=1", "prlimit", "--as=" + std::to_string(bytes), "--"};
}

// The address space the tool needs just to start, found by halving: what its libraries map
// differs between machines (OpenCV brings BLAS and TBB, whose builds differ in size), so a
// limit meant to leave a fixed room past start-up is measured from it, not written down.
size_t startupAddressSpace() {
  static const size_t found = [] {
    size_t low = 1, high = 1024;  // MiB: low fails or is untried, high starts
    auto starts = [](size_t mib) {
      RunOptions options;
      options.wrapper = limitedTo(mib << 20);
      return runTool({"--help"}, options).code == 0;
    };
    if (!starts(high)) return high << 20;
    while (high - low > 1) {
      const size_t mid = (low + high) / 2;
      (starts(mid) ? high : low) = mid;
    }
    return high << 20;
  }();
  return found;
}

// A prlimit wrapper that leaves room bytes of address space past the tool's start.
std::vector<std::string> roomPastStart(size_t room) {
  return limitedTo(startupAddressSpace() + room);
}

const char kGuid[] = "0123456789ABCDEF0123456789ABCDEF";

// A small picture whose standard packet names an extended packet nested depth elements deep.
Bytes photoWithNestedExtendedXmp(size_t depth) {
  const std::string standard =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      std::string(kGuid) + "\"/></rdf:RDF></x:xmpmeta>";
  std::string extended;
  extended.reserve(depth * 7);
  for (size_t i = 0; i < depth; ++i) extended += "<a>";
  for (size_t i = 0; i < depth; ++i) extended += "</a>";
  std::vector<Bytes> segments = {testsupport::standardXmpSegment(standard)};
  for (Bytes& chunk : testsupport::extendedXmpSegments(kGuid, extended)) {
    segments.push_back(std::move(chunk));
  }
  return testsupport::insertAfterSoi(testsupport::makeJpeg(32, 24), segments);
}

// The demo's photo with a 40 MB debug buffer, in dir; empty when it could not be made. The
// debug buffer's file is removed again.
std::string largePhoto(const testsupport::TempDir& dir) {
  const std::string photo = dir.file("large.jpg");
  writeFile(photo, readFile(demoOutput().photo));
  writeFile(dir.file("debug.raw"), testsupport::pattern(40 * 1024 * 1024, 7));
  const ToolRun r =
      runTool({"write", "depth", photo, "--buffer-field", "debugBuffer=debug.raw"}, dir.path());
  std::filesystem::remove(dir.file("debug.raw"));
  return r.code == 0 ? photo : std::string();
}

}  // namespace

TEST(ToolLimits, AnExtendedPacketNested700000DeepIsRefusedNotCrashedOn) {
  testsupport::TempDir dir;
  const std::string photo = dir.file("nested.jpg");
  writeFile(photo, photoWithNestedExtendedXmp(700000));

  const ToolRun inspected = runTool({"inspect", photo});
  EXPECT_EQ(inspected.code, 0) << inspected.err;
  EXPECT_NE(inspected.out.find("0 properties (does not parse)"), std::string::npos)
      << inspected.out.substr(0, 2000);
  const ToolRun checked = runTool({"check", photo});
  EXPECT_EQ(checked.code, 1) << checked.err;
  EXPECT_NE(checked.out.find("the extended XMP packet does not parse"), std::string::npos)
      << checked.out;
  const ToolRun read = runTool({"read", "google", photo});
  EXPECT_EQ(read.code, 0) << read.err;
}

TEST(ToolLimits, AConfigurationOf200KBOfBracketsIsRefusedNotCrashedOn) {
  testsupport::TempDir dir;
  writeFile(dir.file("brackets.json"), Bytes(200 * 1024, '['));
  writeFile(dir.file("camera.jpg"), readFile(demoOutput().input("camera.jpg")));
  const std::vector<std::vector<std::string>> commands = {
      {"verify-level", "brackets.json"},
      {"capture", "--jpeg", "camera.jpg", "--config", "brackets.json", "-o", "out.jpg"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const ToolRun r = runTool(args, dir.path());
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.errLines(), 1u) << r.err;
    EXPECT_NE(r.err.find("brackets.json: not valid JSON"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::fileExists(dir.file("out.jpg")));
}

TEST(ToolLimits, RunningOutOfMemoryIsAFailedWriteThatKeepsThePhoto) {
  testsupport::TempDir dir;
  const std::string photo = largePhoto(dir);
  ASSERT_FALSE(photo.empty());
  const Bytes before = readFile(photo);

  RunOptions limited;
  // Room past start-up to read the 42 MB photo (about 110 MB), not for a whole rewrite of it
  // (about 150 MB since the record is read once, under the write lock, and the new file is
  // written from its pieces).
  limited.wrapper = roomPastStart(100u << 20);
  const ToolRun r = runTool({"write", "depth", photo, "--set", "touchCoordXLast=5"}, limited);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.errLines(), 1u) << r.err;
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(photo), before);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "a temporary was left";
}

// RapidJSON used to write through the null its allocator gave when memory ran out (SIGSEGV).
TEST(ToolLimits, AConfigurationTooLargeForTheMemoryLeftIsAFailureNotACrash) {
  testsupport::TempDir dir;
  std::string config = "{\"verify_geo_data\":1,\"pad\":[";
  for (int i = 0; i < 600000; ++i) config += "{\"a\":1},";
  config += "0]}";
  writeFile(dir.file("big.json"), Bytes(config.begin(), config.end()));
  writeFile(dir.file("camera.jpg"), readFile(demoOutput().input("camera.jpg")));
  RunOptions limited;
  limited.cwd = dir.path();
  // Room past start-up to read the 5 MB text, not for its parsed tree.
  limited.wrapper = roomPastStart(25u << 20);
  const std::vector<std::vector<std::string>> commands = {
      {"verify-level", "big.json"},
      {"capture", "--jpeg", "camera.jpg", "--config", "big.json", "-o", "out.jpg"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const ToolRun r = runTool(args, limited);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.errLines(), 1u) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(testsupport::fileExists(dir.file("out.jpg")));
}

// A signal in the middle of a dry run removes the tool's private copy of the photo.
TEST(ToolLimits, ASignalMidwayLeavesNoTemporaryOfTheTool) {
  testsupport::TempDir dir;
  const std::string photo = largePhoto(dir);
  ASSERT_FALSE(photo.empty());
  const std::string temporaries = dir.file("tmp");
  ASSERT_EQ(::mkdir(temporaries.c_str(), 0700), 0);
  auto toolsTemporaries = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temporaries)) {
      n += entry.path().filename().string().rfind("parallaxor-", 0) == 0 ? 1 : 0;
    }
    return n;
  };
  bool signalled = false;
  RunOptions options;
  options.env = {"TMPDIR=" + temporaries};
  options.whileRunning = [&](pid_t pid) {
    // As soon as the copy is there, well before the write of the copy ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (toolsTemporaries() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    signalled = ::kill(pid, SIGTERM) == 0;
  };
  const ToolRun r =
      runTool({"write", "depth", photo, "--set", "touchCoordXLast=5", "--dry-run"}, options);
  ASSERT_TRUE(signalled);
  if (r.code == 0) GTEST_SKIP() << "the dry run ended before the signal came";
  EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
  EXPECT_EQ(toolsTemporaries(), 0u);
}

TEST(ToolLimits, AnOutputTemporaryOfAKilledToolIsRemovedByTheNextWriteThere) {
  testsupport::TempDir dir;
  const std::string photo = largePhoto(dir);
  ASSERT_FALSE(photo.empty());
  const std::string outputs = dir.file("out");
  ASSERT_EQ(::mkdir(outputs.c_str(), 0700), 0);
  auto temporaries = [&] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(outputs)) {
      const std::string name = entry.path().filename().string();
      n += name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 ? 1 : 0;
    }
    return n;
  };
  const std::vector<std::string> edit = {"write", "depth", photo, "--set", "touchCoordXLast=5",
                                         "-o", outputs + "/edited.jpg"};
  // SIGKILL runs no handler: the output's temporary stays, as after a crash or a power cut.
  bool leftOne = false;
  for (int attempt = 0; attempt < 5 && !leftOne; ++attempt) {
    RunOptions options;
    options.whileRunning = [&](pid_t pid) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (temporaries() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ::kill(pid, SIGKILL);
    };
    runTool(edit, options);
    leftOne = temporaries() > 0;
    std::filesystem::remove(outputs + "/edited.jpg");
  }
  if (!leftOne) GTEST_SKIP() << "every run renamed its output before the kill";

  const ToolRun again = runTool(edit);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(temporaries(), 0u);
}
