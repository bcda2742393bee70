// `parallaxor read`: the JSON form carries every field of the record the library reads, and
// --extract writes the record's buffers byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Parallaxor.h"
#include "ToolRunner.h"

using namespace tooltest;
using testsupport::copyOf;
using testsupport::readFile;

namespace {

// A buffer the photo does not hold is left out of the JSON.
void expectSize(const rapidjson::Value& v, const char* key, const stereo::StereoBuffer& b) {
  // An empty buffer ends the check here, since there is no size left to compare once the key is
  // known to be missing.
  if (b.isEmpty()) {
    EXPECT_FALSE(v.HasMember(key)) << key;
    return;
  }
  // ASSERT returns from this helper only, so a missing key never reaches the lookup below, and the
  // calling test carries on with its next check.
  ASSERT_TRUE(v.HasMember(key)) << key;
  // Only the size is compared, because the JSON describes a buffer without its bytes; the
  // extraction test compares the contents.
  EXPECT_EQ(v[key]["size"].GetUint(), b.size) << key;
}

// Checks each named member against the library's value. A missing key leaves the helper at once
// and the entries after it go unchecked, while a wrong value is only recorded and the loop goes
// on.
void expectInts(const rapidjson::Value& v, const std::map<std::string, int>& ints) {
  for (const auto& entry : ints) {
    ASSERT_TRUE(v.HasMember(entry.first.c_str())) << entry.first;
    EXPECT_EQ(v[entry.first.c_str()].GetInt(), entry.second) << entry.first;
  }
}

// Runs the tool on a photo that must hold the record: the single line on stderr has to say "found
// in", so absent records need a direct runTool call instead. The function returns a value and so
// cannot use ASSERT; callers that need to stop on a bad document assert on what they get back.
rapidjson::Document readJson(const std::string& record, const std::string& photo) {
  const ToolRun run = runTool({"read", record, photo, "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.errLines(), 1u) << run.err;
  EXPECT_NE(run.err.find(record + " record found in "), std::string::npos) << run.err;
  rapidjson::Document doc;
  parseJson(run.out, doc);
  return doc;
}

// Collects bare file names of one directory level. The set makes the result independent of the
// order in which the directory is listed, so it can be compared with an expected set directly.
std::set<std::string> filesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Gives each test its own library object for the expected values, while the tool runs supply the
// actual ones. Tests that need a changed photo write the changed bytes into their own TempDir and
// leave the file behind photo() alone.
class ToolRead : public ::testing::Test {
 protected:
  // The strong pointer takes a reference on assignment and TearDown drops it, so no test deletes
  // the object itself.
  void SetUp() override { px = new stereo::Parallaxor(); }
  void TearDown() override { px.clear(); }
  const std::string& photo() const { return demoOutput().photo; }
  android::sp<stereo::Parallaxor> px;
};

}  // namespace

TEST_F(ToolRead, JsonOfDepthAndSegmentMatchesTheRecords) {
  // The unique_ptr owns the record handed back by the read. The null check has to come first, as
  // every comparison below dereferences it.
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(photo()));
  ASSERT_NE(depth, nullptr);
  rapidjson::Document d = readJson("depth", photo());
  ASSERT_TRUE(d.IsObject());
  // An exact count catches a member nobody listed here. The nine integers and three buffers
  // checked below make up the 12 fields, so a new field must raise this number and get its own
  // comparison. An empty buffer would be left out of the JSON and lower the count by one.
  EXPECT_EQ(d.MemberCount(), 15u);  // 12 fields and the three store lists
  EXPECT_FALSE(d.HasMember("debugDir"));
  expectInts(d, {{"metaBufferWidth", depth->metaBufferWidth},
                 {"metaBufferHeight", depth->metaBufferHeight},
                 {"touchCoordXLast", depth->touchCoordXLast},
                 {"touchCoordYLast", depth->touchCoordYLast},
                 {"depthOfFieldLast", depth->depthOfFieldLast},
                 {"depthBufferWidth", depth->depthBufferWidth},
                 {"depthBufferHeight", depth->depthBufferHeight},
                 {"depthMapWidth", depth->depthMapWidth},
                 {"depthMapHeight", depth->depthMapHeight}});
  expectSize(d, "depthBuffer", depth->depthBuffer);
  expectSize(d, "depthMap", depth->depthMap);
  expectSize(d, "debugBuffer", depth->debugBuffer);
  // Compared with a literal because the checks above would still pass if the library and the tool
  // agreed on a wrong width.
  EXPECT_EQ(d["depthBufferWidth"].GetInt(), 320);

  std::unique_ptr<stereo::SegmentMaskInfo> segment(px->readSegmentMaskInfo(photo()));
  ASSERT_NE(segment, nullptr);
  rapidjson::Document s = readJson("segment", photo());
  // The eight integers below and the mask buffer are the 9 fields; the other three members are the
  // lists.
  EXPECT_EQ(s.MemberCount(), 12u);  // 9 fields and the store lists
  expectInts(s, {{"maskWidth", segment->maskWidth},
                 {"maskHeight", segment->maskHeight},
                 {"segmentX", segment->segmentX},
                 {"segmentY", segment->segmentY},
                 {"segmentLeft", segment->segmentLeft},
                 {"segmentTop", segment->segmentTop},
                 {"segmentRight", segment->segmentRight},
                 {"segmentBottom", segment->segmentBottom}});
  expectSize(s, "maskBuffer", segment->maskBuffer);

  std::unique_ptr<stereo::StereoBufferInfo> buffer(px->readStereoBufferInfo(photo()));
  ASSERT_NE(buffer, nullptr);
  rapidjson::Document b = readJson("buffer", photo());
  // Two buffers and the three store lists; this record has no integers to compare.
  EXPECT_EQ(b.MemberCount(), 5u);
  expectSize(b, "jpsBuffer", buffer->jpsBuffer);
  expectSize(b, "maskBuffer", buffer->maskBuffer);
}

TEST_F(ToolRead, JsonOfConfigAndGoogleMatchesTheRecords) {
  std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo()));
  ASSERT_NE(config, nullptr);
  rapidjson::Document c = readJson("config", photo());
  ASSERT_TRUE(c.IsObject());
  // The 25 fields are the 20 integers below, convOffset, faceRatio, isFace and the two buffers.
  // The focus record and the face list add two members and the store lists three, which gives 30.
  EXPECT_EQ(c.MemberCount(), 30u);  // 25 fields, the focus record, the face list, store lists
  expectInts(c, {{"jpsWidth", config->jpsWidth},         {"jpsHeight", config->jpsHeight},
                 {"maskWidth", config->maskWidth},       {"maskHeight", config->maskHeight},
                 {"posX", config->posX},                 {"posY", config->posY},
                 {"viewWidth", config->viewWidth},       {"viewHeight", config->viewHeight},
                 {"imageOrientation", config->imageOrientation},
                 {"depthOrientation", config->depthOrientation},
                 {"mainCamPos", config->mainCamPos},     {"touchCoordX1st", config->touchCoordX1st},
                 {"touchCoordY1st", config->touchCoordY1st},
                 {"faceCount", config->faceCount},       {"dofLevel", config->dofLevel},
                 {"ldcWidth", config->ldcWidth},         {"ldcHeight", config->ldcHeight},
                 {"curDac", config->curDac},             {"minDac", config->minDac},
                 {"maxDac", config->maxDac}});
  // JSON numbers are parsed as doubles, so they are narrowed to float before the exact comparison.
  // The text 0.1, for example, parses to a double that differs from 0.1f, yet the cast gives the
  // same float again.
  EXPECT_EQ(static_cast<float>(c["convOffset"].GetDouble()), config->convOffset);
  EXPECT_EQ(static_cast<float>(c["faceRatio"].GetDouble()), config->faceRatio);
  EXPECT_EQ(c["isFace"].GetBool(), config->isFace);
  expectSize(c, "ldcBuffer", config->ldcBuffer);
  expectSize(c, "clearImage", config->clearImage);
  // A null focus record must stop the test here, before the map below reads through the pointer.
  ASSERT_NE(config->focusInfo, nullptr);
  expectInts(c["focusInfo"], {{"focusType", config->focusInfo->focusType},
                              {"focusTop", config->focusInfo->focusTop},
                              {"focusLeft", config->focusInfo->focusLeft},
                              {"focusRight", config->focusInfo->focusRight},
                              {"focusBottom", config->focusInfo->focusBottom}});
  // The faces the photo stores; the record has room for three.
  ASSERT_NE(config->fdInfoArray, nullptr);
  ASSERT_EQ(c["fdInfoArray"].Size(), static_cast<size_t>(config->faceCount));
  // Both lists are walked with one index, so the order of the faces is compared too. The size
  // check above keeps the index within the faces the record counts.
  for (size_t i = 0; i < c["fdInfoArray"].Size(); ++i) {
    // The record holds a pointer to a list of pointers, hence the two dereferences.
    const stereo::FaceDetectionInfo& face = *(*config->fdInfoArray)[i];
    expectInts(c["fdInfoArray"][static_cast<rapidjson::SizeType>(i)],
               {{"faceLeft", face.faceLeft}, {"faceTop", face.faceTop},
                {"faceRight", face.faceRight}, {"faceBottom", face.faceBottom},
                {"faceRip", face.faceRip}});
  }

  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo()));
  ASSERT_NE(google, nullptr);
  rapidjson::Document g = readJson("google", photo());
  // Neither the writers' inputs (jpgBuffer, depthBuffer and its -1 sizes) nor debugDir.
  EXPECT_EQ(g.MemberCount(), 15u);
  // The count alone would not tell which internal field slipped into the output, so these are
  // looked up by name.
  for (const char* internal : {"debugDir", "jpgBuffer", "depthBuffer", "depthBufferWidth"}) {
    EXPECT_FALSE(g.HasMember(internal)) << internal;
  }
  // These are compared without a cast or a tolerance, so the JSON text has to carry enough digits
  // to parse back to exactly the library's value.
  EXPECT_EQ(g["focusBlurAtInfinity"].GetDouble(), google->focusBlurAtInfinity);
  EXPECT_EQ(g["focusFocalDistance"].GetDouble(), google->focusFocalDistance);
  EXPECT_EQ(g["focusFocalPointX"].GetDouble(), google->focusFocalPointX);
  EXPECT_EQ(g["focusFocalPointY"].GetDouble(), google->focusFocalPointY);
  EXPECT_EQ(g["depthNear"].GetDouble(), google->depthNear);
  EXPECT_EQ(g["depthFar"].GetDouble(), google->depthFar);
  EXPECT_STREQ(g["imageMime"].GetString(), google->imageMime.c_str());
  EXPECT_STREQ(g["depthFormat"].GetString(), google->depthFormat.c_str());
  EXPECT_STREQ(g["depthMime"].GetString(), google->depthMime.c_str());
  expectSize(g, "clearImage", google->clearImage);
  expectSize(g, "depthMap", google->depthMap);
}

TEST_F(ToolRead, ExtractWritesTheRecordsBuffersAndDecodableDepthPngs) {
  std::unique_ptr<stereo::StereoBufferInfo> buffer(px->readStereoBufferInfo(photo()));
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(photo()));
  std::unique_ptr<stereo::SegmentMaskInfo> segment(px->readSegmentMaskInfo(photo()));
  std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(photo()));
  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(photo()));
  // All five records must exist before the table is built, because its initialisers dereference
  // every one of them.
  ASSERT_TRUE(buffer && depth && segment && config && google);

  const struct {
    const char* record;
    // Maps each file name the tool must write to its expected bytes. Empty bytes mean that only
    // the name is checked, as for the PNG and PFM files the tool makes itself, which have no
    // matching buffer in the record.
    std::map<std::string, Bytes> files;
  } cases[] = {
      {"buffer", {{"jps.jpg", copyOf(buffer->jpsBuffer)}, {"jps-mask.raw", copyOf(buffer->maskBuffer)}}},
      {"depth",
       {{"depth-buffer.raw", copyOf(depth->depthBuffer)},
        {"depth-buffer.png", {}},
        {"depth-map.png", copyOf(depth->depthMap)},
        {"debug-buffer.raw", copyOf(depth->debugBuffer)}}},
      {"segment", {{"segment-mask.raw", copyOf(segment->maskBuffer)}, {"segment-mask.png", {}}}},
      {"config", {{"ldc.raw", copyOf(config->ldcBuffer)}, {"clear-image.jpg", copyOf(config->clearImage)}}},
      // and the distances of its depth map (ToolDistances_test.cpp reads them back)
      {"google",
       {{"clear-image.jpg", copyOf(google->clearImage)},
        {"depth-map.png", copyOf(google->depthMap)},
        {"depth-mm.png", {}},
        {"depth-metres.pfm", {}},
        {"depth-preview.png", {}}}},
  };
  for (const auto& c : cases) {
    // A fresh directory for each record keeps files of the previous one out of the exact
    // comparison below. The target is a name inside it that the test does not create, so the tool
    // has to make the directory.
    testsupport::TempDir dir;
    const std::string out = dir.file("x");
    const ToolRun run = runTool({"read", c.record, photo(), "--extract", out});
    ASSERT_EQ(run.code, 0) << c.record << run.err;
    std::set<std::string> expected;
    for (const auto& f : c.files) expected.insert(f.first);
    // Whole sets are compared, so a file too many fails just as a missing one does.
    EXPECT_EQ(filesIn(out), expected) << c.record;
    for (const auto& f : c.files) {
      // Without --json the names of the written files are expected on stdout.
      EXPECT_NE(run.out.find(f.first), std::string::npos) << run.out;
      if (!f.second.empty()) {
        EXPECT_EQ(readFile(out + "/" + f.first), f.second) << f.first;
      }
    }
  }

  // The grey PNGs decode to the raw bytes at the record's size.
  testsupport::TempDir dir;
  // This run extracts straight into a directory that already exists, unlike the runs above, which
  // had to create theirs.
  ASSERT_EQ(runTool({"read", "depth", photo(), "--extract", dir.path()}).code, 0);
  Bytes pixels;
  int width = 0, height = 0, channels = 0;
  ASSERT_TRUE(decodePng(readFile(dir.file("depth-buffer.png")), pixels, width, height, channels));
  EXPECT_EQ(width, depth->depthBufferWidth);
  EXPECT_EQ(height, depth->depthBufferHeight);
  EXPECT_EQ(channels, 1);
  // Decoding has to give back the buffer unchanged, so the PNG may neither scale nor stretch the
  // values for display.
  EXPECT_EQ(pixels, copyOf(depth->depthBuffer));
  ASSERT_TRUE(decodePng(readFile(dir.file("depth-map.png")), pixels, width, height, channels));
  // The stored map is itself a PNG, whose bytes were compared above. Here its pixels are compared
  // with the raw map among the demo's inputs, which shows that nothing was lost on the way into
  // the photo.
  EXPECT_EQ(pixels, readFile(demoOutput().input("depth-map.raw")));
}

TEST_F(ToolRead, JsonWithExtractKeepsStdoutParsable) {
  testsupport::TempDir dir;
  // With both options, stdout belongs to the JSON document alone. The list of written files moves
  // to stderr, so one stray line on stdout would break the parse below.
  const ToolRun run = runTool({"read", "buffer", photo(), "--json", "--extract", dir.path()});
  ASSERT_EQ(run.code, 0);
  rapidjson::Document doc;
  EXPECT_TRUE(parseJson(run.out, doc));
  EXPECT_NE(run.err.find("jps.jpg"), std::string::npos);
}

namespace {

// Drops one marker segment.
Bytes without(const Bytes& file, const Seg& s) {
  // Joins the bytes before the segment to those from its end on. A marker segment carries its own
  // length, so nothing else needs adjusting. The Seg must come from these same bytes: one with
  // offset 2 and end 20 removes 18 bytes.
  Bytes out(file.begin(), file.begin() + static_cast<long>(s.offset));
  out.insert(out.end(), file.begin() + static_cast<long>(s.end()), file.end());
  return out;
}

// The standard packet with the first from replaced by to, of the same length.
Bytes withStandardText(Bytes file, const std::string& from, const std::string& to) {
  // The file is taken by value, so the caller's copy stays intact. The search stays within the
  // packet's payload, and front() needs a photo that has a standard packet. The lengths must match
  // because the segment's length bytes are not rewritten: "</rdf:RDF>" and "</rdf:XDF>" both have
  // ten characters. If the text is not found, the file comes back unchanged.
  const Seg s = segmentsOfKind(file, "standardXmp").front();
  auto begin = file.begin() + static_cast<long>(s.payload());
  auto end = file.begin() + static_cast<long>(s.end());
  auto it = std::search(begin, end, from.begin(), from.end());
  if (it != end) std::copy(to.begin(), to.end(), it);
  return file;
}

}  // namespace

// A read says on stderr what it found; --strict turns absent or damaged data into exit 1, and
// --json carries the same lists.
TEST_F(ToolRead, ReportsFoundAbsentAndDamagedStoresAndStrictFailsOnThem) {
  const Bytes photoBytes = readFile(photo());
  // Taking away the last section leaves a store that has begun but is incomplete, which must be
  // reported as damaged and not as absent.
  const Seg lastDepth = segmentsOfKind(photoBytes, "DEPTHBF").back();
  // Index 1 needs a photo whose extended XMP spans at least two chunks; the first stays in place,
  // so the gap shows as damage.
  const Seg secondChunk = segmentsOfKind(photoBytes, "extendedXmp")[1];
  const struct {
    const char* name;
    Bytes file;
    const char* record;
    // Both lists are in the order the tool reports them, since they are compared as vectors. The
    // text line is checked for the first found store only, the JSON for all of them.
    std::vector<std::string> found;
    std::vector<std::string> damaged;
    // The exit code with --strict. The plain JPEG expects 1 with both lists empty, because absent
    // stores count against it as well.
    int strictCode;
  } cases[] = {
      {"healthy", photoBytes, "depth",
       {"standard XMP", "extended XMP", "DEPTHBF", "DEBUGBF"}, {}, 0},
      {"plain camera JPEG", readFile(demoOutput().input("camera.jpg")), "google", {}, {}, 1},
      {"a DEPTHBF section missing", without(photoBytes, lastDepth), "depth",
       {"standard XMP", "extended XMP", "DEBUGBF"}, {"DEPTHBF"}, 1},
      {"an extended chunk missing", without(photoBytes, secondChunk), "google",
       {"standard XMP"}, {"extended XMP"}, 1},
      {"standard XMP not well-formed", withStandardText(photoBytes, "</rdf:RDF>", "</rdf:XDF>"),
       "segment", {"JPSMASK"}, {"standard XMP"}, 1},
      {"extended chunks the standard packet does not name",
       withStandardText(photoBytes, "HasExtendedXMP=", "HasExtendedXMX="), "depth",
       {"standard XMP", "extended XMP", "DEPTHBF", "DEBUGBF"}, {}, 0},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.file("photo.jpg");
    // Each case overwrites the same path, and both runs of the case read it before the next one
    // replaces it.
    testsupport::writeFile(path, c.file);
    const ToolRun plain = runTool({"read", c.record, path});
    // Without --strict even absent or damaged data is no error, so each case expects 0 here.
    EXPECT_EQ(plain.code, 0) << c.name << plain.err;
    // The last line (the XMP toolkit may complain of a broken packet before it).
    const size_t last = plain.err.rfind('\n', plain.err.size() - 2);
    // The search starts at size - 2 to step over the final newline. For "a\nb\n" it starts at
    // index 2 and finds the newline at 1, so the line begins at 2. With a single line nothing is
    // found and the whole text is taken.
    const std::string line = plain.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(line.find(path + ": " + c.record + " record "), 0u) << c.name << plain.err;
    EXPECT_NE(line.find(c.found.empty() ? "record not found" : "record found in " + c.found[0]),
              std::string::npos)
        << c.name << plain.err;
    for (const std::string& store : c.damaged) {
      // The opening bracket after the store's name requires a reason to follow, not just the name.
      EXPECT_NE(line.find("damaged: " + store + " ("), std::string::npos) << c.name << plain.err;
    }

    // The document must be printed even when --strict makes the run fail, so it is parsed for each
    // case, whatever the exit code.
    const ToolRun strict = runTool({"read", c.record, path, "--strict", "--json"});
    EXPECT_EQ(strict.code, c.strictCode) << c.name << strict.err;
    rapidjson::Document doc;
    ASSERT_TRUE(parseJson(strict.out, doc)) << c.name;
    EXPECT_EQ(stringsOf(doc["found"]), c.found) << c.name;
    EXPECT_EQ(stringsOf(doc["damaged"]), c.damaged) << c.name;
  }
}

// A photo without the record shows nothing of it: no defaults (RangeLinear, Far 255) as data.
TEST_F(ToolRead, JsonOfAPlainJpegHoldsNoFields) {
  const ToolRun run = runTool({"read", "google", demoOutput().input("camera.jpg"), "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(run.out, doc));
  EXPECT_EQ(doc.MemberCount(), 3u) << run.out;  // found, absent, damaged
  // Only the XMP stores are listed as absent, as the google record is not looked for in sections
  // such as DEPTHBF.
  EXPECT_EQ(stringsOf(doc["absent"]), (std::vector<std::string>{"standard XMP", "extended XMP"}));
}

// The text form says so too: the record's defaults are no values of the photo.
TEST_F(ToolRead, TextOfAPlainJpegShowsNoDefaultsAsValues) {
  const ToolRun run = runTool({"read", "google", demoOutput().input("camera.jpg")});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* field : {"depthFormat", "depthNear", "depthFar", "depthMime", "imageMime"}) {
    // The indent in front and the newline behind pin the whole line, so a value printed next to
    // the note would fail.
    EXPECT_NE(run.out.find(std::string("    ") + field + " = (not in the photo)\n"),
              std::string::npos)
        << run.out;
  }
  // The whole output is searched, so a default is caught under whatever field it might appear.
  EXPECT_EQ(run.out.find("RangeLinear"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("255"), std::string::npos) << run.out;
}

// A capture stores the depth map's size as 0; the read gives the size the map's PNG states.
TEST_F(ToolRead, DepthRecordGivesTheSizeItsStoredMapStates) {
  const rapidjson::Document doc = readJson("depth", photo());
  EXPECT_EQ(doc["depthMapWidth"].GetInt(), 320);
  EXPECT_EQ(doc["depthMapHeight"].GetInt(), 240);
  const ToolRun text = runTool({"read", "depth", photo()});
  // The two lines must follow each other with this indent, which ties the text form to the same
  // corrected size as the JSON.
  EXPECT_NE(text.out.find("depthMapWidth = 320\n    depthMapHeight = 240"), std::string::npos)
      << text.out;
}

// --strict extracts nothing from a damaged photo.
TEST_F(ToolRead, StrictExtractsNothingFromADamagedStore) {
  const Bytes photoBytes = readFile(photo());
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("cut.jpg"),
                         without(photoBytes, segmentsOfKind(photoBytes, "DEPTHBF").back()));
  // The cut photo lacks one DEPTHBF section, so part of the depth data is still there to be
  // extracted; --strict has to refuse before any of it is written.
  const ToolRun run =
      runTool({"read", "depth", dir.file("cut.jpg"), "--strict", "--extract", dir.file("out")});
  EXPECT_EQ(run.code, 1);
  EXPECT_FALSE(testsupport::fileExists(dir.file("out/depth-buffer.raw")));
}

// A packet that is not well-formed XML, or names a property twice, is refused by the library's
// own check before the XMP toolkit sees it: with the silent log level nothing reaches stderr
// (the toolkit used to print "XML parsing failure", "DOCTYPE is not allowed" or "Duplicate
// property or field node" itself).
TEST_F(ToolRead, DamagedPacketsPrintNothingAtTheSilentLogLevel) {
  // The Description element is opened but never closed, which makes the first packet not
  // well-formed. The second packet carries a DOCTYPE and the third names dc:q twice, one for each
  // kind of message searched for below.
  const std::string body =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\"></rdf:RDF>";
  testsupport::TempDir dir;
  int n = 0;
  for (const std::string& packet :
       {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + body + "</x:xmpmeta>",
        std::string("<!DOCTYPE x:xmpmeta><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"),
        std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                    "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:q>1</dc:q>"
                    "<dc:q>2</dc:q></rdf:Description></rdf:RDF></x:xmpmeta>")}) {
    // The length is given because the signature ends in a NUL that belongs to it: 28 characters
    // and the NUL make 29. Built from the bare literal, the string would stop before the NUL.
    const std::string signature("http://ns.adobe.com/xap/1.0/\0", 29);
    const std::string payload = signature + packet;
    const Bytes jpeg = testsupport::makeJpeg(16, 16, 3);
    // The first two bytes are the JPEG's start marker; the packet's APP1 segment goes right behind
    // it and the rest of the picture follows.
    Bytes photo(jpeg.begin(), jpeg.begin() + 2);
    // A segment's length counts its own two bytes but not the marker, and is stored high byte
    // first. A payload of 300 bytes gives 302, written as 0x01 0x2E. Two bytes hold at most 65535,
    // so the packets must stay small.
    const size_t length = payload.size() + 2;
    photo.insert(photo.end(), {0xFF, 0xE1, static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length & 0xFF)});
    photo.insert(photo.end(), payload.begin(), payload.end());
    photo.insert(photo.end(), jpeg.begin() + 2, jpeg.end());
    const std::string path = dir.file("damaged" + std::to_string(n++) + ".jpg");
    testsupport::writeFile(path, photo);
    for (const char* record : {"depth", "config", "google"}) {
      // The "S" selects the silent log level. The tool's own report is not a log message and must
      // still appear.
      const ToolRun run = runTool({"read", record, path}, "", "S");
      EXPECT_EQ(run.err.find("XML parsing failure"), std::string::npos) << record << run.err;
      EXPECT_EQ(run.err.find("DOCTYPE"), std::string::npos) << record << run.err;
      EXPECT_EQ(run.err.find("Duplicate"), std::string::npos) << record << run.err;
      // Only the tool's own account of the read, one line naming the photo.
      EXPECT_EQ(run.err.rfind(path + ": ", 0), 0u) << record << run.err;
      EXPECT_EQ(run.errLines(), 1u) << record << run.err;
    }
    // The writes refuse the photo with their own one line, the toolkit's none.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"write", "config", path, "--set", "dofLevel=2"},
          std::vector<std::string>{"refocus", path, "--set", "dofLevel=2"},
          std::vector<std::string>{"strip", path}}) {
      // The three commands would each have to rewrite the photo's metadata, so a packet that
      // cannot be parsed must make them fail, where the plain reads above merely report it.
      const ToolRun run = runTool(args, "", "S");
      EXPECT_NE(run.code, 0) << args[0] << run.err;
      EXPECT_EQ(run.errLines(), 1u) << args[0] << run.err;
      for (const char* toolkit : {"XML parsing failure", "DOCTYPE", "Duplicate"}) {
        EXPECT_EQ(run.err.find(toolkit), std::string::npos) << args[0] << run.err;
      }
    }
  }
}
