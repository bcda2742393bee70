/*
 * Exercises JpgPacker in both directions: collecting stereo segments out of a JPEG, and writing
 * new ones into a base JPEG. The helpers build payloads byte by byte and read results back with a
 * small segment walker of their own, so a packer mistake is not mirrored in the check. Pack tests
 * go through WriteJob, which packs, lays out the same PackInfo as iovec runs and demands that both
 * agree. Expected outputs are given as segment label lists, exact bytes or decoded pictures. The
 * inputs are views over local byte vectors, so those vectors must stay alive and unmoved while a
 * packer uses them.
 */
#include "format/JpgPacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "format/JpgLayout.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::JpgPacker;
using stereo::PackInfo;
using stereo::Section;
using stereo::SectionList;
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

// Must stay 32 characters long: the size test below counts these characters in the 75 bytes that
// surround the data of an extended chunk.
const std::string kGuid = "0123456789ABCDEF0123456789ABCDEF";

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Most significant byte first, the order of the 32-bit fields in both payload kinds: 258 becomes
// 00 00 01 02.
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Signature (28 bytes), a zero byte, then the packet, so the payload is 29 bytes longer than the
// packet. The size limits tested below depend on that overhead.
Bytes standardPayload(const std::string& packet) {
  return cat({bytesOf(stereo::layout::kStandardXmpSignature), Bytes{0}, bytesOf(packet)});
}

// fullLength describes the whole extended packet and offset the place of this chunk in it:
// "abcdef" cut in two gives (6, 0, "abc") and (6, 3, "def"). Neither is checked against data, so a
// test may pass values that do not match.
Bytes extendedPayload(uint32_t fullLength, uint32_t offset, const Bytes& data) {
  return cat({bytesOf(stereo::layout::kExtendedXmpSignature), Bytes{0}, bytesOf(kGuid),
              be32(fullLength), be32(offset), data});
}

// The name starts at payload offset 4, behind the total, and label() reads it there as 7
// characters. With a 7-character name, 4 + 7 + 1 = 12 bytes come before the data.
Bytes customizedPayload(const std::string& name, uint32_t total, uint8_t serial,
                        const Bytes& data) {
  return cat({be32(total), bytesOf(name), Bytes{serial}, data});
}

// The segments of a JPEG up to and including SOS, walked independently of the library.
struct Seg {
  int marker;
  // Position of the marker's 0xFF byte in the file, not of the payload, which starts 4 bytes
  // later.
  size_t offset;
  Bytes payload;
};

// Expects a marker directly at each step and knows nothing of 0xFF fill bytes, so it suits only
// input without them in front of SOS.
std::vector<Seg> walk(const Bytes& jpeg) {
  std::vector<Seg> out;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    const int marker = (jpeg[pos] << 8) | jpeg[pos + 1];
    const size_t length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    // The length field counts its own two bytes. Raising it to at least 2 keeps end from falling
    // in front of the payload start at pos + 4, and the min cuts a truncated segment to the bytes
    // present.
    const size_t end = std::min(jpeg.size(), pos + 2 + std::max<size_t>(length, 2));
    out.push_back({marker, pos, Bytes(jpeg.begin() + pos + 4, jpeg.begin() + end)});
    // SOS is recorded before stopping, so callers can locate it. Behind its header comes
    // entropy-coded data, which has no length fields to follow.
    if (marker == 0xFFDA) break;
    pos += 2 + std::max<size_t>(length, 2);
  }
  return out;
}

bool startsWith(const Bytes& payload, const std::string& text) {
  return payload.size() >= text.size() && std::equal(text.begin(), text.end(), payload.begin());
}

std::string label(const Seg& s) {
  switch (s.marker) {
    case 0xFFE1:
      if (startsWith(s.payload, stereo::layout::kExtendedXmpSignature)) return "EXT";
      if (startsWith(s.payload, stereo::layout::kStandardXmpSignature)) return "XMP";
      if (startsWith(s.payload, "Exif")) return "EXIF";
      return "APP1";
    case 0xFFEF:
      // 11 bytes are the 4 of the total plus the 7 of the name. A shorter payload has no complete
      // name and gets the plain label.
      return s.payload.size() >= 11
                 ? "APP15:" + std::string(s.payload.begin() + 4, s.payload.begin() + 11)
                 : "APP15";
    case 0xFFE0:
      return "APP0";
    case 0xFFDB:
      return "DQT";
    case 0xFFC4:
      return "DHT";
    case 0xFFC0:
      return "SOF0";
    case 0xFFDA:
      return "SOS";
    case 0xFFFE:
      return "COM";
    default: {
      char text[16];
      std::snprintf(text, sizeof(text), "%04X", static_cast<unsigned>(s.marker));
      return text;
    }
  }
}

// Labels followed by what libjpeg-turbo writes from the first DQT on.
std::vector<std::string> thenPicture(std::vector<std::string> head) {
  head.insert(head.end(), {"DQT", "DQT", "SOF0", "DHT", "DHT", "DHT", "DHT", "SOS"});
  return head;
}

// The first entry reports whether the data starts with SOI, so comparing the list with an expected
// one checks the file start too.
std::vector<std::string> labels(const Bytes& jpeg) {
  std::vector<std::string> out{jpeg.size() >= 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 ? "SOI"
                                                                                      : "?"};
  for (const Seg& s : walk(jpeg)) out.push_back(label(s));
  return out;
}

Bytes payloadOf(const Bytes& jpeg, const std::string& wanted, int nth = 0) {
  for (const Seg& s : walk(jpeg)) {
    // The && evaluates nth-- only on a label match, so nth counts matching segments and not all
    // segments: nth = 1 with "EXT" returns the second extended chunk.
    if (label(s) == wanted && nth-- == 0) return s.payload;
  }
  // A missing segment and one with an empty payload give the same result, so callers compare with
  // a payload known to be non-empty.
  return {};
}

// Bytes from the first occurrence of a marker to the end.
Bytes tailFrom(const Bytes& jpeg, int marker) {
  for (const Seg& s : walk(jpeg)) {
    if (s.marker == marker) return Bytes(jpeg.begin() + s.offset, jpeg.end());
  }
  // Empty when the marker does not occur up to SOS. The replacement test relies on this to prove
  // that its DQT segments are really gone.
  return {};
}

// Rebuilds the whole segment, marker and length included, from the walked payload, so that it can
// be placed into another file.
Bytes firstSegment(const Bytes& jpeg, int marker) {
  for (const Seg& s : walk(jpeg)) {
    if (s.marker == marker) return segment(marker, s.payload);
  }
  return {};
}

// The JPEG without its segments of one marker in front of SOS.
Bytes withoutSegments(const Bytes& jpeg, int marker) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t next = 2;
  for (const Seg& s : walk(jpeg)) {
    // SOS is not copied here: next still points at it, and the final insert takes it over together
    // with the scan data behind it.
    if (s.marker == 0xFFDA) break;
    const size_t end = s.offset + 4 + s.payload.size();
    if (s.marker != marker) out.insert(out.end(), jpeg.begin() + s.offset, jpeg.begin() + end);
    next = end;
  }
  out.insert(out.end(), jpeg.begin() + next, jpeg.end());
  return out;
}

// Iterates by reference so that each view refers to the caller's element and not to a loop copy.
// The payloads vector must not be resized while the views are in use.
std::vector<StereoBuffer>* views(std::vector<Bytes>& payloads) {
  auto* out = new std::vector<StereoBuffer>();
  for (Bytes& p : payloads) out->push_back(view(p));
  return out;
}

// Inputs of one write; the byte vectors must outlive the pack.
struct WriteJob {
  Bytes base;
  Bytes standard;
  std::vector<Bytes> extended;
  std::vector<Bytes> customized;
  Bytes blur;
  // False leaves the customized array unset, which the packer reports differently from an array
  // with no entries.
  bool withCustomizedArray = true;

  // For tests that need only the bytes. The result is a copy, so it does not depend on the local
  // PackInfo.
  Bytes run() {
    PackInfo info;
    return run(info);
  }
  // Takes the PackInfo from the caller so that a test can preset packedJpgBuf and inspect it
  // afterwards. An empty blur or standard leaves its buffer unset, which stands for "not
  // supplied".
  Bytes run(PackInfo& info) {
    info.unpackedJpgBuf = view(base);
    if (!blur.empty()) info.unpackedBlurImageBuf = view(blur);
    if (!standard.empty()) info.packedStandardXmpBuf = view(standard);
    info.setPackedExtendedXmpBufArray(views(extended));
    if (withCustomizedArray) info.setPackedCustomizedBufArray(views(customized));
    JpgPacker(&info).pack();
    // Copied before the second packer works on the same PackInfo, so the comparison below does not
    // depend on what layOut does with that buffer.
    const Bytes packed = copyOf(info.packedJpgBuf);
    // The runs a file is written from hold the same bytes, and are refused where pack is.
    stereo::JpgLayout layout;
    const bool laidOut = JpgPacker(&info).layOut(layout);
    // Both ways of writing must accept or refuse together. A refused pack is recognised by its
    // empty result.
    EXPECT_EQ(laidOut, !packed.empty());
    Bytes joined;
    for (const iovec& run : layout.runs()) {
      // A run is only an address and a length, so the bytes are gathered while info and the input
      // vectors are still alive.
      const uint8_t* at = static_cast<const uint8_t*>(run.iov_base);
      joined.insert(joined.end(), at, at + run.iov_len);
    }
    if (laidOut) EXPECT_EQ(joined, packed);
    return packed;
  }
};

// A camera-like base: SOI, Exif, DQT, SOF0, DHT, SOS ... EOI from libjpeg-turbo.
Bytes exifJpeg(int seed = 0) {
  return insertAfterSoi(stripAppSegments(makeJpeg(64, 48, seed)), {testsupport::exifSegment()});
}

struct PackerFixture : ::testing::Test {
  // Runs after each test, also after a failed ASSERT, so buffers held by the manager do not pile
  // up from one test to the next.
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

using JpgPackerUnpackTest = PackerFixture;
using JpgPackerPackTest = PackerFixture;

// The file of the JPEG walk: Exif, standard XMP, two extended chunks, "DEPTHBF" and "XMPDEPT".
struct WalkFile {
  Bytes standard = standardPayload("<x:xmpmeta/>");
  Bytes ext1 = extendedPayload(6, 0, bytesOf("abc"));
  Bytes ext2 = extendedPayload(6, 3, bytesOf("def"));
  Bytes depth = customizedPayload("DEPTHBF", 4, 0, {1, 2, 3, 4});
  Bytes unknown = customizedPayload("XMPDEPT", 2, 0, {9, 9});
  // Has to stay the last member: members are initialised in declaration order, and this one is
  // built from the payloads above it.
  Bytes file =
      insertAfterSoi(stripAppSegments(makeJpeg(64, 48)),
                     {testsupport::exifSegment(), segment(0xFFE1, standard), segment(0xFFE1, ext1),
                      segment(0xFFE1, ext2), segment(0xFFEF, depth), segment(0xFFEF, unknown)});
};

}  // namespace

TEST_F(JpgPackerUnpackTest, ConstructorRejectsNullPackInfo) {
  try {
    JpgPacker packer(nullptr);
    // Reached only when the constructor accepts null. An exception of another type is not caught
    // here and gtest reports it as a failure.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "pack info can not be null");
  }
}

TEST_F(JpgPackerUnpackTest, WalkClassifiesAndCollectsThePayloadsOfARealJpeg) {
  WalkFile w;
  PackInfo info;
  info.packedJpgBuf = view(w.file);
  JpgPacker packer(&info);
  stereo::ByteReader stream(info.packedJpgBuf);
  // Parses directly before calling unpack, because the section list with its types and offsets is
  // not visible in the collected payloads.
  SectionList sections(packer.parseAppInfoFromStream(stream));
  std::vector<std::string> types;
  for (Section* s : *sections) types.push_back(stereo::segmentTypeName(s->type));
  const std::vector<std::string> expected = {"exif",
                                             "standardXmp",
                                             "extendedXmp",
                                             "extendedXmp",
                                             "DEPTHBF",
                                             "unknownApp15",
                                             "",
                                             "",
                                             "",
                                             "",
                                             "",
                                             "",
                                             ""};
  // Six APP segments and seven table or frame segments make 13 entries. SOS ends the walk without
  // an entry, and segments outside the APP kinds have an empty type name.
  EXPECT_EQ(types, expected);  // then 2 DQT, SOF0, 4 DHT
  // The first segment starts right behind the two SOI bytes.
  EXPECT_EQ((*sections)[0]->offset, 2);
  // The walk leaves the stream where it found it, so the caller can read the same data again from
  // the start.
  EXPECT_EQ(stream.position(), 0u);
  EXPECT_EQ(packer.getSectionTag((*sections)[0]),
            "marker 0xFFE1, offset 0x2, length 0x16, type exif");

  packer.unpack();
  // Collected payloads are whole: signature, GUID, offsets and name are included, not only the
  // data behind them. Extended chunks keep their file order, and the unknown APP15 is left out of
  // the customized array.
  EXPECT_EQ(copyOf(info.packedStandardXmpBuf), w.standard);
  ASSERT_NE(info.packedExtendedXmpBufArray, nullptr);
  ASSERT_EQ(info.packedExtendedXmpBufArray->size(), 2u);
  EXPECT_EQ(copyOf((*info.packedExtendedXmpBufArray)[0]), w.ext1);
  EXPECT_EQ(copyOf((*info.packedExtendedXmpBufArray)[1]), w.ext2);
  ASSERT_NE(info.packedCustomizedBufArray, nullptr);
  ASSERT_EQ(info.packedCustomizedBufArray->size(), 1u);
  EXPECT_EQ(copyOf((*info.packedCustomizedBufArray)[0]), w.depth);
}

TEST_F(JpgPackerUnpackTest, ClassificationEdgeCases) {
  const Bytes base = stripAppSegments(makeJpeg(32, 32));
  Bytes oddStd = standardPayload("first");
  oddStd[28] = 'X';  // only the 28 signature bytes are compared
  // Each row gives the segments placed behind SOI, the standard payload expected from unpack
  // (empty for none) and the number of customized payloads.
  struct Case {
    const char* name;
    std::vector<Bytes> segments;
    Bytes standard;
    size_t customized;
  };
  const std::vector<Case> cases = {
      {"second standard packet wins",
       {segment(0xFFE1, standardPayload("one")), segment(0xFFE1, standardPayload("two"))},
       standardPayload("two"),
       0},
      {"29th byte not zero is still standard", {segment(0xFFE1, oddStd)}, oddStd, 0},
      {"Exif is not collected", {testsupport::exifSegment()}, {}, 0},
      {"unknown APP15 names are not collected",
       {segment(0xFFEF, customizedPayload("XMPDEPT", 1, 0, {1})),
        segment(0xFFEF, customizedPayload("ABCDEFG", 1, 0, {1}))},
       {},
       0},
      // A segment too short to hold a name is never classified by the bytes behind it.
      {"short APP15 is unknown",
       {segment(0xFFEF, {0, 0}), segment(0xFFEF, customizedPayload("DEPTHBF", 1, 0, {7}))},
       {},
       1},
      // The name field of an empty APP15 would lie in the next segment's payload.
      {"empty APP15 is unknown",
       {segment(0xFFEF, {}), segment(0xFFFE, bytesOf("DEPTHBF in a comment"))},
       {},
       0},
  };
  // In the empty APP15 row, a name read at payload offset 4 would skip exactly the 4 header bytes
  // of the following comment segment and land on its "DEPTHBF". The expected count of 0 therefore
  // fails if the segment's own length is not respected.
  for (const Case& c : cases) {
    Bytes file = insertAfterSoi(base, c.segments);
    PackInfo info;
    info.packedJpgBuf = view(file);
    JpgPacker(&info).unpack();
    EXPECT_EQ(copyOf(info.packedStandardXmpBuf), c.standard) << c.name;
    ASSERT_NE(info.packedCustomizedBufArray, nullptr) << c.name;
    EXPECT_EQ(info.packedCustomizedBufArray->size(), c.customized) << c.name;
    EXPECT_TRUE(info.packedExtendedXmpBufArray->empty()) << c.name;
  }
}

TEST_F(JpgPackerUnpackTest, NotAJpegYieldsEmptyResults) {
  testsupport::LogCapture log;
  Bytes file = bytesOf("GIF89a, not a JPEG at all");
  PackInfo info;
  info.packedJpgBuf = view(file);
  JpgPacker(&info).unpack();
  // Data without SOI is an error but still yields arrays that exist and are empty, so they can be
  // iterated without a null check.
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_ERROR, "<parseAppInfoFromStream> error, find no SOI"));
  EXPECT_TRUE(info.packedStandardXmpBuf.isEmpty());
  ASSERT_NE(info.packedExtendedXmpBufArray, nullptr);
  EXPECT_TRUE(info.packedExtendedXmpBufArray->empty());
  ASSERT_NE(info.packedCustomizedBufArray, nullptr);
  EXPECT_TRUE(info.packedCustomizedBufArray->empty());

  // With no JPEG set at all, unpack only warns and leaves the arrays null. Callers have to tell
  // this case from the one above.
  PackInfo none;
  JpgPacker(&none).unpack();
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, "<unpack> packedJpgBuf is null!"));
  EXPECT_EQ(none.packedExtendedXmpBufArray, nullptr);
}

TEST_F(JpgPackerUnpackTest, SegmentsBehindSosAreNeverSeenAndAFinalMarkerRecordsNothing) {
  // The extra segment follows the complete JPEG. It is well formed and has a known name, so only
  // the stop at SOS keeps it out of the result.
  Bytes file = cat({makeJpeg(32, 32), segment(0xFFEF, customizedPayload("DEPTHBF", 1, 0, {1}))});
  PackInfo info;
  info.packedJpgBuf = view(file);
  JpgPacker(&info).unpack();
  EXPECT_TRUE(info.packedCustomizedBufArray->empty());

  // A marker with none or only one of its two length bytes. There is no length to record, so no
  // section may appear.
  for (Bytes tiny : {Bytes{0xFF, 0xD8, 0xFF, 0xE1}, Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}}) {
    PackInfo t;
    t.packedJpgBuf = view(tiny);
    JpgPacker packer(&t);
    stereo::ByteReader stream(t.packedJpgBuf);
    SectionList sections(packer.parseAppInfoFromStream(stream));
    EXPECT_TRUE(sections->empty());
  }
}

TEST_F(JpgPackerUnpackTest, SectionTagIsHexWithoutLeadingZeros) {
  PackInfo info;
  JpgPacker packer(&info);
  Section s;
  s.marker = 0xFFEF;
  s.offset = 100;
  s.length = 65460;
  // The values are chosen for their hex form: 100 prints as 0x64 and 65460 as 0xFFB4, and the type
  // prints as its segment name. No JPEG is needed, since the text comes from the section alone.
  s.type = stereo::segmentTypeOf(stereo::CustomizedType::DepthData);
  EXPECT_EQ(packer.getSectionTag(&s), "marker 0xFFEF, offset 0x64, length 0xFFB4, type DEPTHBF");
}

// Every prefix of a rich file: the walk never reads outside the data, payloads are cut to the
// bytes present, and a rewrite of the prefix never fails.
TEST_F(JpgPackerUnpackTest, TruncationAtAnyByteIsSafe) {
  WalkFile w;
  const int threshold = parallaxor::platform::getLogThreshold();
  // Thousands of damaged prefixes would flood the log. The old threshold is put back at the end
  // because other tests look for log messages.
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  // An empty result counts as a prefix, which covers every cut in front of the payload in
  // question.
  auto isPrefix = [](const StereoBuffer& got, const Bytes& whole) {
    const Bytes g = copyOf(got);
    return g.size() <= whole.size() && std::equal(g.begin(), g.end(), whole.begin());
  };
  for (size_t n = 0; n <= w.file.size(); ++n) {
    Bytes prefix(w.file.begin(), w.file.begin() + n);
    PackInfo info;
    info.packedJpgBuf = view(prefix);
    JpgPacker(&info).unpack();
    // An empty input has nothing to compare, and the loops below dereference arrays that unpack
    // does not create when it is given no JPEG.
    if (n == 0) continue;
    EXPECT_TRUE(isPrefix(info.packedStandardXmpBuf, w.standard)) << n;
    const std::vector<Bytes> ext = {w.ext1, w.ext2};
    for (size_t i = 0; i < info.packedExtendedXmpBufArray->size(); ++i) {
      EXPECT_TRUE(isPrefix((*info.packedExtendedXmpBufArray)[i], ext[i])) << n;
    }
    for (const StereoBuffer& c : *info.packedCustomizedBufArray) {
      EXPECT_TRUE(isPrefix(c, w.depth)) << n;
    }
    // The same prefix now serves as the base, with whatever unpack collected from it as the new
    // segments. Even a one-byte prefix must give a result that starts with SOI.
    info.unpackedJpgBuf = view(prefix);
    JpgPacker(&info).pack();
    const Bytes out = copyOf(info.packedJpgBuf);
    ASSERT_GE(out.size(), 2u) << n;
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    stereo::BufferManager::releaseAll();
  }
  parallaxor::platform::setLogThreshold(threshold);
}

TEST_F(JpgPackerPackTest, CameraLayoutGetsXmpBehindExifAndCustomizedInFrontOfTables) {
  WriteJob job;
  job.base = exifJpeg();
  job.standard = standardPayload("<x:xmpmeta/>");
  job.extended = {extendedPayload(6, 0, bytesOf("abc")), extendedPayload(6, 3, bytesOf("def"))};
  job.customized = {customizedPayload("DEPTHBF", 3, 0, {1, 2, 3})};
  const Bytes out = job.run();
  const std::vector<std::string> expected =
      thenPicture({"SOI", "EXIF", "XMP", "EXT", "EXT", "APP15:DEPTHBF"});
  EXPECT_EQ(labels(out), expected);
  EXPECT_EQ(payloadOf(out, "XMP"), job.standard);
  EXPECT_EQ(payloadOf(out, "EXT", 1), job.extended[1]);
  EXPECT_EQ(payloadOf(out, "APP15:DEPTHBF"), job.customized[0]);
  // From the first DQT on, the file must be byte for byte that of the base. Decoding then confirms
  // that the segments in front do not disturb a reader.
  EXPECT_EQ(tailFrom(out, 0xFFDB), tailFrom(job.base, 0xFFDB));
  EXPECT_EQ(decodeJpeg(out), decodeJpeg(job.base));
  // Without this, two failed decodes with empty results would compare as equal.
  EXPECT_FALSE(decodeJpeg(out).empty());

  // Rewriting with new packets: the old stereo segments go, the new ones take their places.
  WriteJob again;
  again.base = out;
  again.standard = standardPayload("<x:xmpmeta>second</x:xmpmeta>");
  again.extended = {extendedPayload(2, 0, bytesOf("zz"))};
  again.customized = {customizedPayload("CLRIMAG", 1, 0, {5}),
                      customizedPayload("DEPTHBF", 1, 0, {6})};
  const Bytes out2 = again.run();
  // One extended chunk replaces the former two, so leftovers would show in the labels. The
  // customized segments follow the order of the array, here CLRIMAG in front of DEPTHBF.
  const std::vector<std::string> expected2 =
      thenPicture({"SOI", "EXIF", "XMP", "EXT", "APP15:CLRIMAG", "APP15:DEPTHBF"});
  EXPECT_EQ(labels(out2), expected2);
  EXPECT_EQ(payloadOf(out2, "XMP"), again.standard);
  EXPECT_EQ(payloadOf(out2, "APP15:DEPTHBF"), again.customized[1]);
  EXPECT_EQ(payloadOf(out2, "EXIF"), payloadOf(job.base, "EXIF"));
  EXPECT_EQ(tailFrom(out2, 0xFFDB), tailFrom(job.base, 0xFFDB));
  EXPECT_EQ(decodeJpeg(out2), decodeJpeg(job.base));
}

TEST_F(JpgPackerPackTest, FillBytesInFrontOfMarkersDoNotHideSegments) {
  WriteJob job;
  job.base = exifJpeg();
  job.standard = standardPayload("<x:xmpmeta/>");
  job.customized = {customizedPayload("DEPTHBF", 3, 0, {1, 2, 3})};
  const Bytes packed = job.run();
  // JPEG allows 0xFF fill bytes in front of any marker: put some in front of the old XMP and
  // the first DQT.
  Bytes filled;
  // Start of the bytes not yet copied. Each round copies up to the chosen marker, adds three fill
  // bytes and leaves the marker itself for the next copy.
  size_t next = 0;
  for (const Seg& s : walk(packed)) {
    if (label(s) == "XMP" || s.marker == 0xFFDB) {
      filled.insert(filled.end(), packed.begin() + static_cast<long>(next),
                    packed.begin() + static_cast<long>(s.offset));
      filled.insert(filled.end(), {0xFF, 0xFF, 0xFF});
      next = s.offset;
      // Only the first DQT gets fill bytes. Everything from there on is copied in one piece below.
      if (s.marker == 0xFFDB) break;
    }
  }
  filled.insert(filled.end(), packed.begin() + static_cast<long>(next), packed.end());

  WriteJob again;
  again.base = filled;
  again.standard = standardPayload("<x:xmpmeta>second</x:xmpmeta>");
  const Bytes out = again.run();
  // The old XMP and APP15 are recognised and dropped, not copied as unknown segments.
  EXPECT_EQ(labels(out), thenPicture({"SOI", "EXIF", "XMP"}));
  // The label check above also shows that no fill bytes are left in front of the segments, since
  // walk() would read them as a marker 0xFFFF.
  EXPECT_EQ(payloadOf(out, "XMP"), again.standard);
  EXPECT_EQ(decodeJpeg(out), decodeJpeg(job.base));
  EXPECT_FALSE(decodeJpeg(out).empty());
}

// The rows fix the placement rule: new XMP goes behind Exif only if Exif is the first segment,
// otherwise right behind SOI. The customized group goes in front of the first DQT, behind any APP
// segments that are kept.
TEST_F(JpgPackerPackTest, PlacementOnRealJpegs) {
  const Bytes jfif = makeJpeg(48, 40, 3);  // SOI, APP0, DQT, SOF0, DHT, SOS
  const Bytes app0 = firstSegment(jfif, 0xFFE0);
  const Bytes stripped = stripAppSegments(jfif);
  const Bytes unknown = segment(0xFFEF, customizedPayload("XMPDEPT", 2, 0, {4, 4}));
  struct Case {
    const char* name;
    Bytes base;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"APP0 only: XMP right behind SOI", jfif,
       thenPicture({"SOI", "XMP", "EXT", "APP0", "APP15:DEPTHBF"})},
      {"APP0 then Exif: XMP in front of APP0",
       insertAfterSoi(stripped, {app0, testsupport::exifSegment()}),
       thenPicture({"SOI", "XMP", "EXT", "APP0", "EXIF", "APP15:DEPTHBF"})},
      {"no APP segment at all", stripped, thenPicture({"SOI", "XMP", "EXT", "APP15:DEPTHBF"})},
      {"unknown APP15 stays in place",
       insertAfterSoi(stripped, {testsupport::exifSegment(), unknown}),
       thenPicture({"SOI", "EXIF", "XMP", "EXT", "APP15:XMPDEPT", "APP15:DEPTHBF"})},
  };
  for (const Case& c : cases) {
    WriteJob job;
    job.base = c.base;
    job.standard = standardPayload("<x:xmpmeta/>");
    job.extended = {extendedPayload(1, 0, {'q'})};
    job.customized = {customizedPayload("DEPTHBF", 1, 0, {1})};
    const Bytes out = job.run();
    EXPECT_EQ(labels(out), c.expected) << c.name;
    EXPECT_EQ(decodeJpeg(out), decodeJpeg(c.base)) << c.name;
    EXPECT_FALSE(decodeJpeg(out).empty()) << c.name;
    // The other rows have no such segment, so the comparison would only match two empty results
    // there.
    if (std::string(c.name) == "unknown APP15 stays in place") {
      EXPECT_EQ(payloadOf(out, "APP15:XMPDEPT"), payloadOf(c.base, "APP15:XMPDEPT"));
    }
  }
}

TEST_F(JpgPackerPackTest, CustomizedGroupWithoutPayloadsAndWithoutTables) {
  testsupport::LogCapture log;
  // The array exists but has no entries: the size is logged as 0 and no APP15 is written.
  WriteJob empty;
  empty.base = exifJpeg();
  const Bytes out = empty.run();
  EXPECT_EQ(labels(out), thenPicture({"SOI", "EXIF"}));
  EXPECT_TRUE(log.contains("<writeCust> customizedSections size: 0"));
  EXPECT_EQ(decodeJpeg(out), decodeJpeg(empty.base));

  WriteJob noArray;
  noArray.base = exifJpeg();
  noArray.withCustomizedArray = false;
  noArray.run();
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_WARN, "<writeCust> pCustomizedSections is null, return"));

  // Neither DQT nor DHT in front of SOS: the group lands right in front of SOS.
  WriteJob noTables;
  const Bytes sof = segment(0xFFC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
  const Bytes sos = segment(0xFFDA, {1, 1, 0, 0, 0x3F, 0});
  // The scan bytes are arbitrary and no tables exist, so this file can be compared by bytes and
  // labels but not decoded.
  noTables.base = cat({Bytes{0xFF, 0xD8}, firstSegment(makeJpeg(8, 8), 0xFFE0), sof, sos,
                       Bytes{0x12, 0x34, 0xFF, 0xD9}});
  noTables.customized = {customizedPayload("SEGMASK", 1, 0, {1})};
  const Bytes out2 = noTables.run();
  EXPECT_EQ(labels(out2),
            (std::vector<std::string>{"SOI", "APP0", "SOF0", "APP15:SEGMASK", "SOS"}));
  EXPECT_EQ(tailFrom(out2, 0xFFDA), cat({sos, Bytes{0x12, 0x34, 0xFF, 0xD9}}));
}

TEST_F(JpgPackerPackTest, OutputEndsWhereTheBaseEnds) {
  // The run size of the first streaming writer: the base spans many such runs.
  constexpr size_t kWriterRun = 10240;
  WriteJob job;
  job.base =
      insertAfterSoi(stripAppSegments(makeJpeg(1024, 768, 7, 100)), {testsupport::exifSegment()});
  // Guards the test itself: if the encoder produced a small file, the copy would no longer span
  // many runs and the checks below would prove little.
  ASSERT_GT(job.base.size(), 10u * kWriterRun);
  job.standard = standardPayload("p");
  const Bytes out = job.run();
  // The only growth is the XMP payload plus 4 bytes for its marker and length field. Lost or
  // repeated bytes at the end would change this sum.
  EXPECT_EQ(out.size(), job.base.size() + job.standard.size() + 4);
  EXPECT_EQ(tailFrom(out, 0xFFDB), tailFrom(job.base, 0xFFDB));
}

TEST_F(JpgPackerPackTest, BaseThatIsNotAJpegIsCopiedWholeBehindTheNewSegments) {
  WriteJob job;
  job.base = bytesOf("plain bytes");
  job.standard = standardPayload("p");
  job.customized = {customizedPayload("LDCDATA", 1, 0, {1})};
  // Without SOI in the base, the packer supplies its own and drops nothing: all 11 bytes of the
  // text follow the new segments.
  const Bytes out = job.run();
  EXPECT_EQ(out, cat({Bytes{0xFF, 0xD8}, segment(0xFFE1, job.standard),
                      segment(0xFFEF, job.customized[0]), job.base}));

  // SOI followed by nothing walkable: the base's own SOI is not written a second time.
  WriteJob bare;
  bare.base = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xAB, 0xFF, 0xD9};
  bare.standard = standardPayload("p");
  const Bytes out2 = bare.run();
  EXPECT_EQ(out2, cat({Bytes{0xFF, 0xD8}, segment(0xFFE1, bare.standard),
                       Bytes(bare.base.begin() + 2, bare.base.end())}));
}

TEST_F(JpgPackerPackTest, RefocusReplacesThePictureFromItsFirstDqt) {
  WriteJob job;
  job.base = insertAfterSoi(stripAppSegments(makeJpeg(64, 48, 1)),
                            {testsupport::exifSegment(), segment(0xFFE1, standardPayload("old")),
                             segment(0xFFE1, extendedPayload(3, 0, bytesOf("old"))),
                             segment(0xFFEF, customizedPayload("DEPTHBF", 3, 0, {9, 9, 9}))});
  job.blur = makeJpeg(80, 60, 5);  // SOI, APP0, DQT', ...
  job.standard = standardPayload("new");
  job.customized = {customizedPayload("CLRIMAG", 2, 0, {1, 2})};
  const Bytes out = job.run();
  // The APP0 of the replacement lies in front of its DQT and so is not taken over. The old XMP,
  // extended chunk and DEPTHBF of the base are gone too, although only XMP and CLRIMAG are
  // supplied.
  EXPECT_EQ(labels(out), thenPicture({"SOI", "EXIF", "XMP", "APP15:CLRIMAG"}));
  EXPECT_EQ(tailFrom(out, 0xFFDB), tailFrom(job.blur, 0xFFDB));
  int width = 0;
  EXPECT_EQ(decodeJpeg(out, &width), decodeJpeg(job.blur));
  // The base is 64 pixels wide and the replacement 80, so the width tells which picture was
  // decoded.
  EXPECT_EQ(width, 80);
}

TEST_F(JpgPackerPackTest, ReplacementIsIgnoredOrRejectedWhenADqtIsMissing) {
  testsupport::LogCapture log;
  // The base has no DQT: the replacement is ignored.
  WriteJob noBaseDqt;
  const Bytes sof = segment(0xFFC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
  noBaseDqt.base =
      cat({Bytes{0xFF, 0xD8}, sof, segment(0xFFDA, {1, 1, 0, 0, 0x3F, 0}), Bytes{0xFF, 0xD9}});
  noBaseDqt.blur = makeJpeg(16, 16);
  // The expected bytes equal the base: with no DQT there is no point at which to switch to the
  // replacement, and no new segments are supplied.
  EXPECT_EQ(noBaseDqt.run(),
            cat({Bytes{0xFF, 0xD8}, Bytes(noBaseDqt.base.begin() + 2, noBaseDqt.base.end())}));

  // The replacement has no DQT: rejected, the base picture stays.
  WriteJob noBlurDqt;
  noBlurDqt.base = exifJpeg(2);
  Bytes blur = withoutSegments(makeJpeg(40, 40, 6), 0xFFDB);
  // Makes sure the removal worked, as otherwise the packer would rightly accept the replacement
  // and the test would check something else.
  ASSERT_EQ(tailFrom(blur, 0xFFDB), Bytes());
  noBlurDqt.blur = blur;
  const Bytes out = noBlurDqt.run();
  EXPECT_TRUE(log.containsWithPrio(
      ANDROID_LOG_ERROR, "<pack> replacement image has no DQT segment, keep the base picture"));
  EXPECT_EQ(out, noBlurDqt.base);
  EXPECT_EQ(decodeJpeg(out), decodeJpeg(noBlurDqt.base));
}

TEST_F(JpgPackerPackTest, SegmentsThatDoNotFitLeaveTheResultEmpty) {
  const Bytes sentinel = {1, 2, 3};
  struct Case {
    const char* name;
    size_t standard;    // packet bytes
    size_t extended;    // payload bytes of one extra chunk, 0 for none
    size_t customized;  // payload bytes of one extra section, 0 for none
    bool fits;
  };
  // 65504 packet bytes plus 29 of signature and zero byte make 65533, the most that fits once the
  // 2 length bytes bring the field to 65535. One more byte would overflow the 16-bit length.
  const std::vector<Case> cases = {
      {"largest standard packet", 65504, 0, 0, true},
      {"standard packet one byte too large", 65505, 0, 0, false},
      {"oversized extended chunk", 10, 65534, 0, false},
      {"oversized customized section", 10, 0, 65534, false},
  };
  for (const Case& c : cases) {
    testsupport::LogCapture log;
    WriteJob job;
    job.base = exifJpeg();
    job.standard = standardPayload(std::string(c.standard, 'x'));
    // The 75 are 34 signature bytes, a zero byte, 32 GUID characters and two 4-byte numbers, so
    // the payload is exactly c.extended bytes long. The customized payload below subtracts its 12
    // leading bytes in the same way.
    if (c.extended) job.extended = {extendedPayload(1, 0, Bytes(c.extended - 75, 'e'))};
    if (c.customized)
      job.customized = {customizedPayload("DEPTHBF", 1, 0, Bytes(c.customized - 12, 'c'))};
    PackInfo info;
    // The preset buffer must not survive a refusal, or a caller would take the old file for the
    // new result. One oversized segment refuses the whole pack, even when the standard packet
    // fits.
    Bytes old = sentinel;
    info.packedJpgBuf = view(old);  // as left by a preceding unpack of the file
    const Bytes out = job.run(info);
    if (c.fits) {
      EXPECT_EQ(payloadOf(out, "XMP"), job.standard) << c.name;
      // SOI takes 2 bytes, Exif 24 and the XMP marker 2, so the length field is at offsets 28 and
      // 29.
      EXPECT_EQ(out[28], 0xFF) << c.name;  // length field 0xFFFF behind the 24-byte Exif
      EXPECT_EQ(out[29], 0xFF) << c.name;
      EXPECT_EQ(decodeJpeg(out), decodeJpeg(job.base)) << c.name;
    } else {
      EXPECT_EQ(info.packedJpgBuf.data, nullptr) << c.name;
      EXPECT_EQ(info.packedJpgBuf.size, 0u) << c.name;
      EXPECT_TRUE(log.containsSubstring("exceeds the 65533 bytes of one segment, pack refused"))
          << c.name;
    }
  }
}

TEST_F(JpgPackerPackTest, TruncatedLastSegmentIsPaddedWithZeros) {
  // The last walked segment declares 100 payload bytes but the file ends after 10.
  const Bytes app0 = firstSegment(makeJpeg(8, 8), 0xFFE0);
  const Bytes present = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  WriteJob job;
  // A length field of 102 includes its own 2 bytes, which leaves 100 payload bytes. With 10
  // present, 90 zeros are added, so the declared length still holds in the output.
  job.base = cat({Bytes{0xFF, 0xD8}, app0, Bytes{0xFF, 0xFE, 0x00, 102}, present});
  job.standard = standardPayload("p");
  const Bytes out = job.run();
  EXPECT_EQ(out, cat({Bytes{0xFF, 0xD8}, segment(0xFFE1, job.standard), app0,
                      Bytes{0xFF, 0xFE, 0x00, 102}, present, Bytes(90, 0)}));

  // The same with the declared payload starting exactly at the end of the data.
  WriteJob atEnd;
  // A length of 7 declares 5 payload bytes, and none of them is present, so all five are zeros.
  atEnd.base = cat({Bytes{0xFF, 0xD8}, app0, Bytes{0xFF, 0xFE, 0x00, 7}});
  const Bytes out2 = atEnd.run();
  EXPECT_EQ(out2, cat({Bytes{0xFF, 0xD8}, app0, Bytes{0xFF, 0xFE, 0x00, 7}, Bytes(5, 0)}));
}

TEST_F(JpgPackerPackTest, LengthFieldsBelowTwoAreKeptByteForByte) {
  const Bytes real = makeJpeg(16, 16);
  WriteJob job;
  // Two comment segments with lengths 0 and 1, both too small to cover the field itself. Each is
  // taken as 4 bytes long, so the walk moves on and finds the real segments behind them.
  job.base = cat({Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x01},
                  Bytes(real.begin() + 2, real.end())});
  {
    PackInfo info;
    info.packedJpgBuf = view(job.base);
    JpgPacker(&info).unpack();
    EXPECT_TRUE(info.packedCustomizedBufArray->empty());
  }
  const Bytes out = job.run();
  // The odd length values are not normalised to 2: without new segments the output has to equal
  // the base.
  EXPECT_EQ(out, job.base);
}

// A file of more tiny segments than the walk records: the walk stops, and a rewrite still copies
// everything behind the last recorded segment byte for byte.
TEST_F(JpgPackerPackTest, WalkStopsAtItsSegmentLimitWithoutLosingBytes) {
  // Ten more than the 1048576 sections the walk records, so the last tiny segments and the whole
  // real JPEG lie behind the point where it stops.
  const size_t count = (1u << 20) + 10;
  const Bytes real = makeJpeg(16, 16);
  Bytes base = {0xFF, 0xD8};
  base.reserve(count * 4 + real.size());
  // The smallest valid segment: a comment whose length of 2 covers only the length field.
  for (size_t i = 0; i < count; ++i) base.insert(base.end(), {0xFF, 0xFE, 0x00, 0x02});
  base.insert(base.end(), real.begin() + 2, real.end());
  const int threshold = parallaxor::platform::getLogThreshold();
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  WriteJob job;
  job.base = base;
  const Bytes out = job.run();
  PackInfo info;
  JpgPacker packer(&info);
  stereo::ByteReader stream(view(base));
  SectionList sections(packer.parseAppInfoFromStream(stream));
  parallaxor::platform::setLogThreshold(threshold);
  // Parsed again separately, because equal bytes alone would not show that the limit was reached.
  EXPECT_EQ(sections->size(), 1u << 20);
  EXPECT_EQ(out, base);
}
