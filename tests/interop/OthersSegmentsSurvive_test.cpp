// Segments that other programs put into a depth photo survive our rewrites byte for byte: the
// JFIF APP0 and the camera's Exif, an ICC profile (APP2), IPTC (APP13) and a comment (COM)
// written by ExifTool, and APP15 segments of other layouts written by the test. ExifTool still
// reads all of them afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "InteropSupport.h"

using namespace interop;

namespace {

// Writes the most significant byte first, the order ICC profiles use for numbers: 0x0000F6D6
// becomes 00 00 F6 D6. The shift runs 24, 16, 8, 0 and has to be signed, because the loop ends
// when it drops to -8.
void put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// The D50 white point as X, Y, Z in 16.16 fixed point: 0xF6D6 is 63190, and 63190 / 65536 =
// 0.9642. It serves both the white point tag and the illuminant in the profile header.
void putXyz(Bytes& b) {
  put32(b, 0x0000F6D6);  // 0.9642 in s15Fixed16
  put32(b, 0x00010000);  // 1.0
  put32(b, 0x0000D32D);  // 0.8249
}

// A small display profile (ICC v2.1): header, description, white point and copyright.
Bytes iccProfile() {
  Bytes desc;
  putText(desc, "desc");
  put32(desc, 0);
  const std::string name = "parallaxor test";
  // The count includes the terminating zero: 15 characters give 16.
  put32(desc, static_cast<uint32_t>(name.size() + 1));
  putText(desc, name);
  desc.push_back(0);
  desc.insert(desc.end(), 4 + 4 + 2 + 1 + 67, 0);  // no Unicode and no ScriptCode description
  Bytes wtpt;
  putText(wtpt, "XYZ ");
  put32(wtpt, 0);
  putXyz(wtpt);
  Bytes cprt;
  putText(cprt, "text");
  put32(cprt, 0);
  putText(cprt, "No copyright");
  cprt.push_back(0);

  const std::vector<std::pair<std::string, Bytes*>> tags = {
      {"desc", &desc}, {"wtpt", &wtpt}, {"cprt", &cprt}};
  // Tag offsets count from the start of the profile, so the first data lies behind the header, the
  // tag count and three 12-byte entries: 128 + 4 + 36 = 168.
  uint32_t offset = 128 + 4 + 12 * static_cast<uint32_t>(tags.size());
  Bytes table, data;
  put32(table, static_cast<uint32_t>(tags.size()));
  for (const auto& tag : tags) {
    putText(table, tag.first);
    // The entry is written before its data is appended, so data.size() is still where this tag
    // starts. The stored size leaves out the padding that follows: desc has 106 bytes at 168, is
    // padded to 108, and wtpt therefore starts at 276.
    put32(table, offset + static_cast<uint32_t>(data.size()));
    put32(table, static_cast<uint32_t>(tag.second->size()));
    data.insert(data.end(), tag.second->begin(), tag.second->end());
    while (data.size() % 4 != 0) data.push_back(0);
  }
  Bytes header;
  // The size field covers the whole profile, padding included: 168 + 152 = 320. This is why the
  // header is built after the tags.
  put32(header, offset + static_cast<uint32_t>(data.size()));
  put32(header, 0);
  put32(header, 0x02100000);
  putText(header, "mntrRGB XYZ ");
  for (uint16_t v : {2024, 1, 1, 0, 0, 0}) put16(header, v);
  putText(header, "acsp");
  // The illuminant has its fixed place at byte 68. Everything between the signature and that point
  // stays zero, as does the rest up to byte 128, where the tag table must begin for the offsets
  // above to hold.
  header.resize(68, 0);
  putXyz(header);
  header.resize(128, 0);
  header.insert(header.end(), table.begin(), table.end());
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

enum class Write { Depth, SegmentMask, RefocusKeepingPicture, RefocusWithNewPicture };

struct WriteCase {
  const char* name;
  Write write;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in failure messages.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
std::string caseName(const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; }

// Segments that belong to others: everything but our XMP, our APP15 sections and the tables.
bool isOthers(const RawSegment& s) {
  static const std::vector<std::string> ours = {"JPSDATA", "JPSMASK", "DEPTHBF", "SEGMASK",
                                                "CLRIMAG", "LDCDATA", "DEBUGBF"};
  const Bytes payload = s.payload();
  // APP1 carries both Exif and XMP, so the marker alone does not decide. Only a payload starting
  // with "Exif" counts; any other APP1 is left out of the comparison.
  if (s.marker == 0xFFE1) {
    return payload.size() >= 4 && std::string(payload.begin(), payload.begin() + 4) == "Exif";
  }
  if (s.marker == 0xFFEF) {
    // The name follows four leading bytes and is seven characters long, so 11 bytes are needed to
    // read it. A shorter payload, such as the three bytes "HDR", cannot carry one of our names and
    // counts as foreign.
    if (payload.size() < 11) return true;
    const std::string name(payload.begin() + 4, payload.begin() + 11);
    return std::find(ours.begin(), ours.end(), name) == ours.end();
  }
  return (s.marker >= 0xFFE0 && s.marker <= 0xFFEF) || s.marker == 0xFFFE;
}

// Keeps whole segments in file order, so comparing two results detects a changed byte, a lost or
// added segment and a different order.
std::vector<Bytes> othersSegments(const Bytes& jpeg) {
  std::vector<Bytes> out;
  for (const RawSegment& s : segmentsOf(jpeg)) {
    if (isOthers(s)) out.push_back(s.bytes);
  }
  return out;
}

class OthersSegmentsSurvive : public ::testing::TestWithParam<WriteCase> {};

}  // namespace

TEST_P(OthersSegmentsSurvive, ByteForByteAndExifToolStillReadsThem) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  testsupport::TempDir dir;
  const std::string path = dir.file("edited.jpg");
  CaptureInputs in;
  testsupport::writeFile(path, capture(in, true));
  testsupport::writeFile(dir.file("profile.icc"), iccProfile());
  // The "<=" form makes ExifTool take the tag's value from a file, so the profile has to be on
  // disk before this call.
  const ProcessResult edit = exiftoolWrite(
      path, "",
      {"-ICC_Profile<=" + dir.file("profile.icc"), "-IPTC:Keywords=depth", "-IPTC:City=Lund",
       "-Comment=edited elsewhere", "-IFD0:Artist=Tester"});
  ASSERT_EQ(edit.exitCode, 0) << edit.out << edit.err;

  // APP15 segments of other layouts: one named like ours but unknown, one too short to be named.
  Bytes named = {0, 0, 0, 9};
  const std::string name = "XMPDEPT";
  named.insert(named.end(), name.begin(), name.end());
  named.insert(named.end(), {0, 'x', 'y'});
  std::vector<RawSegment> segments = segmentsOf(testsupport::readFile(path));
  std::vector<RawSegment> withApp15;
  for (const RawSegment& s : segments) {
    // The comment that ExifTool just wrote is the anchor: both APP15 segments go directly behind
    // it. Without a comment neither would be inserted, and the count below would fail.
    if (s.marker == 0xFFFE) {
      withApp15.push_back(s);
      withApp15.push_back(makeSegment(0xFFEF, named));
      withApp15.push_back(makeSegment(0xFFEF, {'H', 'D', 'R'}));
    } else {
      withApp15.push_back(s);
    }
  }
  const Bytes before = withSegments(testsupport::readFile(path), withApp15);
  testsupport::writeFile(path, before);
  const std::vector<Bytes> others = othersSegments(before);
  // Guards the later comparison, which two equally incomplete lists would also satisfy.
  ASSERT_EQ(others.size(), 7u) << "JFIF, Exif, IPTC, ICC, COM and two APP15";

  {
    // The block ends the life of the facade object and the buffers before the file is read again.
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    switch (GetParam().write) {
      case Write::Depth: {
        // Starts from the record in the file and changes only the map and one coordinate. The cast
        // to unique_ptr makes this test the owner of the returned record.
        std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(path));
        ASSERT_NE(depth, nullptr);
        Bytes png = depthPng(80, 60, 3, false);
        depth->depthMap = testsupport::view(png);
        depth->touchCoordXLast = 17;
        px->writeStereoDepthInfo(path, *depth);
        break;
      }
      case Write::SegmentMask: {
        stereo::SegmentMaskInfo mask;
        Bytes bytes = pattern(64 * 48, 2);
        mask.maskWidth = 64;
        mask.maskHeight = 48;
        mask.segmentX = 17;
        mask.maskBuffer = testsupport::view(bytes);
        px->writeSegmentMaskInfo(path, mask);
        break;
      }
      case Write::RefocusKeepingPicture:
      case Write::RefocusWithNewPicture: {
        std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(path));
        ASSERT_NE(config, nullptr);
        config->dofLevel = 17;
        // Both buffers are emptied, so the call passes on the configuration values and, in one
        // case, a picture.
        config->ldcBuffer = stereo::StereoBuffer();
        config->clearImage = stereo::StereoBuffer();
        // Stays empty when the picture is to be kept; the refocus buffer is then a view of no
        // bytes.
        Bytes image;
        if (GetParam().write == Write::RefocusWithNewPicture) {
          image = testsupport::makeJpeg(in.width, in.height, 9);
        }
        stereo::StereoBuffer refocus = testsupport::view(image);
        px->writeRefocusImage(path, *config, refocus);
        break;
      }
    }
  }
  const Bytes after = testsupport::readFile(path);
  // An untouched file would pass the segment comparison trivially, so the bytes as a whole must
  // differ.
  ASSERT_NE(after, before) << "the write did not happen";
  EXPECT_TRUE(othersSegments(after) == others)
      << "a segment of another program changed, moved or went missing";

  const ExifToolReport report = exiftoolRead(path);
  ASSERT_TRUE(report.parsed) << report.raw;
  EXPECT_TRUE(report.errors.empty()) << report.warningText();
  for (const std::string& warning : report.warnings) {
    EXPECT_TRUE(isExplainedExifToolWarning(warning)) << "unexplained: " << warning;
  }
  // Make is not among the tags set above, so it comes from the capture itself. The JFIF version is
  // given as its two numbers, major 1 and minor 1.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"IFD0:Make", "Parallaxor"},
      {"IFD0:Artist", "Tester"},
      {"IPTC:Keywords", "depth"},
      {"IPTC:City", "Lund"},
      {"ICC_Profile:ProfileDescription", "parallaxor test"},
      {"File:Comment", "edited elsewhere"},
      {"JFIF:JFIFVersion", "1 1"},
  };
  for (const auto& tag : expected) {
    const std::string* value = report.find(tag.first);
    if (value == nullptr) {
      // Goes on after a missing tag, so one run reports all that were lost.
      ADD_FAILURE() << "ExifTool no longer finds " << tag.first;
      continue;
    }
    EXPECT_EQ(*value, tag.second) << tag.first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interop, OthersSegmentsSurvive,
    ::testing::Values(WriteCase{"writeStereoDepthInfo", Write::Depth},
                      WriteCase{"writeSegmentMaskInfo", Write::SegmentMask},
                      WriteCase{"writeRefocusImageKeepingPicture", Write::RefocusKeepingPicture},
                      WriteCase{"writeRefocusImageWithNewPicture", Write::RefocusWithNewPicture}),
    caseName);

// Writers may put an ICC profile or a comment behind the frame header. They belong to the photo,
// not to its picture: a new picture replaces the tables, frame and scans, and ExifTool still
// finds both. What the new picture carries besides its image data (its own comment) stays out.
TEST(OthersSegmentsSurviveANewPicture, BehindTheFrameHeader) {
  if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  testsupport::TempDir dir;
  const std::string path = dir.file("edited.jpg");
  CaptureInputs in;
  Bytes icc = bytesOfString("ICC_PROFILE");
  // A zero ends the identifier, then come the chunk number and the chunk count: this is chunk 1 of
  // 1.
  icc.insert(icc.end(), {0, 1, 1});
  const Bytes profile = iccProfile();
  icc.insert(icc.end(), profile.begin(), profile.end());
  std::vector<RawSegment> segments;
  for (const RawSegment& s : segmentsOf(capture(in, false))) {
    segments.push_back(s);
    // 0xFFC0 is the baseline frame header. Both segments are placed right after it, among the
    // parts that a new picture replaces.
    if (s.marker == 0xFFC0) {
      segments.push_back(makeSegment(0xFFE2, icc));
      segments.push_back(makeSegment(0xFFFE, bytesOfString("taken at the harbour")));
    }
  }
  testsupport::writeFile(path, withSegments(capture(in, false), segments));

  Bytes picture = testsupport::makeJpeg(in.width, in.height, 9);
  std::vector<RawSegment> pictureSegments = segmentsOf(picture);
  // This comment must not reach the photo; the check on File:Comment below tells the two texts
  // apart.
  pictureSegments.push_back(makeSegment(0xFFFE, bytesOfString("from the editor")));
  picture = withSegments(picture, pictureSegments);
  {
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    stereo::StereoConfigInfo config;
    config.dofLevel = 17;
    stereo::StereoBuffer refocus = testsupport::view(picture);
    px->writeRefocusImage(path, config, refocus);
  }
  // Compares pixels, since the files differ in their other segments. It also shows that the
  // picture was really replaced: without it, a write that did nothing would pass the tag checks
  // below.
  EXPECT_EQ(testsupport::decodeJpeg(testsupport::readFile(path)), testsupport::decodeJpeg(picture));

  const ExifToolReport report = exiftoolRead(path);
  ASSERT_TRUE(report.parsed) << report.raw;
  EXPECT_TRUE(report.errors.empty()) << report.warningText();
  const std::string* comment = report.find("File:Comment");
  ASSERT_NE(comment, nullptr) << report.raw;
  EXPECT_EQ(*comment, "taken at the harbour");
  const std::string* description = report.find("ICC_Profile:ProfileDescription");
  ASSERT_NE(description, nullptr) << report.raw;
  EXPECT_EQ(*description, "parallaxor test");
}
