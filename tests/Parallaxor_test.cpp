// End-to-end behaviour of the facade on real JPEG files: every record written and read back,
// what a rewrite keeps, refusals that leave a file untouched, the link between the standard
// packet and the extended chunks, the capture and the verify levels.
#include "Parallaxor.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FacadeFixtures.h"
#include "base/Switches.h"
#include "bytes/Files.h"
#include "facade/Api.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"
#include "bytes/Utils.h"

// POSIX leaves it to the program to declare this variable. The test that starts a child process
// copies it into the child's environment.
extern char** environ;

namespace {

using facadetest::buildPhoto;
using testsupport::pattern;
using facadetest::chunkGuid;
using facadetest::extendedChunksOf;
using facadetest::extendedPacketOf;
using facadetest::kGImageNs;
using facadetest::kNoteNs;
using facadetest::kRefocusNs;
using facadetest::makePacket;
using facadetest::readProperty;
using facadetest::standardPacketOf;
using facadetest::structureOf;
using stereo::Parallaxor;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::copyOf;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::view;

// The picture of a JPEG: everything from its first DQT on.
Bytes pictureOf(const Bytes& jpeg) {
  // Starts behind the two SOI bytes and steps from marker to marker. A segment's length counts its
  // own two bytes but not the marker, hence 2 + length: FF E1 00 10 puts the next marker 18 bytes
  // further on. Without a DQT the result is empty.
  size_t pos = 2;
  while (jpeg.size() - pos >= 4) {
    if (jpeg[pos] == 0xFF && jpeg[pos + 1] == 0xDB) return Bytes(jpeg.begin() + pos, jpeg.end());
    pos += 2 + ((static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3]);
  }
  return {};
}

std::string md5Of(std::string text) { return stereo::PackUtils::getMD5(facadetest::viewOf(text)); }

// A depth record with known values. fill hands out views into the three vectors, so an instance
// has to outlive the record it filled. The numbers all differ, so two fields stored under each
// other's name are noticed.
struct DepthValues {
  Bytes depthBuffer = pattern(3000, 1);
  Bytes debugBuffer = pattern(500, 2);
  // Several extended chunks once base64 encoded.
  Bytes depthMap = testsupport::pngSigned(150000, 3);

  void fill(stereo::StereoDepthInfo& d) {
    d.metaBufferWidth = 11;
    d.metaBufferHeight = 12;
    // Negative on purpose, to show that the sign survives being stored as text.
    d.touchCoordXLast = -12;
    d.touchCoordYLast = 14;
    d.depthOfFieldLast = 15;
    d.depthBufferWidth = 60;
    d.depthBufferHeight = 50;
    d.depthMapWidth = 300;
    d.depthMapHeight = 500;
    d.depthBuffer = view(depthBuffer);
    d.debugBuffer = view(debugBuffer);
    d.depthMap = view(depthMap);
  }
  void expectEqual(const stereo::StereoDepthInfo& d) const {
    EXPECT_EQ(d.metaBufferWidth, 11);
    EXPECT_EQ(d.metaBufferHeight, 12);
    EXPECT_EQ(d.touchCoordXLast, -12);
    EXPECT_EQ(d.touchCoordYLast, 14);
    EXPECT_EQ(d.depthOfFieldLast, 15);
    EXPECT_EQ(d.depthBufferWidth, 60);
    EXPECT_EQ(d.depthBufferHeight, 50);
    EXPECT_EQ(d.depthMapWidth, 300);
    EXPECT_EQ(d.depthMapHeight, 500);
    EXPECT_EQ(copyOf(d.depthBuffer), depthBuffer);
    EXPECT_EQ(copyOf(d.debugBuffer), debugBuffer);
    EXPECT_EQ(copyOf(d.depthMap), depthMap);
  }
};

// A configuration record with known values, used like DepthValues: it must outlive the records
// that fill gave views to.
struct ConfigValues {
  Bytes ldc = pattern(7000, 4);
  Bytes clear = pattern(90000, 5);  // two APP15 sections

  void fill(stereo::StereoConfigInfo& c) {
    // Counts up from 100 so that each of the twenty fields gets a number of its own; posX is then
    // replaced by a negative one.
    int v = 100;
    for (int32_t* f : {&c.jpsWidth,         &c.jpsHeight,  &c.maskWidth,
                       &c.maskHeight,       &c.posX,       &c.posY,
                       &c.viewWidth,        &c.viewHeight, &c.imageOrientation,
                       &c.depthOrientation, &c.mainCamPos, &c.touchCoordX1st,
                       &c.touchCoordY1st,   &c.faceCount,  &c.dofLevel,
                       &c.ldcWidth,         &c.ldcHeight,  &c.curDac,
                       &c.minDac,           &c.maxDac}) {
      *f = v++;
    }
    c.posX = -7;
    // 0.1 has no exact binary form and 0.5 has one, so the two ratios cover both a rounded and an
    // exact value.
    c.convOffset = 0.1f;
    c.faceRatio = 0.5f;
    c.isFace = true;
    // Nothing in these tests deletes the focus record, the face vector or the faces, so freeing
    // them is left to the configuration record.
    c.focusInfo = new stereo::FocusInfo();
    c.focusInfo->focusType = 2;
    c.focusInfo->focusLeft = 10;
    c.focusInfo->focusTop = 20;
    c.focusInfo->focusRight = 30;
    c.focusInfo->focusBottom = 40;
    c.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>();
    // Face i holds i * 10 + 1 to i * 10 + 5, so the second face is 11, 12, 13, 14, 15 and a
    // mixed-up face or edge is visible.
    for (int i = 0; i < 3; i++) {
      auto* face = new stereo::FaceDetectionInfo();
      face->faceLeft = i * 10 + 1;
      face->faceTop = i * 10 + 2;
      face->faceRight = i * 10 + 3;
      face->faceBottom = i * 10 + 4;
      face->faceRip = i * 10 + 5;
      c.fdInfoArray->push_back(face);
    }
    c.ldcBuffer = view(ldc);
    c.clearImage = view(clear);
  }
  void expectEqual(const stereo::StereoConfigInfo& c) const {
    // Text forms hold every number and both buffer lengths; the bytes are compared apart.
    stereo::StereoConfigInfo expected;
    // The casts are needed because fill and toString are not const. fill only takes views of the
    // vectors here and changes none of them.
    const_cast<ConfigValues*>(this)->fill(expected);
    EXPECT_EQ(const_cast<stereo::StereoConfigInfo&>(c).toString(), expected.toString());
    EXPECT_EQ(c.convOffset, 0.1f);
    EXPECT_EQ(c.faceRatio, 0.5f);
    EXPECT_EQ(copyOf(c.ldcBuffer), ldc);
    EXPECT_EQ(copyOf(c.clearImage), clear);
  }
};

class ParallaxorTest : public ::testing::Test {
 protected:
  // Writing a name again replaces that file, which the table tests below use to give each case a
  // fresh photo under the same path.
  std::string photo(const std::string& name, const Bytes& bytes) {
    const std::string path = dir.file(name);
    testsupport::writeFile(path, bytes);
    return path;
  }
  Bytes fileOf(const std::string& path) { return testsupport::readFile(path); }

  TempDir dir;
  Bytes base = testsupport::makeJpeg(64, 48, 1);
  // android::sp counts references, so the facade goes with the fixture and no test deletes it.
  android::sp<Parallaxor> px = new Parallaxor();
};

TEST_F(ParallaxorTest, DepthRecordRoundTripsAndASecondWriteKeepsTheStructure) {
  const std::string path = photo("IMG_1.jpg", base);
  DepthValues values;
  stereo::StereoDepthInfo depth;
  values.fill(depth);
  px->writeStereoDepthInfo(path, depth);
  const Bytes once = fileOf(path);

  std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
  ASSERT_NE(read, nullptr);
  values.expectEqual(*read);
  // fill sets no debugDir, so the value comes from the path: the file name with its extension.
  EXPECT_EQ(read->debugDir, "IMG_1.jpg");
  EXPECT_EQ(pictureOf(once), pictureOf(base));
  // The compressed bytes and the decoded pixels are both compared; the second also shows that the
  // rewritten file as a whole still opens as a JPEG.
  EXPECT_EQ(testsupport::decodeJpeg(once), testsupport::decodeJpeg(base));

  px->writeStereoDepthInfo(path, depth);
  const Bytes twice = fileOf(path);
  // The second write has to replace the segments of the first. If it added its own behind them,
  // the structure would differ and the photo would grow with each write.
  EXPECT_EQ(structureOf(twice), structureOf(once));
  // 150000 bytes of depth map become 200000 base64 characters, and three full chunks hold only 3 *
  // 65383 = 196149, so the packet is truly spread over several chunks.
  EXPECT_GE(extendedChunksOf(twice).size(), 3u);
  std::unique_ptr<stereo::StereoDepthInfo> again(px->readStereoDepthInfo(path));
  ASSERT_NE(again, nullptr);
  values.expectEqual(*again);
}

// GDepth "Data" is what GDepth "Mime" says (PNG when the photo names no type): a depth map of
// another kind is refused and the file keeps what it had.
TEST_F(ParallaxorTest, DepthMapWhoseSignatureIsNotItsMimeIsRefused) {
  const Bytes png = testsupport::pngSigned(600, 7);
  const Bytes jpeg = testsupport::makeJpeg(16, 16, 3);
  const Bytes raw = pattern(600, 8);
  struct Case {
    const char* name;
    const char* photoMime;  // GDepth "Mime" of the photo, or null
    const Bytes* depthMap;
    bool written;
  };
  // The map has to match the type the photo names, not merely be a known image: a JPEG passes only
  // under image/jpeg, and a PNG is refused there. Raw bytes pass in none of these cases.
  const Case cases[] = {
      {"PNG, no type named", nullptr, &png, true},
      {"raw bytes, no type named", nullptr, &raw, false},
      {"JPEG, no type named", nullptr, &jpeg, false},
      {"PNG named image/png", "image/png", &png, true},
      {"raw bytes named image/png", "image/png", &raw, false},
      {"JPEG named image/jpeg", "image/jpeg", &jpeg, true},
      {"PNG named image/jpeg", "image/jpeg", &png, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string standard;
    if (c.photoMime != nullptr) {
      // The photo gets only a type name and no depth map, so the map in the write counts as a new
      // one.
      standard = makePacket([&c](stereo::XmpMeta& meta) {
        EXPECT_TRUE(meta.registerNamespace(facadetest::kGDepthNs, "GDepth").isOk());
        EXPECT_TRUE(meta.setPropertyString(facadetest::kGDepthNs, "Mime", c.photoMime).isOk());
      });
    }
    const std::string path = photo("IMG_mime.jpg", buildPhoto(base, standard, ""));
    const Bytes before = fileOf(path);
    Bytes depthMap = *c.depthMap;
    stereo::StereoDepthInfo depth;
    // Goes along to show that the refusal covers the whole record: in the refused cases the file
    // stays byte for byte the same, so this number is not stored either.
    depth.touchCoordXLast = 77;
    depth.depthMap = view(depthMap);
    LogCapture log;
    px->writeStereoDepthInfo(path, depth);
    std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
    ASSERT_NE(read, nullptr);
    if (c.written) {
      EXPECT_EQ(copyOf(read->depthMap), depthMap);
      EXPECT_EQ(read->touchCoordXLast, 77);
    } else {
      EXPECT_EQ(fileOf(path), before);
      EXPECT_TRUE(log.containsWithPrio(
          ANDROID_LOG_ERROR, "<writeStereoDepthInfo> the record can not be stored truthfully, " +
                                 path + " not written"));
    }
  }

  // A photo that already carries a mislabelled map (an older write) still takes new values
  // with the record as a read gives it.
  std::string extended = makePacket([&raw](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(facadetest::kGDepthNs, "GDepth").isOk());
    Bytes copy = raw;
    StereoBuffer v = view(copy);
    EXPECT_TRUE(meta.setPropertyBase64(facadetest::kGDepthNs, "Data", v).isOk());
  });
  const std::string path = photo("IMG_old.jpg", buildPhoto(base, "", extended));
  std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
  ASSERT_NE(read, nullptr);
  // These raw bytes are the ones the table above refuses as a new map. What lets them through
  // below is that the record still holds the map the photo already has.
  ASSERT_EQ(copyOf(read->depthMap), raw);
  read->touchCoordXLast = 78;
  px->writeStereoDepthInfo(path, *read);
  std::unique_ptr<stereo::StereoDepthInfo> back(px->readStereoDepthInfo(path));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->touchCoordXLast, 78);
}

TEST_F(ParallaxorTest, SegmentMaskWriteKeepsTheDepthAndSharesTheMaskSection) {
  const std::string path = photo("seg.jpg", base);
  DepthValues values;
  stereo::StereoDepthInfo depth;
  values.fill(depth);
  px->writeStereoDepthInfo(path, depth);

  // No JPS data is written in this test, so the buffer record read later has to give the mask
  // alone.
  Bytes mask = pattern(4000, 9);
  stereo::SegmentMaskInfo segment;
  segment.maskWidth = 80;
  segment.maskHeight = 50;
  segment.segmentX = 3;
  segment.segmentY = -4;
  segment.segmentLeft = 5;
  segment.segmentTop = 6;
  segment.segmentRight = 70;
  segment.segmentBottom = 45;
  segment.maskBuffer = view(mask);
  px->writeSegmentMaskInfo(path, segment);

  std::unique_ptr<stereo::StereoDepthInfo> readDepth(px->readStereoDepthInfo(path));
  ASSERT_NE(readDepth, nullptr);
  // The segment write got no depth values, so everything the depth write stored has to come from
  // the file.
  values.expectEqual(*readDepth);
  std::unique_ptr<stereo::SegmentMaskInfo> readSegment(px->readSegmentMaskInfo(path));
  ASSERT_NE(readSegment, nullptr);
  EXPECT_EQ(readSegment->toString(), segment.toString());
  EXPECT_EQ(copyOf(readSegment->maskBuffer), mask);
  // The mask has a single place in the photo, and both the segment record and the buffer record
  // read it from there. Writing it through one changes what the other gives.
  std::unique_ptr<stereo::StereoBufferInfo> readBuffers(px->readStereoBufferInfo(path));
  ASSERT_NE(readBuffers, nullptr);
  EXPECT_EQ(copyOf(readBuffers->maskBuffer), mask);
  EXPECT_TRUE(readBuffers->jpsBuffer.isEmpty());

  // Numbers only: the mask section stays as it was.
  stereo::SegmentMaskInfo numbers;
  numbers.segmentX = 99;
  px->writeSegmentMaskInfo(path, numbers);
  std::unique_ptr<stereo::SegmentMaskInfo> last(px->readSegmentMaskInfo(path));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->segmentX, 99);
  // An empty buffer means "keep", but a number is stored as it stands: maskWidth drops from 80 to
  // 0 while the 4000 mask bytes stay. A caller that wants to keep the numbers has to read the
  // record first.
  EXPECT_EQ(last->maskWidth, 0);
  EXPECT_EQ(copyOf(last->maskBuffer), mask);
}

TEST_F(ParallaxorTest, RefocusWithoutImageChangesOnlyTheConfiguration) {
  const std::string path = photo("cfg.jpg", base);
  DepthValues depthValues;
  stereo::StereoDepthInfo depth;
  depthValues.fill(depth);
  px->writeStereoDepthInfo(path, depth);
  const Bytes before = fileOf(path);

  ConfigValues values;
  stereo::StereoConfigInfo config;
  values.fill(config);
  // An empty image tells writeRefocusImage to keep the picture and write only the configuration.
  StereoBuffer noImage;
  px->writeRefocusImage(path, config, noImage);
  const Bytes after = fileOf(path);

  std::unique_ptr<stereo::StereoConfigInfo> read(px->readStereoConfigInfo(path));
  ASSERT_NE(read, nullptr);
  values.expectEqual(*read);
  EXPECT_EQ(pictureOf(after), pictureOf(before));
  // The chunks are compared as raw payloads, so taking the packet apart and building an equal one
  // with other bytes or another GUID would fail here.
  EXPECT_EQ(extendedChunksOf(after), extendedChunksOf(before));
  std::unique_ptr<stereo::StereoDepthInfo> readDepth(px->readStereoDepthInfo(path));
  ASSERT_NE(readDepth, nullptr);
  depthValues.expectEqual(*readDepth);

  std::string text;
  ASSERT_TRUE(readProperty(standardPacketOf(after), kRefocusNs, "ConvOffset", &text));
  // The float is widened to a double and written with 15 significant digits, which shows the error
  // of 0.1f: 0.100000001490116. 0.5 is exact and stays short.
  EXPECT_EQ(text, "0.100000001490116");
  ASSERT_TRUE(readProperty(standardPacketOf(after), kRefocusNs, "FaceRatio", &text));
  EXPECT_EQ(text, "0.5");
}

// The clear image as each place of a photo holds it (empty when that place holds none).
struct ClearImageCopies {
  Bytes app15;
  Bytes extended;
  Bytes standard;
};
ClearImageCopies clearImageCopiesOf(const Bytes& jpeg) {
  ClearImageCopies copies;
  for (const Bytes& payload : facadetest::app15PayloadsOf(jpeg)) {
    // Bytes 4 to 10 are the type name and byte 11 is the serial, so a payload below 12 bytes has
    // no full header. An image cut into several sections is put together in file order.
    if (payload.size() >= 12 && std::string(payload.begin() + 4, payload.begin() + 11) == "CLRIMAG") {
      copies.app15.insert(copies.app15.end(), payload.begin() + 12, payload.end());
    }
  }
  auto fromPacket = [](std::string packet, Bytes& out) {
    // A photo without that packet gives empty text, which must not reach the parser; the copy then
    // stays empty.
    if (packet.empty()) return;
    stereo::XmpMeta meta = testsupport::xmpOf(facadetest::viewOf(packet));
    StereoBuffer value;
    if (testsupport::found(meta.getPropertyBase64(kGImageNs, "Data"), &value)) out = copyOf(value);
  };
  fromPacket(extendedPacketOf(jpeg), copies.extended);
  fromPacket(standardPacketOf(jpeg), copies.standard);
  return copies;
}

// A refocus write puts a new clear image into every place that holds one (APP15 when none
// does, the extended packet for a standard packet's copy); writing back the record that a read
// gave changes nothing of the photo.
TEST_F(ParallaxorTest, ClearImageWriteUpdatesEveryCopyAndAnUnchangedOneIsNotRewritten) {
  struct Case {
    const char* name;
    bool app15, extended, standard;
  };
  const Case cases[] = {
      {"APP15 only", true, false, false},         {"extended packet only", false, true, false},
      {"standard packet only", false, false, true}, {"APP15 and extended packet", true, true, false},
      {"nowhere yet", false, false, false},
  };
  // Two different images of the same kind and size, so that a copy left behind by the write can be
  // told from a renewed one.
  const Bytes oldImage = testsupport::makeJpeg(32, 24, 11);
  const Bytes newImage = testsupport::makeJpeg(32, 24, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes oldCopy = oldImage;
    // Stores the old image as base64 under GImage "Data". The same lambda serves the standard and
    // the extended packet, since both use the same property.
    auto withData = [&oldCopy](stereo::XmpMeta& meta) {
      EXPECT_TRUE(meta.registerNamespace(kGImageNs, "GImage").isOk());
      StereoBuffer v = view(oldCopy);
      EXPECT_TRUE(meta.setPropertyBase64(kGImageNs, "Data", v).isOk());
    };
    const std::string standard = c.standard ? makePacket(withData) : std::string();
    const std::string extended = c.extended ? makePacket(withData) : std::string();
    std::map<std::string, Bytes> sections;
    if (c.app15) sections["CLRIMAG"] = oldImage;
    std::string path = photo("IMG_clear.jpg", buildPhoto(base, standard, extended, sections));
    if (!extended.empty()) {
      // Name the chunks as a writer of extended XMP does.
      stereo::StereoDepthInfo nothing;
      px->writeStereoDepthInfo(path, nothing);
    }

    Bytes image = newImage;
    stereo::StereoConfigInfo config;
    config.dofLevel = 7;
    config.focusInfo = new stereo::FocusInfo();  // a read always hands one out
    config.clearImage = view(image);
    StereoBuffer noPicture;
    px->writeRefocusImage(path, config, noPicture);
    const ClearImageCopies copies = clearImageCopiesOf(fileOf(path));
    // With no copy anywhere the image is new to the photo, and only then does the write pick a
    // place itself.
    const bool nowhere = !c.app15 && !c.extended && !c.standard;
    EXPECT_EQ(copies.app15, c.app15 || nowhere ? newImage : Bytes());
    // A standard packet's copy moves to the extended packet, which has room for it.
    EXPECT_EQ(copies.extended, c.extended || c.standard ? newImage : Bytes());
    // Empty in each case: even the photo that had its copy in the standard packet must not keep
    // the old one there, or two places would give different images.
    EXPECT_EQ(copies.standard, Bytes());
    std::unique_ptr<stereo::StereoConfigInfo> read(px->readStereoConfigInfo(path));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(copyOf(read->clearImage), newImage);
    std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(path));
    ASSERT_NE(google, nullptr);
    // In the remaining two cases the image is in APP15 alone, and no claim is made about what this
    // read gives then.
    if (c.extended || c.standard) {
      EXPECT_EQ(copyOf(google->clearImage), newImage);
    }

    const Bytes written = fileOf(path);
    // Already 7 from the write above, so the record goes back as it was read. The file must then
    // stay the same to the byte, not just in meaning.
    read->dofLevel = 7;
    px->writeRefocusImage(path, *read, noPicture);
    EXPECT_EQ(fileOf(path), written) << "the record as read, written back";
  }
}

TEST_F(ParallaxorTest, RefocusWithImageReplacesThePicture) {
  const std::string path = photo("refocus.jpg", base);
  const Bytes refocused = testsupport::makeJpeg(64, 48, 7);
  Bytes image = refocused;
  StereoBuffer imageView = view(image);
  ConfigValues values;
  stereo::StereoConfigInfo config;
  values.fill(config);
  px->writeRefocusImage(path, config, imageView);

  const Bytes after = fileOf(path);
  EXPECT_EQ(testsupport::decodeJpeg(after), testsupport::decodeJpeg(refocused));
  // Makes sure the two test pictures really differ. If they decoded alike, the check above would
  // pass with the old picture still in place.
  EXPECT_NE(testsupport::decodeJpeg(after), testsupport::decodeJpeg(base));
  std::unique_ptr<stereo::StereoConfigInfo> read(px->readStereoConfigInfo(path));
  ASSERT_NE(read, nullptr);
  values.expectEqual(*read);
}

TEST_F(ParallaxorTest, RefocusWithAnImageThatIsNotAJpegLeavesTheFile) {
  const std::string path = photo("refocus.jpg", base);
  Bytes notJpeg = testsupport::bytesOf("not a picture at all");
  StereoBuffer imageView = view(notJpeg);
  stereo::StereoConfigInfo config;
  config.dofLevel = 5;
  // writeRecord returns the reason for a refusal, which px->writeRefocusImage can only log. The
  // dofLevel set above must not reach the file either.
  EXPECT_EQ(stereo::writeRecord(*px, path, config, imageView).reason(), stereo::Reason::BadImage);
  EXPECT_EQ(fileOf(path), base);
}

// A standard XMP payload whose packet never closes: the toolkit refuses it.
Bytes unclosedStandardXmp() {
  Bytes payload = testsupport::bytesOf(stereo::layout::kStandardXmpSignature);
  payload.push_back(0);
  const Bytes xml = testsupport::bytesOf(
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
      "22-rdf-syntax-ns#'><rdf:Description rdf:about=''");
  payload.insert(payload.end(), xml.begin(), xml.end());
  return payload;
}

// A picture that does not decode would replace a whole one that does.
TEST_F(ParallaxorTest, RefocusWithAPictureThatDoesNotDecodeLeavesTheFile) {
  const Bytes whole = testsupport::makeJpeg(64, 48, 7);
  // The marker that opens the scan. Everything behind its header is entropy-coded image data,
  // which is the part these cases cut or spoil.
  const uint8_t sos[] = {0xFF, 0xDA};
  const size_t scan = static_cast<size_t>(
      std::search(whole.begin(), whole.end(), std::begin(sos), std::end(sos)) - whole.begin());
  ASSERT_LT(scan, whole.size());
  // Stuffed 0xFF bytes read as a run of one bits, which no Huffman code of a JPEG is.
  Bytes badCode = whole;
  const size_t middle = scan + (whole.size() - scan) / 2;
  // In image data FF 00 stands for the data byte FF, so the four pairs give 32 one bits in a row.
  // A JPEG Huffman code has at most 16 bits and may not be all ones, so a decoder has to fail
  // here.
  for (size_t i = 0; i < 8; i += 2) {
    badCode[middle + i] = 0xFF;
    badCode[middle + i + 1] = 0x00;
  }
  // The second case ends right behind the scan header: for three components that is the two marker
  // bytes plus a header of 12, hence scan + 14, with no image data at all.
  const struct {
    const char* name;
    Bytes image;
  } cases[] = {
      {"cut in its image data", Bytes(whole.begin(), whole.begin() + whole.size() * 2 / 3)},
      {"cut behind its scan header", Bytes(whole.begin(), whole.begin() + scan + 14)},
      {"a corrupt Huffman code in its image data", badCode},
  };
  // The picture's fault is the reason given, also on a photo whose XMP refuses the write.
  const Bytes damaged =
      testsupport::insertAfterSoi(base, {testsupport::segment(0xFFE1, unclosedStandardXmp())});
  // base is not const here while damaged is. The const reference gives both addresses the same
  // type, which the braced list in the loop needs.
  const Bytes& plain = base;
  for (const Bytes* file : {&plain, &damaged}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = photo("refocus.jpg", *file);
      Bytes image = c.image;
      StereoBuffer imageView = view(image);
      stereo::StereoConfigInfo config;
      config.dofLevel = 5;
      LogCapture log;
      px->writeRefocusImage(path, config, imageView);
      EXPECT_EQ(fileOf(path), *file);
      // The two log checks fix the order of blame: the picture is named as the reason, and the XMP
      // of the damaged photo is not mentioned at all.
      EXPECT_TRUE(log.containsSubstring("refocus image does not decode"));
      EXPECT_FALSE(log.containsSubstring("can not be parsed"));
      // The new photo may be written while the picture decodes; none of it may stay.
      for (const auto& e : std::filesystem::directory_iterator(
               std::filesystem::path(path).parent_path())) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
      }
    }
  }
}

// The configuration's two buffers come from APP15 first; the extended packet fills only what
// APP15 lacks, and is not even read when APP15 has both.
TEST_F(ParallaxorTest, ConfigBuffersPreferApp15AndFallBackToExtendedXmp) {
  // The four buffers differ in length and seed, so each comparison below tells which place a
  // buffer was read from.
  Bytes xmpLdc = pattern(300, 20);
  Bytes xmpClear = pattern(400, 21);
  std::string extended = makePacket([&](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(meta.registerNamespace(kGImageNs, "GImage").isOk());
    StereoBuffer ldc = view(xmpLdc);
    StereoBuffer clear = view(xmpClear);
    EXPECT_TRUE(meta.setPropertyBase64(kRefocusNs, "LDC", ldc).isOk());
    EXPECT_TRUE(meta.setPropertyBase64(kGImageNs, "Data", clear).isOk());
  });
  std::string standard = makePacket([&](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "DOF", "12abc").isOk());
  });
  // Different bytes from those in the extended packet, for the same two properties.
  const Bytes app15Ldc = pattern(200, 30);
  const Bytes app15Clear = pattern(250, 31);

  struct Case {
    const char* name;
    bool ldcInApp15;
    bool clearInApp15;
  } cases[] = {{"both", true, true}, {"clear only", false, true}, {"none", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Bytes> sections;
    if (c.ldcInApp15) sections["LDCDATA"] = app15Ldc;
    if (c.clearInApp15) sections["CLRIMAG"] = app15Clear;
    const std::string path = photo("p.jpg", buildPhoto(base, standard, extended, sections));
    LogCapture log;
    std::unique_ptr<stereo::StereoConfigInfo> read(px->readStereoConfigInfo(path));
    ASSERT_NE(read, nullptr);
    // The photo says "12abc": the digits at the front are taken and the rest is ignored.
    EXPECT_EQ(read->dofLevel, 12);
    EXPECT_EQ(copyOf(read->ldcBuffer), c.ldcInApp15 ? app15Ldc : xmpLdc);
    EXPECT_EQ(copyOf(read->clearImage), c.clearInApp15 ? app15Clear : xmpClear);
    // The log line shows whether the read turned to APP1. It has to be absent when APP15 held both
    // buffers and present as soon as one of them was lacking.
    EXPECT_EQ(log.contains("read clear image from APP1"), !(c.ldcInApp15 && c.clearInApp15));
  }
}

TEST_F(ParallaxorTest, MissingAndEmptyFilesGiveNoRecordAndLeaveNoLock) {
  // Not even the directory exists, which lets the test see whether a write would create it.
  const std::string missing = dir.file("no/such/dir/IMG.jpg");
  const std::string empty = photo("empty.jpg", {});
  using Read = std::function<bool(const std::string&)>;
  // Each entry pairs the name a read logs with a call that tells whether a record came back. The
  // unique_ptr frees a record that should not have come.
  const std::vector<std::pair<std::string, Read>> reads = {
      {"readStereoBufferInfo",
       [&](const std::string& p) {
         return std::unique_ptr<stereo::StereoBufferInfo>(px->readStereoBufferInfo(p)) != nullptr;
       }},
      {"readStereoDepthInfo",
       [&](const std::string& p) {
         return std::unique_ptr<stereo::StereoDepthInfo>(px->readStereoDepthInfo(p)) != nullptr;
       }},
      {"readSegmentMaskInfo",
       [&](const std::string& p) {
         return std::unique_ptr<stereo::SegmentMaskInfo>(px->readSegmentMaskInfo(p)) != nullptr;
       }},
      {"readStereoConfigInfo",
       [&](const std::string& p) {
         return std::unique_ptr<stereo::StereoConfigInfo>(px->readStereoConfigInfo(p)) != nullptr;
       }},
      {"readGoogleStereoInfo",
       [&](const std::string& p) {
         return std::unique_ptr<stereo::GoogleStereoInfo>(px->readGoogleStereoInfo(p)) != nullptr;
       }},
  };
  for (const auto& read : reads) {
    // A file that can not be opened and one of zero bytes are treated alike: no record, the same
    // message, and no lock kept.
    for (const std::string& path : {missing, empty}) {
      SCOPED_TRACE(read.first + " " + path);
      LogCapture log;
      EXPECT_FALSE(read.second(path));
      EXPECT_TRUE(
          log.containsWithPrio(ANDROID_LOG_ERROR, "<" + read.first + "> file buffer is null"));
      EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
    }
  }

  LogCapture log;
  stereo::StereoDepthInfo depth;
  stereo::SegmentMaskInfo segment;
  stereo::StereoConfigInfo config;
  StereoBuffer noImage;
  px->writeStereoDepthInfo(missing, depth);
  px->writeSegmentMaskInfo(missing, segment);
  px->writeRefocusImage(missing, config, noImage);
  px->writeStereoDepthInfo(empty, depth);
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_ERROR, "<writeStereoDepthInfo> file buffer is null"));
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_ERROR, "<writeSegmentMaskInfo> file buffer is null"));
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "<writeRefocusImage> file buffer is null"));
  // A refused write must not leave a file or a directory behind at a path that was not there
  // before.
  EXPECT_FALSE(testsupport::fileExists(missing));
  EXPECT_FALSE(testsupport::fileExists(dir.file("no")));
  EXPECT_TRUE(fileOf(empty).empty());
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);

  // Nothing was left locked: a write of the same path, once it holds a JPEG, goes through.
  testsupport::writeFile(empty, base);
  depth.depthOfFieldLast = 3;
  px->writeStereoDepthInfo(empty, depth);
  std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(empty));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->depthOfFieldLast, 3);
}

TEST_F(ParallaxorTest, AFileThatIsNotAJpegIsReadButNeverRewritten) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const std::string path = photo("picture.png", png);
  // Reading is more lenient than writing. A file that is no JPEG gives a record with empty fields,
  // whereas an absent or empty file gives no record.
  std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->depthMap.size, 0u);

  LogCapture log;
  stereo::StereoDepthInfo depth;
  stereo::SegmentMaskInfo segment;
  stereo::StereoConfigInfo config;
  StereoBuffer noImage;
  px->writeStereoDepthInfo(path, depth);
  px->writeSegmentMaskInfo(path, segment);
  px->writeRefocusImage(path, config, noImage);
  EXPECT_EQ(fileOf(path), png);
  // The counts of exactly 1 tie each refusal to its own writer and show that it is reported only
  // once.
  EXPECT_EQ(log.count("<writeStereoDepthInfo> " + path + " is not a JPEG file, not written"), 1u);
  EXPECT_EQ(log.count("<writeSegmentMaskInfo> " + path + " is not a JPEG file, not written"), 1u);
  EXPECT_EQ(log.count("<writeRefocusImage> " + path + " is not a JPEG file, not written"), 1u);
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
}

// Packets the toolkit refuses are never replaced by packets built from nothing.
TEST_F(ParallaxorTest, WritesRefuseXmpThatDoesNotParseAndReadsStillAnswer) {
  const Bytes brokenStandard = unclosedStandardXmp();

  // Chunks that join into text that is no packet.
  Bytes chunk = testsupport::bytesOf(stereo::layout::kExtendedXmpSignature);
  chunk.push_back(0);
  const std::string guid(32, 'A');
  chunk.insert(chunk.end(), guid.begin(), guid.end());
  const Bytes junk = testsupport::bytesOf("<x:xmpmeta><unclosed>");
  // The full length and then the offset, each as four bytes with the highest first. The junk text
  // has 21 bytes, so the field reads 00 00 00 15, and the offset 0 makes this chunk the whole
  // packet.
  for (uint32_t field : {static_cast<uint32_t>(junk.size()), 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back((field >> shift) & 0xFF);
  }
  chunk.insert(chunk.end(), junk.begin(), junk.end());

  // Chunks of another packet than the one the standard packet names: they do not join.
  Bytes naming = testsupport::bytesOf(stereo::layout::kStandardXmpSignature);
  naming.push_back(0);
  // Names a packet of 32 "C", while the chunk below belongs to a packet of 32 "A".
  const std::string namingPacket = makePacket([](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.setPropertyString(facadetest::kNoteNs, "HasExtendedXMP", std::string(32, 'C')).isOk());
  });
  naming.insert(naming.end(), namingPacket.begin(), namingPacket.end());
  // This packet is well formed on its own. The refusal can therefore come only from the name that
  // no chunk in the photo carries.
  const std::string otherPacket = makePacket([](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(facadetest::kGImageNs, "GImage").isOk());
    EXPECT_TRUE(meta.setPropertyString(facadetest::kGImageNs, "Mime", "image/jpeg").isOk());
  });
  Bytes orphan = testsupport::bytesOf(stereo::layout::kExtendedXmpSignature);
  orphan.push_back(0);
  orphan.insert(orphan.end(), guid.begin(), guid.end());
  for (uint32_t field : {static_cast<uint32_t>(otherPacket.size()), 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) orphan.push_back((field >> shift) & 0xFF);
  }
  orphan.insert(orphan.end(), otherPacket.begin(), otherPacket.end());

  // Three kinds of damage: chunks that do not belong to the packet named, a standard packet that
  // does not parse, and an extended packet that does not parse. The first two stop all three
  // writers, the last is tried with the depth writer alone.
  struct Case {
    const char* name;
    Bytes file;
    bool depthOnly;  // the segment and config writers never parse the extended packet
  } cases[] = {
      {"chunks of another guid",
       testsupport::insertAfterSoi(
           base, {testsupport::segment(0xFFE1, naming), testsupport::segment(0xFFE1, orphan)}),
       false},
      {"standard",
       testsupport::insertAfterSoi(base, {testsupport::segment(0xFFE1, brokenStandard)}), false},
      {"extended", testsupport::insertAfterSoi(base, {testsupport::segment(0xFFE1, chunk)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = photo("damaged.jpg", c.file);
    std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
    // A read has to hand out a record even here, so a damaged packet costs the values in it and
    // not the whole photo.
    EXPECT_NE(read, nullptr);

    LogCapture log;
    stereo::StereoDepthInfo depth;
    depth.touchCoordXLast = 1;
    px->writeStereoDepthInfo(path, depth);
    EXPECT_TRUE(log.containsWithPrio(
        ANDROID_LOG_ERROR,
        "<writeStereoDepthInfo> the XMP of " + path + " can not be parsed, not written"));
    if (!c.depthOnly) {
      stereo::SegmentMaskInfo segment;
      px->writeSegmentMaskInfo(path, segment);
      stereo::StereoConfigInfo config;
      StereoBuffer noImage;
      px->writeRefocusImage(path, config, noImage);
      EXPECT_TRUE(log.containsSubstring("<writeSegmentMaskInfo> the XMP of"));
      EXPECT_TRUE(log.containsSubstring("<writeRefocusImage> the XMP of"));
    }
    // Checked after all the writers of the case have run, so a single one that rewrote the file
    // would show.
    EXPECT_EQ(fileOf(path), c.file);
    EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);
  }
}

// The configuration writer never writes the extended packet (the chunks are kept as they are),
// so one that does not parse neither stops it nor is parsed by it.
TEST_F(ParallaxorTest, RefocusRewriteKeepsExtendedChunksThatDoNotParse) {
  Bytes chunk = testsupport::bytesOf(stereo::layout::kExtendedXmpSignature);
  chunk.push_back(0);
  const std::string guid(32, 'A');
  chunk.insert(chunk.end(), guid.begin(), guid.end());
  const Bytes junk = testsupport::bytesOf("<x:xmpmeta><unclosed>");
  // The full length and the offset 0 as big-endian 32-bit fields, as a single chunk that covers
  // its packet has them.
  for (uint32_t field : {static_cast<uint32_t>(junk.size()), 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back((field >> shift) & 0xFF);
  }
  chunk.insert(chunk.end(), junk.begin(), junk.end());
  const std::string path =
      photo("junk.jpg", testsupport::insertAfterSoi(base, {testsupport::segment(0xFFE1, chunk)}));

  ConfigValues values;
  stereo::StereoConfigInfo config;
  values.fill(config);
  StereoBuffer noImage;
  LogCapture log;
  px->writeRefocusImage(path, config, noImage);
  EXPECT_FALSE(log.containsSubstring("can not be parsed"));
  // The absence of both messages shows that the packet was not parsed at all, rather than parsed
  // with the failure passed over.
  EXPECT_FALSE(log.containsSubstring("Caught XMP_Error"));

  const Bytes after = fileOf(path);
  // The chunk must survive whole, its made-up GUID included; making a new one from the junk text
  // would change the header.
  EXPECT_EQ(extendedChunksOf(after), std::vector<Bytes>{chunk});
  std::unique_ptr<stereo::StereoConfigInfo> read(px->readStereoConfigInfo(path));
  ASSERT_NE(read, nullptr);
  values.expectEqual(*read);
}

TEST_F(ParallaxorTest, AFailedPackOrFileWriteLeavesTheFileAndReleasesTheLock) {
  // A standard packet so close to the segment limit that the new properties cannot fit.
  const std::string filler(65000, 'x');
  std::string packet = makePacket([&](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace("http://example.com/filler/", "filler").isOk());
    EXPECT_TRUE(meta.setPropertyString("http://example.com/filler/", "Text", filler).isOk());
  });
  Bytes payload = testsupport::bytesOf(stereo::layout::kStandardXmpSignature);
  payload.push_back(0);
  payload.insert(payload.end(), packet.begin(), packet.end());
  // 65533 is the most a segment can carry: its 16-bit length reaches 65535 and counts its own two
  // bytes.
  ASSERT_LE(payload.size(), 65533u);
  const Bytes full = testsupport::insertAfterSoi(base, {testsupport::segment(0xFFE1, payload)});
  const std::string crowded = photo("crowded.jpg", full);

  LogCapture log;
  DepthValues values;
  stereo::StereoDepthInfo depth;
  values.fill(depth);
  // The pack refuses before anything is written to disk, which is why the file comes through
  // unchanged.
  EXPECT_EQ(stereo::writeRecord(*px, crowded, depth).reason(), stereo::Reason::TooLarge);
  EXPECT_EQ(fileOf(crowded), full);
  EXPECT_TRUE(log.containsSubstring("<writeStereoDepthInfo> can not pack the new JPEG"));
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);

  const std::string path = photo("plain.jpg", base);
  // Makes the rename step fail, the last moment at which the old photo is still in place. The
  // earlier steps run as usual.
  stereo::Files::setFileFaultHook(
      [](stereo::Files::FileStep step) { return step == stereo::Files::FileStep::Rename; });
  EXPECT_EQ(stereo::writeRecord(*px, path, depth).reason(), stereo::Reason::IoError);
  // The hook is not tied to this fixture, so it has to be cleared here; otherwise the write at the
  // end, and those of later tests, would fail as well.
  stereo::Files::setFileFaultHook(nullptr);
  EXPECT_EQ(fileOf(path), base);
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_ERROR, "<writeStereoDepthInfo> can not write " + path +
                                                  ": rename fail (Input/output error)"));
  EXPECT_EQ(stereo::ReadWriteLockFileUtils::lockedPathCount(), 0u);

  // The same write on the same path now succeeds, which shows that the failure came from the hook
  // and left neither a lock nor a half-written photo.
  px->writeStereoDepthInfo(path, depth);
  std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
  ASSERT_NE(read, nullptr);
  values.expectEqual(*read);
}

TEST_F(ParallaxorTest, AReadOnlyPhotoIsNotRewrittenInAWritableDirectory) {
  const std::string path = photo("protected.jpg", base);
  // The directory stays writable while the file is not. A rename needs rights on the directory
  // alone, so replacing the photo would succeed unless the writer looks at the mode of the file
  // itself.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // Root passes permission checks, so the write runs without root rights. The lambda makes its own
  // facade and log capture and reports by number: 0 when the write was refused as expected, 1 when
  // not, and a negative result when it could not be run.
  const int rc = testsupport::runUnprivileged([&] {
    LogCapture log;
    android::sp<Parallaxor> other = new Parallaxor();
    stereo::StereoDepthInfo depth;
    depth.touchCoordXLast = 7;
    const stereo::Status written = stereo::writeRecord(*other, path, depth);
    return written.reason() == stereo::Reason::AccessDenied &&
                   log.containsWithPrio(ANDROID_LOG_ERROR,
                                        "<writeStereoDepthInfo> can not write " + path + ": " +
                                            path +
                                            " is read-only (it has no write permission bits), "
                                            "not replaced")
               ? 0
               : 1;
  });
  ::chmod(dir.path().c_str(), 0700);
  if (rc < 0) GTEST_SKIP() << "could not run without root rights";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(fileOf(path), base);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces these sanitizers by predefined macros and Clang through __has_feature, hence the
// two branches that set the same name.
#define PARALLAXOR_HUGE_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PARALLAXOR_HUGE_SHADOW 1
#endif
#endif

// The operations of AnExhaustedHeapFailsTheOperationInsteadOfTheProcess, in a fresh process (a
// forked one would inherit the free heap of earlier tests, which the limit does not cover) whose
// address space is limited to what it holds plus 12 MB. 0 when each failed cleanly.
int operationsUnderAMemoryLimit(const std::string& path) {
  // A camera JPEG whose own segments (kept by a capture) need more memory than is left.
  const std::vector<Bytes> segments(400, testsupport::segment(0xFFE2, pattern(60000, 3)));
  Bytes camera = testsupport::insertAfterSoi(testsupport::makeJpeg(64, 48, 1), segments);
  // A configuration whose parsed tree needs more than is left (RapidJSON wrote through the null
  // its allocator gave).
  std::string config = "{\"verify_geo_data\":1,\"pad\":[";
  // Each entry is 8 characters, so the text is only about 3.2 MB, but it parses into 400000
  // objects, each of which needs memory of its own.
  for (int i = 0; i < 400000; ++i) config += "{\"a\":1},";
  config += "0]}";
  // The first number in statm is the size of the address space in pages. Times the page size it
  // gives what the process holds now, and 12 << 20 adds 12 MiB to that.
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (12 << 20);
  const struct rlimit limit = {room, room};
  // 100 tells the parent that no limit could be set, so it skips the test instead of failing it.
  // The other nonzero codes each name the check that failed.
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 100;
  LogCapture log;
  android::sp<Parallaxor> px = new Parallaxor();
  std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
  if (read != nullptr) return 1;
  if (!log.containsWithPrio(ANDROID_LOG_ERROR,
                            "<readStereoDepthInfo> out of memory, nothing done")) {
    return 2;
  }
  stereo::StereoDepthInfo depth;
  depth.touchCoordXLast = 3;
  px->writeStereoDepthInfo(path, depth);
  if (!log.containsWithPrio(ANDROID_LOG_ERROR,
                            "<writeStereoDepthInfo> out of memory, nothing done")) {
    return 3;
  }
  stereo::StereoCaptureInfo capture;
  capture.jpgBuffer = view(camera);
  // Stands in out before the capture. A capture that runs out of memory must leave out pointing at
  // this byte with size 1, not at a photo half built.
  uint8_t marker = 0;
  StereoBuffer out{&marker, 1};
  px->parseInfoAndWriteJPGHeader(&capture, out, Parallaxor::TYPE_CAPTURE);
  if (out.data != &marker || out.size != 1) return 4;
  // -1 is also the answer for a configuration that names no level, so the log line checked next is
  // what shows that memory ran out.
  if (px->getGeoVerifyLevel(facadetest::viewOf(config)) != -1) return 6;
  if (!log.containsWithPrio(ANDROID_LOG_ERROR, "<getGeoVerifyLevel> out of memory, nothing done")) {
    return 7;
  }
  // Looked at last, after all operations have failed, so a lock that any of them kept on its way
  // out is found.
  return stereo::ReadWriteLockFileUtils::lockedPathCount() == 0 ? 0 : 5;
}

TEST(ParallaxorMemory, AnExhaustedHeapFailsTheOperationInsteadOfTheProcess) {
#ifdef PARALLAXOR_HUGE_SHADOW
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  const char* const kChildPhoto = "PARALLAXOR_TEST_EXHAUSTED_HEAP_PHOTO";
  // The test runs twice: the parent finds the variable unset and goes on, while the child finds
  // it, runs the operations and leaves through _exit, so neither gtest nor static destructors run
  // under the memory limit.
  if (const char* path = std::getenv(kChildPhoto)) ::_exit(operationsUnderAMemoryLimit(path));

  TempDir dir;
  // A photo whose read alone needs more memory than the child may still take.
  const Bytes big = buildPhoto(testsupport::makeJpeg(64, 48, 1), std::string(), std::string(),
                               {{stereo::layout::kTypeDepthData, pattern(24 << 20, 9)}});
  const std::string path = dir.file("big.jpg");
  testsupport::writeFile(path, big);
  // Resolves to the running test binary, so the child runs the same build wherever it was started
  // from. The filter keeps it to this one test.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter =
      "--gtest_filter=ParallaxorMemory.AnExhaustedHeapFailsTheOperationInsteadOfTheProcess";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> env = {std::string(kChildPhoto) + "=" + path};
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  // Pointers are taken only after env is complete. A push_back can move the strings, and a short
  // string keeps its characters inside the object, so pointers taken earlier could dangle.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  // posix_spawn finds the end of the environment by this null pointer, as it does for argv.
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal is the outcome this test exists to catch, so it is told apart from
  // a child that ended with a failure code.
  ASSERT_TRUE(WIFEXITED(status)) << "the process died (signal " << WTERMSIG(status) << ")";
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no address-space limit here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testsupport::readFile(path), big);
  // Only the photo may be in the directory. The failed write must have removed any file it had
  // begun.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 1u) << "a temporary was left";
}

// New chunks carry the MD5 of their packet and the standard packet names it; no chunks, no name.
TEST_F(ParallaxorTest, ExtendedChunksAndHasExtendedXmpStayLinked) {
  DepthValues values;
  std::string note;

  const std::string withMap = photo("map.jpg", base);
  stereo::StereoDepthInfo depth;
  values.fill(depth);
  px->writeStereoDepthInfo(withMap, depth);
  Bytes file = fileOf(withMap);
  // Calculated here from the joined packet in the file, so the check does not rely on what the
  // writer says about itself.
  const std::string guid = md5Of(extendedPacketOf(file));
  for (const Bytes& chunk : extendedChunksOf(file)) EXPECT_EQ(chunkGuid(chunk), guid);
  ASSERT_TRUE(readProperty(standardPacketOf(file), kNoteNs, "HasExtendedXMP", &note));
  EXPECT_EQ(note, guid);

  // No depth map and no extended packet before: none after, and no stale name.
  const std::string stale = makePacket([](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.setPropertyString(facadetest::kNoteNs, "HasExtendedXMP", std::string(32, 'B')).isOk());
  });
  const std::string noMap = photo("nomap.jpg", buildPhoto(base, stale, ""));
  stereo::StereoDepthInfo numbers;
  numbers.touchCoordXLast = 4;
  px->writeStereoDepthInfo(noMap, numbers);
  file = fileOf(noMap);
  EXPECT_TRUE(extendedChunksOf(file).empty());
  // The name has to be removed, not emptied: readProperty finds nothing at all. The value checked
  // next shows that the rest of the packet was written normally.
  EXPECT_FALSE(readProperty(standardPacketOf(file), kNoteNs, "HasExtendedXMP", &note));
  ASSERT_TRUE(readProperty(standardPacketOf(file), kRefocusNs, "TouchCoordXLast", &note));
  EXPECT_EQ(note, "4");

  // A writer that leaves the extended packet alone keeps its chunks and the name of their GUID.
  const Bytes before = fileOf(withMap);
  stereo::SegmentMaskInfo segment;
  segment.segmentX = 1;
  px->writeSegmentMaskInfo(withMap, segment);
  file = fileOf(withMap);
  // The segment write rebuilds the standard packet but not the extended one. A new name, or none,
  // would cut the link to chunks that are still there.
  EXPECT_EQ(extendedChunksOf(file), extendedChunksOf(before));
  ASSERT_TRUE(readProperty(standardPacketOf(file), kNoteNs, "HasExtendedXMP", &note));
  EXPECT_EQ(note, guid);
}

// The buffers a camera hands over for one capture. Each has its own length and seed, so a buffer
// that ends up in another one's place is noticed.
struct CaptureInputs {
  Bytes jps = pattern(5000, 40);
  Bytes depth = pattern(2000, 41);
  Bytes ldc = pattern(800, 42);
  Bytes debug = pattern(600, 43);
  Bytes clear = pattern(3000, 44);
  std::string config =
      "{\"JPS_size\":{\"width\":160,\"height\":60},"
      "\"mask_info\":{\"width\":4,\"height\":2,\"mask\":[[0,3]]},"
      "\"dof_level\":7}";

  // The record gets views into this object and into jpg, so both have to outlive the call that
  // packs them.
  void fill(stereo::StereoCaptureInfo& info, Bytes& jpg) {
    info.jpgBuffer = view(jpg);
    info.jpsBuffer = view(jps);
    info.depthBuffer = view(depth);
    info.ldcBuffer = view(ldc);
    info.debugBuffer = view(debug);
    info.clearImage = view(clear);
    info.configBuffer = facadetest::viewOf(config);
    info.debugDir = "IMG_9";
  }

  // The photo px captures around camera; empty when it builds none.
  Bytes capture(Parallaxor& px, Bytes& camera) {
    stereo::StereoCaptureInfo info;
    fill(info, camera);
    StereoBuffer out;
    // out is copied before the function returns. When the capture builds nothing, out keeps its
    // empty start value and the result is empty.
    px.parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_CAPTURE);
    return copyOf(out);
  }
};

// A read of one record kind as the record's text form, "(none)" without a record.
using ReadText = std::function<std::string(const std::string& path)>;
// Turns any read of the facade into a function from path to text, so that one table can hold reads
// with different record types. The lambda keeps the bare facade pointer, which has to outlive it.
template <typename Record>
ReadText readText(Parallaxor* px, Record* (Parallaxor::*read)(const std::string&)) {
  return [px, read](const std::string& path) {
    std::unique_ptr<Record> record((px->*read)(path));
    return record == nullptr ? std::string("(none)") : record->toString();
  };
}

TEST_F(ParallaxorTest, CaptureBuildsAPhotoThatEveryReadUnderstands) {
  Bytes camera = testsupport::insertAfterSoi(base, {testsupport::exifSegment()});
  CaptureInputs inputs;
  const Bytes captured = inputs.capture(*px, camera);
  ASSERT_FALSE(captured.empty());

  const auto segments = facadetest::segmentsOf(captured);
  ASSERT_GE(segments.size(), 2u);
  // The camera's Exif segment keeps its place at the front, and the standard packet follows
  // directly behind it.
  EXPECT_EQ(segments[0].payload, facadetest::segmentsOf(camera)[0].payload);  // Exif first
  EXPECT_TRUE(facadetest::startsWith(segments[1].payload, stereo::layout::kStandardXmpSignature));
  EXPECT_EQ(pictureOf(captured), pictureOf(camera));

  const std::string path = photo("IMG_9.jpg", captured);
  std::unique_ptr<stereo::StereoBufferInfo> buffers(px->readStereoBufferInfo(path));
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(copyOf(buffers->jpsBuffer), inputs.jps);
  // The configuration describes the mask as [[0,3]] on 4 x 2 pixels. It is unpacked to one byte
  // per pixel: the first three are 255 and the other five 0.
  EXPECT_EQ(copyOf(buffers->maskBuffer), (Bytes{255, 255, 255, 0, 0, 0, 0, 0}));
  std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(path));
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(copyOf(depth->depthBuffer), inputs.depth);
  EXPECT_EQ(copyOf(depth->debugBuffer), inputs.debug);
  EXPECT_EQ(depth->debugDir, "IMG_9.jpg");
  std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(path));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->jpsWidth, 160);
  EXPECT_EQ(config->maskWidth, 4);
  EXPECT_EQ(config->dofLevel, 7);
  EXPECT_EQ(copyOf(config->ldcBuffer), inputs.ldc);
  // With GDepth switched on, this test makes no claim about the clear image in the configuration
  // record; the test for that switch looks at the image through readGoogleStereoInfo.
  if (!stereo::gdepthEnabled()) {
    EXPECT_EQ(copyOf(config->clearImage), inputs.clear);
  }
  std::unique_ptr<stereo::SegmentMaskInfo> segment(px->readSegmentMaskInfo(path));
  ASSERT_NE(segment, nullptr);
  // Neither record was handed the mask: both get the one built from the configuration text.
  EXPECT_EQ(copyOf(segment->maskBuffer), copyOf(buffers->maskBuffer));
}

// A read judges only the APP15 types its record takes: a depth section out of order is the depth
// read's to report, and every other read neither mentions it nor answers otherwise.
TEST_F(ParallaxorTest, ADamagedSectionTypeIsReportedOnlyByTheReadsThatTakeIt) {
  Bytes camera = base;
  CaptureInputs inputs;
  const Bytes healthy = inputs.capture(*px, camera);
  ASSERT_FALSE(healthy.empty());
  // The one DEPTHBF section's serial (behind FF EF, the length, the total and the name) is 1.
  Bytes damaged = healthy;
  const std::string name = stereo::layout::kTypeDepthData;
  auto at = std::search(damaged.begin(), damaged.end(), name.begin(), name.end());
  ASSERT_NE(at, damaged.end());
  // Eight bytes stand before the name: FF EF, two of length and four of total length. So at - 7
  // must be EF, which shows the name was found in a section header and not in image data, and at +
  // 7 is the serial byte.
  ASSERT_EQ(*(at - 7), 0xEF);
  *(at + 7) = 1;
  const std::string healthyPath = photo("healthy.jpg", healthy);
  const std::string damagedPath = photo("damaged.jpg", damaged);

  Parallaxor* facade = px.get();
  // Five reads of the same damaged photo, of which only the depth read takes the DEPTHBF type.
  const struct {
    const char* record;
    ReadText read;
    bool reports;
  } cases[] = {
      {"depth", readText(facade, &Parallaxor::readStereoDepthInfo), true},
      {"buffer", readText(facade, &Parallaxor::readStereoBufferInfo), false},
      {"segment", readText(facade, &Parallaxor::readSegmentMaskInfo), false},
      {"config", readText(facade, &Parallaxor::readStereoConfigInfo), false},
      {"google", readText(facade, &Parallaxor::readGoogleStereoInfo), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Read before the log capture starts, so that only messages of the damaged photo are counted.
    // Even the depth read has to answer as for the healthy one: a wrong serial is reported, but
    // the data is still used.
    const std::string expected = c.read(healthyPath);
    LogCapture log;
    EXPECT_EQ(c.read(damagedPath), expected);
    EXPECT_EQ(log.containsSubstring("<unpack> damaged: DEPTHBF section 1 of 1 has serial 1"),
              c.reports);
  }
}

// A write touches the APP15 types of its own record alone: the sections of every other type stay
// byte for byte, even where another writer cut them otherwise than this library would.
TEST_F(ParallaxorTest, AWriteKeepsTheSectionsOfTypesOutsideItsRecordByteForByte) {
  Bytes camera = base;
  CaptureInputs inputs;
  Bytes photoBytes = inputs.capture(*px, camera);
  ASSERT_FALSE(photoBytes.empty());
  // The one JPSDATA section (FF EF, length, total, name, serial, data) becomes two.
  const std::string name = stereo::layout::kTypeJpsData;
  auto at = std::search(photoBytes.begin(), photoBytes.end(), name.begin(), name.end());
  ASSERT_NE(at, photoBytes.end());
  // Back over the four bytes of total length, the two of segment length and the marker FF EF, to
  // where the segment begins.
  const size_t start = static_cast<size_t>(at - photoBytes.begin()) - 8;
  ASSERT_EQ(photoBytes[start + 1], 0xEF);
  const size_t length = (static_cast<size_t>(photoBytes[start + 2]) << 8) | photoBytes[start + 3];
  // The 12 header bytes: total length, name and serial. The data runs from start + 16 to start + 2
  // + length; with 5000 bytes of data the length is 2 + 12 + 5000 = 5014, so it ends at start +
  // 5016.
  const Bytes header(photoBytes.begin() + start + 4, photoBytes.begin() + start + 16);
  const Bytes data(photoBytes.begin() + start + 16, photoBytes.begin() + start + 2 + length);
  // Confirms the arithmetic above before the file is cut up. It holds only if all the data sits in
  // this one section.
  ASSERT_EQ(data, inputs.jps);
  // Both parts repeat the same header, since the total length in it counts the data of all
  // sections of the type; only the serial differs.
  auto section = [&header](int serial, const Bytes& part) {
    Bytes payload = header;
    payload[stereo::layout::kSectionSerialPos] = static_cast<uint8_t>(serial);
    payload.insert(payload.end(), part.begin(), part.end());
    return testsupport::segment(0xFFEF, payload);
  };
  Bytes split(photoBytes.begin(), photoBytes.begin() + start);
  // 1000 and 4000 bytes, though all 5000 fit into one section. A writer that joined the data and
  // cut it again would give a single section, which the comparison below would show.
  for (const Bytes& s : {section(0, Bytes(data.begin(), data.begin() + 1000)),
                         section(1, Bytes(data.begin() + 1000, data.end()))}) {
    split.insert(split.end(), s.begin(), s.end());
  }
  split.insert(split.end(), photoBytes.begin() + start + 2 + length, photoBytes.end());
  // Collects whole payloads, header included, so a changed serial or total counts as a difference
  // just like changed data.
  auto jpsSections = [&name](const Bytes& jpeg) {
    std::vector<Bytes> out;
    for (const Bytes& payload : facadetest::app15PayloadsOf(jpeg)) {
      if (payload.size() >= 11 && std::string(payload.begin() + 4, payload.begin() + 11) == name) {
        out.push_back(payload);
      }
    }
    return out;
  };
  const std::vector<Bytes> before = jpsSections(split);
  ASSERT_EQ(before.size(), 2u);

  StereoBuffer noPicture;
  // Each writer changes one number of its own record. The depth and refocus writers start from the
  // record as read, while the segment writer starts from an empty one.
  const struct {
    const char* write;
    std::function<void(const std::string&)> run;
  } cases[] = {
      {"depth", [this](const std::string& path) {
         std::unique_ptr<stereo::StereoDepthInfo> depth(px->readStereoDepthInfo(path));
         ASSERT_NE(depth, nullptr);
         depth->touchCoordXLast = 33;
         px->writeStereoDepthInfo(path, *depth);
       }},
      {"segment mask", [this](const std::string& path) {
         stereo::SegmentMaskInfo segment;
         segment.segmentX = 12;
         px->writeSegmentMaskInfo(path, segment);
       }},
      {"refocus", [this, &noPicture](const std::string& path) {
         std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(path));
         ASSERT_NE(config, nullptr);
         config->dofLevel = 3;
         px->writeRefocusImage(path, *config, noPicture);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    const std::string path = photo(std::string("split-") + c.write + ".jpg", split);
    c.run(path);
    const Bytes after = fileOf(path);
    // The write must really have changed the file; if it had done nothing, the sections would be
    // the same for the wrong reason.
    ASSERT_NE(after, split);
    EXPECT_EQ(jpsSections(after), before);
    std::unique_ptr<stereo::StereoBufferInfo> buffers(px->readStereoBufferInfo(path));
    ASSERT_NE(buffers, nullptr);
    EXPECT_EQ(copyOf(buffers->jpsBuffer), inputs.jps);
  }
}

TEST_F(ParallaxorTest, CaptureWithGDepthNamesTheMd5OfItsExtendedPacket) {
  // The switch is shared by the whole process, so its old value is saved, and it is put back
  // before the first ASSERT could leave the test early.
  const bool saved = stereo::gdepthEnabled();
  stereo::setGdepthEnabled(true);
  Bytes camera = base;
  CaptureInputs inputs;
  stereo::StereoCaptureInfo info;
  inputs.fill(info, camera);
  StereoBuffer out;
  px->parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_CAPTURE);
  stereo::setGdepthEnabled(saved);
  ASSERT_FALSE(out.isEmpty());
  const Bytes captured = copyOf(out);

  const auto chunks = extendedChunksOf(captured);
  ASSERT_FALSE(chunks.empty());
  const std::string guid = md5Of(extendedPacketOf(captured));
  // The default GUID is a fixed text. If it stayed, the chunks of different photos would carry the
  // same name and could not be told apart.
  EXPECT_NE(guid, stereo::PackInfo::DEFAULT_EXTENDED_XMP_GUID);
  for (const Bytes& chunk : chunks) EXPECT_EQ(chunkGuid(chunk), guid);
  std::string note;
  ASSERT_TRUE(readProperty(standardPacketOf(captured), kNoteNs, "HasExtendedXMP", &note));
  EXPECT_EQ(note, guid);

  const std::string path = photo("g.jpg", captured);
  std::unique_ptr<stereo::GoogleStereoInfo> google(px->readGoogleStereoInfo(path));
  ASSERT_NE(google, nullptr);
  // This read takes the clear image from the packet that the capture has just made, so it also
  // proves that the chunks join under that GUID.
  EXPECT_EQ(copyOf(google->clearImage), inputs.clear);
}

// The record's GUID is the one the photo's HasExtendedXMP names: after a read, and after a
// capture of a Google record (whose camera JPEG's MD5 names nothing in the photo).
TEST_F(ParallaxorTest, RecordGuidIsTheOneThePhotoNames) {
  Bytes camera = base;
  Bytes clear = testsupport::makeJpeg(40, 30, 9);
  // Only the camera JPEG and the clear image are given. The record's GUID is left unset, because
  // the capture fills it in.
  stereo::GoogleStereoInfo captured;
  captured.jpgBuffer = view(camera);
  captured.clearImage = view(clear);
  StereoBuffer out;
  px->parseInfoAndWriteJPGHeader(&captured, out, Parallaxor::TYPE_GOOGLE);
  ASSERT_FALSE(out.isEmpty());
  const Bytes photoBytes = copyOf(out);
  std::string note;
  ASSERT_TRUE(readProperty(standardPacketOf(photoBytes), kNoteNs, "HasExtendedXMP", &note));
  EXPECT_EQ(note, md5Of(extendedPacketOf(photoBytes)));
  // The capture writes to the caller's record as well as to out: the GUID becomes known only once
  // the extended packet is built.
  EXPECT_EQ(captured.extendedXmpGuid, note);

  std::unique_ptr<stereo::GoogleStereoInfo> read(
      px->readGoogleStereoInfo(photo("IMG_guid.jpg", photoBytes)));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->extendedXmpGuid, note);

  std::unique_ptr<stereo::GoogleStereoInfo> plain(px->readGoogleStereoInfo(photo("plain.jpg", base)));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->extendedXmpGuid, "") << "a photo without extended XMP names none";
}

TEST_F(ParallaxorTest, CaptureLeavesOutUnchangedWhenItCannotBuildAPhoto) {
  Bytes camera = base;
  Bytes notJpeg = testsupport::bytesOf("plain text");
  // Three bytes that out points to before each call, so that a refused capture which clears or
  // replaces out can be told from one that leaves it alone.
  Bytes sentinel = {1, 2, 3};
  CaptureInputs inputs;

  // The type number has to fit the record: a capture record is refused as TYPE_GOOGLE, a Google
  // record as TYPE_CAPTURE, and both TYPE_CONFIG and an unknown number are refused too. Cases
  // without a prepare step use the inputs as they are.
  struct Case {
    const char* name;
    std::function<void(stereo::StereoCaptureInfo&, stereo::GoogleStereoInfo&)> prepare;
    bool google;  // hand the Google record instead of the capture record
    int type;
    const char* message;
  } cases[] = {
      {"null record", nullptr, false, Parallaxor::TYPE_CAPTURE,
       "<parseInfoAndWriteJPGHeader> info is null"},
      {"empty jpeg",
       [&](stereo::StereoCaptureInfo& c, stereo::GoogleStereoInfo&) {
         c.jpgBuffer = StereoBuffer();
       },
       false, Parallaxor::TYPE_CAPTURE,
       "<parseInfoAndWriteJPGHeader> jpgBuffer is empty or not a JPEG"},
      {"not a jpeg",
       [&](stereo::StereoCaptureInfo& c, stereo::GoogleStereoInfo&) {
         c.jpgBuffer = view(notJpeg);
       },
       false, Parallaxor::TYPE_CAPTURE,
       "<parseInfoAndWriteJPGHeader> jpgBuffer is empty or not a JPEG"},
      {"unknown type", nullptr, false, 9, "<parseInfoAndWriteJPGHeader> can not create parser"},
      {"record type 3", nullptr, false, Parallaxor::TYPE_CONFIG,
       "<parseInfoAndWriteJPGHeader> can not create parser"},
      {"capture record as type 0", nullptr, false, Parallaxor::TYPE_GOOGLE,
       "<parseInfoAndWriteJPGHeader> can not create parser"},
      {"google record as type 5", nullptr, true, Parallaxor::TYPE_CAPTURE,
       "<parseInfoAndWriteJPGHeader> can not create parser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stereo::StereoCaptureInfo capture;
    inputs.fill(capture, camera);
    stereo::GoogleStereoInfo google;
    google.jpgBuffer = view(camera);
    if (c.prepare) c.prepare(capture, google);
    // The two records have different types, so one side is cast to the common base for the
    // conditional to have a type.
    stereo::IStereoInfo* record = c.google ? static_cast<stereo::IStereoInfo*>(&google) : &capture;
    // prepare can change the records but not the pointer to them, so the null case is picked out
    // by its name.
    if (std::string(c.name) == "null record") record = nullptr;
    StereoBuffer out = view(sentinel);
    LogCapture log;
    px->parseInfoAndWriteJPGHeader(record, out, c.type);
    EXPECT_EQ(out.data, sentinel.data());
    EXPECT_EQ(out.size, sentinel.size());
    EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, c.message));
  }
}

TEST_F(ParallaxorTest, OperationsLogTheirSpanAndTraceTheirSection) {
  const std::string path = photo("IMG_2.jpg", base);
  std::mutex traceLock;
  std::vector<std::string> sections;
  parallaxor::platform::setTraceRecorder([&](uint64_t tag, const std::string& name, bool begin) {
    std::lock_guard<std::mutex> guard(traceLock);
    // Keeps only the sections of the facade itself. The packers below it trace under other names,
    // and their number would make the expected list depend on the content of the photo.
    if (tag == ATRACE_TAG_ALWAYS && name.rfind(">>>>Parallaxor-", 0) == 0) {
      sections.push_back((begin ? "+" : "-") + name);
    }
  });
  LogCapture log;
  stereo::StereoDepthInfo depth;
  px->writeStereoDepthInfo(path, depth);
  // A read hands its record to the caller, who has to delete it; here only the trace matters.
  delete px->readStereoDepthInfo(path);
  parallaxor::platform::setTraceRecorder(nullptr);

  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_INFO, "<writeStereoDepthInfo> filePath: " + path +
                                                         ", StereoDepthInfo: " + depth.toString()));
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_INFO, "<readStereoDepthInfo> filePath: " + path));
  EXPECT_TRUE(log.containsSubstring("<writeStereoDepthInfo> end, elapsed time = "));
  EXPECT_TRUE(log.containsSubstring("<readStereoDepthInfo> end, elapsed time = "));
  // Plus is begin and minus is end, so the list shows the nesting: serialize opens and closes
  // inside the write, and the write has ended before the read begins.
  EXPECT_EQ(sections,
            (std::vector<std::string>{
                "+>>>>Parallaxor-writeStereoDepthInfo", "+>>>>Parallaxor-serialize",
                "->>>>Parallaxor-serialize", "->>>>Parallaxor-writeStereoDepthInfo",
                "+>>>>Parallaxor-readStereoDepthInfo", "->>>>Parallaxor-readStereoDepthInfo"}));
}

TEST_F(ParallaxorTest, VerifyLevelsComeFromTheirOwnEntries) {
  LogCapture log;
  StereoBuffer none;
  // -1 means that no level is known. An empty buffer gives it with a warning in the log, not an
  // error.
  EXPECT_EQ(px->getGeoVerifyLevel(none), -1);
  EXPECT_EQ(px->getPhoVerifyLevel(none), -1);
  EXPECT_EQ(px->getQavChaVerifyLevel(none), -1);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, "<getGeoVerifyLevel> configBuffer is null!!"));
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, "<getPhoVerifyLevel> configBuffer is null!!"));
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_WARN, "<getQavChaVerifyLevel> configBuffer is null!!"));

  // Only the geo entry is present, so the other two must answer -1 instead of borrowing its level.
  std::string geo = "{ \"verify_geo_data\": { \"quality_level\": 2 } }";
  EXPECT_EQ(px->getGeoVerifyLevel(facadetest::viewOf(geo)), 2);
  EXPECT_EQ(px->getPhoVerifyLevel(facadetest::viewOf(geo)), -1);
  EXPECT_EQ(px->getQavChaVerifyLevel(facadetest::viewOf(geo)), -1);

  // The level has to be written as an integer: 2.0 is refused with -1, although 3 and 4 in the
  // same text are accepted, so one bad entry does not spoil the others.
  std::string all =
      "{\"verify_geo_data\":{\"quality_level\":2.0},\"verify_pho_data\":{\"quality_level\":3},"
      "\"verify_qav_cha\":{\"quality_level\":4}}";
  EXPECT_EQ(px->getGeoVerifyLevel(facadetest::viewOf(all)), -1);
  EXPECT_EQ(px->getPhoVerifyLevel(facadetest::viewOf(all)), 3);
  EXPECT_EQ(px->getQavChaVerifyLevel(facadetest::viewOf(all)), 4);

  // Text that does not parse gives the same -1 as an entry that is not there; the caller can not
  // tell the two apart by the level.
  std::string broken = "{ not json";
  EXPECT_EQ(px->getQavChaVerifyLevel(facadetest::viewOf(broken)), -1);
}

}  // namespace

// A photo whose focus rectangle is a plain value where the refocus schema has a struct: the
// toolkit refuses the struct fields a refocus write sets. The write used to log the refusal and
// report success with the caller's focus values lost; now it fails with the reason and leaves
// the file as it was.
TEST_F(ParallaxorTest, ARefocusWriteTheStandardPacketCanNotTakeLeavesTheFileAndSaysWhy) {
  const std::string standard = makePacket([](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "FocusInfo", "flat").isOk());
  });
  const std::string path = photo("IMG_flat_focus.jpg", buildPhoto(base, standard, ""));
  const Bytes before = fileOf(path);
  ConfigValues values;
  stereo::StereoConfigInfo config;
  values.fill(config);
  LogCapture log;
  const stereo::Status written = stereo::writeRecord(*px, path, config);
  EXPECT_EQ(written.reason(), stereo::Reason::BadValue) << written.message();
  // The detail has to name the step that the toolkit refused, so that the caller learns which kind
  // of value did not fit.
  EXPECT_NE(written.detail().find("<setStructField>"), std::string::npos) << written.detail();
  EXPECT_EQ(fileOf(path), before);
}
