// Removing our data from a photo: the named stores go, every other byte stays where it was, and
// the extended packet that keeps other properties stays linked to the standard one.
#include "facade/StereoDataRemover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"

using facadetest::app15PayloadsOf;
using facadetest::buildPhoto;
using facadetest::chunkGuid;
using facadetest::extendedChunksOf;
using facadetest::extendedPacketOf;
using facadetest::kGDepthNs;
using facadetest::kGImageNs;
using facadetest::kNoteNs;
using facadetest::kRefocusNs;
using facadetest::makePacket;
using facadetest::readProperty;
using facadetest::standardPacketOf;
using stereo::Reason;
using stereo::Result;
using stereo::StereoBuffer;
using stereo::StereoDataRemover;
using stereo::StereoRemoval;
using stereo::StereoRemoved;
using testsupport::Bytes;

namespace {

// Stands for another writer's data: the dc:format property set under it has to survive the
// removals.
const std::string kDcNs = "http://purl.org/dc/elements/1.1/";

// The segments in front of the picture that are not XMP or APP15, and the picture, as bytes.
Bytes othersAndPicture(const Bytes& jpeg) {
  Bytes out;
  // Starts behind the two SOI bytes and moves past each segment: 2 bytes of marker, 2 of length,
  // then the payload. A 10 byte payload takes it from 2 to 16. It has to advance before the skip
  // below, or the picture would be cut at the wrong place.
  size_t sos = 2;  // the packers write no fill bytes
  for (const facadetest::Segment& s : facadetest::segmentsOf(jpeg)) {
    sos += 4 + s.payload.size();
    // The marker alone decides. Leaving out APP1 and APP15 lets photos with different numbers of
    // XMP chunks and customized sections be compared.
    if (s.marker == 0xFFE1 || s.marker == 0xFFEF) continue;
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  // From the end of the listed segments to the end of the file, so the compressed picture data is
  // compared byte for byte.
  out.insert(out.end(), jpeg.begin() + static_cast<long>(sos), jpeg.end());
  return out;
}

class StereoDataRemoverTest : public ::testing::Test {
 protected:
  // Builds a photo with our data in three places: the standard packet, the extended packet and
  // APP15 sections. The extended packet comes first because the standard one has to carry its MD5.
  void SetUp() override {
    Bytes depthMap = testsupport::pattern(3000, 1);
    Bytes clear = testsupport::makeJpeg(32, 24, 2);
    std::string extended = makePacket([&](stereo::XmpMeta& m) {
      EXPECT_TRUE(m.registerNamespace(kGDepthNs, "GDepth").isOk());
      EXPECT_TRUE(m.registerNamespace(kGImageNs, "GImage").isOk());
      StereoBuffer d = testsupport::view(depthMap);
      StereoBuffer c = testsupport::view(clear);
      EXPECT_TRUE(m.setPropertyBase64(kGDepthNs, "Data", d).isOk());
      EXPECT_TRUE(m.setPropertyBase64(kGImageNs, "Data", c).isOk());
    });
    // Taken over the finished text of the extended packet. A change to that text after this point
    // would break the link between the two packets.
    const std::string guid = stereo::PackUtils::getMD5(facadetest::viewOf(extended));
    std::string standard = makePacket([&](stereo::XmpMeta& m) {
      EXPECT_TRUE(m.registerNamespace(kRefocusNs, "QavRefocus").isOk());
      EXPECT_TRUE(m.registerNamespace(kDcNs, "dc").isOk());
      EXPECT_TRUE(m.registerNamespace(kNoteNs, "xmpNote").isOk());
      EXPECT_TRUE(m.setPropertyString(kRefocusNs, "DOF", "3").isOk());
      // GDepth is not registered in this lambda. The toolkit's namespace registry is process-wide
      // and the extended packet above has already registered it, so the two packets can not be
      // built in the opposite order as they stand.
      EXPECT_TRUE(m.setPropertyString(kGDepthNs, "Mime", "image/png").isOk());
      EXPECT_TRUE(m.setPropertyString(kDcNs, "format", "image/jpeg").isOk());  // another writer's
      EXPECT_TRUE(m.setPropertyString(kNoteNs, "HasExtendedXMP", guid).isOk());
    });
    // The comment segment (0xFFFE) is neither APP1 nor APP15, so othersAndPicture() compares it
    // along with the picture.
    const Bytes camera = testsupport::insertAfterSoi(
        testsupport::makeJpeg(64, 48, 3),
        {testsupport::exifSegment(), testsupport::segment(0xFFFE, testsupport::bytesOf("note"))});
    // A JPEG segment has a 16 bit length and can not hold 70000 bytes, so DEPTHBF is split over
    // two sections, while the 100 bytes of LDCDATA fit in one.
    photo = buildPhoto(camera, standard, extended,
                       {{"DEPTHBF", testsupport::pattern(70000, 4)},
                        {"LDCDATA", testsupport::pattern(100, 5)}});
  }

  // Works on the fixture's photo on every call, never on an earlier result, so removals within one
  // test do not add up. On failure only why is set, and out and removed keep their old values.
  bool remove(const StereoRemoval& what, Bytes& out, int& removed, std::string& why) {
    const Result<StereoRemoved> result = StereoDataRemover::remove(testsupport::view(photo), what);
    if (!result.isOk()) {
      why = result.status().message();
      return false;
    }
    removed = result->removed;
    // Copied into the caller's own bytes, so the checks do not depend on the buffer the result
    // refers to.
    out = testsupport::copyOf(result->photo);
    return true;
  }

  Bytes photo;
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();  // frees the pool
};

}  // namespace

// The photo mixes our stores with dc:format, a comment segment and the picture, so this checks
// both that ours go and that the rest stays.
TEST_F(StereoDataRemoverTest, EverythingLeavesOnlyOtherWritersData) {
  Bytes out;
  int removed = 0;
  std::string why;
  ASSERT_TRUE(remove(StereoRemoval::everything(), out, removed, why)) << why;
  EXPECT_GT(removed, 0);
  EXPECT_TRUE(app15PayloadsOf(out).empty());
  // Both properties of the extended packet are ours, so no chunk may remain, and HasExtendedXMP
  // has to go as well or it would name a packet that is no longer there.
  EXPECT_TRUE(extendedChunksOf(out).empty());
  const std::string standard = standardPacketOf(out);
  std::string value;
  EXPECT_TRUE(readProperty(standard, kDcNs, "format", &value));
  for (const auto& gone : {std::make_pair(kRefocusNs, "DOF"), std::make_pair(kGDepthNs, "Mime"),
                           std::make_pair(kNoteNs, "HasExtendedXMP")}) {
    EXPECT_FALSE(readProperty(standard, gone.first, gone.second, &value)) << gone.second;
  }
  EXPECT_EQ(othersAndPicture(out), othersAndPicture(photo));
}

TEST_F(StereoDataRemoverTest, NamedStoresGoAndTheRestStaysLinked) {
  // One customized type: the packets stay byte for byte.
  Bytes out;
  int removed = 0;
  std::string why;
  StereoRemoval depth;
  depth.customTypes = {"DEPTHBF"};
  ASSERT_TRUE(remove(depth, out, removed, why)) << why;
  // The count is of sections, not of types: one name was given, and its 70000 bytes filled two.
  EXPECT_EQ(removed, 2);  // its two sections
  const std::vector<Bytes> sections = app15PayloadsOf(out);
  ASSERT_EQ(sections.size(), 1u);
  // The type name sits at bytes 4 to 10 of the section's payload, behind four bytes that are not
  // checked here.
  EXPECT_EQ(std::string(sections[0].begin() + 4, sections[0].begin() + 11), "LDCDATA");
  EXPECT_EQ(standardPacketOf(out), standardPacketOf(photo));
  EXPECT_EQ(extendedChunksOf(out), extendedChunksOf(photo));

  // One property of the extended packet: the rest is chunked anew under the MD5 of what is
  // left, and the standard packet names it.
  StereoRemoval map;
  map.properties = {{kGDepthNs, "Data"}};
  // Starts again from the whole photo, which is why the APP15 sections are later expected to match
  // the original, DEPTHBF included.
  ASSERT_TRUE(remove(map, out, removed, why)) << why;
  const std::string extended = extendedPacketOf(out);
  std::string value;
  EXPECT_FALSE(readProperty(extended, kGDepthNs, "Data", &value));
  EXPECT_TRUE(readProperty(extended, kGImageNs, "Data", &value));
  // From here value holds the GUID, which the next two checks need; the DOF read after them
  // overwrites it.
  ASSERT_TRUE(readProperty(standardPacketOf(out), kNoteNs, "HasExtendedXMP", &value));
  std::string copy = extended;
  EXPECT_EQ(value, stereo::PackUtils::getMD5(facadetest::viewOf(copy)));
  // Each chunk carries the GUID itself, so a chunk left under the old one would no longer belong
  // to the packet that the standard XMP names. The GImage read above has already shown that there
  // are chunks to check.
  for (const Bytes& chunk : extendedChunksOf(out)) EXPECT_EQ(chunkGuid(chunk), value);
  EXPECT_TRUE(readProperty(standardPacketOf(out), kRefocusNs, "DOF", &value));
  EXPECT_EQ(app15PayloadsOf(out), app15PayloadsOf(photo));
  EXPECT_EQ(othersAndPicture(out), othersAndPicture(photo));
}

// Several standard packets, one of which does not parse, are read as the last one alone; the
// rewrite, which replaces them all, must neither drop the damaged one unasked nor take a good
// packet of another writer along with it.
TEST(StereoDataRemoverPackets, AStandardPacketBesideADamagedOneIsKeptOrTheRemovalRefused) {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();  // frees the pool
  // Wraps a packet as an APP1 segment: the XMP signature, its terminating zero, then the text. The
  // zero is added by hand because it belongs to the signature.
  auto app1 = [](const std::string& packet) {
    Bytes payload = testsupport::bytesOf("http://ns.adobe.com/xap/1.0/");
    payload.push_back(0);
    const Bytes text = testsupport::bytesOf(packet);
    payload.insert(payload.end(), text.begin(), text.end());
    return testsupport::segment(0xFFE1, payload);
  };
  // Cut off inside the rdf:RDF start tag, so it can not parse.
  const std::string damaged = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
  const std::string theirs = makePacket([](stereo::XmpMeta& m) {
    EXPECT_TRUE(m.registerNamespace(kDcNs, "dc").isOk());
    EXPECT_TRUE(m.setPropertyString(kDcNs, "format", "image/jpeg").isOk());
  });
  const std::string ours = makePacket([](stereo::XmpMeta& m) {
    EXPECT_TRUE(m.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(m.setPropertyString(kRefocusNs, "DOF", "3").isOk());
  });
  // The damaged packet comes first in one case and last in the other. Since the last packet is the
  // one read, the second case would lose dc:format if the rewrite started from that packet alone.
  const struct {
    const char* name;
    std::vector<std::string> packets;
    bool damagedPackets;
    bool refused;
  } cases[] = {
      {"damaged in front of ours, not asked to drop it", {damaged, ours}, false, true},
      {"theirs in front of a damaged one, asked to drop it", {theirs, damaged}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> segments;
    for (const std::string& packet : c.packets) segments.push_back(app1(packet));
    Bytes photo = testsupport::insertAfterSoi(testsupport::makeJpeg(16, 16, 9), segments);
    StereoRemoval what = StereoRemoval::everything();
    // Set for both cases, so each one states whether damaged packets may be dropped instead of
    // relying on what everything() chooses.
    what.damagedPackets = c.damagedPackets;
    const Result<StereoRemoved> result = StereoDataRemover::remove(testsupport::view(photo), what);
    if (c.refused) {
      ASSERT_FALSE(result.isOk());
      EXPECT_EQ(result.status().reason(), Reason::DamagedXmp);
      continue;
    }
    ASSERT_TRUE(result.isOk()) << result.status().message();
    // The dropped packet is reported to the caller, and the good one beside it is not counted.
    EXPECT_EQ(result->damagedDropped.size(), 1u);
    const Bytes out = testsupport::copyOf(result->photo);
    std::string format;
    EXPECT_TRUE(readProperty(standardPacketOf(out), kDcNs, "format", &format));
    EXPECT_EQ(format, "image/jpeg");
  }
}

TEST_F(StereoDataRemoverTest, APhotoWithoutOurDataOrWithAPacketThatDoesNotParse) {
  const Bytes plain = testsupport::makeJpeg(16, 16, 9);
  // Having nothing to remove is a success with a count of 0 and the same bytes, not an error.
  const Result<StereoRemoved> untouched = StereoDataRemover::remove(
      testsupport::view(const_cast<Bytes&>(plain)), StereoRemoval::everything());
  ASSERT_TRUE(untouched.isOk()) << untouched.status().message();
  EXPECT_EQ(untouched->removed, 0);
  EXPECT_EQ(testsupport::copyOf(untouched->photo), plain);

  // A packet to change that does not parse: nothing is written, the reason is given.
  testsupport::TempDir dir;
  // This half goes through removeFromFile(), since what matters is the state of the file on disk
  // after a refusal.
  const std::string path = dir.file("broken.jpg");
  Bytes payload = testsupport::bytesOf("http://ns.adobe.com/xap/1.0/");
  payload.push_back(0);
  const Bytes text = testsupport::bytesOf("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF");
  payload.insert(payload.end(), text.begin(), text.end());
  const Bytes broken = testsupport::insertAfterSoi(plain, {testsupport::segment(0xFFE1, payload)});
  testsupport::writeFile(path, broken);
  // everything() is passed as it comes, without setting damagedPackets, and the refusal shows that
  // it does not include dropping damaged packets.
  const Result<StereoRemoved> refused =
      StereoDataRemover::removeFromFile(path, StereoRemoval::everything());
  ASSERT_FALSE(refused.isOk());
  EXPECT_EQ(refused.status().reason(), Reason::DamagedXmp);
  EXPECT_NE(refused.status().detail().find("standard XMP can not be parsed"), std::string::npos)
      << refused.status().detail();
  // The whole file is compared, so a partial write before the refusal would show.
  EXPECT_EQ(testsupport::readFile(path), broken);
}
