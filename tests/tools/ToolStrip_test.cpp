// `parallaxor strip` and `write --clear-buffer`: our data goes, everything of other writers stays
// byte for byte, and ExifTool finds no trace of ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ToolRunner.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const char kConfig[] = R"({
  "JPS_size": {"width": 64, "height": 24},
  "depth_buffer_size": {"width": 16, "height": 12, "meta_width": 32, "meta_height": 24},
  "input_image_size": {"width": 64, "height": 48},
  "face_detections": [{"left": 1, "top": 2, "right": 9, "bottom": 12, "rotation-in-plane": 0}],
  "dof_level": 3,
  "ldc_size": {"width": 4, "height": 4}
})";

// A camera JPEG with segments of other writers around its picture, and a capture of it that
// fills every store (GDepth on).
struct CapturedPhoto {
  testsupport::TempDir dir;
  Bytes camera;
  std::string photo;

  CapturedPhoto() {
    camera = testsupport::insertAfterSoi(
        testsupport::makeJpeg(64, 48, 1),
        {testsupport::exifSegment(),
         testsupport::segment(0xFFE2, testsupport::bytesOf("ICC_PROFILE\0 not really")),
         testsupport::segment(0xFFFE, testsupport::bytesOf("a comment of the camera"))});
    writeFile(dir.file("camera.jpg"), camera);
    writeFile(dir.file("config.json"), testsupport::bytesOf(kConfig));
    writeFile(dir.file("jps.jpg"), testsupport::makeJpeg(64, 24, 2));
    writeFile(dir.file("clear.jpg"), testsupport::makeJpeg(64, 48, 3));
    writeFile(dir.file("depth.raw"), testsupport::pattern(16 * 12, 4));
    writeFile(dir.file("ldc.raw"), testsupport::pattern(16, 5));
    writeFile(dir.file("debug.raw"), testsupport::pattern(70000, 6));  // two sections
    photo = dir.file("photo.jpg");
    const ToolRun run = runTool(
        {"capture", "--jpeg", dir.file("camera.jpg"), "--config", dir.file("config.json"), "--jps",
         dir.file("jps.jpg"), "--depth-buffer", dir.file("depth.raw"), "--depth-map",
         dir.file("depth.raw"), "--clear-image", dir.file("clear.jpg"), "--ldc", dir.file("ldc.raw"),
         "--debug-buffer", dir.file("debug.raw"), "--gdepth", "-o", photo});
    EXPECT_EQ(run.code, 0) << run.err;
  }
};

// ExifTool's tags of a file (-a -u -G1), or none when ExifTool is not there.
bool exiftoolTags(const std::string& path, rapidjson::Document& doc) {
  const std::string command = "exiftool -j -a -u -G1 '" + path + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (pipe == nullptr) return false;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe.get())) > 0) text.append(chunk, n);
  if (text.empty()) return false;
  doc.Parse(text.c_str());
  return !doc.HasParseError() && doc.IsArray() && doc.Size() == 1;
}

// Tags of ours as ExifTool names them: any XMP group of our schemas and the APP15 warning.
std::vector<std::string> tracesOfOurs(const rapidjson::Value& tags) {
  std::vector<std::string> found;
  for (const auto& m : tags.GetObject()) {
    const std::string key = m.name.GetString();
    for (const char* group : {"XMP-QavRefocus:", "XMP-QavSegment:", "XMP-GDepth:", "XMP-GImage:",
                              "XMP-GFocus:", "XMP-xmpNote:", "XMP-Device:"}) {
      if (key.rfind(group, 0) == 0) found.push_back(key);
    }
    if (m.value.IsString() && std::string(m.value.GetString()).find("APP15") != std::string::npos) {
      found.push_back(key);
    }
  }
  return found;
}

}  // namespace

TEST(ToolStrip, GivesBackTheCameraJpegByteForByteWithNoTraceForExifTool) {
  CapturedPhoto p;
  const size_t before = readFile(p.photo).size();
  ASSERT_NE(readFile(p.photo), p.camera);
  const ToolRun run = runTool({"strip", p.photo});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("stripped " + p.photo + ": " + std::to_string(before) + " -> " +
                         std::to_string(p.camera.size()) + " bytes"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(readFile(p.photo), p.camera);
  EXPECT_EQ(runTool({"check", p.photo}).code, 0);

  // Nothing left to take: the file stays as it is.
  const ToolRun again = runTool({"strip", p.photo});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("no stereo data"), std::string::npos) << again.out;

  rapidjson::Document tags;
  if (!exiftoolTags(p.photo, tags)) GTEST_SKIP() << "ExifTool is not installed";
  EXPECT_EQ(tracesOfOurs(tags[0]), std::vector<std::string>());
}

// A Dynamic Depth export of our photo comes back to the camera JPEG too: its Device tree and
// the items appended behind the picture go with the rest.
TEST(ToolStrip, GivesBackTheCameraJpegFromADynamicDepthExport) {
  CapturedPhoto p;
  const std::string exported = p.dir.file("exported.jpg");
  const ToolRun run = runTool({"export", "--dynamic-depth", p.photo, "-o", exported});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(runTool({"strip", exported}).code, 0);
  EXPECT_EQ(readFile(exported), p.camera);
  rapidjson::Document tags;
  if (!exiftoolTags(exported, tags)) GTEST_SKIP() << "ExifTool is not installed";
  EXPECT_EQ(tracesOfOurs(tags[0]), std::vector<std::string>());
}

// Another writer's XMP property in the same packet as ours stays; our schemas go.
TEST(ToolStrip, KeepsOtherWritersXmpProperties) {
  CapturedPhoto p;
  const int added = std::system(("exiftool -q -overwrite_original -XMP-dc:Title='My title' '" +
                                 p.photo + "' >/dev/null 2>&1").c_str());
  rapidjson::Document tags;
  if (added != 0 || !exiftoolTags(p.photo, tags)) GTEST_SKIP() << "ExifTool is not installed";
  ASSERT_FALSE(tracesOfOurs(tags[0]).empty());
  ASSERT_EQ(runTool({"strip", p.photo}).code, 0);
  ASSERT_TRUE(exiftoolTags(p.photo, tags));
  EXPECT_EQ(tracesOfOurs(tags[0]), std::vector<std::string>());
  ASSERT_TRUE(tags[0].HasMember("XMP-dc:Title"));
  EXPECT_STREQ(tags[0]["XMP-dc:Title"].GetString(), "My title");
  EXPECT_EQ(runTool({"check", p.photo}).code, 0);
}

// Stripping some records or clearing one buffer takes exactly their stores; every other record
// reads as before, the segments of other writers and the picture stay as they were.
TEST(ToolStrip, NamedRecordsAndClearedBuffersTakeOnlyTheirStores) {
  const struct {
    const char* name;
    std::vector<std::string> args;  // after the photo's path is put in at [1] or [2]
    std::map<std::string, std::vector<std::string>> absentAfter;  // record -> stores
    std::vector<std::string> unchanged;                           // records that read the same
  } cases[] = {
      {"strip depth", {"strip", "", "depth"},
       {{"depth", {"standard XMP", "extended XMP", "DEPTHBF", "DEBUGBF"}}},
       {"buffer", "segment", "config"}},
      {"strip buffer and segment", {"strip", "", "buffer", "segment"},
       {{"buffer", {"JPSDATA", "JPSMASK"}}, {"segment", {"standard XMP", "JPSMASK"}}},
       {"depth", "config", "google"}},
      {"clear debugBuffer", {"write", "depth", "", "--clear-buffer", "debugBuffer"},
       {{"depth", {"DEBUGBF"}}}, {"buffer", "segment", "config", "google"}},
      {"clear depthMap", {"write", "depth", "", "--clear-buffer", "depthMap"},
       {{"depth", {"extended XMP"}}}, {"buffer", "segment", "config"}},
      {"clear clearImage", {"refocus", "", "--clear-buffer", "clearImage"},
       {{"config", {"CLRIMAG"}}}, {"buffer", "depth", "segment"}},
  };
  for (const auto& c : cases) {
    CapturedPhoto p;
    std::map<std::string, rapidjson::Document> before;
    for (const char* record : {"buffer", "depth", "segment", "config", "google"}) {
      before[record] = readRecordJson(record, p.photo);
    }
    const Bytes original = readFile(p.photo);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a.empty()) a = p.photo;
    }
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.code, 0) << c.name << run.err;
    const Bytes after = readFile(p.photo);
    EXPECT_LT(after.size(), original.size()) << c.name;
    EXPECT_EQ(runTool({"check", p.photo}).code, 0) << c.name;

    for (const auto& record : c.absentAfter) {
      const rapidjson::Document now = readRecordJson(record.first, p.photo);
      const std::vector<std::string> absent = stringsOf(now["absent"]);
      for (const std::string& store : record.second) {
        EXPECT_NE(std::find(absent.begin(), absent.end(), store), absent.end())
            << c.name << ": " << record.first << " " << store;
      }
    }
    if (args[args.size() - 2] == "--clear-buffer") {
      const rapidjson::Document now = readRecordJson(args[0] == "write" ? args[1] : "config", p.photo);
      EXPECT_FALSE(now.HasMember(args.back().c_str())) << c.name;
    }
    for (const std::string& record : c.unchanged) {
      EXPECT_EQ(readRecordJson(record, p.photo), before[record]) << c.name << ": " << record;
    }
    // Other writers' segments and the picture.
    for (int marker : {0xFFE2, 0xFFFE, 0xFFDB, 0xFFC0, 0xFFC4}) {
      std::vector<Bytes> was, is;
      for (const Seg& s : segmentsOf(original)) {
        if (s.marker == marker) was.emplace_back(original.begin() + s.offset, original.begin() + s.end());
      }
      for (const Seg& s : segmentsOf(after)) {
        if (s.marker == marker) is.emplace_back(after.begin() + s.offset, after.begin() + s.end());
      }
      EXPECT_EQ(is, was) << c.name << " marker " << marker;
    }
    EXPECT_EQ(Bytes(after.begin() + static_cast<long>(firstDqt(after)), after.end()),
              Bytes(original.begin() + static_cast<long>(firstDqt(original)), original.end()))
        << c.name;
  }
}

// A photo that another writer gave a second standard packet (here one with only a title, behind
// ours) keeps one standard packet, as a write leaves it: the two joined, without our properties.
TEST(ToolStrip, LeavesOneStandardPacketWhenAnotherWriterAddedASecond) {
  CapturedPhoto p;
  const std::string foreign =
      std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt><rdf:li "
      "xml:lang=\"x-default\">Foreign title</rdf:li></rdf:Alt></dc:title></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>";
  Bytes photo = readFile(p.photo);
  const std::vector<Seg> ours = segmentsOfKind(photo, "standardXmp");
  ASSERT_EQ(ours.size(), 1u);
  const Bytes second = testsupport::segment(0xFFE1, testsupport::bytesOf(foreign));
  photo.insert(photo.begin() + static_cast<long>(ours[0].end()), second.begin(), second.end());
  writeFile(p.photo, photo);

  const ToolRun run = runTool({"strip", p.photo});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(segmentsOfKind(readFile(p.photo), "standardXmp").size(), 1u);
  EXPECT_EQ(runTool({"check", p.photo}).code, 0);
  rapidjson::Document tags;
  if (!exiftoolTags(p.photo, tags)) GTEST_SKIP() << "ExifTool is not installed";
  EXPECT_EQ(tracesOfOurs(tags[0]), std::vector<std::string>());
  int titles = 0;
  for (const auto& m : tags[0].GetObject()) {
    if (std::string(m.name.GetString()) != "XMP-dc:Title") continue;
    ++titles;
    EXPECT_STREQ(m.value.GetString(), "Foreign title");
  }
  EXPECT_EQ(titles, 1);
}
