/*
 * Drives PackerManager, and the value-type functions stereo::unpack and stereo::repack, over whole
 * JPEGs built in memory. Capture packs a base image, two XMP packets and a map of customized types
 * into one JPEG; an unpack gives back both the payloads as they sit in the file and the buffers
 * joined from them, and a further pack has to keep whatever nobody changed. Results are views, so
 * the tests copy them with copyOf before comparing and keep the source vectors alive meanwhile.
 * The fixture calls BufferManager::releaseAll after each test, which ends the life of the buffers
 * handed out.
 */
#include "container/PackerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bytes/BufferManager.h"
#include "format/CustomizedSections.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "container/Repack.h"
#include "container/XmpPacker.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

using stereo::CustomizedBufferMap;
using stereo::PackerManager;
using stereo::PackInfo;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::bytesOf;
using testsupport::copyOf;
using testsupport::decodeJpeg;
using testsupport::insertAfterSoi;
using testsupport::makeJpeg;
using testsupport::segment;
using testsupport::stripAppSegments;
using testsupport::view;

namespace {

// Made-up names of 32 characters, the width of the GUID field in an extended chunk. They are not
// digests of any packet: the join compares names and does not check them against the bytes.
const std::string kGuidA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kGuidB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

// The i / 509 term breaks the period of 256 that i * 7 alone would have, so chunks swapped or
// shifted by a multiple of 256 bytes are noticed. With seed 0, byte 0 is 0 but byte 512 is 1.
Bytes patterned(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed * 31 + i / 509) & 0xFF);
  return b;
}

// A standard packet; with a GUID it names the extended packet in xmpNote:HasExtendedXMP.
Bytes standardPacket(const std::string& guid, const std::string& extra = "") {
  std::string text =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
  if (!guid.empty()) text += " xmpNote:HasExtendedXMP=\"" + guid + "\"";
  // The extra text lands unescaped inside the quoted dc:format value, so it must not hold a quote,
  // an ampersand or a "<".
  text += " dc:format=\"image/jpeg" + extra + "\"/></rdf:RDF></x:xmpmeta>";
  return bytesOf(text);
}

// The encoder's own APP segments are stripped first, so the Exif segment is the one APP segment in
// front of whatever a test adds.
Bytes exifJpeg(int seed = 0) {
  return insertAfterSoi(stripAppSegments(makeJpeg(64, 48, seed)), {testsupport::exifSegment()});
}

// A null map and an empty map both come out empty here; a test that has to tell them apart looks
// at the pointer itself.
std::map<std::string, Bytes> mapOf(const PackInfo& info) {
  std::map<std::string, Bytes> out;
  if (info.unpackedCustomizedBufMap == nullptr) return out;
  for (auto& e : *info.unpackedCustomizedBufMap) out[e.first] = copyOf(e.second);
  return out;
}

std::vector<Bytes> copies(const std::vector<StereoBuffer>* buffers) {
  std::vector<Bytes> out;
  if (buffers != nullptr) {
    for (const StereoBuffer& b : *buffers) out.push_back(copyOf(b));
  }
  return out;
}

// What a capture hands to the manager: a base image, two packets and a customized map.
struct Capture {
  Bytes base = exifJpeg();
  Bytes standard = standardPacket("");
  // 140000 bytes need three chunks of at most 65383 bytes: 65383 + 65383 + 9234.
  Bytes extended = patterned(140000, 1);
  // A section carries up to 65458 - 12 = 65446 bytes. CLRIMAG just fits one, DEPTHBF takes two
  // (65446 + 34554) and JPSMASK one, so the map makes four sections.
  std::map<std::string, Bytes> map = {{"DEPTHBF", patterned(100000, 2)},
                                      {"JPSMASK", patterned(10, 3)},
                                      {"CLRIMAG", patterned(65446, 4)}};

  // The record is left holding views into this Capture, so the Capture must live as long as the
  // record is used. The map object itself passes to the record, which frees it.
  Bytes pack(PackInfo& info) {
    info.unpackedJpgBuf = view(base);
    info.unpackedStandardXmpBuf = view(standard);
    info.unpackedExtendedXmpBuf = view(extended);
    auto* m = new CustomizedBufferMap();
    for (auto& e : map) (*m)[e.first] = view(e.second);
    info.setCustomizedBufMap(m);
    return copyOf(PackerManager().pack(&info));
  }
};

struct PackerManagerTest : ::testing::Test {
  // Anything a pack or unpack handed out has to be copied before this point.
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

}  // namespace

TEST_F(PackerManagerTest, UnpackOfANonJpegGivesEmptyFields) {
  Bytes notJpeg = bytesOf("definitely not a JPEG");
  StereoBuffer buffer = view(notJpeg);
  std::unique_ptr<PackInfo> info(PackerManager().unpack(buffer));
  ASSERT_NE(info, nullptr);
  // The record points at the caller's own bytes instead of a copy, so the file buffer has to stay
  // alive for as long as the record.
  EXPECT_EQ(info->packedJpgBuf.data, notJpeg.data());
  EXPECT_EQ(info->packedStandardXmpBuf.data, nullptr);
  EXPECT_EQ(info->packedStandardXmpBuf.size, 0u);
  // The arrays and the map exist even when nothing was found, so code that walks them needs no
  // null check after an unpack. Only the single buffers come back null.
  ASSERT_NE(info->packedExtendedXmpBufArray, nullptr);
  EXPECT_TRUE(info->packedExtendedXmpBufArray->empty());
  ASSERT_NE(info->packedCustomizedBufArray, nullptr);
  EXPECT_TRUE(info->packedCustomizedBufArray->empty());
  EXPECT_EQ(info->unpackedExtendedXmpBuf.size, 0u);
  ASSERT_NE(info->unpackedCustomizedBufMap, nullptr);
  EXPECT_TRUE(info->unpackedCustomizedBufMap->empty());
  EXPECT_EQ(info->extendedXmpGuid, "2CFC4BF2EC59CAA9E6B6BF5A22D8C18C");
  // Having no extended packet is not damage; the flag is for a packet that is named but not
  // covered by its chunks.
  EXPECT_FALSE(info->extendedXmpDamaged);
}

TEST_F(PackerManagerTest, PackThenUnpackGivesBackThePacketsAndTheMap) {
  std::vector<std::string> traces;
  std::mutex traceMutex;
  // The lock lets the recorder be called from more than one thread. Only begin events are kept,
  // since the check below asks merely whether each stage ran.
  parallaxor::platform::setTraceRecorder([&](uint64_t, const std::string& name, bool begin) {
    std::lock_guard<std::mutex> lock(traceMutex);
    if (begin) traces.push_back(name);
  });
  // Both ways of joining are covered. Without a name the chunks are joined as they lie in the
  // file; with the default GUID the name matches the one a fresh PackInfo puts into its chunks.
  for (const std::string& guid :
       {std::string(), std::string(PackInfo::DEFAULT_EXTENDED_XMP_GUID)}) {
    Capture capture;
    capture.standard = standardPacket(guid);
    PackInfo info;
    Bytes jpeg = capture.pack(info);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(decodeJpeg(jpeg), decodeJpeg(capture.base));
    // Two empty decodes would also be equal, so the comparison above counts only together with
    // this check.
    EXPECT_FALSE(decodeJpeg(jpeg).empty());

    StereoBuffer buffer = view(jpeg);
    std::unique_ptr<PackInfo> back(PackerManager().unpack(buffer));
    EXPECT_EQ(copyOf(back->unpackedStandardXmpBuf), capture.standard) << guid;
    EXPECT_EQ(copyOf(back->unpackedExtendedXmpBuf), capture.extended) << guid;
    EXPECT_FALSE(back->extendedXmpDamaged);
    EXPECT_EQ(mapOf(*back), capture.map) << guid;
  }
  // The recorder refers to locals of this test, so it must be taken off before they go out of
  // scope.
  parallaxor::platform::setTraceRecorder(nullptr);
  for (const char* name :
       {">>>>PackerManager-pack", ">>>>XmpPacker-pack", ">>>>CustomizedDataPacker-pack",
        ">>>>JpgPacker-pack", ">>>>PackerManager-unpack", ">>>>JpgPacker-unpack",
        ">>>>XmpPacker-unpack", ">>>>CustomizedDataPacker-unpack"}) {
    EXPECT_NE(std::find(traces.begin(), traces.end(), name), traces.end()) << name;
  }
}

TEST_F(PackerManagerTest, UnpackThenPackWithNothingChangedKeepsEveryPayload) {
  Capture capture;
  PackInfo first;
  Bytes jpeg = capture.pack(first);

  StereoBuffer buffer = view(jpeg);
  std::unique_ptr<PackInfo> info(PackerManager().unpack(buffer));
  // Copied now, so the later comparison does not depend on buffers that the second pack also works
  // with.
  const Bytes standardPayload = copyOf(info->packedStandardXmpBuf);
  const std::vector<Bytes> extendedPayloads = copies(info->packedExtendedXmpBufArray.get());
  const std::vector<Bytes> customizedPayloads = copies(info->packedCustomizedBufArray.get());
  ASSERT_EQ(extendedPayloads.size(), 3u);
  ASSERT_EQ(customizedPayloads.size(), 4u);  // CLRIMAG, DEPTHBF x2, JPSMASK

  info->unpackedJpgBuf = buffer;  // the rewrite path: the file read back
  Bytes again = copyOf(PackerManager().pack(info.get()));
  EXPECT_EQ(again, jpeg);  // same payloads at the same places

  StereoBuffer againBuffer = view(again);
  std::unique_ptr<PackInfo> check(PackerManager().unpack(againBuffer));
  EXPECT_EQ(copyOf(check->packedStandardXmpBuf), standardPayload);
  EXPECT_EQ(copies(check->packedExtendedXmpBufArray.get()), extendedPayloads);
  EXPECT_EQ(copies(check->packedCustomizedBufArray.get()), customizedPayloads);
}

// The value-type entry: unpack, then repack with nothing changed, gives the file back byte for
// byte, and the repack leaves the unpacked value (and a copy of it) as it was.
TEST_F(PackerManagerTest, RepackOfAnUnpackedFileGivesItsBytesBack) {
  Capture capture;
  PackInfo first;
  Bytes jpeg = capture.pack(first);

  stereo::Result<stereo::UnpackedJpeg> unpacked = stereo::unpack(view(jpeg));
  ASSERT_TRUE(unpacked.isOk()) << unpacked.status().message();
  EXPECT_EQ(copyOf(unpacked->unpackedStandardXmpBuf), capture.standard);
  EXPECT_EQ(copyOf(unpacked->unpackedExtendedXmpBuf), capture.extended);
  EXPECT_EQ(mapOf(unpacked.value()), capture.map);
  const stereo::UnpackedJpeg copy = unpacked.value();
  // The address is kept on purpose: repack has to leave the array in the value it was given, not
  // swap in an equal one.
  const auto* chunks = unpacked->packedExtendedXmpBufArray.get();
  const std::vector<Bytes> sections = copies(unpacked->packedCustomizedBufArray.get());

  // The second round uses the copy made before the first repack, which shows that the first repack
  // did not disturb it.
  for (int round = 0; round < 2; ++round) {
    stereo::Result<StereoBuffer> again = stereo::repack(round == 0 ? unpacked.value() : copy);
    ASSERT_TRUE(again.isOk()) << again.status().message();
    EXPECT_EQ(copyOf(again.value()), jpeg);
  }
  EXPECT_EQ(unpacked->packedExtendedXmpBufArray.get(), chunks);
  EXPECT_EQ(copies(unpacked->packedCustomizedBufArray.get()), sections);
  EXPECT_EQ(unpacked->packedJpgBuf.data, jpeg.data());
}

TEST_F(PackerManagerTest, UnpackAndRepackReportWhyTheyRefuse) {
  Bytes notJpeg = bytesOf("definitely not a JPEG");
  EXPECT_EQ(stereo::unpack(view(notJpeg)).status().reason(), stereo::Reason::NotAJpeg);
  // An empty buffer is refused for the same reason as text that is no JPEG; there is no separate
  // reason for it.
  EXPECT_EQ(stereo::unpack(StereoBuffer()).status().reason(), stereo::Reason::NotAJpeg);

  Capture capture;
  PackInfo packed;
  Bytes jpeg = capture.pack(packed);
  stereo::Result<stereo::UnpackedJpeg> unpacked = stereo::unpack(view(jpeg));
  ASSERT_TRUE(unpacked.isOk());

  // Each refusal starts from its own copy, so what one case breaks does not reach the next.
  stereo::UnpackedJpeg noPicture = unpacked.value();
  noPicture.unpackedJpgBuf = StereoBuffer();
  EXPECT_EQ(stereo::repack(noPicture).status().reason(), stereo::Reason::NotAJpeg);

  // One byte too many. A segment's 16-bit length counts its own two bytes, which leaves 65533 for
  // the payload; the 28-byte signature and its zero byte leave 65504 for the packet.
  Bytes tooLarge(65505, 'x');
  stereo::UnpackedJpeg large = unpacked.value();
  large.unpackedStandardXmpBuf = view(tooLarge);
  const stereo::Status refused = stereo::repack(large).status();
  EXPECT_EQ(refused.reason(), stereo::Reason::TooLarge);
  EXPECT_EQ(refused.detail(), "standard xmp of 65505 bytes exceeds 65504 bytes");
}

// An unpack for one record joins only the types it names, and judges only their sections; the
// file's payloads stay whole, and a pack keeps the sections of the types left out.
TEST_F(PackerManagerTest, AFilteredUnpackJoinsOnlyTheNamedTypesAndItsPackKeepsTheOthers) {
  std::map<std::string, Bytes> buffers = {{"CLRIMAG", patterned(3000, 4)},
                                          {"DEPTHBF", patterned(100000, 2)},
                                          {"JPSMASK", patterned(10, 3)}};
  std::vector<Bytes> segments;
  for (auto& b : buffers) {
    stereo::Result<std::vector<StereoBuffer>> sections = stereo::cutSections(view(b.second), b.first);
    ASSERT_TRUE(sections.isOk());
    for (const StereoBuffer& s : sections.value()) segments.push_back(segment(0xFFEF, copyOf(s)));
  }
  // The map is walked in name order, so the segments are CLRIMAG, DEPTHBF 0, DEPTHBF 1 and
  // JPSMASK, and index 2 is the second DEPTHBF section.
  ASSERT_EQ(segments.size(), 4u);
  // DEPTHBF's second section left out: its sections carry less than their total.
  segments.erase(segments.begin() + 2);
  Bytes file = insertAfterSoi(exifJpeg(), segments);
  StereoBuffer buffer = view(file);
  std::unique_ptr<PackInfo> whole(PackerManager().unpack(buffer));
  const std::map<std::string, Bytes> wholeMap = mapOf(*whole);
  // The damaged type still has an entry, joined from the section that is left;
  // damagedCustomizedTypes is what tells it from a whole one.
  ASSERT_EQ(wholeMap.size(), 3u);
  ASSERT_EQ(whole->damagedCustomizedTypes.size(), 1u);
  const auto filePayloads = copies(whole->packedCustomizedBufArray.get());
  whole->unpackedJpgBuf = buffer;
  const Bytes wholePacked = copyOf(PackerManager().pack(whole.get()));
  ASSERT_FALSE(wholePacked.empty());

  using Types = std::set<std::string>;
  // No filter and an empty filter are opposites: std::nullopt joins every type, while an empty set
  // joins none.
  const struct {
    const char* name;
    stereo::CustomizedTypeFilter types;
    std::vector<std::string> joined;
    bool damaged;
  } cases[] = {
      {"every type", std::nullopt, {"CLRIMAG", "DEPTHBF", "JPSMASK"}, true},
      {"the damaged type", Types{"DEPTHBF"}, {"DEPTHBF"}, true},
      {"others, one absent", Types{"JPSMASK", "LDCDATA"}, {"JPSMASK"}, false},
      {"none", Types{}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<PackInfo> info(PackerManager().unpack(buffer, c.types));
    std::vector<std::string> joined;
    for (const auto& e : mapOf(*info)) {
      joined.push_back(e.first);
      EXPECT_EQ(e.second, wholeMap.at(e.first)) << e.first;
    }
    EXPECT_EQ(joined, c.joined);
    EXPECT_EQ(info->damagedCustomizedTypes.size(), c.damaged ? 1u : 0u);
    EXPECT_EQ(info->damagedCustomizedTypes.count("DEPTHBF"), c.damaged ? 1u : 0u);
    EXPECT_EQ(copies(info->packedCustomizedBufArray.get()), filePayloads);

    // Packed, the types left out keep the file's sections: the same JPEG as the whole unpack's.
    info->unpackedJpgBuf = buffer;
    EXPECT_EQ(copyOf(PackerManager().pack(info.get())), wholePacked);
  }

  // A left-out type that the map has come to hold is replaced by its new bytes.
  std::unique_ptr<PackInfo> info(PackerManager().unpack(buffer, Types{}));
  info->unpackedJpgBuf = buffer;
  Bytes replacement = patterned(500, 7);
  (*info->unpackedCustomizedBufMap)["JPSMASK"] = view(replacement);
  Bytes repacked = copyOf(PackerManager().pack(info.get()));
  StereoBuffer repackedView = view(repacked);
  std::unique_ptr<PackInfo> after(PackerManager().unpack(repackedView));
  // Only JPSMASK may differ. The other two types were not in the map when it was packed, so their
  // bytes can only have come from the sections of the file.
  std::map<std::string, Bytes> expected = wholeMap;
  expected["JPSMASK"] = replacement;
  EXPECT_EQ(mapOf(*after), expected);
  EXPECT_EQ(after->damagedCustomizedTypes.count("DEPTHBF"), 1u);
}

// The standard packet names its extended packet: only that packet's chunks are joined, by
// offset; a packet whose chunks do not cover it is damaged.
TEST_F(PackerManagerTest, ExtendedPacketNamedByHasExtendedXmpIsJoinedByOffset) {
  // p takes three chunks (65383 + 65383 + 19234) so that order and gaps can be tested, and q fits
  // into one.
  Bytes p = patterned(150000, 5);
  Bytes q = patterned(1000, 6);
  auto chunksOf = [](Bytes& packet, const std::string& guid) {
    PackInfo info;
    info.extendedXmpGuid = guid;
    StereoBuffer whole = view(packet);
    // makeExtXmpData puts the GUID of the record into each chunk and returns a vector that the
    // caller has to free. The chunks are copied out before it goes.
    std::unique_ptr<std::vector<StereoBuffer>> chunks(
        stereo::XmpPacker(&info).makeExtXmpData(whole));
    return copies(chunks.get());
  };
  const std::vector<Bytes> a = chunksOf(p, kGuidA);
  const std::vector<Bytes> b = chunksOf(q, kGuidB);
  ASSERT_EQ(a.size(), 3u);

  // The standard payload is put together here from signature, zero byte and packet. The chunks
  // already carry their own 75-byte headers and need only be wrapped as segments.
  auto fileWith = [](const Bytes& standard, const std::vector<Bytes>& chunks) {
    Bytes xmp = bytesOf(stereo::layout::kStandardXmpSignature);
    xmp.push_back(0);
    xmp.insert(xmp.end(), standard.begin(), standard.end());
    std::vector<Bytes> segments = {testsupport::exifSegment(), segment(0xFFE1, xmp)};
    for (const Bytes& c : chunks) segments.push_back(segment(0xFFE1, c));
    return insertAfterSoi(stripAppSegments(makeJpeg(32, 32)), segments);
  };
  struct Case {
    const char* name;
    Bytes standard;
    std::vector<Bytes> chunks;
    bool damaged;
    Bytes expected;
  };
  // What a join by file order gives: the data of a[0] followed by the data of b[0], each without
  // its 75 header bytes. The differing GUIDs do not matter when no packet is named.
  Bytes fileOrder = b[0];
  fileOrder.erase(fileOrder.begin(), fileOrder.begin() + 75);
  fileOrder.insert(fileOrder.begin(), a[0].begin() + 75, a[0].end());
  // In the first two cases the same four chunks give p or q depending only on the name in the
  // standard packet. With a[1] left out, the packet comes back empty and flagged instead of with a
  // hole.
  const std::vector<Case> cases = {
      {"stale chunks of another packet, out of order",
       standardPacket(kGuidA),
       {a[2], b[0], a[0], a[1]},
       false,
       p},
      {"the other packet named", standardPacket(kGuidB), {a[2], b[0], a[0], a[1]}, false, q},
      {"a chunk missing", standardPacket(kGuidA), {a[0], a[2], b[0]}, true, {}},
      {"no HasExtendedXMP: file order", standardPacket(""), {a[0], b[0]}, false, fileOrder},
  };
  for (const Case& c : cases) {
    Bytes file = fileWith(c.standard, c.chunks);
    StereoBuffer buffer = view(file);
    std::unique_ptr<PackInfo> info(PackerManager().unpack(buffer));
    EXPECT_EQ(copyOf(info->unpackedStandardXmpBuf), c.standard) << c.name;
    EXPECT_EQ(info->extendedXmpDamaged, c.damaged) << c.name;
    EXPECT_EQ(copyOf(info->unpackedExtendedXmpBuf), c.expected) << c.name;
    // Damaged or not, the file's chunks stay in the record, so a rewrite would not lose them.
    EXPECT_EQ(copies(info->packedExtendedXmpBufArray.get()), c.chunks) << c.name;
  }
}

TEST_F(PackerManagerTest, TenThousandApp15SectionsClaimingFourGibibytes) {
  std::vector<Bytes> segments;
  Bytes carried;
  for (int i = 0; i < 10000; ++i) {
    // Fourteen bytes: a claimed total of 0xFFFFFFFF, the name, a serial and two data bytes. The
    // serial is a single byte, so section 256 carries serial 0 again.
    Bytes payload = {0xFF,
                     0xFF,
                     0xFF,
                     0xFF,
                     'D',
                     'E',
                     'P',
                     'T',
                     'H',
                     'B',
                     'F',
                     static_cast<uint8_t>(i),
                     static_cast<uint8_t>(i >> 8),
                     static_cast<uint8_t>(i)};
    segments.push_back(segment(0xFFEF, payload));
    carried.insert(carried.end(), payload.begin() + 12, payload.end());
  }
  Bytes file = insertAfterSoi(exifJpeg(3), segments);
  const int threshold = parallaxor::platform::getLogThreshold();
  // Silenced while the damaged file is unpacked and packed; the old threshold is put back
  // afterwards because it applies beyond this test.
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  StereoBuffer buffer = view(file);
  std::unique_ptr<PackInfo> info(PackerManager().unpack(buffer));
  EXPECT_EQ(mapOf(*info)["DEPTHBF"], carried);
  // The sections claim 4 GiB but carry 10000 * 2 = 20000 bytes. Memory has to follow what is
  // carried, so less than 16 MiB must do.
  EXPECT_LT(stereo::BufferManager::slabBytes(), 16u << 20);

  info->unpackedJpgBuf = buffer;
  Bytes rewritten = copyOf(PackerManager().pack(info.get()));
  parallaxor::platform::setLogThreshold(threshold);
  EXPECT_EQ(decodeJpeg(rewritten), decodeJpeg(file));
  StereoBuffer rewrittenBuffer = view(rewritten);
  std::unique_ptr<PackInfo> back(PackerManager().unpack(rewrittenBuffer));
  // Damaged (the total is not what the sections carry): kept as the file's own sections
  // rather than re-cut into one section that would pass for whole.
  ASSERT_EQ(back->packedCustomizedBufArray->size(), 10000u);
  for (size_t i = 0; i < 10000; ++i) {
    // The first four bytes of a segment are the marker FF EF and the length; the payload starts
    // behind them.
    ASSERT_EQ(copyOf((*back->packedCustomizedBufArray)[i]),
              Bytes(segments[i].begin() + 4, segments[i].end()))
        << "section " << i;
  }
  EXPECT_EQ(mapOf(*back)["DEPTHBF"], carried);
}

TEST_F(PackerManagerTest, RefusedPackReturnsAnEmptyBuffer) {
  testsupport::LogCapture log;
  EXPECT_TRUE(PackerManager().pack(nullptr).isEmpty());

  // The largest standard packet that fits, and one byte more.
  for (size_t size : {65504u, 65505u}) {
    Capture capture;
    capture.standard = Bytes(size, 'x');
    PackInfo info;
    Bytes old = {1};
    info.packedJpgBuf = view(old);  // as left by the unpack of a file being rewritten
    Bytes jpeg = capture.pack(info);
    if (size == 65504) {
      EXPECT_EQ(decodeJpeg(jpeg), decodeJpeg(capture.base));
      StereoBuffer buffer = view(jpeg);
      std::unique_ptr<PackInfo> back(PackerManager().unpack(buffer));
      EXPECT_EQ(copyOf(back->unpackedStandardXmpBuf), capture.standard);
    } else {
      EXPECT_TRUE(jpeg.empty());
      // The old file must not stay in packedJpgBuf after a refusal, or a caller could take it for
      // the new JPEG.
      EXPECT_EQ(info.packedJpgBuf.data, nullptr);
      EXPECT_TRUE(log.containsWithPrio(
          ANDROID_LOG_ERROR,
          "<PackerManager::pack> standard xmp of 65505 bytes exceeds 65504 bytes, pack refused"));
    }
  }
}

TEST_F(PackerManagerTest, ConcurrentPackAndUnpackOnTwoThreads) {
  // Five rounds per thread with their own picture and extended packet, so bytes that leak from one
  // thread to the other show up as a mismatch. 70000 bytes make two chunks.
  auto work = [](int seed, bool* ok) {
    Capture capture;
    capture.base = exifJpeg(seed);
    capture.extended = patterned(70000, seed);
    bool good = true;
    for (int round = 0; round < 5; ++round) {
      PackInfo info;
      Bytes jpeg = capture.pack(info);
      StereoBuffer buffer = view(jpeg);
      std::unique_ptr<PackInfo> back(PackerManager().unpack(buffer));
      good = good && copyOf(back->unpackedExtendedXmpBuf) == capture.extended &&
             mapOf(*back) == capture.map && decodeJpeg(jpeg) == decodeJpeg(capture.base);
    }
    // The other thread may still be comparing its buffers at this moment, so this call must leave
    // them alone.
    stereo::BufferManager::releaseAll();
    *ok = good;
  };
  bool ok1 = false;
  bool ok2 = false;
  std::thread t1(work, 1, &ok1);
  std::thread t2(work, 2, &ok2);
  t1.join();
  t2.join();
  // Each worker wrote only its own flag, and the joins come before the reads, so no lock is
  // needed.
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}
