// write and refocus: -o leaves the original, --dry-run writes nothing, -P keeps the time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cctype>
#include <filesystem>

#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// One edit of each command, and the field it changes as read --json shows it.
struct EditCase {
  // Becomes the last part of the test's name through the lambda of INSTANTIATE_TEST_SUITE_P, so it
  // must be unique in kEdits and hold only letters, digits and underscores, as gtest demands.
  const char* name;
  std::vector<std::string> args;  // FILE goes after these
  std::vector<std::string> set;
  // The record that read is asked for afterwards. It is not always a word of args: refocus has
  // none, and its dofLevel shows up under config.
  const char* record;
  const char* field;
  // Must differ from what the demo photo holds, or the edit has nothing to change; and from 1,
  // which PreserveTimeKeepsTheModificationTime writes over it.
  int value;
};

// Each row runs through every TEST_P below. The field must be an integer in the JSON, since
// valueIn reads it with GetInt.
const EditCase kEdits[] = {
    {"WriteDepth", {"write", "depth"}, {"--set", "touchCoordXLast=123"}, "depth",
     "touchCoordXLast", 123},
    {"WriteSegment", {"write", "segment"}, {"--set", "segmentX=45"}, "segment", "segmentX", 45},
    {"Refocus", {"refocus"}, {"--set", "dofLevel=9"}, "config", "dofLevel", 9},
};

const time_t kOldTime = 978307200;  // 2001-01-01

class ToolWriteOptions : public ::testing::TestWithParam<EditCase> {
 protected:
  // Each test edits a copy, as the demo photo is shared. The old time is set last because writing
  // the copy gives it the current one.
  void SetUp() override {
    photo = dir.file("photo.jpg");
    writeFile(photo, readFile(demoOutput().photo));
    original = readFile(photo);
    setOldTime(photo);
  }
  // ASSERT needs a function that returns void, and a failure leaves only this helper, not the test
  // that called it.
  static void setOldTime(const std::string& path) {
    const struct utimbuf times = {kOldTime, kOldTime};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  static time_t mtimeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
  }
  // Builds command, FILE, the row's --set, then extra, for example: write depth FILE --set
  // touchCoordXLast=123 --dry-run. FILE may be "-" for standard input.
  ToolRun edit(const std::string& file, const std::vector<std::string>& extra,
               const RunOptions& options = RunOptions()) {
    std::vector<std::string> args = GetParam().args;
    args.push_back(file);
    args.insert(args.end(), GetParam().set.begin(), GetParam().set.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool(args, options);
  }
  // Asks the tool itself rather than parsing the photo here. Output that does not parse or lacks
  // the field gives -1, which no row of kEdits expects, so the comparison fails instead of the
  // lookup.
  int valueIn(const std::string& file) {
    rapidjson::Document doc;
    const ToolRun r = runTool({"read", GetParam().record, file, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    if (!parseJson(r.out, doc) || !doc.HasMember(GetParam().field)) return -1;
    return doc[GetParam().field].GetInt();
  }
  testsupport::TempDir dir;
  std::string photo;
  Bytes original;
};

}  // namespace

TEST_P(ToolWriteOptions, DryRunSaysWhatWouldChangeAndWritesNothing) {
  const ToolRun r = edit(photo, {"--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  // rfind from position 0 can match only at the start, so a result of 0 means the output begins
  // with this text.
  EXPECT_EQ(r.out.rfind("would update " + photo, 0), 0u) << r.out;
  // The value before and after.
  EXPECT_NE(r.out.find(std::string(GetParam().field) + " " + std::to_string(valueIn(photo)) +
                       " -> " + std::to_string(GetParam().value)),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(photo), original);
  // Rewriting the photo with the same bytes would pass the comparison above; the time gives such a
  // write away.
  EXPECT_EQ(mtimeOf(photo), kOldTime);
  // SetUp put just the photo into this directory, so any other entry, such as a temporary file,
  // comes from the run.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string(), photo) << "left behind";
  }
}

TEST_P(ToolWriteOptions, AnEditToTheValuesThePhotoHoldsSaysSoAndWritesNothing) {
  const std::string field = GetParam().field;
  // Taken from the photo, not from kEdits, so the edit asks for exactly what is stored.
  const std::string held = field + "=" + std::to_string(valueIn(photo));
  for (const char* dry : {"--dry-run", ""}) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {photo, "--set", held});
    // The empty string stands for a real run and must not reach the tool as an argument.
    if (*dry != '\0') args.push_back(dry);
    const ToolRun r = runTool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("nothing to change in " + photo, 0), 0u) << dry << ": " << r.out;
    EXPECT_EQ(readFile(photo), original) << dry;
    EXPECT_EQ(mtimeOf(photo), kOldTime) << dry;
  }
}

// "touchCoordXLast" as Python ("touch_coord_x_last") and XMP ("TouchCoordXLast") spell it.
std::string snakeCase(const std::string& camel) {
  std::string snake;
  for (size_t i = 0; i < camel.size(); ++i) {
    const bool upper = std::isupper(static_cast<unsigned char>(camel[i])) != 0;
    // A capital starts a word after a small letter, or before one. In "touchCoordXLast" the L
    // follows a capital but precedes "a", which gives "x_last"; a run of capitals at the end stays
    // one word.
    const bool wordStart =
        upper && i > 0 &&
        (std::islower(static_cast<unsigned char>(camel[i - 1])) != 0 ||
         (i + 1 < camel.size() && std::islower(static_cast<unsigned char>(camel[i + 1])) != 0));
    if (wordStart) snake += '_';
    snake += static_cast<char>(std::tolower(static_cast<unsigned char>(camel[i])));
  }
  return snake;
}

TEST_P(ToolWriteOptions, SetTakesTheFieldAsTheToolPythonOrXmpSpellItInAnyCase) {
  std::string field = GetParam().field;
  std::string pascal = field;
  pascal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(pascal[0])));
  std::string shouted = snakeCase(field);
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int value = 30;
  // For segmentX these are segment_x, SegmentX and SEGMENT_X. The values 31, 32 and 33 differ, so
  // a spelling that was accepted but ignored would read back the value before it.
  for (const std::string& spelled : {snakeCase(field), pascal, shouted}) {
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {photo, "--set", spelled + "=" + std::to_string(++value)});
    const ToolRun r = runTool(args);
    ASSERT_EQ(r.code, 0) << spelled << ": " << r.err;
    EXPECT_EQ(valueIn(photo), value) << spelled;
  }
  std::vector<std::string> args = GetParam().args;
  // A name that no spelling rule should map to a field, such as segmentX_x, must be rejected as a
  // usage error (2), not as a failed run (1).
  args.insert(args.end(), {photo, "--set", field + "_x=1"});
  const ToolRun unknown = runTool(args);
  EXPECT_EQ(unknown.code, 2) << unknown.err;
  EXPECT_NE(unknown.err.find("(fields: "), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find(field), std::string::npos) << unknown.err;
}

TEST_P(ToolWriteOptions, PreserveTimeKeepsTheModificationTime) {
  ASSERT_EQ(edit(photo, {"-P"}).code, 0);
  // Shows that the photo really was written; otherwise the old time below would prove nothing.
  EXPECT_EQ(valueIn(photo), GetParam().value);
  EXPECT_EQ(mtimeOf(photo), kOldTime);

  setOldTime(photo);
  // The photo already holds the row's value, so the added "=1" is what makes this run a change.
  ASSERT_EQ(edit(photo, {"--set", std::string(GetParam().field) + "=1"}).code, 0);
  EXPECT_NE(mtimeOf(photo), kOldTime) << "without -P the write gets a new time";
}

TEST_P(ToolWriteOptions, OutputLeavesTheOriginalAsItIs) {
  const std::string out = dir.file("edited.jpg");
  const ToolRun r = edit(photo, {"-o", out, "--preserve-time"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("wrote " + out + " from " + photo, 0), 0u) << r.out;
  EXPECT_EQ(readFile(photo), original);
  EXPECT_EQ(valueIn(out), GetParam().value);
  // A newly made file would carry the current time, so the old one must have come from the photo.
  EXPECT_EQ(mtimeOf(out), kOldTime);
  EXPECT_EQ(mtimeOf(photo), kOldTime);

  // Even --force must not let -o name the input.
  const ToolRun self = edit(photo, {"-o", photo, "--force"});
  EXPECT_EQ(self.code, 1);
  EXPECT_NE(self.err.find("is the photo itself"), std::string::npos) << self.err;
  EXPECT_EQ(readFile(photo), original);
}

TEST_P(ToolWriteOptions, StandardInputGoesToStandardOutput) {
  RunOptions options;
  options.stdinFile = photo;
  const ToolRun r = edit("-", {}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string out = dir.file("from-pipe.jpg");
  // Built from the iterators, so zero bytes in the JPEG do not cut it short. It goes to a file
  // because valueIn and check take a path.
  writeFile(out, Bytes(r.out.begin(), r.out.end()));
  EXPECT_EQ(valueIn(out), GetParam().value);
  EXPECT_EQ(runTool({"check", out}).code, 0);
  EXPECT_EQ(readFile(photo), original);
}

TEST_P(ToolWriteOptions, StandardOutputOnATerminalIsRefusedUnlessRedirected) {
  RunOptions options;
  options.stdinFile = photo;
  options.stdoutOnTerminal = true;
  // A tool that wrote the photo would fill the terminal and block: the timeout fails it then.
  options.timeoutSeconds = 30;
  const ToolRun shown = edit("-", {}, options);
  EXPECT_EQ(shown.code, 1) << shown.err;
  EXPECT_NE(shown.err.find("standard output is a terminal"), std::string::npos) << shown.err;
  // FF D8 is the marker that opens a JPEG.
  EXPECT_EQ(shown.out.find("\xFF\xD8"), std::string::npos) << "JPEG bytes on the terminal";
  EXPECT_EQ(readFile(photo), original);
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolWriteOptions, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                           return info.param.name;
                         });

TEST(ToolWriteOptionsUsage, OutputNeedsOneFileAndNoDryRun) {
  // The shared demo photo itself, not a copy: both command lines must be refused before anything
  // is written.
  const std::string photo = demoOutput().photo;
  const ToolRun many =
      runTool({"write", "depth", photo, photo, "--set", "touchCoordXLast=1", "-o", "x.jpg"});
  EXPECT_EQ(many.code, 2);
  EXPECT_NE(many.err.find("-o takes one FILE"), std::string::npos) << many.err;
  const ToolRun dry =
      runTool({"refocus", photo, "--set", "dofLevel=1", "-o", "x.jpg", "--dry-run"});
  EXPECT_EQ(dry.code, 2);
  EXPECT_NE(dry.err.find("--dry-run writes nothing"), std::string::npos) << dry.err;
}
