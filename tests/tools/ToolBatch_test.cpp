// Many photos in one command: each file reported under its name in input order, whatever -j
// says; one bad file fails the batch without hiding the good ones; --json gives one array,
// --jsonl one object per line; -r finds the JPEGs of a tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Photos that differ in touchCoordXLast (its index times 10), and two files that fail.
class ToolBatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir();
    const Bytes photo = readFile(demoOutput().photo);
    for (int i = 0; i < kPhotos; ++i) {
      const std::string path = dir->file("p" + std::to_string(i) + ".jpg");
      writeFile(path, photo);
      paths.push_back(path);
    }
    // One batch write per value keeps the setup to a few runs.
    for (int i = 0; i < kPhotos; ++i) {
      const ToolRun r = runTool({"write", "depth", paths[i], "-q", "--set",
                                 "touchCoordXLast=" + std::to_string(i * 10)});
      ASSERT_EQ(r.code, 0) << r.err;
    }
    writeFile(dir->file("notes.jpg"), testsupport::bytesOf("not a photo"));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
    paths.clear();
  }
  static constexpr int kPhotos = 12;
  static testsupport::TempDir* dir;
  static std::vector<std::string> paths;
};

testsupport::TempDir* ToolBatch::dir = nullptr;
std::vector<std::string> ToolBatch::paths;

}  // namespace

TEST_F(ToolBatch, OneBadFileAmongGoodOnesFailsTheBatchAndHidesNothing) {
  const std::vector<std::string> files = {paths[0], dir->file("notes.jpg"), paths[1],
                                          dir->file("missing.jpg"), paths[2]};
  struct Command {
    std::vector<std::string> before;  // the FILEs follow
    std::vector<std::string> after;
  };
  const Command commands[] = {{{"inspect"}, {}},
                              {{"check"}, {}},
                              {{"read", "depth"}, {}},
                              {{"write", "depth"}, {"--set", "depthOfFieldLast=3"}}};
  for (const Command& command : commands) {
    SCOPED_TRACE(command.before[0]);
    const std::vector<std::string> args = plus(plus(command.before, files), command.after);
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.code, 1) << r.err;
    // The tool's own lines (read also says on stderr which stores held each record).
    std::vector<std::string> err;
    for (const std::string& line : linesOf(r.err)) {
      if (line.rfind("parallaxor: ", 0) == 0) err.push_back(line);
    }
    ASSERT_EQ(err.size(), 3u) << r.err;
    EXPECT_NE(err[0].find("notes.jpg: not a JPEG file"), std::string::npos) << r.err;
    EXPECT_NE(err[1].find("missing.jpg: no such file"), std::string::npos) << r.err;
    EXPECT_EQ(err[2], "parallaxor: 2 of 5 files failed");
    // Each good file is reported under its name, in input order.
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t found = r.out.find(paths[i], at);
      ASSERT_NE(found, std::string::npos) << paths[i] << "\n" << r.out;
      at = found + paths[i].size();
    }
  }
  EXPECT_EQ(runTool({"read", "depth", paths[0], "--json"}).code, 0);
}

TEST_F(ToolBatch, OutputKeepsTheInputOrderWhateverTheJobs) {
  std::vector<std::string> files(paths.rbegin(), paths.rend());
  const ToolRun serial = runTool(plus({"read", "depth", "--jsonl", "-j", "1"}, files));
  const ToolRun parallel = runTool(plus({"read", "depth", "--jsonl", "-j", "8"}, files));
  ASSERT_EQ(serial.code, 0) << serial.err;
  ASSERT_EQ(parallel.code, 0) << parallel.err;
  EXPECT_EQ(parallel.out, serial.out);
  const std::vector<std::string> lines = linesOf(parallel.out);
  ASSERT_EQ(lines.size(), files.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    rapidjson::Document doc;
    ASSERT_TRUE(parseJson(lines[i], doc));
    EXPECT_EQ(std::string(doc["file"].GetString()), files[i]);
    EXPECT_EQ(doc["touchCoordXLast"].GetInt(), static_cast<int>(kPhotos - 1 - i) * 10);
  }
}

// -q leaves stderr to failures: no line per photo on where its record was found.
TEST_F(ToolBatch, QuietReadsSayNothingOnStderrButFailures) {
  const ToolRun quiet = runTool(plus({"read", "depth", "-q", "--jsonl", "-j", "3"}, paths));
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(linesOf(quiet.out).size(), paths.size());
  const ToolRun told = runTool({"read", "depth", paths[0]});
  EXPECT_NE(told.err.find("found in"), std::string::npos) << "without -q the line stays";
  const ToolRun failed = runTool({"read", "depth", "-q", paths[0], dir->file("notes.jpg")});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err.find("found in"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("notes.jpg: not a JPEG file"), std::string::npos) << failed.err;
}

namespace {

// Standard input for the tool that stays open and empty until release(), which writes bytes
// (none: the end of input) and closes it.
class HeldStdin {
 public:
  HeldStdin(const std::string& fifo, Bytes bytes) : mFifo(fifo), mBytes(std::move(bytes)) {
    EXPECT_EQ(::mkfifo(mFifo.c_str(), 0600), 0);
    mWriter = std::thread([this] {
      const int fd = ::open(mFifo.c_str(), O_WRONLY);
      while (!mReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (fd < 0) return;
      if (!mBytes.empty()) {
        EXPECT_EQ(::write(fd, mBytes.data(), mBytes.size()), static_cast<ssize_t>(mBytes.size()));
      }
      ::close(fd);
    });
  }
  ~HeldStdin() {
    release();
    mWriter.join();
    ::unlink(mFifo.c_str());
  }
  void release() { mReleased = true; }
  const std::string& path() const { return mFifo; }

 private:
  std::string mFifo;
  Bytes mBytes;
  std::atomic<bool> mReleased{false};
  std::thread mWriter;
};

// The tool's worker processes (its children).
std::vector<pid_t> workersOf(pid_t tool) {
  std::ifstream children("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) +
                         "/children");
  std::vector<pid_t> pids;
  for (pid_t child; children >> child;) pids.push_back(child);
  return pids;
}

}  // namespace

// With more than one job the files go to worker processes. One that dies (killed here while
// it waits for standard input) fails the file it had, under its name and with the signal; the
// batch goes on with the others, in input order.
TEST_F(ToolBatch, AWorkerProcessThatDiesFailsOnlyItsFile) {
  HeldStdin input(dir->file("stalled-stdin"), Bytes());
  RunOptions options;
  options.stdinFile = input.path();
  options.timeoutSeconds = 60;
  int killed = 0;
  options.whileRunning = [&](pid_t pid) {
    // Until the workers have started and one of them waits for the input.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (pid_t worker : workersOf(pid)) killed += ::kill(worker, SIGKILL) == 0;
  };
  const ToolRun r = runTool({"check", "-j", "2", "-", paths[0], paths[1], paths[2]}, options);
  input.release();
  EXPECT_EQ(killed, 2);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("parallaxor: -: the worker process ended by signal 9"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("parallaxor: 1 of 4 files failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, paths[0] + ": OK\n" + paths[1] + ": OK\n" + paths[2] + ": OK\n");
}

// A worker that dies between two files (killed here while it waits for its next one, which the
// tool sends only after standard input arrives) costs the batch nothing: the send fails instead
// of ending the tool by SIGPIPE, and the files left run in the tool itself.
TEST_F(ToolBatch, AWorkerProcessThatDiesBetweenFilesCostsTheBatchNothing) {
  HeldStdin input(dir->file("late-stdin"), readFile(paths[0]));
  // Standard input first: one worker waits for it, the other runs as far ahead as the tool
  // lets it and then waits, idle, for the printer.
  std::vector<std::string> args = {"check", "-j", "2", "-"};
  for (int round = 0; round < 4; ++round) args.insert(args.end(), paths.begin(), paths.end());
  RunOptions options;
  options.stdinFile = input.path();
  options.timeoutSeconds = 60;
  pid_t idle = 0;
  options.whileRunning = [&](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (pid_t worker : workersOf(pid)) {
      // The worker that reads anything but standard input (the syscall's first argument).
      std::ifstream call("/proc/" + std::to_string(worker) + "/syscall");
      std::string number, fd;
      call >> number >> fd;
      if (fd != "0x0" && idle == 0) idle = worker;
    }
    if (idle > 0) ::kill(idle, SIGKILL);
    input.release();
  };
  const ToolRun r = runTool(args, options);
  ASSERT_GT(idle, 0) << "no idle worker found";
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(linesOf(r.out).size(), args.size() - 3) << r.out;
  EXPECT_NE(r.err.find("files, all OK"), std::string::npos) << r.err;
}

TEST_F(ToolBatch, JsonIsOneArrayAndJsonlOneObjectPerLine) {
  const std::vector<std::string> files = {paths[3], dir->file("notes.jpg"), paths[4]};
  for (const char* command : {"inspect", "check"}) {
    SCOPED_TRACE(command);
    const ToolRun array = runTool(plus({command, "--json", "-j", "3"}, files));
    EXPECT_EQ(array.code, 1);
    rapidjson::Document doc;
    ASSERT_TRUE(parseJson(array.out, doc));
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), 3u);
    const ToolRun lines = runTool(plus({command, "--jsonl"}, files));
    const std::vector<std::string> split = linesOf(lines.out);
    ASSERT_EQ(split.size(), 3u) << lines.out;
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
      rapidjson::Document line;
      ASSERT_TRUE(parseJson(split[i], line));
      EXPECT_TRUE(line == doc[i]) << split[i];
      EXPECT_EQ(std::string(line["file"].GetString()), files[i]);
    }
    EXPECT_TRUE(doc[1].HasMember("error"));
    EXPECT_NE(std::string(doc[1]["error"].GetString()).find("not a JPEG file"),
              std::string::npos);
    EXPECT_FALSE(doc[0].HasMember("error"));
  }
  // One FILE with --json is the object it always was.
  rapidjson::Document single;
  ASSERT_TRUE(parseJson(runTool({"check", paths[3], "--json"}).out, single));
  EXPECT_TRUE(single.IsObject());
}

TEST_F(ToolBatch, RecursionFindsTheJpegsOfATreeInNameOrder) {
  testsupport::TempDir tree;
  const Bytes photo = readFile(paths[0]);
  ASSERT_EQ(::mkdir(tree.file("b").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tree.file("b/c").c_str(), 0755), 0);
  writeFile(tree.file("a.JPG"), photo);
  writeFile(tree.file("b/c/d.jpeg"), photo);
  writeFile(tree.file("b/e.jpg"), photo);
  writeFile(tree.file("z.jpg"), photo);
  writeFile(tree.file("readme.txt"), testsupport::bytesOf("not looked at"));
  // A link back up the tree is not followed.
  ASSERT_EQ(::symlink(tree.path().c_str(), tree.file("b/loop").c_str()), 0);

  const ToolRun r = runTool({"check", "-r", tree.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, tree.file("a.JPG") + ": OK\n" + tree.file("b/c/d.jpeg") + ": OK\n" +
                       tree.file("b/e.jpg") + ": OK\n" + tree.file("z.jpg") + ": OK\n");
  EXPECT_EQ(r.err, "parallaxor: 4 files, all OK\n");
  EXPECT_EQ(runTool({"check", "-q", "-r", tree.path()}).err, "") << "-q silences the note";

  const ToolRun written =
      runTool({"write", "segment", "-r", tree.path(), "--set", "segmentY=17", "-q"});
  ASSERT_EQ(written.code, 0) << written.err;
  for (const char* name : {"a.JPG", "b/c/d.jpeg", "b/e.jpg", "z.jpg"}) {
    rapidjson::Document doc;
    ASSERT_TRUE(parseJson(runTool({"read", "segment", tree.file(name), "--json"}).out, doc));
    EXPECT_EQ(doc["segmentY"].GetInt(), 17) << name;
  }
  EXPECT_EQ(readFile(tree.file("readme.txt")), testsupport::bytesOf("not looked at"));

  const ToolRun notDir = runTool({"inspect", "-r", tree.file("z.jpg")});
  EXPECT_EQ(notDir.code, 1);
  EXPECT_NE(notDir.err.find("not a directory"), std::string::npos) << notDir.err;
}

// A batch that takes longer than a second shows a progress line on a terminal stderr, and clears
// it at the end; -q, or stderr that is not a terminal, shows none. The batch is held up by its
// middle file, standard input, which the test sends only later: 2.5 s where the line must show
// (room for a slow start on a busy machine), 1.5 s where it must not.
TEST_F(ToolBatch, ProgressShowsOnATerminalForBatchesOverASecond) {
  const std::string fifo = dir->file("slow-stdin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes photo = readFile(paths[0]);
  auto runHeldUp = [&](bool quiet, bool terminal) {
    const int holdMs = !quiet && terminal ? 2500 : 1500;
    std::thread sender([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      EXPECT_EQ(::write(fd, photo.data(), photo.size()), static_cast<ssize_t>(photo.size()));
      ::close(fd);
    });
    RunOptions options;
    options.stdinFile = fifo;
    options.stderrOnTerminal = terminal;
    options.timeoutSeconds = 30;
    std::vector<std::string> args = {"check", "-j", "1", paths[0], "-", paths[1]};
    if (quiet) args.push_back("-q");
    const ToolRun r = runTool(args, options);
    sender.join();
    return r;
  };
  const ToolRun shown = runHeldUp(false, true);
  EXPECT_EQ(shown.code, 0) << shown.err;
  const size_t progress = shown.err.find("parallaxor: 1/3 files, ");
  ASSERT_NE(progress, std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("files/s, ", progress), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" left", progress), std::string::npos) << shown.err;
  // The line is cleared before the closing note.
  EXPECT_NE(shown.err.find("\r\033[Kparallaxor: 3 files, all OK"), std::string::npos)
      << shown.err;
  EXPECT_EQ(shown.out, paths[0] + ": OK\n-: OK\n" + paths[1] + ": OK\n");

  const ToolRun quiet = runHeldUp(true, true);
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  const ToolRun notTerminal = runHeldUp(false, false);
  EXPECT_EQ(notTerminal.err, "parallaxor: 3 files, all OK\n");
  ::unlink(fifo.c_str());
}
