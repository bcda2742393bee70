// Bad input: exit code 1 (the operation failed) or 2 (bad usage), one clear line on stderr, and
// every file left as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Runs the tool on a table of bad command lines and checks the exit code, the single error line
// and an untouched directory, then covers help, version and log levels. Each BadInput row becomes
// one ToolBadInput case. The case fills a new directory with the files the rows name, takes a
// snapshot with contentOf, runs the tool inside that directory and compares a second snapshot with
// the first. A row that needs another file must have it created before the first snapshot.
struct BadInput {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* message;  // part of the one stderr line
};

// File names are relative to the case's directory. The setup must never create missing.jpg,
// missing.raw or nodir, because rows rely on their absence. Rows about sizes rest on the demo's
// 320 x 240 depth buffer of 76800 bytes: setting depthBufferWidth to 7 asks for 7 * 240 = 1680
// bytes, so the stored buffer no longer fits. A message needs to be only a part of the error line,
// but one specific enough to show that the intended check refused the input.
const BadInput kBadInputs[] = {
    {"InspectMissingFile", {"inspect", "missing.jpg"}, 1, "missing.jpg: no such file"},
    {"ReadMissingFile", {"read", "depth", "missing.jpg"}, 1, "missing.jpg: no such file"},
    {"CheckMissingFile", {"check", "missing.jpg"}, 1, "missing.jpg: no such file"},
    {"WriteMissingFile", {"write", "depth", "missing.jpg", "--set", "touchCoordXLast=1"}, 1,
     "missing.jpg: no such file"},
    {"RefocusMissingImage", {"refocus", "photo.jpg", "--image", "missing.jpg"}, 1,
     "missing.jpg: no such file"},
    {"CaptureMissingJpeg",
     {"capture", "--jpeg", "missing.jpg", "--config", "config.json", "-o", "out.jpg"}, 1,
     "missing.jpg: no such file"},
    {"CaptureMissingBuffer",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--jps", "missing.jpg", "-o",
      "out.jpg"},
     1, "missing.jpg: no such file"},
    {"WriteMissingBufferFile",
     {"write", "depth", "photo.jpg", "--buffer-field", "depthBuffer=missing.raw"}, 1,
     "missing.raw: no such file"},
    {"ReadPngAsPhoto", {"read", "depth", "image.png"}, 1, "image.png: not a JPEG file (it looks like a PNG image)"},
    {"InspectPngAsPhoto", {"inspect", "image.png"}, 1, "image.png: not a JPEG file"},
    {"CheckPngAsPhoto", {"check", "image.png"}, 1, "image.png: not a JPEG file"},
    {"WritePngAsPhoto", {"write", "segment", "image.png", "--set", "segmentX=1"}, 1,
     "image.png: not a JPEG file"},
    {"RefocusPngAsImage", {"refocus", "photo.jpg", "--image", "image.png"}, 1,
     "image.png: not a JPEG file"},
    {"CapturePngAsJpeg",
     {"capture", "--jpeg", "image.png", "--config", "config.json", "-o", "out.jpg"}, 1,
     "image.png: not a JPEG file"},
    {"CaptureBrokenJson",
     {"capture", "--jpeg", "camera.jpg", "--config", "bad.json", "-o", "out.jpg"}, 1,
     "bad.json: not valid JSON"},
    {"VerifyLevelBrokenJson", {"verify-level", "bad.json"}, 1, "bad.json: not valid JSON"},
    {"CaptureDepthMapTooSmall",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--depth-map", "bad.json",
      "-o", "out.jpg"},
     1, "depth_buffer_size 320x240"},
    {"WriteWithAnExtendedChunkMissing",
     {"write", "depth", "chunk-missing.jpg", "--set", "touchCoordXLast=1"}, 1,
     "chunk-missing.jpg: left unchanged, the library did not write the depth record: the XMP of "
     "chunk-missing.jpg can not be parsed"},
    {"RefocusWithAPictureCutShort", {"refocus", "photo.jpg", "--image", "cut.jpg"}, 1,
     "does not decode (Premature end of JPEG file)"},
    {"CapturePngAsClearImage",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--clear-image", "image.png",
      "-o", "out.jpg"},
     1, "image.png: --clear-image takes a JPEG, this is a PNG image"},
    {"CapturePngAsJps",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--jps", "image.png", "-o",
      "out.jpg"},
     1, "image.png: --jps takes a JPEG, this is a PNG image"},
    {"CaptureCutJpegAsJps",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--jps", "cut.jpg", "-o",
      "out.jpg"},
     1, "cut.jpg: --jps takes a JPEG, this one does not decode"},
    {"CaptureCutCameraJpeg",
     {"capture", "--jpeg", "cut.jpg", "--config", "config.json", "-o", "out.jpg"}, 1,
     "cut.jpg: --jpeg takes a JPEG, this one does not decode"},
    {"CaptureDepthBufferOfAnotherSize",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--depth-buffer", "ten.raw",
      "-o", "out.jpg"},
     1, "ten.raw: 10 bytes, but depth_buffer_size 320x240"},
    // The capture takes no size past 16384: a buffer of that many bytes must not pass as fitting.
    {"CaptureDepthSizePastTheMaximum",
     {"capture", "--jpeg", "camera.jpg", "--config", "wide.json", "--depth-buffer", "wide.raw",
      "-o", "out.jpg"},
     1, "wide.raw: depth data needs depth_buffer_size width and height in wide.json "
        "(\"depth_buffer_size.width\" 20000 exceeds 16384)"},
    {"CaptureDepthMapPngOfAnotherSize",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "--depth-map", "small.png",
      "-o", "out.jpg"},
     1, "small.png: a 4x2 PNG, but depth_buffer_size 320x240"},
    {"WriteBufferOfAnotherSize",
     {"write", "depth", "photo.jpg", "--buffer-field", "depthBuffer=ten.raw"}, 1,
     "depthBuffer is 10 bytes, but depthBufferWidth x depthBufferHeight is 320x240"},
    {"WriteSizeThatContradictsTheBuffer",
     {"write", "depth", "photo.jpg", "--set", "depthBufferWidth=7"}, 1,
     "depthBuffer is 76800 bytes, but depthBufferWidth x depthBufferHeight is 7x240"},
    {"WriteRawDepthMapOfAnotherSize",
     {"write", "depth", "photo.jpg", "--buffer-field", "depthMap=ten.raw"}, 1,
     "depthMap of 10 raw bytes, but the record's depth size is 320x240"},
    {"WriteMaskOfAnotherSize",
     {"write", "segment", "photo.jpg", "--buffer-field", "maskBuffer=ten.raw"}, 1,
     "maskBuffer is 10 bytes, but maskWidth x maskHeight is 320x240"},
    {"RefocusPngAsClearImage",
     {"refocus", "photo.jpg", "--buffer-field", "clearImage=image.png"}, 1,
     "--buffer-field clearImage takes a JPEG, this is a PNG image"},
    {"WriteClearAndGiveOneBuffer",
     {"write", "depth", "photo.jpg", "--buffer-field", "debugBuffer=ten.raw", "--clear-buffer",
      "debugBuffer"},
     2, "'debugBuffer' is both given and cleared"},
    {"WriteClearANumber", {"write", "depth", "photo.jpg", "--clear-buffer", "touchCoordXLast"}, 2,
     "is not a buffer field"},
    {"WriteAndClearOnADamagedPhoto",
     {"write", "depth", "chunk-missing.jpg", "--set", "touchCoordXLast=1", "--clear-buffer",
      "debugBuffer"},
     1, "chunk-missing.jpg: left unchanged"},
    {"StripADamagedExtendedPacket", {"strip", "chunk-missing.jpg"}, 1,
     "chunk-missing.jpg: left unchanged, the extended XMP is damaged"},
    {"StripUnknownRecord", {"strip", "photo.jpg", "nonsense"}, 2, "unknown record 'nonsense'"},
    {"StripPng", {"strip", "image.png"}, 1, "image.png: not a JPEG file"},
    {"ReadUnknownRecord", {"read", "nonsense", "photo.jpg"}, 2, "unknown record 'nonsense'"},
    {"WriteRecordWithoutWrite", {"write", "google", "photo.jpg", "--set", "depthFar=1"}, 2,
     "written only at capture"},
    {"WriteUnknownField", {"write", "depth", "photo.jpg", "--set", "noSuchField=1"}, 2,
     "unknown depth field 'noSuchField'"},
    {"WriteBadValue", {"write", "depth", "photo.jpg", "--set", "touchCoordXLast=abc"}, 2,
     "takes a 32-bit integer"},
    {"WriteBufferAsValue", {"write", "depth", "photo.jpg", "--set", "depthBuffer=1"}, 2,
     "is a buffer"},
    {"WriteNothing", {"write", "depth", "photo.jpg"}, 2, "nothing to change"},
    {"RefocusUnknownField", {"refocus", "photo.jpg", "--set", "focusInfo.nope=1"}, 2,
     "unknown config field 'focusInfo.nope'"},
    {"RefocusFaceBeyondStored", {"refocus", "photo.jpg", "--set", "fdInfoArray[3].faceTop=1"}, 2,
     "fdInfoArray[2] only"},
    {"CaptureWithoutConfig", {"capture", "--jpeg", "camera.jpg", "-o", "out.jpg"}, 2,
     "--config FILE is required"},
    {"CaptureIntoMissingDirectory",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "-o", "nodir/out.jpg"}, 1,
     "directory nodir does not exist"},
    {"CaptureUnderAFile",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "-o", "plain/out.jpg"}, 1,
     "plain is not a directory"},
    {"CaptureOntoADirectory",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "-o", "subdir"}, 1,
     "subdir: is a directory"},
    {"CaptureOverItsInput",
     {"capture", "--jpeg", "camera.jpg", "--config", "config.json", "-o", "camera.jpg"}, 1,
     "is also the --jpeg input"},
    {"ExtractUnderAFile", {"read", "depth", "photo.jpg", "--extract", "plain/sub"}, 1,
     "plain: exists and is not a directory"},
    {"DemoIntoAFile", {"demo", "plain"}, 1, "plain: exists and is not a directory"},
    {"UnknownCommand", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
    {"UnknownOption", {"read", "--bogus", "depth", "photo.jpg"}, 2, "unknown option '--bogus'"},
    {"OptionWithoutValue", {"read", "depth", "photo.jpg", "--extract"}, 2,
     "option '--extract' needs a value"},
    {"TooManyArguments", {"verify-level", "config.json", "config.json"}, 2,
     "give one CONFIG.json"},
    {"ExportWithoutOutput", {"export", "--dynamic-depth", "photo.jpg"}, 2, "-o OUT.jpg"},
    {"ExportBothWays", {"export", "--dynamic-depth", "--gdepth", "photo.jpg", "-o", "out.jpg"}, 2,
     "give one of --dynamic-depth and --gdepth"},
    {"ExportUnknownProfile",
     {"export", "--dynamic-depth", "photo.jpg", "-o", "out.jpg", "--profile", "heic"}, 2,
     "--profile is android or lossless"},
    {"ExportOverItsInput", {"export", "--dynamic-depth", "photo.jpg", "-o", "photo.jpg"}, 1,
     "is the input"},
    {"ExportPhotoWithoutDepth", {"export", "--dynamic-depth", "camera.jpg", "-o", "out.jpg"}, 1,
     "no GDepth depth map"},
    {"ExportGDepthWithoutContainer", {"export", "--gdepth", "photo.jpg", "-o", "out.jpg"}, 1,
     "has no Dynamic Depth container"},
};

// Maps each path below dir to its bytes. Directories get an empty entry, so one that is created or
// removed changes the result too. Times and permissions are not compared.
std::map<std::string, Bytes> contentOf(const std::string& dir) {
  std::map<std::string, Bytes> files;
  // The iterator visits entries in no specified order; the map sorts them by path, so two
  // snapshots of the same tree compare equal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path().string()) : Bytes();
  }
  return files;
}

// Holds no state of its own: it exists so that TEST_P can receive a row, and the setup is in the
// test body.
class ToolBadInput : public ::testing::TestWithParam<BadInput> {};

}  // namespace

TEST_P(ToolBadInput, FailsWithOneLineAndChangesNothing) {
  const BadInput& bad = GetParam();
  // Each case gets a directory of its own with all the files, even those its row does not name, so
  // no case depends on another or on the order they run in.
  testsupport::TempDir dir;
  const DemoOutput& demo = demoOutput();
  // The tool works on copies, because the demo's own files are shared with other tests and a
  // faulty write must not reach them.
  writeFile(dir.file("photo.jpg"), readFile(demo.photo));
  writeFile(dir.file("camera.jpg"), readFile(demo.input("camera.jpg")));
  writeFile(dir.file("config.json"), readFile(demo.input("config.json")));
  // A sound PNG, so the rows that pass it where a JPEG belongs are refused for its type and not
  // for damage.
  writeFile(dir.file("image.png"), readFile(demo.file("depth-map.png")));
  // The text stops inside an open object, so no JSON parser can accept it. Its few bytes also
  // serve as a depth map that is far too small for 320x240.
  writeFile(dir.file("bad.json"), testsupport::bytesOf("{\"JPS_size\": {\"width\": 12,"));
  // A regular file used where a path needs a directory, as in plain/out.jpg or plain/sub.
  writeFile(dir.file("plain"), testsupport::bytesOf("a plain file"));
  const Bytes photo = readFile(demo.photo);
  const std::vector<Seg> chunks = segmentsOfKind(photo, "extendedXmp");
  // Leaves out the whole second extended XMP segment, so the demo photo must have at least two. If
  // it spans bytes 70000 to 135000, the copy holds bytes 0 to 69999 and everything from 135000 on.
  // The other segments stay whole, so the file still reads as a JPEG and only the extended packet
  // has a gap.
  Bytes chunkMissing(photo.begin(), photo.begin() + static_cast<long>(chunks[1].offset));
  chunkMissing.insert(chunkMissing.end(), photo.begin() + static_cast<long>(chunks[1].end()), photo.end());
  writeFile(dir.file("chunk-missing.jpg"), chunkMissing);
  const Bytes camera = readFile(demo.input("camera.jpg"));
  // Keeps the first two thirds, so 1000 bytes become 666. The start is still that of a JPEG, which
  // gets the file past a check of its type and leaves the decoding to fail.
  writeFile(dir.file("cut.jpg"), Bytes(camera.begin(), camera.begin() + camera.size() * 2 / 3));
  // Ten bytes fit none of the sizes the rows set it against, whether as depth buffer, depth map or
  // mask.
  writeFile(dir.file("ten.raw"), testsupport::pattern(10, 1));
  writeFile(dir.file("wide.json"),
            testsupport::bytesOf(R"({"depth_buffer_size": {"width": 20000, "height": 2}})"));
  // 20000 * 2 = 40000 bytes, exactly the size wide.json states. The byte count therefore fits, and
  // only the limit of 16384 on the width can refuse it.
  writeFile(dir.file("wide.raw"), testsupport::pattern(40000, 1));
  // A valid PNG, so the row that uses it fails on the picture's size and not on its decoding.
  writeFile(dir.file("small.png"), testsupport::greyPng(4, 2));
  // Gives CaptureOntoADirectory an existing directory as its output path.
  ASSERT_EQ(::mkdir(dir.file("subdir").c_str(), 0755), 0);
  // Taken after the last setup step, since a file added later would count as a change made by the
  // tool.
  const std::map<std::string, Bytes> before = contentOf(dir.path());

  // Running inside the directory makes the bare names in the row resolve, and puts a stray out.jpg
  // where the second snapshot sees it.
  const ToolRun run = runTool(bad.args, dir.path());
  EXPECT_EQ(run.code, bad.exitCode) << run.err;
  // Exactly one line also rules out a usage text or library log lines printed next to the message.
  EXPECT_EQ(run.errLines(), 1u) << run.err;
  // The line has to begin with the tool's name, so a user can tell who is speaking when several
  // programs share stderr.
  EXPECT_EQ(run.err.rfind("parallaxor", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
  // Nothing may reach stdout on failure, so a program reading from a pipe does not take a partial
  // result for a real one.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(contentOf(dir.path()), before) << "a file was changed, created or removed";
}

// The name field becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, ToolBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST(ToolUsage, HelpAndVersion) {
  for (const char* command : {"inspect", "read", "capture", "write", "refocus", "check",
                              "verify-level", "demo", "export"}) {
    const ToolRun run = runTool({command, "--help"});
    EXPECT_EQ(run.code, 0) << command;
    // The usage line must come first and name the command asked about, such as "usage: parallaxor
    // read", so a general help text does not pass.
    EXPECT_EQ(run.out.rfind(std::string("usage: parallaxor ") + command, 0), 0u) << run.out;
    // Turned into a std::string to compare the text; two const char pointers would be compared by
    // address. The demo help is excused from having an example line.
    if (std::string(command) != "demo") {
      EXPECT_NE(run.out.find("example: parallaxor"), std::string::npos) << command;
    }
    const ToolRun viaHelp = runTool({"help", command});
    // Both ways of asking must print the same text, so a change to one that misses the other fails
    // here.
    EXPECT_EQ(viaHelp.out, run.out);
  }
  const ToolRun top = runTool({"--help"});
  EXPECT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("demo"), std::string::npos);
  // A call without arguments counts as bad usage, unlike --help, which succeeds.
  const ToolRun bare = runTool({});
  EXPECT_EQ(bare.code, 2);
  const ToolRun version = runTool({"--version"});
  EXPECT_EQ(version.code, 0);
  // Only the name and the space after it are fixed, so a new version number needs no change here.
  EXPECT_EQ(version.out.rfind("parallaxor ", 0), 0u);
}

TEST(ToolUsage, LibraryLogIsQuietUnlessAskedFor) {
  const std::string& photo = demoOutput().photo;
  const ToolRun quiet = runTool({"read", "config", photo});
  EXPECT_EQ(quiet.errLines(), 1u) << quiet.err;  // the tool's own line of what it found
  // Library log lines carry the tag "Parallaxor/" with a capital P. The search is case-sensitive,
  // so the tool's own name in lower case does not match.
  EXPECT_EQ(quiet.err.find("Parallaxor/"), std::string::npos) << quiet.err;
  const ToolRun verbose = runTool({"-v", "read", "config", photo});
  EXPECT_EQ(verbose.code, 0);
  EXPECT_NE(verbose.err.find("I Parallaxor/Parallaxor: <readStereoConfigInfo> filePath:"),
            std::string::npos);
  EXPECT_EQ(verbose.err.find("D Parallaxor/"), std::string::npos);
  const ToolRun debug = runTool({"read", "config", photo, "-vv"});
  EXPECT_NE(debug.err.find("D Parallaxor/"), std::string::npos);
  // A sound photo gives no W line (a missing property is no fault), so the level set here is I.
  const ToolRun fromEnvironment = runTool({"read", "config", photo}, "", "I");
  EXPECT_NE(fromEnvironment.err.find("I Parallaxor/"), std::string::npos);
  EXPECT_EQ(fromEnvironment.err.find("D Parallaxor/"), std::string::npos);
}
