// A refocus of the demo photo (GDepth on: its clear image lives in GImage "Data" only) keeps one
// copy of each buffer and only the faces the photo has.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Searches raw bytes and not a C string, because JPEG data contains zero bytes that would end a
// string search early.
bool holds(const Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// refocus rewrites the photo in place, so the test works on a copy and leaves the shared demo
// output as it was.
TEST(ToolRefocusCopies, ASettingChangeAddsNoSecondClearImageAndNoFaces) {
  testsupport::TempDir dir;
  const std::string photo = dir.file("photo.jpg");
  const Bytes original = readFile(demoOutput().photo);
  writeFile(photo, original);
  // This and the next check fix the starting state. Without them, finding neither text afterwards
  // would not show what refocus did.
  ASSERT_TRUE(segmentsOfKind(original, "CLRIMAG").empty());
  ASSERT_FALSE(holds(original, "FDInfo1"));

  const ToolRun run = runTool({"refocus", photo, "--set", "dofLevel=2"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Bytes after = readFile(photo);
  EXPECT_TRUE(segmentsOfKind(after, "CLRIMAG").empty()) << "a second clear-image copy";
  // A second image inside the extended XMP would need more chunks, so an equal count rules that
  // out too.
  EXPECT_EQ(segmentsOfKind(after, "extendedXmp").size(),
            segmentsOfKind(original, "extendedXmp").size());
  // One number of the standard packet changed, nothing else grew.
  EXPECT_LT(std::max(after.size(), original.size()) - std::min(after.size(), original.size()), 64u);
  EXPECT_FALSE(holds(after, "FDInfo1")) << "FaceCount is 1";
  EXPECT_FALSE(holds(after, "FDInfo2"));
  const ToolRun config = runTool({"read", "config", photo});
  EXPECT_NE(config.out.find("dofLevel = 2"), std::string::npos) << config.out;
}

TEST(ToolRefocusCopies, ANewClearImageIsWhatEveryRecordShows) {
  testsupport::TempDir dir;
  const std::string photo = dir.file("photo.jpg");
  writeFile(photo, readFile(demoOutput().photo));
  // It only has to differ from the present clear image, so that old and new bytes can be told
  // apart.
  const std::string image = demoOutput().file("jps.jpg");  // any other JPEG
  const ToolRun run = runTool({"refocus", photo, "--buffer-field", "clearImage=" + image});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(segmentsOfKind(readFile(photo), "CLRIMAG").empty())
      << "the photo's one copy is GImage Data";
  for (const char* record : {"config", "google"}) {
    SCOPED_TRACE(record);
    // Both records extract a file named clear-image.jpg, so each gets its own directory.
    const std::string out = dir.file(std::string("extract-") + record);
    const ToolRun read = runTool({"read", record, photo, "--extract", out});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(readFile(out + "/clear-image.jpg"), readFile(image));
  }
}

}  // namespace
