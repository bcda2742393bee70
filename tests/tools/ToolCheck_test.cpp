// `parallaxor check` on damaged copies of the demo's photo: each fault is found and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

#include "ToolRunner.h"
#include "bytes/Base64.h"

using namespace tooltest;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// An extended XMP segment opens with its namespace string, 34 characters and a closing NUL, so the
// 32-character GUID starts at byte 35 of the payload.
constexpr size_t kGuidAt = 35;  // within an extended chunk's payload
// 32 characters, as long as the GUID it replaces, so writing it over the old one moves no other
// byte of the file.
const char kFixedGuid[] = "2CFC4BF2EC59CAA9E6B6BF5A22D8C18C";

// Copies everything before the segment and everything from its end on, so the neighbours become
// adjacent. The offsets in s must come from this same file, since they are applied to it
// unchecked.
Bytes cut(const Bytes& file, const Seg& s) {
  Bytes out(file.begin(), file.begin() + static_cast<long>(s.offset));
  out.insert(out.end(), file.begin() + static_cast<long>(s.end()), file.end());
  return out;
}

// Swaps two segments, a before b.
Bytes swapSegments(const Bytes& file, const Seg& a, const Seg& b) {
  // Five pieces are joined: the bytes before a, then b, then whatever lay between the two, then a,
  // then the rest. The total length stays the same, and the middle piece is empty when the
  // segments touch. If b came first, that middle range would run backwards.
  Bytes out(file.begin(), file.begin() + static_cast<long>(a.offset));
  out.insert(out.end(), file.begin() + static_cast<long>(b.offset), file.begin() + static_cast<long>(b.end()));
  out.insert(out.end(), file.begin() + static_cast<long>(a.end()), file.begin() + static_cast<long>(b.offset));
  out.insert(out.end(), file.begin() + static_cast<long>(a.offset), file.begin() + static_cast<long>(a.end()));
  out.insert(out.end(), file.begin() + static_cast<long>(b.end()), file.end());
  return out;
}

// The new bytes go in front of the byte now at offset at, and no length field is adjusted. Given a
// segment's own offset, they therefore land between two segments rather than inside one.
Bytes insertAt(const Bytes& file, size_t at, const Bytes& bytes) {
  Bytes out(file.begin(), file.begin() + static_cast<long>(at));
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.insert(out.end(), file.begin() + static_cast<long>(at), file.end());
  return out;
}

// Overwrites the GUID in every chunk in place. The guid must be exactly 32 characters, because a
// longer one would run into the fields behind it. The standard packet keeps the name it had, so
// this call alone makes the two disagree.
void setGuidOfChunks(Bytes& file, const std::string& guid) {
  for (const Seg& s : segmentsOfKind(file, "extendedXmp")) {
    std::copy(guid.begin(), guid.end(), file.begin() + static_cast<long>(s.payload() + kGuidAt));
  }
}

// Reads the GUID from the first chunk only, and front() needs at least one chunk to exist. The
// damage test asserts that before any damage is applied.
std::string guidOf(const Bytes& file) {
  const Seg s = segmentsOfKind(file, "extendedXmp").front();
  return std::string(file.begin() + static_cast<long>(s.payload() + kGuidAt),
                     file.begin() + static_cast<long>(s.payload() + kGuidAt + 32));
}

// Replaces every occurrence of from (inside the standard packet) by to, of the same length.
void replaceInStandard(Bytes& file, const std::string& from, const std::string& to) {
  // The search is limited to the payload of the first standard packet, so the same text in
  // extended chunks is left alone.
  const Seg s = segmentsOfKind(file, "standardXmp").front();
  auto begin = file.begin() + static_cast<long>(s.payload());
  auto end = file.begin() + static_cast<long>(s.end());
  for (auto it = std::search(begin, end, from.begin(), from.end()); it != end;
       it = std::search(it, end, from.begin(), from.end())) {
    // copy returns the position just past the written text and the next search resumes there, so
    // replaced text is not scanned again. With equal lengths the segment's length field stays
    // right and the iterators stay valid.
    it = std::copy(to.begin(), to.end(), it);
  }
}

// One way to spoil the demo photo, with what check must answer. A single test body runs them all,
// so a new fault needs only a new entry in the table.
struct Damage {
  // Becomes part of the test's name, so it must be unique in the table and hold only characters
  // that googletest accepts there.
  const char* name;
  // Gets the intact photo and returns a changed copy, so no case sees the damage of another.
  std::function<Bytes(const Bytes&)> apply;
  // 1 for an error; 0 where the finding is only a note and the file still passes.
  int exitCode;
  // A fragment of the message, looked for in both the text and the JSON output.
  const char* finding;
};

// Indexes such as [1] count on the demo photo's layout, part of which the test asserts first.
// Figures in the messages depend on it too: without its second section DEPTHBF keeps 65446 of its
// 76800 bytes, so 11354 are missing.
const Damage kDamages[] = {
    {"ExtendedChunkRemoved",
     [](const Bytes& f) { return cut(f, segmentsOfKind(f, "extendedXmp")[1]); }, 1,
     "extended XMP has a gap"},
    {"LastExtendedChunkRemoved",
     [](const Bytes& f) { return cut(f, segmentsOfKind(f, "extendedXmp").back()); }, 1,
     "the last chunk is missing or cut"},
    {"CustomizedSectionRemoved",
     [](const Bytes& f) { return cut(f, segmentsOfKind(f, "DEPTHBF")[1]); }, 1,
     "DEPTHBF sections carry 65446 bytes, their declared total is 76800"},
    {"CustomizedSectionsSwapped",
     [](const Bytes& f) {
       // Each section carries its own serial, so after the swap the first one met in the file says
       // 1 where 0 is due.
       const std::vector<Seg> s = segmentsOfKind(f, "JPSDATA");
       return swapSegments(f, s[0], s[1]);
     },
     1, "JPSDATA section 1 of 2 has serial 1, expected 0"},
    {"SectionTotalChanged",
     [](const Bytes& f) {
       Bytes out = f;
       const Seg s = segmentsOfKind(f, "LDCDATA").front();
       // 3072 is 0x0C00, so its low byte is 0x00 and flipping the lowest bit declares 3073 while
       // the data stays at 3072 bytes.
       out[s.payload() + 3] ^= 0x01;  // low byte of the declared total
       return out;
     },
     1, "LDCDATA sections carry 3072 bytes, their declared total is 3073"},
    {"OneSectionTotalDisagrees",
     [](const Bytes& f) {
       Bytes out = f;
       // Byte 2 is the one above the low byte, so this flip shifts the declared total by 0x1000,
       // or 4096. Only the second section changes, which leaves the sections contradicting each
       // other.
       out[segmentsOfKind(f, "JPSMASK")[1].payload() + 2] ^= 0x10;
       return out;
     },
     1, "JPSMASK section declares a total of"},
    {"TruncatedSegment",
     [](const Bytes& f) {
       // The file ends 1000 bytes after this segment starts, while its length field still promises
       // the whole segment.
       const Seg s = segmentsOfKind(f, "JPSMASK")[1];
       return Bytes(f.begin(), f.begin() + static_cast<long>(s.offset + 1000));
     },
     1, "runs past the end of the file"},
    {"StrayBytesBetweenSegments",
     [](const Bytes& f) { return insertAt(f, segmentsOfKind(f, "DEBUGBF")[0].offset, {0x00, 0x42}); },
     1, "where a marker should start (stray bytes between segments)"},
    {"FillBytesBeforeAMarker",
     [](const Bytes& f) { return insertAt(f, segmentsOfKind(f, "DEBUGBF")[0].offset, {0xFF, 0xFF}); },
     0, "fill byte(s) 0xFF in front of a marker"},
    {"ChunksOfAnUnnamedGuid",
     [](const Bytes& f) {
       Bytes out = f;
       // All chunks still agree with each other, but the standard packet goes on naming the old
       // GUID.
       setGuidOfChunks(out, std::string(32, '0'));
       return out;
     },
     1, "which the standard packet does not name"},
    {"NamedGuidWithoutChunks",
     [](const Bytes& f) {
       Bytes out = f;
       // The same damage as the case before, seen from the other side: the GUID that the packet
       // names now has no chunks. One file has to yield both findings.
       setGuidOfChunks(out, std::string(32, '0'));
       return out;
     },
     1, "but no chunk carries it"},
    {"ExtendedXmpWithoutStandardPacket",
     [](const Bytes& f) { return cut(f, segmentsOfKind(f, "standardXmp").front()); }, 1,
     "extended XMP without a standard XMP packet"},
    {"StandardPacketDoesNotParse",
     [](const Bytes& f) {
       Bytes out = f;
       // Both strings are 8 characters long, so the segment keeps its length and only the XML
       // breaks, by a '<' inside a tag name.
       replaceInStandard(out, "<rdf:RDF", "<rdf:R<>");
       return out;
     },
     1, "the standard XMP packet does not parse"},
    {"ExtendedChunksOutOfOrderAreOnlyANote",
     [](const Bytes& f) {
       // Each chunk states its own offset in the extended packet, so the data can still be put
       // together and the exit code stays 0.
       const std::vector<Seg> s = segmentsOfKind(f, "extendedXmp");
       return swapSegments(f, s[0], s[1]);
     },
     0, "stored out of offset order"},
    {"PictureCutShort",
     [](const Bytes& f) { return Bytes(f.begin(), f.begin() + static_cast<long>(f.size() - 20000)); },
     1, "the picture does not decode (Premature end of JPEG file)"},
    {"FixedGuidIsOnlyANote",
     [](const Bytes& f) {
       Bytes out = f;
       // The old GUID is read from the untouched f, not from out. Packet and chunks both get the
       // new one, so they still match and the GUID itself is all that is left to remark on.
       replaceInStandard(out, guidOf(f), kFixedGuid);
       setGuidOfChunks(out, kFixedGuid);
       return out;
     },
     0, "fixed GUID of the format's own writers"},
};

class ToolCheckDamage : public ::testing::TestWithParam<Damage> {};

}  // namespace

TEST_P(ToolCheckDamage, FindsTheFault) {
  const Damage& damage = GetParam();
  const Bytes photo = readFile(demoOutput().photo);
  // With only two chunks, the one at [1] would also be the last, and the gap case would turn into
  // the missing-end case.
  ASSERT_GT(segmentsOfKind(photo, "extendedXmp").size(), 2u);
  ASSERT_EQ(segmentsOfKind(photo, "DEPTHBF").size(), 2u);
  testsupport::TempDir dir;
  const std::string path = dir.file("damaged.jpg");
  const Bytes damaged = damage.apply(photo);
  writeFile(path, damaged);

  const ToolRun run = runTool({"check", path});
  EXPECT_EQ(run.code, damage.exitCode) << run.out;
  EXPECT_NE(run.out.find(damage.finding), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  // Compared with the damaged bytes rather than the original photo, so an attempt to repair the
  // file would show up here.
  EXPECT_EQ(readFile(path), damaged) << "check must not touch the file";

  const ToolRun json = runTool({"check", path, "--json"});
  EXPECT_EQ(json.code, damage.exitCode);
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(json.out, doc));
  // ok follows the exit code, so a file that has only notes is still ok.
  EXPECT_EQ(doc["ok"].GetBool(), damage.exitCode == 0);
  bool found = false;
  for (const auto& f : doc["findings"].GetArray()) {
    // One fault can bring several findings, so the expected one may stand anywhere in the list.
    found = found || std::string(f["message"].GetString()).find(damage.finding) != std::string::npos;
  }
  EXPECT_TRUE(found) << json.out;
}

INSTANTIATE_TEST_SUITE_P(DamagedCopies, ToolCheckDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// A JPEG without XMP or depth sections is a valid input: their absence is not a fault.
TEST(ToolCheck, PlainCameraJpegHasNothingWrong) {
  testsupport::TempDir dir;
  writeFile(dir.file("plain.jpg"), testsupport::makeJpeg(64, 48));
  const ToolRun run = runTool({"check", dir.file("plain.jpg")});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find(": OK"), std::string::npos);
}

namespace {

// A camera JPEG whose standard packet holds a GDepth or GImage image inline, as other writers
// leave it while it fits.
Bytes photoWithInlineImage(const char* schema, const char* ns, const char* mime, const Bytes& data) {
  // Mime and Data are written as attributes of one rdf:Description. The whole packet must fit a
  // single segment, whose 16-bit length allows 65533 payload bytes, and Base64 turns every 3 bytes
  // into 4, so data has to stay small.
  const std::string packet =
      std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                  "<rdf:Description rdf:about=\"\" xmlns:") +
      schema + "=\"" + ns + "\" " + schema + ":Mime=\"" + mime + "\" " + schema + ":Data=\"" +
      stereo::Base64::encode(data.data(), data.size()) + "\"/></rdf:RDF></x:xmpmeta>";
  Bytes payload = testsupport::bytesOf("http://ns.adobe.com/xap/1.0/");
  // The NUL ends the namespace string that marks an APP1 segment as standard XMP; the packet
  // starts right after it.
  payload.push_back(0);
  payload.insert(payload.end(), packet.begin(), packet.end());
  return testsupport::insertAfterSoi(testsupport::makeJpeg(64, 48, 1),
                                     {testsupport::segment(0xFFE1, payload)});
}

}  // namespace

// Readers hand GDepth and GImage Data to the decoder their Mime names; bytes of another kind
// are an error, the image they claim to be is fine.
TEST(ToolCheck, ReportsEmbeddedImagesThatDoNotDecodeAsTheirMime) {
  const char* const gdepth = "http://ns.google.com/photos/1.0/depthmap/";
  const char* const gimage = "http://ns.google.com/photos/1.0/image/";
  const Bytes jpeg = testsupport::makeJpeg(32, 24, 2);
  // The raw depth case pins the byte count, as it makes exactly 100 bytes. The encoded images
  // leave the count out of the expected text, since their size is up to the encoder.
  const struct {
    const char* name;
    Bytes photo;
    const char* finding;  // null: OK
  } cases[] = {
      {"raw depth under image/png",
       photoWithInlineImage("GDepth", gdepth, "image/png", testsupport::pattern(100, 1)),
       "GDepth:Data (100 bytes) does not decode as its Mime image/png"},
      {"a grey PNG under image/png",
       photoWithInlineImage("GDepth", gdepth, "image/png", testsupport::greyPng(10, 10)), nullptr},
      {"a PNG under image/jpeg",
       photoWithInlineImage("GImage", gimage, "image/jpeg", testsupport::greyPng(10, 10)),
       "GImage:Data ("},
      {"a cut JPEG under image/jpeg",
       photoWithInlineImage("GImage", gimage, "image/jpeg",
                            Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))),
       "does not decode as its Mime image/jpeg"},
      {"a JPEG under image/jpeg", photoWithInlineImage("GImage", gimage, "image/jpeg", jpeg), nullptr},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    writeFile(dir.file("photo.jpg"), c.photo);
    const ToolRun run = runTool({"check", dir.file("photo.jpg")});
    EXPECT_EQ(run.code, c.finding == nullptr ? 0 : 1) << c.name << run.out;
    if (c.finding != nullptr) {
      EXPECT_NE(run.out.find(c.finding), std::string::npos) << c.name << run.out;
    }
  }
}

// Phones write the extended packet's MD5 GUID in lower case: it is still the packet's MD5, and
// check says nothing about it; a GUID that is not the MD5 in any case is still noted.
TEST(ToolCheck, ALowerCaseMd5GuidIsTheMd5) {
  testsupport::TempDir dir;
  Bytes photo = readFile(demoOutput().photo);
  // The whole file is held as a string so that find and replace work across the packet and the
  // binary chunks alike.
  const std::string text(photo.begin(), photo.end());
  const size_t at = text.find("HasExtendedXMP=\"");
  ASSERT_NE(at, std::string::npos);
  // HasExtendedXMP=" is 16 characters long, so the GUID's 32 begin right behind the quote.
  const std::string guid = text.substr(at + 16, 32);
  std::string lower = guid;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // A GUID made of digits alone would have no lower case form, and the first case would then test
  // nothing.
  ASSERT_NE(lower, guid);
  std::string other = guid;
  // Changes one digit to another valid one, so the result is still a well-formed GUID but differs
  // from the MD5 in any case.
  other[0] = other[0] == 'A' ? 'B' : 'A';
  for (const auto& [name, replacement, noted] :
       {std::make_tuple("lower.jpg", lower, false), std::make_tuple("other.jpg", other, true)}) {
    SCOPED_TRACE(name);
    std::string edited = text;
    // Every copy is replaced, in the packet and in the chunks, so they keep matching. The search
    // restarts at the same position, which ends only because both replacements differ from guid,
    // as the checks above ensure.
    for (size_t pos = edited.find(guid); pos != std::string::npos; pos = edited.find(guid, pos)) {
      edited.replace(pos, guid.size(), replacement);
    }
    writeFile(dir.file(name), Bytes(edited.begin(), edited.end()));
    const ToolRun run = runTool({"check", dir.file(name)});
    EXPECT_EQ(run.code, 0) << run.out;
    // Checks both directions: the remark must be there for the altered GUID and must be absent for
    // the lower case one.
    EXPECT_EQ(run.out.find("is not the MD5") != std::string::npos, noted) << run.out;
  }
}

// A camera picture of another size than the configuration's, and a refocused picture of another
// aspect ratio than the depth map's, are stored as asked: capture and refocus say so (their
// output and a W line), check warns of each raster that no longer fits, and inspect shows the
// picture's grid with how each raster lies on it.
TEST(ToolCheck, SizesThatDoNotFitThePictureAreWarnedOfAtCaptureRefocusAndCheck) {
  testsupport::TempDir dir;
  const DemoOutput& demo = demoOutput();
  // 1024 x 768 is 4:3 like the configured 1280 x 960, so only the size differs and the 320 x 240
  // rasters still fit the picture.
  writeFile(dir.file("camera-1024.jpg"), testsupport::makeJpeg(1024, 768, 3));
  const std::string photo = dir.file("photo.jpg");
  const ToolRun captured =
      runTool({"capture", "-v", "--jpeg", dir.file("camera-1024.jpg"), "--config",
               demo.input("config.json"), "--depth-buffer", demo.input("depth-buffer.raw"),
               "--depth-map", demo.input("depth-map.raw"), "--gdepth", "-o", photo});
  ASSERT_EQ(captured.code, 0) << captured.err;
  const std::string inputSize =
      "the configuration's input_image_size 1280 x 960 (4:3) is not the picture's 1024 x 768 (4:3)";
  EXPECT_NE(captured.err.find("parallaxor: warning: " + inputSize), std::string::npos)
      << captured.err;
  EXPECT_NE(captured.err.find("W Parallaxor/Parallaxor: <parseInfoAndWriteJPGHeader> " + inputSize),
            std::string::npos)
      << captured.err;
  EXPECT_EQ(captured.err.find("depth_buffer_size"), std::string::npos)
      << "320 x 240 is of the picture's aspect ratio";
  ToolRun check = runTool({"check", photo});
  EXPECT_EQ(check.code, 0) << "a warning does not fail the check";
  EXPECT_NE(check.out.find("warning: the configuration's input image 1280 x 960 (4:3) is not the "
                           "picture's 1024 x 768 (4:3)"),
            std::string::npos)
      << check.out;
  // The count shows that the input size is the only thing warned of.
  EXPECT_NE(check.out.find("OK (1 warning)"), std::string::npos) << check.out;

  // The demo photo refocused with a picture of half its height.
  const std::string refocused = dir.file("refocused.jpg");
  // refocus is given no output path and changes the photo it is handed, so it works on a copy and
  // the demo's own photo stays as it was for the inspect at the end.
  writeFile(refocused, readFile(demo.photo));
  writeFile(dir.file("wide.jpg"), testsupport::makeJpeg(1280, 480, 4));
  // The copy has no warnings beforehand, so those found later come from the refocus.
  ASSERT_EQ(runTool({"check", refocused}).out.find("warning"), std::string::npos);
  const ToolRun refocus = runTool({"refocus", "-v", refocused, "--image", dir.file("wide.jpg")});
  ASSERT_EQ(refocus.code, 0) << refocus.err;
  const std::string newPicture =
      "the new picture 1280 x 480 (8:3) is not the photo's 1280 x 960 (4:3), nor of its aspect "
      "ratio";
  EXPECT_NE(refocus.err.find("parallaxor: warning: " + refocused + ": " + newPicture),
            std::string::npos)
      << refocus.err;
  EXPECT_NE(refocus.err.find("W Parallaxor/Parallaxor: <writeRefocusImage> " + newPicture),
            std::string::npos)
      << refocus.err;
  check = runTool({"check", refocused});
  EXPECT_EQ(check.code, 0);
  for (const char* raster :
       {"the depth buffer (DEPTHBF) 320 x 240 (4:3)", "the depth map (GDepth) 320 x 240 (4:3)",
        "the segment mask 320 x 240 (4:3)"}) {
    // 1280 x 480 reduces to 8:3 while all three rasters are 4:3, so each must get a warning of its
    // own.
    EXPECT_NE(check.out.find(std::string("warning: ") + raster +
                             " is not of the picture's aspect ratio (1280 x 480 (8:3))"),
              std::string::npos)
        << raster << "\n"
        << check.out;
  }

  const ToolRun inspect = runTool({"inspect", refocused, "--json"});
  rapidjson::Document doc;
  ASSERT_TRUE(parseJson(inspect.out, doc));
  const rapidjson::Value& picture = doc["picture"];
  EXPECT_EQ(picture["width"].GetInt(), 1280);
  EXPECT_EQ(picture["height"].GetInt(), 480);
  EXPECT_EQ(picture["orientation"].GetInt(), 1);
  // An assertion rather than an expectation, because the lines below index into the array.
  ASSERT_GE(picture["rasters"].Size(), 3u);
  EXPECT_STREQ(picture["rasters"][0]["what"].GetString(), "the depth buffer (DEPTHBF)");
  EXPECT_FALSE(picture["rasters"][0]["fits"].GetBool());
  // Each record's read shows the picture and its own rasters on it.
  const ToolRun segment = runTool({"read", "segment", refocused});
  EXPECT_NE(segment.out.find("picture: 1280 x 480 (8:3), Exif orientation 1 (shown as stored)\n"
                             "    the segment mask 320 x 240 (4:3) is not of the picture's aspect "
                             "ratio"),
            std::string::npos)
      << segment.out;
  // The depth buffer does not fit either, but it belongs to another record and must not appear in
  // this one's output.
  EXPECT_EQ(segment.out.find("the depth buffer"), std::string::npos) << segment.out;
  // The counterpart: on the photo that was not refocused, the same raster is reported as fitting.
  const ToolRun text = runTool({"inspect", demo.photo});
  EXPECT_NE(text.out.find("picture: 1280 x 960 (4:3), Exif orientation 1 (shown as stored)\n"
                          "    the depth buffer (DEPTHBF) 320 x 240 (4:3) has the picture's "
                          "aspect ratio\n"),
            std::string::npos)
      << text.out;
}
