// Every file the tool reads must be a regular file, or "-" for standard input. A FIFO or a
// device is refused at once with one line, whichever option names it: the tool never blocks on
// it and never streams from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

struct RefusedInput {
  // Becomes the last part of the test name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  // File names here are relative to the test's temporary directory, apart from the devices under
  // /dev.
  std::vector<std::string> args;
  // A part of the expected error line, found by substring, so whatever the tool prints around it
  // does not matter.
  const char* message;
};

// Each row makes one input unreadable and leaves the others usable, so the message must come from
// the option under test. A new option that takes a file needs a row here.
const RefusedInput kRefused[] = {
    {"InspectFifo", {"inspect", "fifo"}, "fifo: is a FIFO, not a regular file"},
    {"ReadFifo", {"read", "depth", "fifo"}, "fifo: is a FIFO, not a regular file"},
    {"CheckFifo", {"check", "fifo"}, "fifo: is a FIFO, not a regular file"},
    {"WriteFifo", {"write", "depth", "fifo", "--set", "touchCoordXLast=1"},
     "fifo: is a FIFO, not a regular file"},
    {"RefocusImageFifo", {"refocus", "photo.jpg", "--image", "fifo"},
     "fifo: is a FIFO, not a regular file"},
    {"BufferFieldFifo", {"write", "depth", "photo.jpg", "--buffer-field", "depthBuffer=fifo"},
     "fifo: is a FIFO, not a regular file"},
    {"CaptureJpegFifo", {"capture", "--jpeg", "fifo", "--config", "config.json", "-o", "out.jpg"},
     "fifo: is a FIFO, not a regular file"},
    {"CaptureConfigFifo",
     {"capture", "--jpeg", "camera.jpg", "--config", "fifo", "-o", "out.jpg"},
     "fifo: is a FIFO, not a regular file"},
    {"CaptureBufferFifo",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--jps", "fifo", "-o",
      "out.jpg"},
     "fifo: is a FIFO, not a regular file"},
    {"VerifyLevelFifo", {"verify-level", "fifo"}, "fifo: is a FIFO, not a regular file"},
    {"InspectEndlessDevice", {"inspect", "/dev/zero"},
     "/dev/zero: is a character device, not a regular file"},
    {"ReadEndlessDevice", {"read", "config", "/dev/urandom"},
     "/dev/urandom: is a character device, not a regular file"},
    {"CheckDirectory", {"check", "."}, ".: is a directory"},
    {"StandardInputTwice",
     {"capture", "--jpeg", "-", "--config", "-", "-o", "out.jpg"},
     "standard input can be read only once"},
};

class ToolRefusedInput : public ::testing::TestWithParam<RefusedInput> {};

}  // namespace

// Each case gets its own directory with good inputs and one FIFO, runs the tool there, and then
// tests the error, the empty standard output and the files left behind.
TEST_P(ToolRefusedInput, FailsAtOnceWithOneLine) {
  testsupport::TempDir dir;
  const DemoOutput& demo = demoOutput();
  writeFile(dir.file("photo.jpg"), readFile(demo.photo));
  writeFile(dir.file("camera.jpg"), readFile(demo.input("camera.jpg")));
  writeFile(dir.file("config.json"), readFile(demo.input("config.json")));
  // Nobody writes into it: a reader that opens it blocking waits forever.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  // Kept for the comparison at the end: the --buffer-field case names this photo as the file to
  // edit, and a refused input must not leave it half changed.
  const Bytes photo = readFile(dir.file("photo.jpg"));

  RunOptions options;
  // The arguments use bare names such as "fifo" and ".", which resolve only when the tool runs
  // inside this directory.
  options.cwd = dir.path();
  // A valid JPEG on standard input matters to the row that gives "-" twice: the first use could
  // succeed, so the failure must come from the second.
  options.stdinFile = dir.file("camera.jpg");
  // Bounds a tool that blocks on the FIFO or streams from an endless device, so such a mistake
  // cannot hold up the whole suite.
  options.timeoutSeconds = 20;
  const ToolRun run = runTool(GetParam().args, options);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.errLines(), 1u) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(readFile(dir.file("photo.jpg")), photo);
  // The capture rows name out.jpg as their output; a refusal must come before that file is
  // created. In the other rows it is trivially absent.
  EXPECT_FALSE(testsupport::fileExists(dir.file("out.jpg")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRefusedInput, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedInput>& info) {
                           // Yields names such as
                           // Cases/ToolRefusedInput.FailsAtOnceWithOneLine/InspectFifo, so a
                           // single row can be picked with a test filter.
                           return info.param.name;
                         });

// "-" reads the photo, the camera JPEG, the configuration or a buffer from standard input.
TEST(ToolStandardInput, DashReadsWhereverAFileIsRead) {
  // The steps that only read the photo come first, and the one that edits it comes last, so the
  // comparisons between standard input and file see the same bytes.
  testsupport::TempDir dir;
  const DemoOutput& demo = demoOutput();
  const std::string photo = dir.file("photo.jpg");
  writeFile(photo, readFile(demo.photo));
  RunOptions fromPhoto;
  fromPhoto.stdinFile = photo;

  const ToolRun inspected = runTool({"inspect", "-"}, fromPhoto);
  ASSERT_EQ(inspected.code, 0) << inspected.err;
  const ToolRun inspectedFile = runTool({"inspect", photo});
  // The text is compared from the first newline on, which leaves out the first line, since the two
  // runs were given different names for the same photo. Without a newline, substr would throw and
  // fail the test.
  EXPECT_EQ(inspected.out.substr(inspected.out.find('\n')),
            inspectedFile.out.substr(inspectedFile.out.find('\n')));

  const ToolRun checked = runTool({"check", "-"}, fromPhoto);
  EXPECT_EQ(checked.code, 0) << checked.err;
  // An exact match: the dash stands where the file name would, and nothing else is printed.
  EXPECT_EQ(checked.out, "-: OK\n");

  rapidjson::Document viaStdin;
  rapidjson::Document viaFile;
  const ToolRun read = runTool({"read", "config", "-", "--json"}, fromPhoto);
  ASSERT_EQ(read.code, 0) << read.err;
  ASSERT_TRUE(parseJson(read.out, viaStdin));
  ASSERT_TRUE(parseJson(runTool({"read", "config", photo, "--json"}).out, viaFile));
  // This member is taken out of both documents, so it may differ between the two runs while the
  // rest must be equal.
  viaStdin.RemoveMember("debugDir");
  viaFile.RemoveMember("debugDir");
  // RapidJSON compares objects by member name and value, so the order of the members does not
  // matter.
  EXPECT_TRUE(viaStdin == viaFile);

  // capture --jpeg - and --config -, one at a time.
  for (const char* option : {"--jpeg", "--config"}) {
    SCOPED_TRACE(option);
    const bool jpeg = std::string(option) == "--jpeg";
    RunOptions capture;
    // Standard input can serve only one option in a run, so the option under test gets "-" and the
    // other gets a path. For "--jpeg" the camera JPEG is piped and the configuration is a file;
    // for "--config" it is the reverse.
    capture.stdinFile = jpeg ? demo.input("camera.jpg") : demo.input("config.json");
    // The option is part of the name, giving captured--jpeg.jpg and captured--config.jpg, so the
    // second capture does not meet an existing output.
    const std::string out = dir.file(std::string("captured") + option + ".jpg");
    const ToolRun r = runTool({"capture", "--jpeg", jpeg ? "-" : demo.input("camera.jpg"),
                               "--config", jpeg ? demo.input("config.json") : "-", "-o", out},
                              capture);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(runTool({"check", out}).code, 0);
  }

  // write --buffer-field NAME=-.
  const Bytes debug = testsupport::bytesOf("debug bytes from a pipe");
  writeFile(dir.file("debug.raw"), debug);
  RunOptions fromDebug;
  fromDebug.stdinFile = dir.file("debug.raw");
  // Without -o the photo itself is edited, which is why the read below opens the same path.
  ASSERT_EQ(runTool({"write", "depth", photo, "--buffer-field", "debugBuffer=-"}, fromDebug).code,
            0);
  // The directory x is not made beforehand, so the extraction has to create it. Reading the buffer
  // back shows that the piped bytes were stored unchanged.
  const ToolRun extracted = runTool({"read", "depth", photo, "--extract", dir.file("x")});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  EXPECT_EQ(readFile(dir.file("x/debug-buffer.raw")), debug);
}
