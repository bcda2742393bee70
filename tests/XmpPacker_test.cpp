/*
 * Checks the packing of standard and extended XMP packets into payloads, the unpacking of such
 * payloads, and the joining of extended chunks by GUID. Data goes through a PackInfo: a test sets
 * the unpacked or packed buffers, runs pack() or unpack() on an XmpPacker pointing at it, then
 * reads the other side from the same record. Inputs are byte vectors that the tests own and pass
 * as views, so a vector has to outlive the record's use of it. The packer's results are compared
 * as copies, and the shared BufferManager pool is released after each test.
 */
#include "container/XmpPacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "format/ExtendedXmp.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::PackInfo;
using stereo::StereoBuffer;
using stereo::XmpPacker;
using testsupport::Bytes;
using testsupport::bytesOf;
using testsupport::copyOf;
using testsupport::view;

namespace {

const std::string kGuidA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kGuidB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

// The i / 251 term keeps the pattern from repeating every 256 bytes, so data joined at a wrong
// offset compares unequal. With seed 1, byte 0 is 7, while byte 256 is 7 + 256 / 251 = 8.
Bytes patterned(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return b;
}

uint32_t be32At(const Bytes& b, size_t at) {
  // The bytes are widened to uint32_t before the shift; a plain uint8_t would promote to int, and
  // a top byte of 0x80 or more would then shift into the sign bit.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// Overwrites four bytes in place, most significant first, so that a test can falsify the length at
// 67 or the offset at 71 of a chunk header.
void setBe32(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

// The chunk payloads of one packet, cut by the packer under the given GUID.
std::vector<Bytes> chunksOf(Bytes& packet, const std::string& guid) {
  PackInfo info;
  info.extendedXmpGuid = guid;
  XmpPacker packer(&info);
  StereoBuffer whole = view(packet);
  // makeExtXmpData hands over a heap vector that the caller has to delete. The chunks are copied
  // out of it below, so tests can patch and reorder them freely.
  std::unique_ptr<std::vector<StereoBuffer>> chunks(packer.makeExtXmpData(whole));
  std::vector<Bytes> out;
  for (const StereoBuffer& c : *chunks) out.push_back(copyOf(c));
  return out;
}

// The views point into the given vectors, so those must stay alive and unresized while the result
// is used; hence the non-const reference, which also rejects a temporary.
std::vector<StereoBuffer> viewsOf(std::vector<Bytes>& chunks) {
  std::vector<StereoBuffer> out;
  for (Bytes& c : chunks) out.push_back(view(c));
  return out;
}

struct XmpPackerTest : ::testing::Test {
  // Runs once the test body has returned, so the records and views local to it are gone before the
  // pool's buffers are released.
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

}  // namespace

TEST_F(XmpPackerTest, ConstructorRejectsNullPackInfo) {
  try {
    XmpPacker packer(nullptr);
    // FAIL returns from the test, so it is reached only if the constructor accepts null. An
    // exception of another type passes the handler and fails the test too.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "pack info can not be null");
  }
}

TEST_F(XmpPackerTest, ExtendedPacketIsCutIntoChunksWithTheirHeader) {
  struct Case {
    size_t size;
    std::vector<uint32_t> chunkSizes;
  };
  // A chunk is a 75-byte header plus at most 65383 bytes of packet. So 65384 bytes give 65383 + 75
  // = 65458 and 1 + 75 = 76, while an exact multiple such as 2 * 65383 must not end in an empty
  // third chunk.
  const std::vector<Case> cases = {
      {65383, {65458}}, {65384, {65458, 76}}, {2 * 65383, {65458, 65458}}, {1, {76}}};
  for (const Case& c : cases) {
    Bytes packet = patterned(c.size, static_cast<int>(c.size));
    PackInfo info;
    info.unpackedExtendedXmpBuf = view(packet);
    XmpPacker(&info).pack();
    ASSERT_NE(info.packedExtendedXmpBufArray, nullptr);
    const auto& chunks = *info.packedExtendedXmpBufArray;
    // Has to be fatal, because the loop below indexes chunkSizes by the chunk's position.
    ASSERT_EQ(chunks.size(), c.chunkSizes.size()) << c.size;
    Bytes joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Bytes chunk = copyOf(chunks[i]);
      ASSERT_EQ(chunk.size(), c.chunkSizes[i]) << c.size;
      // Header layout checked here: signature in bytes 0 to 33, a zero at 34, the GUID in 35 to
      // 66, the full length in 67 to 70, the offset in 71 to 74, and packet data from 75 on.
      EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 34),
                stereo::layout::kExtendedXmpSignature);
      EXPECT_EQ(chunk[34], 0);
      EXPECT_EQ(std::string(chunk.begin() + 35, chunk.begin() + 67),
                PackInfo::DEFAULT_EXTENDED_XMP_GUID);
      // Every chunk repeats the length of the whole packet, not its own; the join relies on this
      // to know how much must be covered.
      EXPECT_EQ(be32At(chunk, 67), c.size);
      EXPECT_EQ(be32At(chunk, 71), i * 65383) << c.size;
      joined.insert(joined.end(), chunk.begin() + 75, chunk.end());
    }
    EXPECT_EQ(joined, packet) << c.size;
  }
}

TEST_F(XmpPackerTest, ChunkHeaderForIndexTwo) {
  PackInfo info;
  XmpPacker packer(&info);
  StereoBuffer header;
  // The header depends only on the GUID, full length and index, so no packet of 200000 bytes is
  // needed.
  packer.getXmpCommonHeader(kGuidA, 200000, 2, header);
  const Bytes h = copyOf(header);
  ASSERT_EQ(h.size(), 75u);
  // 200000 is 0x00030D40, and the offset of index 2 is 2 * 65383 = 130766, which is 0x0001FECE;
  // both are stored big-endian.
  EXPECT_EQ(Bytes(h.begin() + 67, h.begin() + 71), (Bytes{0x00, 0x03, 0x0D, 0x40}));
  EXPECT_EQ(Bytes(h.begin() + 71, h.end()), (Bytes{0x00, 0x01, 0xFE, 0xCE}));
  EXPECT_EQ(std::string(h.begin() + 35, h.begin() + 67), kGuidA);
}

TEST_F(XmpPackerTest, StandardPacketGetsSignatureAndZeroByte) {
  Bytes packet = patterned(1000, 1);
  PackInfo info;
  info.unpackedStandardXmpBuf = view(packet);
  XmpPacker(&info).pack();
  const Bytes payload = copyOf(info.packedStandardXmpBuf);
  // 28 bytes of signature, one zero byte and the 1000 bytes of the packet.
  ASSERT_EQ(payload.size(), 1029u);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 28),
            stereo::layout::kStandardXmpSignature);
  EXPECT_EQ(payload[28], 0);
  EXPECT_EQ(Bytes(payload.begin() + 29, payload.end()), packet);

  // Empty packets leave what the file held: a rewrite writes those payloads back.
  Bytes old = {1, 2, 3};
  PackInfo keep;
  keep.packedStandardXmpBuf = view(old);
  auto* array = new std::vector<StereoBuffer>{view(old)};
  keep.setPackedExtendedXmpBufArray(array);
  XmpPacker(&keep).pack();
  // Compares addresses rather than contents: pack() must leave the very same buffer and array in
  // place, not an equal copy.
  EXPECT_EQ(keep.packedStandardXmpBuf.data, old.data());
  EXPECT_EQ(keep.packedExtendedXmpBufArray.get(), array);
}

TEST_F(XmpPackerTest, UnpackGivesBackThePacketsAndJoinsInFileOrderWithoutAGuid) {
  Bytes standard = patterned(500, 2);
  // One byte more than a chunk holds, so the second chunk carries a single byte, which makes the
  // swap below easy to recognise.
  Bytes extended = patterned(65384, 3);
  PackInfo info;
  info.unpackedStandardXmpBuf = view(standard);
  info.unpackedExtendedXmpBuf = view(extended);
  XmpPacker(&info).pack();
  PackInfo back;
  back.packedStandardXmpBuf = info.packedStandardXmpBuf;
  // Each record owns its array, so this one gets a vector of its own; handing over the pointer
  // held by info would have it deleted twice.
  back.setPackedExtendedXmpBufArray(new std::vector<StereoBuffer>(*info.packedExtendedXmpBufArray));
  XmpPacker(&back).unpack();
  EXPECT_EQ(copyOf(back.unpackedStandardXmpBuf), standard);
  EXPECT_EQ(copyOf(back.unpackedExtendedXmpBuf), extended);
  EXPECT_FALSE(back.extendedXmpDamaged);

  // Stored out of order, the chunks join in file order: the second chunk's data comes first.
  std::swap((*back.packedExtendedXmpBufArray)[0], (*back.packedExtendedXmpBufArray)[1]);
  XmpPacker(&back).unpack();
  const Bytes swapped = copyOf(back.unpackedExtendedXmpBuf);
  ASSERT_EQ(swapped.size(), extended.size());
  EXPECT_EQ(swapped[0], extended[65383]);
  EXPECT_EQ(Bytes(swapped.begin() + 1, swapped.end()),
            Bytes(extended.begin(), extended.begin() + 65383));
}

TEST_F(XmpPackerTest, ShortAndMissingPayloads) {
  Bytes shortStandard = bytesOf(stereo::layout::kStandardXmpSignature);  // 28 bytes, no packet
  // One byte short of the 75-byte header, so it contributes no data.
  Bytes shortChunk(74, 'x');
  // Preset as the extended result, this tells a result replaced by an empty buffer from one that
  // unpack() never touched.
  Bytes sentinel = {7};
  PackInfo info;
  info.packedStandardXmpBuf = view(shortStandard);
  info.unpackedExtendedXmpBuf = view(sentinel);
  info.setPackedExtendedXmpBufArray(new std::vector<StereoBuffer>{view(shortChunk)});
  XmpPacker(&info).unpack();
  EXPECT_TRUE(info.unpackedStandardXmpBuf.isEmpty());
  EXPECT_NE(info.unpackedExtendedXmpBuf.data, nullptr);  // a zero-length pool buffer
  EXPECT_EQ(info.unpackedExtendedXmpBuf.size, 0u);

  PackInfo noArray;
  noArray.unpackedExtendedXmpBuf = view(sentinel);
  XmpPacker(&noArray).unpack();
  // Without an array the earlier buffer stays, unlike the case above, where an array without
  // usable chunks replaces it with an empty one.
  EXPECT_EQ(noArray.unpackedExtendedXmpBuf.data, sentinel.data());
}

// Joining by GUID: only the named packet's chunks, each at its offset, and only when they cover
// the full length exactly.
TEST_F(XmpPackerTest, JoinChunksByGuid) {
  Bytes p = patterned(150000, 4);  // three chunks
  Bytes q = patterned(70000, 5);   // two chunks
  const std::vector<Bytes> a = chunksOf(p, kGuidA);
  const std::vector<Bytes> b = chunksOf(q, kGuidB);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 2u);

  // The chunk's 65383 bytes now cover 65382 to 130764, while the third chunk starts at 130766, so
  // byte 130765 is missing. The data lengths still add up to 150000, so a check of the sum alone
  // would accept this.
  Bytes shifted = a[1];
  setBe32(shifted, 71, 65382);  // overlaps the first chunk by one byte, leaves one byte uncovered
  Bytes otherLength = a[2];
  setBe32(otherLength, 67, 150001);
  // Declares 4294967295 bytes with only 65383 present; it has to be refused before a buffer of the
  // declared size is requested.
  std::vector<Bytes> huge = {a[0]};
  setBe32(huge[0], 67, 0xFFFFFFFFu);

  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::string guid;
    bool ok;
    // Points at p or q, which outlive the table; null for the failing cases, where it is not read.
    const Bytes* expected;
  };
  const std::vector<Case> cases = {
      {"in order", a, kGuidA, true, &p},
      {"out of order", {a[2], a[0], a[1]}, kGuidA, true, &p},
      {"two packets interleaved, first", {a[0], b[0], a[1], b[1], a[2]}, kGuidA, true, &p},
      {"two packets interleaved, second", {b[1], a[0], a[1], b[0], a[2]}, kGuidB, true, &q},
      {"gap", {a[0], a[2]}, kGuidA, false, nullptr},
      {"duplicate chunk", {a[0], a[1], a[1], a[2]}, kGuidA, false, nullptr},
      {"shifted offset", {a[0], shifted, a[2]}, kGuidA, false, nullptr},
      {"full lengths disagree", {a[0], a[1], otherLength}, kGuidA, false, nullptr},
      {"declared 4 GiB", huge, kGuidA, false, nullptr},
      {"no chunk of the guid", b, kGuidA, false, nullptr},
      {"guid of the wrong length", a, "AAAA", false, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> chunks = c.chunks;
    // Read just before the join, so that growth caused by earlier cases is not counted.
    const uint64_t slabBefore = stereo::BufferManager::slabBytes();
    const stereo::Result<StereoBuffer> joined =
        stereo::extended_xmp::joinByGuid(viewsOf(chunks), c.guid);
    EXPECT_EQ(joined.isOk(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(copyOf(joined.value()), *c.expected) << c.name;
    } else {
      EXPECT_EQ(joined.status().reason(), stereo::Reason::BadContainer) << c.name;
      EXPECT_EQ(stereo::BufferManager::slabBytes(), slabBefore) << c.name;  // nothing allocated
    }
  }
}

TEST_F(XmpPackerTest, UnpackTakesTheNamedPacketOrMarksItDamaged) {
  Bytes p = patterned(100000, 6);
  Bytes q = patterned(300, 7);
  std::vector<Bytes> chunks = chunksOf(p, kGuidA);
  const std::vector<Bytes> stale = chunksOf(q, kGuidB);
  // The file order becomes the first 65383 bytes of p, the 300 bytes of q, then the remaining
  // 34617 bytes of p.
  chunks.insert(chunks.begin() + 1, stale[0]);  // an editor left a chunk of an older packet
  // The standard packet names the GUID to join, as another program's would.
  auto standardNaming = [](const std::string& guid) {
    // An empty GUID leaves the property out altogether, which selects the join in file order.
    const std::string note =
        guid.empty() ? std::string()
                     : " xmlns:xmpNote='http://ns.adobe.com/xmp/note/' xmpNote:HasExtendedXMP='" +
                           guid + "'";
    // The zero byte is added as a one-character string, because appending the literal "\0" would
    // stop at its terminator and add nothing.
    return bytesOf(std::string(stereo::layout::kStandardXmpSignature) + std::string(1, '\0') +
                   "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                   "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                   "rdf:about=''" +
                   note + "/></rdf:RDF></x:xmpmeta>");
  };

  struct Case {
    std::string named;
    bool damaged;
    Bytes expected;
  };
  Bytes fileOrder = Bytes(p.begin(), p.begin() + 65383);
  fileOrder.insert(fileOrder.end(), q.begin(), q.end());
  fileOrder.insert(fileOrder.end(), p.begin() + 65383, p.end());
  // A named GUID picks its own packet, even the stale one. A name that no chunk carries marks the
  // record damaged and yields nothing, while no name at all joins both packets, 100300 bytes,
  // without reporting damage.
  const std::vector<Case> cases = {{kGuidA, false, p},
                                   {kGuidB, false, q},
                                   {"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", true, {}},
                                   {"", false, fileOrder}};
  for (const Case& c : cases) {
    // Created anew for each case, so a message logged by an earlier one cannot satisfy the check.
    testsupport::LogCapture log;
    PackInfo info;
    Bytes standard = standardNaming(c.named);
    info.packedStandardXmpBuf = view(standard);
    info.setPackedExtendedXmpBufArray(new std::vector<StereoBuffer>(viewsOf(chunks)));
    XmpPacker(&info).unpack();
    EXPECT_EQ(info.extendedXmpDamaged, c.damaged) << c.named;
    EXPECT_EQ(copyOf(info.unpackedExtendedXmpBuf), c.expected) << c.named;
    if (c.damaged) {
      EXPECT_TRUE(info.unpackedExtendedXmpBuf.isEmpty());
      EXPECT_TRUE(log.containsWithPrio(
          ANDROID_LOG_ERROR, "<unpack> extended xmp of guid " + c.named + " is damaged, ignored"));
    }
  }

  // Named, but the file holds no extended chunk at all: an empty packet, not a damaged one.
  PackInfo none;
  Bytes standard = standardNaming(kGuidA);
  none.packedStandardXmpBuf = view(standard);
  none.setPackedExtendedXmpBufArray(new std::vector<StereoBuffer>());
  XmpPacker(&none).unpack();
  EXPECT_FALSE(none.extendedXmpDamaged);
  EXPECT_NE(none.unpackedExtendedXmpBuf.data, nullptr);
  EXPECT_EQ(none.unpackedExtendedXmpBuf.size, 0u);
}
