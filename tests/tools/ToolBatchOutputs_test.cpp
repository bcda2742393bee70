// The commands that make new photos over a library: export and strip over FILEs and -r trees,
// into a mirrored OUTDIR, with a status per photo, skips that are not failures, dry runs, damaged
// packets taken out whole, and a signal that leaves each output whole or absent. Batches of more
// than one job run in worker processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every regular file under dir, by its path under dir.
std::set<std::string> filesUnder(const std::string& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir).string());
  }
  return names;
}

// Each file's "status" (with its "reason" for a skip) by its "file", from --jsonl output.
std::map<std::string, std::string> statusesOf(const std::string& out) {
  std::map<std::string, std::string> statuses;
  for (const std::string& line : linesOf(out)) {
    rapidjson::Document doc;
    if (!parseJson(line, doc)) break;
    std::string status = doc["status"].GetString();
    if (status == "skipped") status += std::string(":") + doc["reason"].GetString();
    statuses[doc["file"].GetString()] = status;
  }
  return statuses;
}

// A library of photos: good ones in a tree (copies of the demo's photo), camera JPEGs without
// stereo data, and broken files (text, a photo cut in its header).
class ToolBatchOutputs : public ::testing::Test {
 protected:
  static constexpr int kGood = 30;
  static constexpr int kPlain = 3;

  void SetUp() override {
    const Bytes photo = readFile(demoOutput().photo);
    const Bytes camera = readFile(demoOutput().input("camera.jpg"));
    for (const char* sub : {"in", "in/2026", "in/2026/june", "in/old"}) {
      ASSERT_EQ(::mkdir(dir.file(sub).c_str(), 0755), 0);
    }
    const char* subs[] = {"2026", "2026/june", "old"};
    for (int i = 0; i < kGood; ++i) {
      const std::string name = std::string(subs[i % 3]) + "/p" + std::to_string(i) + ".jpg";
      writeFile(dir.file("in/" + name), photo);
      good.insert(name);
    }
    for (int i = 0; i < kPlain; ++i) {
      const std::string name = "old/camera" + std::to_string(i) + ".jpg";
      writeFile(dir.file("in/" + name), camera);
      plain.insert(name);
    }
    writeFile(dir.file("in/notes.jpg"), testsupport::bytesOf("not a photo"));
    writeFile(dir.file("in/2026/cut.jpg"), Bytes(photo.begin(), photo.begin() + 300));
    broken = {"notes.jpg", "2026/cut.jpg"};
  }

  std::string in(const std::string& name) const { return dir.file("in/" + name); }

  testsupport::TempDir dir;
  std::set<std::string> good, plain, broken;
};

}  // namespace

// export -r writes the mirrored tree, each output whole; photos it can not convert fail with
// their reason and leave no output. A re-run with --skip-existing converts nothing, reports each
// converted photo skipped (not failed), and only the real failures fail; without it each output
// that exists is a failure, as before.
TEST_F(ToolBatchOutputs, ExportOfATreeMirrorsItAndARerunWithSkipExistingConvertsNothing) {
  const std::string out = dir.file("dd");
  const ToolRun reference =
      runTool({"export", "--dynamic-depth", demoOutput().photo, "-o", dir.file("reference.jpg")});
  ASSERT_EQ(reference.code, 0) << reference.err;
  const Bytes expected = readFile(dir.file("reference.jpg"));

  const ToolRun first =
      runTool({"export", "--dynamic-depth", "-r", dir.file("in"), "-o", out, "--jsonl", "-j", "4"});
  EXPECT_EQ(first.code, 1) << first.err;
  EXPECT_EQ(filesUnder(out), good);
  for (const std::string& name : good) ASSERT_EQ(readFile(out + "/" + name), expected) << name;
  std::map<std::string, std::string> statuses = statusesOf(first.out);
  ASSERT_EQ(statuses.size(), good.size() + plain.size() + broken.size()) << first.out;
  for (const std::string& name : good) EXPECT_EQ(statuses[in(name)], "converted") << name;
  for (const std::string& name : plain) EXPECT_EQ(statuses[in(name)], "failed") << name;
  for (const std::string& name : broken) EXPECT_EQ(statuses[in(name)], "failed") << name;
  EXPECT_NE(first.err.find(in("old/camera0.jpg") + ": the photo has no GDepth depth map"),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("parallaxor: 5 of 35 files failed (30 converted)"), std::string::npos)
      << first.err;

  const ToolRun again = runTool(
      {"export", "--dynamic-depth", "-r", dir.file("in"), "-o", out, "--jsonl", "--skip-existing"});
  EXPECT_EQ(again.code, 1) << "the broken photos still fail";
  statuses = statusesOf(again.out);
  for (const std::string& name : good) EXPECT_EQ(statuses[in(name)], "skipped:exists") << name;
  EXPECT_EQ(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("parallaxor: 5 of 35 files failed (30 skipped)"), std::string::npos)
      << again.err;
  for (const std::string& name : good) EXPECT_EQ(readFile(out + "/" + name), expected);

  // FILEs go into OUTDIR under their names; a re-run of good photos alone that skips them all
  // succeeds.
  const std::vector<std::string> two = {
      "export", "--dynamic-depth", in("2026/june/p1.jpg"), in("old/p2.jpg"),
      "-o",     out + "/",         "--skip-existing"};
  const ToolRun goodOnly = runTool(two);
  EXPECT_EQ(goodOnly.code, 0) << goodOnly.err;
  EXPECT_EQ(readFile(out + "/p2.jpg"), expected);
  const ToolRun goodAgain = runTool(two);
  EXPECT_EQ(goodAgain.code, 0) << goodAgain.err;
  EXPECT_NE(goodAgain.out.find("skipped " + in("old/p2.jpg") + ": " + out + "/p2.jpg exists"),
            std::string::npos)
      << goodAgain.out;
  EXPECT_EQ(goodAgain.err, "parallaxor: 2 files: 2 skipped\n");

  const ToolRun refused = runTool({"export", "--dynamic-depth", "-r", dir.file("in"), "-o", out});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find(out + "/old/p2.jpg: already exists"), std::string::npos);
}

// Refusals before any work: an OUTDIR inside the tree it reads, two photos onto one output,
// standard output for several photos.
TEST_F(ToolBatchOutputs, OutputsThatCanNotHoldAreRefusedBeforeAnyWork) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"export", "--dynamic-depth", "-r", dir.file("in"), "-o", dir.file("in/2026/dd")},
       "lies inside"},
      {{"strip", "-r", dir.file("in"), "-o", dir.file("in")}, "lies inside"},
      {{"export", "--gdepth", in("2026/p0.jpg"), in("old/p0.jpg"), "-o", dir.file("dd")},
       "would both write"},
      {{"strip", in("2026/p0.jpg"), in("old/p2.jpg"), "-o", "-"}, "-o - takes one FILE"},
      {{"export", "--dynamic-depth", in("2026/p0.jpg"), "-o", "-", "--jsonl"},
       "both on standard output"},
      {{"strip", in("2026/p0.jpg"), "--skip-existing"}, "--skip-existing belongs to -o"},
      {{"strip", in("2026/p0.jpg"), "-", "-o", dir.file("dd")}, "standard input has no name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("dd")));
  EXPECT_EQ(filesUnder(dir.file("in")).size(), good.size() + plain.size() + broken.size());
}

// strip -r -o OUTDIR gives the camera's JPEG of each good photo in the mirrored tree and a copy
// of each photo without stereo data; a dry run writes nothing and changes nothing; in place, a
// second run finds every photo unchanged and succeeds but for the broken ones.
TEST_F(ToolBatchOutputs, StripOfATreeIntoAnotherAndInPlace) {
  const Bytes camera = readFile(demoOutput().input("camera.jpg"));
  const Bytes photo = readFile(demoOutput().photo);
  const std::string out = dir.file("public");

  const ToolRun dry = runTool({"strip", "-r", dir.file("in"), "-o", out, "--dry-run", "-j", "3"});
  EXPECT_EQ(dry.code, 1) << dry.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_NE(dry.out.find("would strip " + in("2026/p0.jpg") + " into " + out + "/2026/p0.jpg"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(readFile(in("2026/p0.jpg")), photo);

  const ToolRun into = runTool({"strip", "-r", dir.file("in"), "-o", out, "--jsonl", "-P"});
  EXPECT_EQ(into.code, 1) << into.err;
  std::set<std::string> written = good;
  written.insert(plain.begin(), plain.end());
  EXPECT_EQ(filesUnder(out), written);
  for (const std::string& name : good) EXPECT_EQ(readFile(out + "/" + name), camera) << name;
  for (const std::string& name : plain) EXPECT_EQ(readFile(out + "/" + name), camera) << name;
  std::map<std::string, std::string> statuses = statusesOf(into.out);
  for (const std::string& name : good) EXPECT_EQ(statuses[in(name)], "stripped");
  for (const std::string& name : plain) EXPECT_EQ(statuses[in(name)], "unchanged");
  for (const std::string& name : broken) EXPECT_EQ(statuses[in(name)], "failed");
  struct stat source, copy;
  ASSERT_EQ(::stat(in("old/p2.jpg").c_str(), &source), 0);
  ASSERT_EQ(::stat((out + "/old/p2.jpg").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec) << "-P keeps the photo's time";
  EXPECT_EQ(readFile(in("old/p2.jpg")), photo) << "-o leaves the photo as it is";

  const ToolRun inPlace = runTool({"strip", "-r", dir.file("in"), "-q"});
  EXPECT_EQ(inPlace.code, 1);
  for (const std::string& name : good) EXPECT_EQ(readFile(in(name)), camera) << name;
  const ToolRun again = runTool({"strip", "-r", dir.file("in"), "--jsonl"});
  statuses = statusesOf(again.out);
  for (const std::string& name : good) EXPECT_EQ(statuses[in(name)], "unchanged");
  EXPECT_NE(again.err.find("parallaxor: 2 of 35 files failed (33 unchanged)"), std::string::npos)
      << again.err;
}

// A photo whose packet does not parse is refused by default, with the way past it named; with
// --force-damaged the packet goes whole, with the extended chunks it names, and the photo keeps
// every other segment: what is left is the camera's JPEG with another writer's segment, byte for
// byte.
TEST_F(ToolBatchOutputs, ForceDamagedTakesTheDamagedPacketOutAndKeepsEverythingElse) {
  const Bytes camera = readFile(demoOutput().input("camera.jpg"));
  const Bytes photo = readFile(demoOutput().photo);
  // Another writer's APP11 segment right behind the SOI, in the photo and in what must be left.
  const Bytes foreign = {0xFF, 0xEB, 0x00, 0x08, 'o', 't', 'h', 'e', 'r', '!'};
  auto withForeign = [&](const Bytes& jpeg) {
    Bytes bytes(jpeg.begin(), jpeg.begin() + 2);
    bytes.insert(bytes.end(), foreign.begin(), foreign.end());
    bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
    return bytes;
  };
  const Bytes marked = withForeign(photo);
  const Seg standard = segmentsOfKind(marked, "standardXmp").at(0);
  const std::vector<Seg> chunks = segmentsOfKind(marked, "extendedXmp");
  ASSERT_GE(chunks.size(), 2u);

  Bytes badStandard = marked;  // the standard packet's XML broken in its middle
  std::memcpy(&badStandard[standard.payload() + standard.length / 2], "<<&&>>", 6);
  Bytes chunkMissing(marked.begin(), marked.begin() + static_cast<long>(chunks[1].offset));
  chunkMissing.insert(chunkMissing.end(), marked.begin() + static_cast<long>(chunks[1].end()),
                      marked.end());
  const struct {
    const char* name;
    Bytes bytes;
    const char* said;
  } cases[] = {
      {"bad-standard.jpg", badStandard, "the standard XMP packet, which does not parse"},
      {"chunk-missing.jpg", chunkMissing, "the extended XMP chunks, which do not join"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    writeFile(path, c.bytes);
    const ToolRun refused = runTool({"strip", path});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("--force-damaged"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(path), c.bytes);

    const ToolRun forced = runTool({"strip", path, "--force-damaged", "--jsonl"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(readFile(path), withForeign(camera));
    rapidjson::Document doc;
    ASSERT_TRUE(parseJson(linesOf(forced.out).at(0), doc));
    EXPECT_EQ(std::string(doc["status"].GetString()), "stripped");
    ASSERT_TRUE(doc["damagedDropped"].IsArray());
    EXPECT_EQ(std::string(doc["damagedDropped"][0].GetString()), c.said);
    EXPECT_EQ(runTool({"check", path}).code, 0);
  }
}

// SIGINT in the middle of an export batch over worker processes: every output there is is whole
// (the same bytes as a full export), no temporary is left, and no worker outlives the tool.
TEST_F(ToolBatchOutputs, ASignalMidBatchLeavesEveryOutputWholeOrAbsent) {
  ASSERT_EQ(
      runTool({"export", "--dynamic-depth", demoOutput().photo, "-o", dir.file("reference.jpg")})
          .code,
      0);
  const Bytes expected = readFile(dir.file("reference.jpg"));
  int caught = 0;
  for (int round = 0; round < 5 && caught < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string out = dir.file("dd" + std::to_string(round));
    RunOptions options;
    bool signalled = false;
    options.whileRunning = [&](pid_t pid) {
      // Once a few outputs are written, the rest are still to come or in flight.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (filesUnder(out).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      signalled = ::kill(pid, SIGINT) == 0;
    };
    const ToolRun r =
        runTool({"export", "--dynamic-depth", "-r", dir.file("in"), "-o", out, "-j", "4"}, options);
    ASSERT_TRUE(signalled);
    const std::set<std::string> left = filesUnder(out);
    for (const std::string& name : left) {
      ASSERT_TRUE(good.count(name) == 1) << "not an output: " << name;
      EXPECT_EQ(readFile(out + "/" + name), expected) << name;
    }
    if (r.code == 128 + SIGINT && left.size() < good.size()) ++caught;
    // A worker's command line is the tool's: none may still run.
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string text;
      try {
        std::ifstream cmdline(e.path().string() + "/cmdline", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
      } catch (const std::exception&) {
        continue;  // the process ended while its command line was read (ESRCH)
      }
      EXPECT_EQ(text.find(out), std::string::npos) << "left running: " << e.path();
    }
  }
  EXPECT_GT(caught, 0) << "no batch was caught midway";
}
