// Hostile files through the facade: truncation at every segment boundary, odd segment lengths,
// absurd customized totals, very many sections, extended chunks out of order or of two packets,
// a 50 MB packet, deep XML, broken base64 and deep JSON. Each read must return a record holding
// only bytes that were really in the file; each write must either leave the file as it was or
// leave a JPEG from which the written values read back. docs/robustness.md lists the cases.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FacadeFixtures.h"
#include "Parallaxor.h"
#include "bytes/BufferManager.h"
#include "facade/Api.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "stores/XmpMeta.h"
#include "stores/XmpToolkit.h"
#include "format/PackUtils.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using namespace stereo;
using testsupport::Bytes;
using testsupport::LogCapture;
using testsupport::TempDir;

namespace {

const std::string kRefocusNs = facadetest::kRefocusNs;
const std::string kGDepthNs = facadetest::kGDepthNs;
const std::string kNoteNs = facadetest::kNoteNs;

// A xorshift generator: the same seed gives the same bytes on each run, and the data has no short
// repeats that could hide a misplaced piece. The state must not be 0, since shifts and xors would
// keep it there and yield only zeros; the + 3 gives seed 0 a usable start.
Bytes bytesFor(uint32_t seed, size_t size) {
  Bytes bytes(size);
  uint32_t x = seed * 2654435761u + 3;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// Most significant byte first, as JPEG and these headers store numbers: 70000 is 0x00011170 and
// becomes 00 01 11 70.
void putU32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes append(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The zero after the signature ends it and belongs to the header; the packet begins right behind
// it. Signature, zero and packet together must fit the 65533 bytes a segment can carry.
Bytes standardSegment(const std::string& packet) {
  Bytes payload = testsupport::bytesOf(stereo::layout::kStandardXmpSignature);
  payload.push_back(0);
  payload.insert(payload.end(), packet.begin(), packet.end());
  return testsupport::segment(stereo::layout::kApp1, payload);
}

// fullLength and offset describe the whole packet, not this chunk: they are what lets a reader
// place chunks that stand in any order. The guid ties the chunk to the standard packet that names
// it.
Bytes chunkSegment(const std::string& guid, uint32_t fullLength, uint32_t offset,
                   const std::string& data) {
  Bytes payload = testsupport::bytesOf(stereo::layout::kExtendedXmpSignature);
  payload.push_back(0);
  payload.insert(payload.end(), guid.begin(), guid.end());
  putU32(payload, fullLength);
  putU32(payload, offset);
  payload.insert(payload.end(), data.begin(), data.end());
  return testsupport::segment(stereo::layout::kApp1, payload);
}

// The header takes 12 bytes: 4 for the total, 7 for a name such as "XMPDEPT" and 1 for the serial,
// which leaves 65533 - 12 = 65521 for data. The serial is cut to one byte, so 256 is written as 0
// again.
Bytes customPayload(uint32_t total, const std::string& name, int serial, const Bytes& data) {
  Bytes payload;
  putU32(payload, total);
  payload.insert(payload.end(), name.begin(), name.end());
  payload.push_back(static_cast<uint8_t>(serial));
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

Bytes customSegment(uint32_t total, const std::string& name, int serial, const Bytes& data) {
  return testsupport::segment(stereo::layout::kApp15, customPayload(total, name, serial, data));
}

Bytes baseJpeg() { return testsupport::makeJpeg(48, 32, 5); }

// Segments go directly behind the two bytes of SOI, so the first one starts at offset 2. The
// truncation test computes its cuts from that.
Bytes photoWith(const std::vector<Bytes>& segments) {
  return testsupport::insertAfterSoi(baseJpeg(), segments);
}

// A standard packet with two depth values, naming an extended packet when guid is not empty.
std::string depthPacket(int touchX, const std::string& guid = std::string()) {
  return facadetest::makePacket([&](XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "TouchCoordXLast", std::to_string(touchX)).isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "DepthOfFieldLast", "7").isOk());
    // Without a guid the packet says nothing of an extended one, and chunks in the file then
    // belong to nobody.
    if (!guid.empty()) {
      EXPECT_TRUE(meta.registerNamespace(kNoteNs, "xmpNote").isOk());
      EXPECT_TRUE(meta.setPropertyString(kNoteNs, "HasExtendedXMP", guid).isOk());
    }
  });
}

// An extended packet whose GDepth "Data" (the depth map) holds bytes.
std::string depthMapPacket(const Bytes& bytes) {
  return facadetest::makePacket([&](XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kGDepthNs, "GDepth").isOk());
    // The parameter is const, so the view is made over a copy that lives until the property is
    // set.
    Bytes copy = bytes;
    StereoBuffer view = testsupport::view(copy);
    EXPECT_TRUE(meta.setPropertyBase64(kGDepthNs, "Data", view).isOk());
  });
}

// The digest of the packet serves as its GUID, so the same text has to go into HasExtendedXMP and
// into each chunk.
std::string md5Of(std::string text) { return PackUtils::getMD5(facadetest::viewOf(text)); }

// The chunks of an extended packet cut into that many pieces, in index order.
std::vector<Bytes> chunksOf(const std::string& packet, const std::string& guid, size_t pieces) {
  std::vector<Bytes> chunks;
  // Rounded up, so that no remainder is left for an extra chunk: 10 bytes in 3 pieces give steps
  // of 4 and chunks of 4, 4 and 2. A very short packet may give fewer pieces than asked for.
  const size_t step = (packet.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < packet.size(); at += step) {
    chunks.push_back(chunkSegment(guid, static_cast<uint32_t>(packet.size()),
                                  static_cast<uint32_t>(at), packet.substr(at, step)));
  }
  return chunks;
}

// An empty buffer counts as a prefix: nothing was read, so nothing foreign was read either.
bool isPrefixOf(const StereoBuffer& part, const Bytes& whole) {
  if (part.isEmpty()) return true;
  return part.size <= whole.size() && std::memcmp(part.data, whole.data(), part.size) == 0;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Volatile, so that the compiler can not drop the reading loop in touch() as having no effect.
volatile uint32_t gTouched = 0;

// Reads every byte, so the address sanitizer sees a buffer that points outside its memory.
void touch(const StereoBuffer& b) {
  uint32_t sum = 0;
  for (uint32_t i = 0; !b.isEmpty() && i < b.size; ++i) sum += b.data[i];
  gTouched = gTouched + sum;
}

// Holds one photo path in a temporary directory and one Parallaxor for the whole test. A test puts
// bytes at the path, reads them with readAll and tries a write with writeDepthAndCheck, which
// itself calls readAll when the file has changed.
class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override { mPath = mDir.file("IMG_hostile.jpg"); }

  void put(const Bytes& bytes) { testsupport::writeFile(mPath, bytes); }
  Bytes file() const { return testsupport::readFile(mPath); }

  // Every read gives a record (the file is not empty); every buffer in it is readable.
  std::unique_ptr<StereoDepthInfo> readAll() {
    // All five kinds of record are read from the same file, since each picks other parts of it.
    // Only the depth record is returned; the others are freed here once their buffers have been
    // walked through.
    std::unique_ptr<GoogleStereoInfo> google(mPx->readGoogleStereoInfo(mPath));
    std::unique_ptr<SegmentMaskInfo> mask(mPx->readSegmentMaskInfo(mPath));
    std::unique_ptr<StereoBufferInfo> buffer(mPx->readStereoBufferInfo(mPath));
    std::unique_ptr<StereoConfigInfo> config(mPx->readStereoConfigInfo(mPath));
    std::unique_ptr<StereoDepthInfo> depth(mPx->readStereoDepthInfo(mPath));
    EXPECT_TRUE(google && mask && buffer && config && depth);
    // A null record has already failed the expectation above; the null entries keep the loop from
    // following it, so the test can go on and report more.
    for (const StereoBuffer* b :
         {google ? &google->clearImage : nullptr, google ? &google->depthMap : nullptr,
          mask ? &mask->maskBuffer : nullptr, buffer ? &buffer->jpsBuffer : nullptr,
          buffer ? &buffer->maskBuffer : nullptr, config ? &config->ldcBuffer : nullptr,
          config ? &config->clearImage : nullptr, depth ? &depth->depthBuffer : nullptr,
          depth ? &depth->depthMap : nullptr, depth ? &depth->debugBuffer : nullptr}) {
      if (b != nullptr) touch(*b);
    }
    return depth;
  }

  // A depth write: the file is either left as it was, or it is a JPEG that gives back the
  // written values. Returns whether the file changed.
  bool writeDepthAndCheck(int touchX) {
    // The outcome is judged by the file's bytes and not by what the write reports, so a partial
    // write can not pass for a refusal.
    const Bytes before = file();
    // The seed is the touch value, so writes with different values also carry different buffers,
    // and a buffer left from an earlier write does not match.
    Bytes buffer = bytesFor(static_cast<uint32_t>(touchX), 64);
    StereoDepthInfo info;
    info.touchCoordXLast = touchX;
    info.depthBuffer = testsupport::view(buffer);
    mPx->writeStereoDepthInfo(mPath, info);
    const Bytes after = file();
    // Unchanged bytes count as a refusal. Callers should therefore pass a touch value that the
    // photo does not hold yet.
    if (after == before) return false;
    EXPECT_TRUE(after.size() >= 2 && after[0] == 0xFF && after[1] == 0xD8);
    std::unique_ptr<StereoDepthInfo> back = readAll();
    if (back == nullptr) return true;
    EXPECT_EQ(back->touchCoordXLast, touchX);
    EXPECT_EQ(testsupport::copyOf(back->depthBuffer), buffer);
    return true;
  }

  TempDir mDir;
  std::string mPath;
  android::sp<Parallaxor> mPx = new Parallaxor();
};

// Builds one photo with a standard packet, two extended chunks and two customized sections, then
// cuts it at many offsets. What a cut leaves whole must read; what it breaks must be missing or,
// for the customized data, shorter.
TEST_F(HostileTest, TruncationAtEverySegmentBoundaryReadsOnlyWholeDataAndRefusesEveryWrite) {
  const Bytes depthMap = bytesFor(1, 70000);  // base64 over two extended chunks
  const Bytes depthBuffer = bytesFor(2, 70000);  // two APP15 sections
  const std::string extended = depthMapPacket(depthMap);
  const std::string guid = md5Of(extended);
  std::vector<Bytes> segments = {testsupport::exifSegment(), standardSegment(depthPacket(31, guid))};
  for (const Bytes& chunk : chunksOf(extended, guid, 2)) segments.push_back(chunk);
  // The first section takes 65446 bytes and the second the remaining 4554; both state the joined
  // total of 70000.
  const size_t perSection = 65446;
  segments.push_back(customSegment(70000, stereo::layout::kTypeDepthData, 0,
                                   Bytes(depthBuffer.begin(), depthBuffer.begin() + perSection)));
  segments.push_back(customSegment(70000, stereo::layout::kTypeDepthData, 1,
                                   Bytes(depthBuffer.begin() + perSection, depthBuffer.end())));
  const Bytes whole = photoWith(segments);

  // These cuts fall within SOI, right behind it, and after the first byte of the first segment.
  std::vector<size_t> cuts = {1, 2, 3};
  size_t pos = 2;
  for (const Bytes& s : segments) {
    // The offsets hit a segment before its marker, between the marker's two bytes, before, inside
    // and behind the length field, near its header, in its middle and one byte before its end.
    for (size_t inside : {0ul, 1ul, 2ul, 3ul, 4ul, 40ul, s.size() / 2, s.size() - 1}) {
      if (inside < s.size()) cuts.push_back(pos + inside);
    }
    // After the loop pos is the end of the last inserted segment, which the check for complete
    // data below relies on.
    pos += s.size();
  }
  cuts.push_back(pos);  // the base image's own segments and SOS follow
  cuts.push_back(whole.size() - 1);

  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<long>(cut));
    put(truncated);
    std::unique_ptr<StereoDepthInfo> depth = readAll();
    ASSERT_NE(depth, nullptr);
    // 0 is the value of a record whose standard packet is lost, 31 the one that was written.
    // Anything else would be made up.
    EXPECT_TRUE(depth->touchCoordXLast == 0 || depth->touchCoordXLast == 31);
    // Customized sections are joined as far as they go, so a cut may shorten the buffer but not
    // alter its bytes.
    EXPECT_TRUE(isPrefixOf(depth->depthBuffer, depthBuffer));
    // The extended packet is all or nothing: a chunk cut short makes it unjoinable.
    EXPECT_TRUE(depth->depthMap.isEmpty() || testsupport::copyOf(depth->depthMap) == depthMap);
    if (cut >= pos) {
      // Every stereo segment is whole.
      EXPECT_EQ(depth->touchCoordXLast, 31);
      EXPECT_EQ(testsupport::copyOf(depth->depthMap), depthMap);
      EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), depthBuffer);
    }
    // Every cut leaves the picture without its end: no write may call such a photo updated.
    EXPECT_FALSE(writeDepthAndCheck(4000 + static_cast<int>(cut)));
    EXPECT_EQ(file(), truncated);
  }
}

// The length field counts its own two bytes, so 2 is the smallest valid value. With 0 or 1 a
// reader that trusts it would step back or stand still; here the four bytes are passed over and
// the segments behind them are still found.
TEST_F(HostileTest, SegmentLengthsOfZeroAndOneAreSkippedAndKeptByteForByte) {
  const Bytes depthBuffer = bytesFor(3, 500);
  for (uint8_t length : {0, 1}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes odd = {0xFF, 0xE2, 0x00, length};
    put(photoWith({odd, standardSegment(depthPacket(12)),
                   customSegment(500, stereo::layout::kTypeDepthData, 0, depthBuffer)}));
    std::unique_ptr<StereoDepthInfo> depth = readAll();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->touchCoordXLast, 12);
    EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), depthBuffer);
    EXPECT_TRUE(writeDepthAndCheck(77));
    // The extra 0xFF is the start of the next marker: the four bytes must still be followed
    // directly by a segment, with nothing put in between.
    EXPECT_TRUE(contains(file(), append(odd, {0xFF})));
  }
}

TEST_F(HostileTest, SegmentLengthOf65535PastTheEndIsCutToTheBytesPresent) {
  // A section that declares 65535 bytes where the file ends after 300: its data is what is there.
  const Bytes data = bytesFor(4, 300);
  // The stated total, 65521, is what a segment of length 65535 would hold after its 12 header
  // bytes, so both the total and the length promise more than the 300 bytes present.
  Bytes cutSection = testsupport::segment(
      stereo::layout::kApp15, customPayload(65521, stereo::layout::kTypeDepthData, 0, data));
  // Bytes 2 and 3 are the length field, behind the two marker bytes.
  cutSection[2] = 0xFF;
  cutSection[3] = 0xFF;
  Bytes jpeg = {0xFF, 0xD8};
  jpeg = append(append(jpeg, standardSegment(depthPacket(5))), cutSection);
  put(jpeg);
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 5);
  EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), data);
  // Whether this write is refused is left open; the helper checks that the file is either
  // untouched or reads back properly.
  writeDepthAndCheck(6);

  // A segment in front of everything that declares 65535 bytes swallows the rest of the file.
  Bytes swallow = {0xFF, 0xD8, 0xFF, 0xE2, 0xFF, 0xFF};
  const Bytes rest = photoWith({standardSegment(depthPacket(8))});
  // Leaves out the SOI of the second photo, since swallow already starts with one.
  swallow.insert(swallow.end(), rest.begin() + 2, rest.end());
  put(swallow);
  depth = readAll();
  ASSERT_NE(depth, nullptr);
  // The packet with the value 8 lies inside the oversized segment, so it must not be found and the
  // value stays at its default.
  EXPECT_EQ(depth->touchCoordXLast, 0);
  writeDepthAndCheck(9);
}

// 65521 data bytes plus 12 of header make a payload of 65533; with the length field's own two
// bytes that is 65535, the largest value the field can hold.
TEST_F(HostileTest, SegmentsOfTheLargestLengthAreJoinedAndKept) {
  const Bytes depthBuffer = bytesFor(5, 65533 - 12);
  // A section of a type the library does not know, also at full size. It must survive the write
  // byte for byte.
  const Bytes unknown = customSegment(4, "XMPDEPT", 0, bytesFor(6, 65533 - 12));
  ASSERT_EQ(unknown[2], 0xFF);
  ASSERT_EQ(unknown[3], 0xFF);
  put(photoWith({standardSegment(depthPacket(1)), unknown,
                 customSegment(static_cast<uint32_t>(depthBuffer.size()),
                               stereo::layout::kTypeDepthData, 0, depthBuffer)}));
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), depthBuffer);
  EXPECT_TRUE(writeDepthAndCheck(2));
  EXPECT_TRUE(contains(file(), unknown));
}

// The depth sections state 4 GiB - 1 and then 5 bytes, but carry 1000 and 500: the result has to
// be the 1500 bytes present. The mask section promises 2 GiB and carries none, so its buffer is
// empty.
TEST_F(HostileTest, DeclaredCustomizedTotalsOf4GiBAreBoundByTheDataPresent) {
  const Bytes first = bytesFor(7, 1000);
  const Bytes second = bytesFor(8, 500);
  put(photoWith({standardSegment(depthPacket(3)),
                 customSegment(0xFFFFFFFFu, stereo::layout::kTypeDepthData, 0, first),
                 // Only a type's first section states its total.
                 customSegment(5, stereo::layout::kTypeDepthData, 1, second),
                 customSegment(0x80000000u, stereo::layout::kTypeJpsMask, 0, Bytes())}));
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), append(first, second));
  std::unique_ptr<SegmentMaskInfo> mask(mPx->readSegmentMaskInfo(mPath));
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(mask->maskBuffer.isEmpty());
  // Nothing near the declared sizes was allocated.
  EXPECT_LT(BufferManager::slabBytes(), uint64_t{64} << 20);
  EXPECT_TRUE(writeDepthAndCheck(4));
}

TEST_F(HostileTest, TenThousandApp15SectionsJoinInFileOrderAndSurviveARewrite) {
  const int count = 10000;
  // 7 bytes in each of 10000 sections, 70000 in all.
  const Bytes depthBuffer = bytesFor(9, count * 7);
  std::vector<Bytes> segments = {standardSegment(depthPacket(10))};
  for (int i = 0; i < count; ++i) {
    // The serial is one byte and starts again at 0 after 255, so it can not order 10000 sections;
    // their order in the file has to.
    segments.push_back(
        customSegment(static_cast<uint32_t>(depthBuffer.size()), stereo::layout::kTypeDepthData, i,
                      Bytes(depthBuffer.begin() + i * 7, depthBuffer.begin() + i * 7 + 7)));
    // An unknown section follows each depth section, so joining must skip over them and the
    // rewrite must carry all of them along.
    segments.push_back(customSegment(3, "XMPDEPT", i, {static_cast<uint8_t>(i), 1, 2}));
  }
  put(photoWith(segments));
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), depthBuffer);

  // A write that leaves the depth buffer alone repacks it into full sections and keeps every
  // unknown section.
  StereoDepthInfo info;
  // depthBuffer stays empty in this record, which means "keep what the photo has" and not "remove
  // it".
  info.touchCoordXLast = 11;
  mPx->writeStereoDepthInfo(mPath, info);
  depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 11);
  EXPECT_EQ(testsupport::copyOf(depth->depthBuffer), depthBuffer);
  size_t unknown = 0;
  for (const Bytes& payload : facadetest::app15PayloadsOf(file())) {
    // The name stands behind the 4 bytes of the total, at 4 to 10; the size check comes first so
    // that a shorter payload is not read past its end.
    unknown += payload.size() >= 11 && std::string(payload.begin() + 4, payload.begin() + 11) == "XMPDEPT";
  }
  EXPECT_EQ(unknown, static_cast<size_t>(count));
}

TEST_F(HostileTest, ExtendedChunksOutOfOrderJoinByTheirOffsets) {
  const Bytes depthMap = bytesFor(10, 3000);
  const std::string extended = depthMapPacket(depthMap);
  const std::string guid = md5Of(extended);
  const std::vector<Bytes> chunks = chunksOf(extended, guid, 5);
  // The indexes below need exactly five chunks, and chunksOf may give fewer for a short packet.
  ASSERT_EQ(chunks.size(), 5u);
  put(photoWith({standardSegment(depthPacket(20, guid)), chunks[3], chunks[0], chunks[4], chunks[1],
                 chunks[2]}));
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(depth->depthMap), depthMap);
  // The write sets no depth map, so the one joined from shuffled chunks has to be carried over
  // into the new file.
  EXPECT_TRUE(writeDepthAndCheck(21));
  depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(depth->depthMap), depthMap);
}

TEST_F(HostileTest, ExtendedChunksOfTwoPacketsGiveTheNamedOneOrNone) {
  const Bytes mapA = bytesFor(11, 2000);
  const Bytes mapB = bytesFor(12, 2500);
  const std::string a = depthMapPacket(mapA), b = depthMapPacket(mapB);
  const std::vector<Bytes> chunksA = chunksOf(a, md5Of(a), 2);
  const std::vector<Bytes> chunksB = chunksOf(b, md5Of(b), 2);
  // The chunks of both packets alternate, so joining by position alone would mix them.
  const std::vector<Bytes> mixed = {chunksA[0], chunksB[0], chunksA[1], chunksB[1]};

  // Named by the standard packet: that packet's chunks are joined, the others ignored.
  std::vector<Bytes> segments = {standardSegment(depthPacket(30, md5Of(a)))};
  segments.insert(segments.end(), mixed.begin(), mixed.end());
  put(photoWith(segments));
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(depth->depthMap), mapA);
  EXPECT_TRUE(writeDepthAndCheck(31));

  // Named by nobody, or named but with a chunk missing: no depth map, and a write, which would
  // have to drop the unreadable packet, refuses and leaves the file.
  const std::vector<std::vector<Bytes>> broken = {
      {standardSegment(depthPacket(32)), chunksA[0], chunksB[0], chunksA[1], chunksB[1]},
      {standardSegment(depthPacket(33, md5Of(a))), chunksA[1]},
  };
  for (const std::vector<Bytes>& layout : broken) {
    const Bytes photo = photoWith(layout);
    put(photo);
    depth = readAll();
    ASSERT_NE(depth, nullptr);
    EXPECT_TRUE(depth->depthMap.isEmpty());
    // The standard packet is still readable, so its value, 32 or 33, must arrive although the
    // depth map does not.
    EXPECT_GT(depth->touchCoordXLast, 0);
    // Begun after the read, so the error line looked for below comes from the write.
    LogCapture log;
    EXPECT_FALSE(writeDepthAndCheck(34));
    EXPECT_EQ(file(), photo);
    EXPECT_TRUE(log.containsWithPrio(
        ANDROID_LOG_ERROR,
        "<writeStereoDepthInfo> the XMP of " + mPath + " can not be parsed, not written"));
  }
}

TEST_F(HostileTest, ExtendedPacketOf50MBReadsWhole) {
  // Base64 turns 3 bytes into 4 characters: 37,500,000 / 3 x 4 = 50,000,000.
  const Bytes depthMap = bytesFor(13, 37500000);  // 50,000,000 characters of base64
  const std::string extended = depthMapPacket(depthMap);
  ASSERT_GT(extended.size(), 50000000u);
  const std::string guid = md5Of(extended);
  put(facadetest::buildPhoto(baseJpeg(), depthPacket(40, guid), extended));
  // One kind of record is read here, not all five as in readAll, since each read goes through the
  // large file again.
  std::unique_ptr<StereoDepthInfo> depth(mPx->readStereoDepthInfo(mPath));
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 40);
  // Asserted before the comparison, which would otherwise read past the end of a shorter buffer.
  ASSERT_EQ(depth->depthMap.size, depthMap.size());
  EXPECT_EQ(std::memcmp(depth->depthMap.data, depthMap.data(), depthMap.size()), 0);
}

// A recursive parser or a recursive walk over the parsed tree could run out of stack on such
// nesting, so the packet has to be turned away and the photo kept as it is.
TEST_F(HostileTest, DeeplyNestedXmlIsRefusedAndTheFileIsNotRewritten) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<QavRefocus:N>";
  for (int i = 0; i < 100000; ++i) nested += "</QavRefocus:N>";
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:QavRefocus=\"" + kRefocusNs + "\" QavRefocus:TouchCoordXLast=\"50\">" +
      nested + "</rdf:Description></rdf:RDF></x:xmpmeta>";
  // Too large for one segment as a standard packet, so it stands in the extended packet; the
  // standard packet gets the same nesting within one segment.
  std::string shortNested;
  // 4000 openings of 3 bytes and 4000 endings of 4 make 28000 bytes, well within one segment.
  for (int i = 0; i < 4000; ++i) shortNested += "<a>";
  for (int i = 0; i < 4000; ++i) shortNested += "</a>";
  std::vector<Bytes> withChunks = {standardSegment(depthPacket(51))};
  // Dividing by 60000 and adding one keeps each chunk at 60000 bytes or fewer, which leaves room
  // for the chunk header in a segment. The packet of about 2.9 MB gives 49 chunks.
  for (const Bytes& chunk : chunksOf(packet, md5Of(packet), packet.size() / 60000 + 1)) {
    withChunks.push_back(chunk);
  }
  for (const Bytes& photo :
       {photoWith(withChunks),
        photoWith({standardSegment("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + shortNested +
                                   "</x:xmpmeta>")})}) {
    SCOPED_TRACE(photo.size());
    put(photo);
    std::unique_ptr<StereoDepthInfo> depth = readAll();
    ASSERT_NE(depth, nullptr);
    EXPECT_TRUE(depth->depthMap.isEmpty());
    // 50 stands in the nested packet alone, so reading it would mean that the packet had been
    // accepted.
    EXPECT_NE(depth->touchCoordXLast, 50);
    EXPECT_FALSE(writeDepthAndCheck(52));
    EXPECT_EQ(file(), photo);
  }
}

// Each of these made the toolkit's parse superlinear (15 s for the NULs, 29 s for the
// attributes, 6.8 s for the children, per read); now they are refused before it starts.
TEST_F(HostileTest, ExtendedPacketsThatMadeTheToolkitSlowAreRefusedAndTheFileKept) {
  // Gives a well-formed frame with a touch value of 50, into which each case puts its many
  // attributes or children. The value tells whether the packet was taken.
  auto extendedPacket = [](const std::string& attributes, const std::string& body) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:QavRefocus=\"" + kRefocusNs +
           "\" QavRefocus:TouchCoordXLast=\"50\"" + attributes + ">" + body +
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
  };
  std::string attributes;
  for (int i = 0; i < 99000; ++i) attributes += " QavRefocus:A" + std::to_string(i) + "=\"1\"";
  std::string children;
  // Each child has a name of its own, numbered like the attributes above, so that none is a
  // duplicate of another.
  for (int i = 0; i < 49000; ++i) {
    children += "<QavRefocus:C" + std::to_string(i) + ">1</QavRefocus:C" + std::to_string(i) + ">";
  }
  const std::string packets[] = {
      extendedPacket(" QavRefocus:Nul=\"" + std::string(160000, '\0') + "\"", ""),
      extendedPacket(attributes, ""),
      extendedPacket("", children),
  };
  for (const std::string& packet : packets) {
    // The standard packet names the extended one, so the reader has reason to join it. The
    // standard value is 51, to be told apart from 50.
    std::vector<Bytes> segments = {standardSegment(depthPacket(51, md5Of(packet)))};
    for (const Bytes& chunk : chunksOf(packet, md5Of(packet), packet.size() / 60000 + 1)) {
      segments.push_back(chunk);
    }
    const Bytes photo = photoWith(segments);
    SCOPED_TRACE(packet.size());
    put(photo);
    std::unique_ptr<StereoDepthInfo> depth = readAll();
    ASSERT_NE(depth, nullptr);
    EXPECT_NE(depth->touchCoordXLast, 50);
    EXPECT_FALSE(writeDepthAndCheck(52));
    EXPECT_EQ(file(), photo);
  }
}

// Two packets just either side of the limit: 998 + 3 = 1001 declarations are refused, 997 + 3 =
// 1000 are accepted and can even be written back.
TEST_F(HostileTest, PacketsDeclaringThousandsOfNamespacesNeverReachTheToolkitsRegistry) {
  // The toolkit keeps every declared namespace for the life of the process.
  auto declaring = [&](int count, const std::string& tag) {
    std::string declarations;
    for (int i = 0; i < count; ++i) {
      declarations += " xmlns:h" + std::to_string(i) + "=\"http://hostile.invalid/" + tag + "/" +
                      std::to_string(i) + "/\"";
    }
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:QavRefocus=\"" +
           kRefocusNs + "\" QavRefocus:TouchCoordXLast=\"70\"" + declarations +
           "/></rdf:RDF></x:xmpmeta>";
  };
  std::string prefix;
  // Counting the two of the frame and the refocus schema, the limit is passed.
  put(photoWith({standardSegment(declaring(998, "many"))}));
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 0);
  // The first URI is enough: had the packet been parsed at all, its declarations would have been
  // registered.
  EXPECT_FALSE(XmpToolkit::prefixOf("http://hostile.invalid/many/0/", &prefix));
  EXPECT_FALSE(writeDepthAndCheck(71));

  put(photoWith({standardSegment(declaring(997, "fine"))}));
  depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(depth->touchCoordXLast, 70);
  // The counterpart of the check above: it shows that prefixOf does find such a URI once its
  // packet is accepted.
  EXPECT_TRUE(XmpToolkit::prefixOf("http://hostile.invalid/fine/0/", &prefix));
  EXPECT_TRUE(writeDepthAndCheck(72));
}

TEST_F(HostileTest, Base64WithGarbageGivesNoBufferAndKeepsTheOtherValues) {
  // Wraps the text unencoded as the depth map of a valid extended packet, in a single chunk with
  // the right GUID, so the base64 is the one thing that can be wrong.
  auto withData = [&](const std::string& text) {
    const std::string extended =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:GDepth=\"" + kGDepthNs + "\"><GDepth:Data>" + text +
        "</GDepth:Data></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string guid = md5Of(extended);
    return photoWith({standardSegment(depthPacket(60, guid)), chunksOf(extended, guid, 1)[0]});
  };
  // In turn: a character outside the alphabet, data after padding, spaces and punctuation, padding
  // without data, and a single character, whose 6 bits do not make a byte.
  for (const std::string garbage : {"AAEC*AwQF", "QQ==QQ==", "not base64 at all!", "====", "A"}) {
    SCOPED_TRACE(garbage);
    put(withData(garbage));
    std::unique_ptr<StereoDepthInfo> depth = readAll();
    ASSERT_NE(depth, nullptr);
    EXPECT_TRUE(depth->depthMap.isEmpty());
    EXPECT_EQ(depth->touchCoordXLast, 60);
    EXPECT_EQ(depth->depthOfFieldLast, 7);
    // Unlike a packet that can not be parsed, a bad value inside a valid packet does not stop a
    // write.
    EXPECT_TRUE(writeDepthAndCheck(61));
  }
  // Line breaks, as other writers put them, are not garbage.
  put(withData("AAEC\nAwQF\r\nBgc="));
  std::unique_ptr<StereoDepthInfo> depth = readAll();
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(testsupport::copyOf(depth->depthMap), (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(HostileTest, JsonOfDepth10000StillAnswersAndCaptures) {
  std::string nested;
  // Each step opens an array and an object, so 10000 steps make 20000 open brackets. The second
  // loop closes them in reverse order.
  for (int i = 0; i < 10000; ++i) nested += "[{\"a\": ";
  nested += "0";
  for (int i = 0; i < 10000; ++i) nested += "}]";
  // The values asked for stand behind the deep one, so they are reached only if the parser gets
  // past the nesting.
  std::string config = "{\"deep\": " + nested +
                       ", \"verify_geo_data\": {\"quality_level\": 2}, \"dof_level\": 16, "
                       "\"JPS_size\": {\"width\": 32, \"height\": 12}}";
  // A view into config, which must stay alive and unchanged until the capture below is done.
  StereoBuffer configView = facadetest::viewOf(config);
  EXPECT_EQ(mPx->getGeoVerifyLevel(configView), 2);

  Bytes camera = baseJpeg();
  // 32 x 12 matches the JPS_size stated in the configuration.
  Bytes jps = testsupport::makeJpeg(32, 12, 6);
  StereoCaptureInfo info;
  info.jpgBuffer = testsupport::view(camera);
  info.jpsBuffer = testsupport::view(jps);
  info.configBuffer = configView;
  info.debugDir = "IMG_deep.jpg";
  StereoBuffer out;
  mPx->parseInfoAndWriteJPGHeader(&info, out, Parallaxor::TYPE_CAPTURE);
  ASSERT_FALSE(out.isEmpty());
  // The captured photo is put on disk, so the reads below go through the file as for any other
  // photo.
  put(testsupport::copyOf(out));
  readAll();
  std::unique_ptr<StereoConfigInfo> read(mPx->readStereoConfigInfo(mPath));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->dofLevel, 16);
  EXPECT_EQ(read->jpsWidth, 32);
}

}  // namespace

// Opening a FIFO for reading waits for a writer, and a device such as /dev/zero has no end, so
// both have to be recognised before their content is read. The work runs in a child process with a
// limit of 10 seconds.
TEST_F(HostileTest, FifosAndDevicesAreRefusedByReadsAndWritesWithoutHoldingTheLock) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo.jpg").c_str(), 0600), 0);
  for (const std::string& path : {dir.file("fifo.jpg"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    // Before, the FIFO blocked every operation forever (holding the path's lock) and
    // /dev/zero was read for 4 GiB; the child's alarm turns a hang into a failure.
    const int rc = testsupport::runInChild(
        [&] {
          LogCapture log;
          android::sp<Parallaxor> px = new Parallaxor();
          std::unique_ptr<StereoDepthInfo> depth(px->readStereoDepthInfo(path));
          // Each check has its own exit code, so the value of rc in a failure names the step: 1 a
          // record was read, 2 and 3 a log line is missing, 5 the wrong reason, 4 a lock left
          // behind.
          if (depth != nullptr) return 1;
          StereoDepthInfo info;
          info.touchCoordXLast = 5;
          px->writeStereoDepthInfo(path, info);
          if (!log.containsWithPrio(ANDROID_LOG_ERROR,
                                    "<writeStereoDepthInfo> file buffer is null")) {
            return 2;
          }
          if (!log.containsSubstring("not a regular file")) return 3;
          // The same write through the other entry point, which reports its reason instead of only
          // logging it.
          if (stereo::writeRecord(*px, path, info).reason() != stereo::Reason::NotRegularFile) {
            return 5;
          }
          return ReadWriteLockFileUtils::lockedPathCount() == 0 ? 0 : 4;
        },
        10);
    EXPECT_EQ(rc, 0);
  }
  struct stat st;
  // A write that replaces the path with a new file would leave a regular file here, so the type is
  // checked after the child has ended.
  ASSERT_EQ(::stat(dir.file("fifo.jpg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}
