// What sits at an output path is never destroyed by accident: an existing file needs --force, a
// device, FIFO or directory is never replaced, a symbolic link is written through, and "-" is
// standard output carrying the bytes alone. capture -o, write -o, export -o and read --extract
// all follow these rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// A command that writes one file, and where that file lands when OUT is given.
struct Producer {
  // Used as the suffix of the test name, so it must be unique and without spaces or punctuation.
  const char* name;
  // The arguments that write to out (for --extract: the directory that holds file).
  std::function<std::vector<std::string>(const std::string& out)> args;
  const char* file;  // the written file inside out; empty when out is the file itself
};

// The tool's own lines on stderr ("read" also says there which stores held the record).
size_t failureLines(const ToolRun& run) {
  // Walks the text line by line and counts the lines that begin with the tool's name. For
  // "parallaxor: a\nstores\n" it looks at offsets 0 and 14, counts the first only, and stops at
  // 21, the size, with a result of 1.
  size_t lines = 0;
  for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
    if (run.err.compare(at, 10, "parallaxor") == 0) ++lines;
    // A last line without a newline ends the walk here. Otherwise find would return npos, adding 1
    // would wrap to 0, and the loop would start again from the beginning without end.
    if (run.err.find('\n', at) == std::string::npos) break;
  }
  return lines;
}

// Runs every rule below against each producer. GoogleTest builds a new fixture for each test, so
// each one starts with fresh copies of the inputs and an empty out directory.
class ToolOutputs : public ::testing::TestWithParam<Producer> {
 protected:
  void SetUp() override {
    const DemoOutput& demo = demoOutput();
    writeFile(dir.file("photo.jpg"), readFile(demo.photo));
    writeFile(dir.file("camera.jpg"), readFile(demo.input("camera.jpg")));
    writeFile(dir.file("config.json"), readFile(demo.input("config.json")));
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    // Read back from the copy, so tests can show that a command with a separate output leaves its
    // source alone.
    photoBefore = readFile(dir.file("photo.jpg"));
  }
  // The path the producer's file lands on when given out.
  std::string target(const std::string& out) const {
    // The result is still relative to dir, as out is. "out/result.jpg" stays as it is for a
    // producer of one file, while "out" becomes "out/segment-mask.raw" for the extraction.
    const Producer& p = GetParam();
    return p.file[0] == '\0' ? out : out + "/" + p.file;
  }
  // The tool runs inside dir because the producers name their inputs and outputs by relative
  // paths. Callers that inspect the output must pass the target through dir.file.
  ToolRun run(const std::string& out, bool force = false) {
    std::vector<std::string> args = GetParam().args(out);
    if (force) args.push_back("--force");
    return runTool(args, dir.path());
  }
  testsupport::TempDir dir;
  Bytes photoBefore;
};

// The first three take the output file itself and leave file empty; the extraction takes a
// directory and names the file it writes there. A new command that writes a file gets all the
// rules below by adding a row.
const Producer kProducers[] = {
    {"CaptureOutput",
     [](const std::string& out) {
       return std::vector<std::string>{"capture", "--jpeg", "camera.jpg", "--config",
                                       "config.json", "-o", out};
     },
     ""},
    {"WriteOutput",
     [](const std::string& out) {
       return std::vector<std::string>{"write", "depth", "photo.jpg", "--set",
                                       "touchCoordXLast=77", "-o", out};
     },
     ""},
    {"ExportOutput",
     [](const std::string& out) {
       return std::vector<std::string>{"export", "--dynamic-depth", "photo.jpg", "-o", out};
     },
     ""},
    {"ExtractedFile",
     [](const std::string& out) {
       // The segment record suits this table because it yields a single buffer: extraction to "-"
       // refuses a record that holds several.
       return std::vector<std::string>{"read", "segment", "photo.jpg", "--extract", out};
     },
     "segment-mask.raw"},
};

}  // namespace

TEST_P(ToolOutputs, AnExistingFileIsKeptUnlessForced) {
  // The extraction is given the directory and the others a file in it, so in both cases the
  // existing file lies at target(out).
  const std::string out = GetParam().file[0] == '\0' ? "out/result.jpg" : "out";
  const Bytes mine = testsupport::bytesOf("a file of the user's");
  writeFile(dir.file(target(out)), mine);

  const ToolRun refused = run(out);
  EXPECT_EQ(refused.code, 1) << refused.err;
  EXPECT_EQ(failureLines(refused), 1u) << refused.err;
  EXPECT_NE(refused.err.find("already exists (use --force"), std::string::npos) << refused.err;
  EXPECT_EQ(readFile(dir.file(target(out))), mine);

  const ToolRun forced = run(out, true);
  ASSERT_EQ(forced.code, 0) << forced.err;
  // The forced run must really replace the content; exit code 0 alone would not show that.
  EXPECT_NE(readFile(dir.file(target(out))), mine);
  EXPECT_EQ(readFile(dir.file("photo.jpg")), photoBefore);
}

// Puts a FIFO, a link to a device and a directory in turn where the output would go, and tests
// that each survives both with and without force.
TEST_P(ToolOutputs, FifosDevicesAndDirectoriesAreNeverReplaced) {
  const bool inDir = GetParam().file[0] != '\0';
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* message;
  };
  // The device is reached through a symbolic link, since making a device node needs privileges.
  // The tool must therefore judge what the link leads to, not the link.
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "is a FIFO, not a regular file; it is not replaced"},
      {"device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
       "is a character device, not a regular file; it is not replaced"},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
       "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each kind gets its own place: "out/fifo" for a producer of one file, or the directory
    // "out-fifo" with the FIFO at "out-fifo/segment-mask.raw" for the extraction.
    const std::string out = inDir ? std::string("out-") + c.what : std::string("out/") + c.what;
    if (inDir) {
      ASSERT_EQ(::mkdir(dir.file(out).c_str(), 0755), 0);
    }
    // A failed ASSERT inside make leaves only that lambda, so the lstat below is what ends the
    // test when nothing was created.
    c.make(dir.file(target(out)));
    struct stat before;
    // lstat describes the link itself in the device case, so replacing the link would show up as a
    // change too.
    ASSERT_EQ(::lstat(dir.file(target(out)).c_str(), &before), 0);
    // Force permits overwriting a regular file only, so both passes expect the same exit code and
    // message. The second pass also relies on the first having left the entry in place.
    for (bool force : {false, true}) {
      RunOptions options;
      options.cwd = dir.path();
      // Opening a FIFO for writing blocks until a reader comes, and none does here, so the run is
      // given a limit.
      options.timeoutSeconds = 20;
      std::vector<std::string> args = GetParam().args(out);
      if (force) args.push_back("-f");
      const ToolRun r = runTool(args, options);
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_EQ(failureLines(r), 1u) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      struct stat after;
      ASSERT_EQ(::lstat(dir.file(target(out)).c_str(), &after), 0);
      // A file renamed over the entry would bring its own inode number, even if the name and the
      // kind stayed the same.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
  }
  // The node behind the link lies outside the temporary directory, and a run with enough
  // privileges could have replaced it, so it is tested separately, with stat.
  struct stat devNull;
  ASSERT_EQ(::stat("/dev/null", &devNull), 0);
  EXPECT_TRUE(S_ISCHR(devNull.st_mode));
}

TEST_P(ToolOutputs, ASymbolicLinkIsWrittenThroughToItsTarget) {
  const bool inDir = GetParam().file[0] != '\0';
  // A link to a file that exists (needs --force) and a dangling one (its target is created).
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "existing target");
    const std::string out = inDir ? (dangling ? "out-dangling" : "out-existing")
                                  : (dangling ? "out/dangling.jpg" : "out/existing.jpg");
    if (inDir) {
      ASSERT_EQ(::mkdir(dir.file(out).c_str(), 0755), 0);
    }
    // The link's target lies beside the out directories, so a tool that replaced the link would
    // leave the target missing or still holding "old".
    const std::string real = dir.file(dangling ? "real-new" : "real-old");
    if (!dangling) writeFile(real, testsupport::bytesOf("old"));
    ASSERT_EQ(::symlink(real.c_str(), dir.file(target(out)).c_str()), 0);

    // Force is passed only when the target exists. A dangling link leads to no file, so nothing
    // would be lost and the write must succeed without it.
    const ToolRun r = run(out, !dangling);
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat link;
    ASSERT_EQ(::lstat(dir.file(target(out)).c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link itself was replaced";
    const Bytes written = readFile(real);
    // The old content is 3 bytes long, so a larger size shows new content in the existing target;
    // for the dangling link it shows that the target was created and filled.
    EXPECT_GT(written.size(), 3u);
    ::unlink(real.c_str());
  }
}

TEST_P(ToolOutputs, DashIsStandardOutputWithTheBytesAlone) {
  const std::string reference = GetParam().file[0] == '\0' ? "out/reference.jpg" : "out";
  // The same command first writes to a file, and that file is the standard for the bytes expected
  // on standard output.
  ASSERT_EQ(run(reference).code, 0);
  const ToolRun r = runTool(GetParam().args("-"), dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // Compares every byte, so even one status line mixed into standard output would fail here.
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), readFile(dir.file(target(reference))));
  // A tool that took the dash for an ordinary name would leave a file called "-" in its working
  // directory.
  EXPECT_FALSE(testsupport::fileExists(dir.file("-")));
  EXPECT_EQ(readFile(dir.file("photo.jpg")), photoBefore);
}

INSTANTIATE_TEST_SUITE_P(Producers, ToolOutputs, ::testing::ValuesIn(kProducers),
                         [](const ::testing::TestParamInfo<Producer>& info) {
                           return info.param.name;
                         });

TEST(ToolExtract, DashRefusesARecordOfSeveralBuffers) {
  // Standard output carries one buffer at most, and the demo's depth record holds 3, so the
  // command must fail before it prints a byte.
  const ToolRun r = runTool({"read", "depth", demoOutput().photo, "--extract", "-"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("writes one buffer, this record holds 3"), std::string::npos) << r.err;
}

// Only one of the record's files is in the way. The absence of depth-buffer.raw afterwards shows
// that a conflict on one name holds back the others as well, so no partial set is left.
TEST(ToolExtract, NothingIsWrittenWhenOneOfTheFilesExists) {
  testsupport::TempDir dir;
  writeFile(dir.file("depth-map.png"), testsupport::bytesOf("mine"));
  const ToolRun r = runTool({"read", "depth", demoOutput().photo, "--extract", dir.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("depth-map.png: already exists"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::fileExists(dir.file("depth-buffer.raw")));
  EXPECT_EQ(readFile(dir.file("depth-map.png")), testsupport::bytesOf("mine"));
}
