// What a rewrite keeps of a photo that others have edited or damaged: several standard XMP
// packets, the segments of the base photo around a replaced picture, the metadata a replacement
// picture brings along, and customized (APP15) sections whose headers do not add up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "facade/Api.h"
#include "bytes/Base64.h"
#include "format/CustomizedSections.h"
#include "format/PackUtils.h"
#include "support/TestSupport.h"

namespace {

using facadetest::kRefocusNs;
using facadetest::makePacket;
using facadetest::readProperty;
using facadetest::segmentsOf;
using facadetest::standardPacketOf;
using stereo::PackUtils;
using stereo::Parallaxor;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::LogCapture;
using testsupport::pattern;
using testsupport::segment;
using testsupport::TempDir;
using testsupport::view;

const std::string kDcNs = "http://purl.org/dc/elements/1.1/";
// Namespace of Rating, the one property that both packets carry in the conflict cases. Its value
// in the rewritten packet tells which side won.
const std::string kXmpNs = "http://ns.adobe.com/xap/1.0/";

// Wraps a packet as a standard XMP segment: the signature, the zero byte that ends it, then the
// packet text, all as the payload of one APP1 segment. segment() is given only the payload, so
// marker and length are not built here.
Bytes standardSegment(const std::string& packet) {
  Bytes payload = testsupport::bytesOf(stereo::layout::kStandardXmpSignature);
  payload.push_back(0);
  payload.insert(payload.end(), packet.begin(), packet.end());
  return segment(stereo::layout::kApp1, payload);
}

// A customized section as another writer may have left it: any total, any serial.
Bytes customSegment(uint32_t total, const std::string& name, int serial, const Bytes& data) {
  // The total goes out as four bytes, highest first: 1000 becomes 00 00 03 E8. Nothing ties it to
  // the size of data, which is how the damage cases declare totals that their sections do not
  // carry.
  Bytes payload = {static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
                   static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  payload.insert(payload.end(), name.begin(), name.end());
  // The serial is cut to one byte, so only 0 to 255 can be told apart.
  payload.push_back(static_cast<uint8_t>(serial));
  payload.insert(payload.end(), data.begin(), data.end());
  return segment(stereo::layout::kApp15, payload);
}

// Inserts segments right behind the first segment of the given marker.
Bytes insertAfterMarker(const Bytes& jpeg, int marker, const std::vector<Bytes>& segments) {
  // Starts at 2 to step over the two bytes of the start-of-image marker, which has no length
  // field.
  size_t pos = 2;
  while (jpeg.size() - pos >= 4) {
    const int m = (jpeg[pos] << 8) | jpeg[pos + 1];
    // The length field counts its own two bytes but not the marker, hence the extra 2. A segment
    // at position 2 with a length of 67 ends at 2 + 2 + 67 = 71, and that is where the next marker
    // stands.
    const size_t end = pos + 2 + ((static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3]);
    if (m == marker) {
      // Copies up to the end of the matching segment, then the new segments in the order given,
      // then the rest. The function returns on the first match, so a second segment of the same
      // marker gets nothing inserted behind it.
      Bytes out(jpeg.begin(), jpeg.begin() + end);
      for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
      out.insert(out.end(), jpeg.begin() + end, jpeg.end());
      return out;
    }
    pos = end;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so the caller goes on
  // with the photo unchanged. A missing marker therefore shows up here first and perhaps again in
  // later checks.
  ADD_FAILURE() << "no segment of marker " << marker;
  return jpeg;
}

// Whole segments (marker, length, payload) of a marker, in file order.
std::vector<Bytes> segmentsWithMarker(const Bytes& jpeg, int marker) {
  std::vector<Bytes> out;
  for (const facadetest::Segment& s : segmentsOf(jpeg)) {
    // The segment is put together again from marker and payload, so the result compares directly
    // with what segment(), standardSegment() and customSegment() return.
    if (s.marker == marker) out.push_back(segment(marker, s.payload));
  }
  return out;
}

// Counts only APP1 segments whose payload starts with the standard signature. Exif data and
// extended XMP chunks use APP1 too but start differently, so they do not add to the count.
size_t standardPacketCount(const Bytes& jpeg) {
  size_t n = 0;
  for (const facadetest::Segment& s : segmentsOf(jpeg)) {
    n += s.marker == stereo::layout::kApp1 &&
         facadetest::startsWith(s.payload, stereo::layout::kStandardXmpSignature);
  }
  return n;
}

// The packet another tool adds: a title (an alternative array) and a rating.
std::string foreignPacket(const std::string& rating, const std::string& about = "") {
  // Both arguments are pasted between single quotes without escaping, so neither may contain a
  // quote, an ampersand or a less-than sign. The title exists in this packet alone, which lets a
  // test recognise that its content survived a merge.
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='" + about + "' xmlns:dc='http://purl.org/dc/elements/1.1/' "
         "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='" +
         rating +
         "'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour at dusk</rdf:li></rdf:Alt>"
         "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// Each test works on one file, photo.jpg, in its own temporary directory. photo() replaces the
// whole file, the px methods read and rewrite it by path, and file() fetches the bytes to compare.
// Tests that loop over cases call photo() first in each round, so one case does not inherit the
// file of the one before.
class WritePathTest : public ::testing::Test {
 protected:
  std::string photo(const Bytes& bytes) {
    testsupport::writeFile(path, bytes);
    return path;
  }
  Bytes file() { return testsupport::readFile(path); }

  // Has to stay in front of path, whose initialiser calls dir.file(): members are initialised in
  // the order in which they are declared.
  TempDir dir;
  std::string path = dir.file("photo.jpg");
  Bytes base = testsupport::makeJpeg(64, 48, 1);
  android::sp<Parallaxor> px = new Parallaxor();
};

// Each case puts two standard packets into the photo, reads our record through both, then writes
// an unrelated record and checks the file. JpsWidth and JpsHeight come only from our packet, the
// title only from the other one, so a merge that lost either side fails whichever packet stands
// first.
TEST_F(WritePathTest, SeveralStandardPacketsAreReadAsOneAndWrittenBackAsTheirMerge) {
  // Ours, with a rating of its own in the conflict case.
  auto ours = [](bool withRating) {
    return makePacket([&](stereo::XmpMeta& meta) {
      EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
      EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "JpsWidth", "1280").isOk());
      EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "JpsHeight", "720").isOk());
      if (withRating) {
        // Differs from the 5 in the other packet, so the rating found at the end names its source.
        EXPECT_TRUE(meta.setPropertyString(kXmpNs, "Rating", "1").isOk());
      }
    });
  };
  struct Case {
    const char* name;
    bool foreignFirst;
    bool oursRates;
    const char* rating;  // what the photo's rating must be
    const char* about;   // of the other packet's description
  };
  // The other packet always rates 5. That value has to survive where ours has no rating, and to
  // give way to our 1 where both have one, in either order. The last case changes only rdf:about,
  // which must not keep the two packets from being merged.
  const Case cases[] = {
      {"another tool's packet after ours", false, false, "5", ""},
      {"another tool's packet in front of ours", true, false, "5", ""},
      {"both rate the photo: ours wins", false, true, "1", ""},
      {"both rate the photo, ours last: ours wins", true, true, "1", ""},
      {"the other packet names a resource", false, false, "5",
       "uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes own = standardSegment(ours(c.oursRates));
    const Bytes foreign = standardSegment(foreignPacket("5", c.about));
    photo(testsupport::insertAfterSoi(
        base, c.foreignFirst ? std::vector<Bytes>{foreign, own} : std::vector<Bytes>{own, foreign}));

    // Read before anything is written, so the merge has to happen on the reading side too. With
    // the other packet in front, a reader that stopped at the first standard packet would not find
    // JpsWidth. The returned pointer is owned by the caller, hence the unique_ptr.
    std::unique_ptr<stereo::StereoConfigInfo> before(px->readStereoConfigInfo(path));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->jpsWidth, 1280);

    stereo::SegmentMaskInfo mask;
    mask.segmentX = 5;
    // The mask shares no field with the config record. Whatever config is read afterwards was
    // carried over from the merged packets and not set by this write.
    px->writeSegmentMaskInfo(path, mask);

    const Bytes after = file();
    // Two packets went in and one must come out. If the old ones stayed beside the merged one, the
    // next read would have to settle the same conflict again.
    EXPECT_EQ(standardPacketCount(after), 1u);
    std::unique_ptr<stereo::StereoConfigInfo> config(px->readStereoConfigInfo(path));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->jpsWidth, 1280);
    EXPECT_EQ(config->jpsHeight, 720);
    std::unique_ptr<stereo::SegmentMaskInfo> read(px->readSegmentMaskInfo(path));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->segmentX, 5);
    const std::string packet = standardPacketOf(after);
    std::string value;
    EXPECT_TRUE(readProperty(packet, kXmpNs, "Rating", &value));
    EXPECT_EQ(value, c.rating);
    // The title is an array item and not a simple value like the rating, so this also covers
    // nested content of the other packet.
    EXPECT_NE(packet.find("Harbour at dusk"), std::string::npos) << packet;
  }
}

// The second packet breaks off inside rdf:RDF. Merging without it would lose whatever it held, so
// the write has to fail with DamagedXmp and leave the file as it was, byte for byte.
TEST_F(WritePathTest, AStandardPacketThatDoesNotParseBesideOursRefusesTheWrite) {
  const std::string own = makePacket([](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "JpsWidth", "1280").isOk());
  });
  photo(testsupport::insertAfterSoi(
      base, {standardSegment(own), standardSegment("<x:xmpmeta><rdf:RDF>cut off")}));
  const Bytes before = file();
  stereo::SegmentMaskInfo mask;
  mask.segmentX = 5;
  // Goes through writeRecord because the test needs the Status, with both its reason and its
  // detail text.
  const stereo::Status written = stereo::writeRecord(*px, path, mask);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(written.reason(), stereo::Reason::DamagedXmp);
  EXPECT_NE(written.detail().find("standard XMP packets that can not be merged"), std::string::npos)
      << written.detail();
}

// The replacement brings another program's metadata: an XMP packet behind its frame, an APP15
// section that looks like ours behind its tables, a comment.
TEST_F(WritePathTest, RefocusTakesOnlyThePictureOfTheReplacement) {
  stereo::StereoConfigInfo config;
  config.jpsWidth = 1280;
  config.dofLevel = 3;
  Bytes depth = pattern(3000, 2);
  stereo::StereoDepthInfo depthInfo;
  depthInfo.metaBufferWidth = 640;
  // depthBuffer is only a view into depth, so depth must stay alive and unchanged until the write
  // is done. It is compared again at the end of the test.
  depthInfo.depthBuffer = view(depth);
  photo(base);
  px->writeStereoDepthInfo(path, depthInfo);
  StereoBuffer none;
  // An empty buffer hands over no picture. This call is here to put the config on the photo before
  // the real replacement arrives.
  px->writeRefocusImage(path, config, none);

  // Kept apart from replacement, which gets foreign segments added. The pixels found in the file
  // are compared with this clean copy.
  const Bytes picture = testsupport::makeJpeg(64, 48, 7);
  const std::string theirs = makePacket([](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    // A 1 in both fields would show up in place of 1280 or 640 if the replacement's packet leaked
    // into the photo.
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "JpsWidth", "1").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "MetaBufferWidth", "1").isOk());
  });
  // 0xFFC0 is the baseline frame header. Metadata usually stands in front of it, so a packet
  // behind it is easily missed by code that filters only the leading segments.
  Bytes replacement = insertAfterMarker(picture, 0xFFC0, {standardSegment(theirs)});
  replacement =
      insertAfterMarker(replacement, stereo::layout::kDqt,
                        {customSegment(100, stereo::layout::kTypeDepthData, 0, pattern(100, 9)),
                         segment(0xFFFE, testsupport::bytesOf("from the editor"))});
  config.dofLevel = 4;
  StereoBuffer image = view(replacement);
  px->writeRefocusImage(path, config, image);

  const Bytes after = file();
  EXPECT_EQ(testsupport::decodeJpeg(after), testsupport::decodeJpeg(picture));
  EXPECT_EQ(standardPacketCount(after), 1u);
  EXPECT_TRUE(segmentsWithMarker(after, 0xFFFE).empty());
  std::unique_ptr<stereo::StereoConfigInfo> readConfig(px->readStereoConfigInfo(path));
  ASSERT_NE(readConfig, nullptr);
  EXPECT_EQ(readConfig->jpsWidth, 1280);
  EXPECT_EQ(readConfig->dofLevel, 4);
  std::unique_ptr<stereo::StereoDepthInfo> readDepth(px->readStereoDepthInfo(path));
  ASSERT_NE(readDepth, nullptr);
  EXPECT_EQ(readDepth->metaBufferWidth, 640);
  // The stored depth data must be the 3000 bytes written before the replacement, not the 100 bytes
  // that came with it.
  EXPECT_EQ(testsupport::copyOf(readDepth->depthBuffer), depth);
}

// An ICC profile (APP2) and a comment that stand behind the frame of the photo belong to it, not
// to its picture.
TEST_F(WritePathTest, RefocusKeepsTheBasePhotosOwnSegmentsBehindItsFrame) {
  const std::vector<Bytes> own = {segment(0xFFE2, testsupport::bytesOf("ICC_PROFILE profile")),
                                  segment(0xFFFE, testsupport::bytesOf("taken at the harbour"))};
  photo(insertAfterMarker(base, 0xFFC0, own));
  stereo::StereoConfigInfo config;
  config.dofLevel = 4;
  Bytes replacement = testsupport::makeJpeg(64, 48, 7);
  StereoBuffer image = view(replacement);
  px->writeRefocusImage(path, config, image);

  const Bytes after = file();
  EXPECT_EQ(testsupport::decodeJpeg(after), testsupport::decodeJpeg(replacement));
  // Compared with a list of exactly one element, so the check fails if the segment is lost,
  // changed or written twice.
  EXPECT_EQ(segmentsWithMarker(after, 0xFFE2), std::vector<Bytes>{own[0]});
  EXPECT_EQ(segmentsWithMarker(after, 0xFFFE), std::vector<Bytes>{own[1]});
  // One set of tables and one frame: the replacement's.
  EXPECT_EQ(segmentsWithMarker(after, 0xFFC0), segmentsWithMarker(replacement, 0xFFC0));
  // A table left over from the base photo would make this list longer than the replacement's own.
  EXPECT_EQ(segmentsWithMarker(after, stereo::layout::kDqt), segmentsWithMarker(replacement, stereo::layout::kDqt));
}

// Damage that a check finds stays visible: a write that does not give the type new bytes keeps
// its sections as they are, instead of re-cutting the part that is there into sections that
// look whole.
TEST_F(WritePathTest, DamagedCustomizedSectionsSurviveRewritesThatDoNotReplaceThem) {
  // Three parts of 65446 bytes, 196338 in all. Each part, with its header and length field added,
  // still fits the 65535 bytes that a JPEG segment's length can express.
  const Bytes data = pattern(3 * 65446, 4);
  // Cuts out part i as a half-open range, so part(1) is bytes 65446 to 130891. Valid for i from 0
  // to 2.
  auto part = [&](int i) {
    return Bytes(data.begin() + i * 65446, data.begin() + (i + 1) * 65446);
  };
  const uint32_t total = static_cast<uint32_t>(data.size());
  const std::string depth = stereo::layout::kTypeDepthData;
  struct Case {
    const char* name;
    std::vector<Bytes> sections;
  };
  // The four kinds of damage: totals of 1000 or 0 against 196338 bytes carried, serials that run
  // 0, 2, 1, and serials 0 and 2 alone, which leave 130892 of the declared 196338 bytes.
  const Case cases[] = {
      {"declared total too small",
       {customSegment(1000, depth, 0, part(0)), customSegment(1000, depth, 1, part(1)),
        customSegment(1000, depth, 2, part(2))}},
      {"declared total of zero",
       {customSegment(0, depth, 0, part(0)), customSegment(0, depth, 1, part(1)),
        customSegment(0, depth, 2, part(2))}},
      {"two sections swapped",
       {customSegment(total, depth, 0, part(0)), customSegment(total, depth, 2, part(2)),
        customSegment(total, depth, 1, part(1))}},
      {"a section missing",
       {customSegment(total, depth, 0, part(0)), customSegment(total, depth, 2, part(2))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    photo(testsupport::insertAfterSoi(base, c.sections));

    // An unrelated write, then one that writes back the depth record as it was read.
    stereo::SegmentMaskInfo mask;
    mask.segmentX = 5;
    px->writeSegmentMaskInfo(path, mask);
    std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
    ASSERT_NE(read, nullptr);
    // Changes one number so that the record differs from the file while its depth buffer is still
    // what was read. The write has to go through, as the last check of the loop shows, yet leave
    // the sections alone.
    read->touchCoordXLast = 9;
    px->writeStereoDepthInfo(path, *read);

    const Bytes after = file();
    // Compares content and order of all APP15 segments, so a repaired header, a sorted serial or
    // an added section would fail here.
    EXPECT_EQ(segmentsWithMarker(after, stereo::layout::kApp15), c.sections);
    std::unique_ptr<stereo::SegmentMaskInfo> readMask(px->readSegmentMaskInfo(path));
    ASSERT_NE(readMask, nullptr);
    EXPECT_EQ(readMask->segmentX, 5);
    std::unique_ptr<stereo::StereoDepthInfo> readDepth(px->readStereoDepthInfo(path));
    ASSERT_NE(readDepth, nullptr);
    EXPECT_EQ(readDepth->touchCoordXLast, 9);
  }

  // New bytes for the type replace the damage.
  Bytes fresh = pattern(500, 5);
  // The photo still holds the last case, with its middle section missing. A buffer of 500 new
  // bytes must remove both remaining sections and leave one, with total 500 and serial 0.
  stereo::StereoDepthInfo replace;
  replace.depthBuffer = view(fresh);
  px->writeStereoDepthInfo(path, replace);
  EXPECT_EQ(segmentsWithMarker(file(), stereo::layout::kApp15),
            std::vector<Bytes>{customSegment(500, depth, 0, fresh)});
}

// Another writer's extended packet (laid out its own way, under the format's fixed GUID) that a
// write does not change keeps its chunks byte for byte: not serialised, hashed or cut again.
TEST_F(WritePathTest, AnUnchangedExtendedPacketKeepsItsChunksByteForByte) {
  const Bytes depthMap = pattern(150000, 3);  // three chunks once in base64
  // This GUID is not computed from the packet. A packet that had been written anew would carry its
  // own MD5 instead, as the last part of the test shows, so a needless rewrite changes the chunks.
  const std::string guid = stereo::PackInfo::DEFAULT_EXTENDED_XMP_GUID;
  std::string extended =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n <rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n  <rdf:Description "
      "rdf:about='' xmlns:GDepth='" + facadetest::kGDepthNs + "'>\n   <GDepth:Data>" +
      stereo::Base64::encode(depthMap.data(), depthMap.size()) +
      "</GDepth:Data>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
  // The standard packet has to name the same GUID in HasExtendedXMP, since that is what links it
  // to the extended chunks.
  std::string standard = makePacket([&](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(facadetest::kNoteNs, "xmpNote").isOk());
    EXPECT_TRUE(meta.setPropertyString(facadetest::kNoteNs, "HasExtendedXMP", guid).isOk());
  });
  // The three buffers are views of base, standard and extended, which must all outlive the call to
  // pack().
  stereo::PackInfo packInfo;
  packInfo.unpackedJpgBuf = view(base);
  packInfo.unpackedStandardXmpBuf = facadetest::viewOf(standard);
  packInfo.unpackedExtendedXmpBuf = facadetest::viewOf(extended);
  photo(testsupport::copyOf(stereo::PackerManager().pack(&packInfo)));
  const std::vector<Bytes> chunks = facadetest::extendedChunksOf(file());
  // Base64 turns 150000 bytes into 200000 characters, and with the markup the packet fills four
  // chunks. Having several means that a packet cut at other places would be noticed as well.
  ASSERT_EQ(chunks.size(), 4u);

  // Numbers only; then the record as read, depth map included, with one number changed.
  stereo::StereoDepthInfo numbers;
  // This record has no depth map. An empty buffer must count as nothing new to store and not as an
  // order to delete the map, which is why the map is read back right after.
  numbers.touchCoordXLast = 7;
  px->writeStereoDepthInfo(path, numbers);
  EXPECT_EQ(facadetest::extendedChunksOf(file()), chunks);
  std::unique_ptr<stereo::StereoDepthInfo> read(px->readStereoDepthInfo(path));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(testsupport::copyOf(read->depthMap), depthMap);
  read->touchCoordXLast = 8;
  // Here the record does carry a depth map, but the same one that the file holds, so the extended
  // packet still counts as unchanged.
  px->writeStereoDepthInfo(path, *read);
  EXPECT_EQ(facadetest::extendedChunksOf(file()), chunks);
  std::unique_ptr<stereo::StereoDepthInfo> back(px->readStereoDepthInfo(path));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->touchCoordXLast, 8);
  EXPECT_EQ(testsupport::copyOf(back->depthMap), depthMap);

  // A new depth map is written anew, under the MD5 of the new packet.
  Bytes newMap = testsupport::pngSigned(1000, 4);
  // Only now do the bytes differ. The view needs newMap to live until the write returns.
  back->depthMap = view(newMap);
  px->writeStereoDepthInfo(path, *back);
  const std::vector<Bytes> now = facadetest::extendedChunksOf(file());
  ASSERT_EQ(now.size(), 1u);
  std::string packet = facadetest::extendedPacketOf(file());
  // The GUID is the digest of the whole extended packet as put together from its chunks, here a
  // single one.
  EXPECT_EQ(facadetest::chunkGuid(now[0]), stereo::PackUtils::getMD5(facadetest::viewOf(packet)));
  std::unique_ptr<stereo::StereoDepthInfo> last(px->readStereoDepthInfo(path));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(testsupport::copyOf(last->depthMap), newMap);
}

TEST(CustomizedSectionFaults, FoundFromTheSectionHeadersAlone) {
  // findSectionFaults works on payloads, so the first four bytes of the built segment are removed:
  // two of marker and two of length.
  auto payload = [](uint32_t total, const std::string& name, int serial, size_t data) {
    Bytes s = customSegment(total, name, serial, pattern(data, 1));
    return Bytes(s.begin() + 4, s.end());
  };
  // Takes one byte off a section without data. Total, seven-letter name and serial make 4 + 7 + 1
  // = 12 bytes, so 11 are left, one too few for a header.
  auto cut = [](Bytes p) {
    p.pop_back();
    return p;
  };
  struct Case {
    const char* name;
    std::vector<Bytes> payloads;
    std::vector<std::string> damage;
  };
  // Each faulty case breaks one rule and keeps the others. Where the totals disagree, for example,
  // the sections carry 20 + 10 = 30 bytes, just what the first one declares, so no second message
  // may appear. A section of another type in between is no fault, because each type is counted for
  // itself.
  const Case cases[] = {
      {"whole, another type in between",
       {payload(30, "DEPTHBF", 0, 20), payload(5, "JPSMASK", 0, 5), payload(30, "DEPTHBF", 1, 10)},
       {}},
      {"header cut",
       {payload(20, "DEPTHBF", 0, 20), cut(payload(20, "DEPTHBF", 1, 0))},
       {"DEPTHBF section is shorter than its 12-byte header"}},
      {"totals disagree",
       {payload(30, "DEPTHBF", 0, 20), payload(31, "DEPTHBF", 1, 10)},
       {"DEPTHBF section declares a total of 31 bytes, the type's first section 30"}},
      {"serials out of order",
       {payload(30, "DEPTHBF", 1, 10), payload(30, "DEPTHBF", 0, 20)},
       {"DEPTHBF section 1 of 2 has serial 1, expected 0 (sections missing or out of order)"}},
      {"carried other than declared",
       {payload(1000, "SEGMASK", 0, 20)},
       {"SEGMASK sections carry 20 bytes, their declared total is 1000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StereoBuffer> views;
    // A copy that can be changed, since the cases are const and view() is given a plain Bytes
    // here. The views point into it, so it has to live until the search is done.
    std::vector<Bytes> payloads = c.payloads;
    for (Bytes& p : payloads) views.push_back(view(p));
    std::vector<std::string> found;
    for (const stereo::SectionFault& d : stereo::findSectionFaults(views)) {
      EXPECT_EQ(d.status.reason(), stereo::Reason::DamagedStore);
      found.push_back(d.status.detail());
    }
    // Compares the whole list, so an extra message for one and the same damage fails as much as a
    // missing one.
    EXPECT_EQ(found, c.damage);
  }
}

}  // namespace
