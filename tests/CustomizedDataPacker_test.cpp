#include "format/CustomizedDataPacker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::CustomizedBufferMap;
using stereo::CustomizedDataPacker;
using stereo::PackInfo;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::bytesOf;
using testsupport::copyOf;
using testsupport::view;

namespace {

// The i / 257 term shifts the pattern as it goes. Without it the bytes would repeat every 256
// positions, and data joined from the wrong offset could still compare equal.
Bytes patterned(size_t n, int seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 29 + seed * 13 + i / 257) & 0xFF);
  return b;
}

// Three bytes are widened before shifting because a plain byte promotes to signed int, where a
// value of 0x80 or more shifted by 24 would not fit.
uint32_t be32At(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// Builds the expected layout: a 4-byte big-endian total, 7 name bytes, one serial byte, then the
// data from offset 12. The total is a separate argument, not data.size(), because it covers the
// whole type across its sections and because some tests declare a false one.
Bytes section(const std::string& name, uint32_t total, uint8_t serial, const Bytes& data) {
  Bytes b(12 + data.size());
  for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(total >> (24 - 8 * k));
  for (size_t k = 0; k < 7 && k < name.size(); ++k) b[4 + k] = static_cast<uint8_t>(name[k]);
  b[11] = serial;
  std::copy(data.begin(), data.end(), b.begin() + 12);
  return b;
}

// Entries are passed as pointers so the map can view the caller's bytes, which must therefore stay
// alive during the call. The sections are copied out while info still exists.
std::vector<Bytes> packMap(std::vector<std::pair<std::string, Bytes*>> entries) {
  PackInfo info;
  auto* map = new CustomizedBufferMap();
  for (auto& e : entries) (*map)[e.first] = view(*e.second);
  info.setCustomizedBufMap(map);
  CustomizedDataPacker(&info).pack();
  std::vector<Bytes> out;
  for (const StereoBuffer& b : *info.packedCustomizedBufArray) out.push_back(copyOf(b));
  return out;
}

// Joins the payloads in the order given; returns the map as byte vectors.
std::map<std::string, Bytes> unpackSections(std::vector<Bytes>& payloads) {
  PackInfo info;
  auto* array = new std::vector<StereoBuffer>();
  for (Bytes& p : payloads) array->push_back(view(p));
  info.setPackedCustomizedBufArray(array);
  // Payloads are viewed, not copied, so their order in the array is the order the packer sees.
  CustomizedDataPacker(&info).unpack();
  std::map<std::string, Bytes> out;
  for (auto& e : *info.unpackedCustomizedBufMap) out[e.first] = copyOf(e.second);
  return out;
}

struct CustomizedDataPackerTest : ::testing::Test {
  // Runs after each test body, so views into managed buffers can be read until the end of a test,
  // and one test's buffers don't carry over into the next.
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

}  // namespace

TEST_F(CustomizedDataPackerTest, ConstructorRejectsNullPackInfo) {
  // Caught by hand, since the exact message is checked as well as the exception type.
  try {
    CustomizedDataPacker packer(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "pack info can not be null");
  }
}

TEST_F(CustomizedDataPackerTest, BuffersAreCutIntoNumberedSections) {
  struct Case {
    size_t size;
    size_t sections;
    uint32_t lastSize;
  };
  // A section holds up to 65446 data bytes, plus a 12-byte header makes 65458. One byte more than
  // that opens a second section of 12 + 1 = 13 bytes, and 300 * 65446 - 5 leaves 65441 data bytes
  // for the last one, or 65453 with its header.
  const std::vector<Case> cases = {
      {65446, 1, 65458}, {65447, 2, 13}, {2 * 65446, 2, 65458}, {300 * 65446 - 5, 300, 65453}};
  for (const Case& c : cases) {
    Bytes data = patterned(c.size, static_cast<int>(c.size));
    const std::vector<Bytes> sections = packMap({{"DEPTHBF", &data}});
    ASSERT_EQ(sections.size(), c.sections) << c.size;
    Bytes joined;
    for (size_t i = 0; i < sections.size(); ++i) {
      const Bytes& s = sections[i];
      EXPECT_EQ(s.size(), i + 1 == sections.size() ? c.lastSize : 65458u) << c.size << " " << i;
      // Each section repeats the total of the whole buffer, not its own length.
      EXPECT_EQ(be32At(s, 0), c.size);
      EXPECT_EQ(std::string(s.begin() + 4, s.begin() + 11), "DEPTHBF");
      EXPECT_EQ(s[11], static_cast<uint8_t>(i % 256)) << c.size << " " << i;  // 0..255, 0..43
      joined.insert(joined.end(), s.begin() + 12, s.end());
    }
    EXPECT_EQ(joined, data) << c.size;
    // 65447 is 0xFFA7, so the literal bytes pin the byte order without relying on be32At.
    if (c.size == 65447) {
      EXPECT_EQ(Bytes(sections[1].begin(), sections[1].begin() + 4), (Bytes{0, 0, 0xFF, 0xA7}));
    }

    // The serials wrap at 256 but are never read: the sections join back whole.
    std::vector<Bytes> payloads = sections;
    EXPECT_EQ(unpackSections(payloads)["DEPTHBF"], data) << c.size;
  }
}

// CLRIMAG is listed second but comes out first, so the order follows the keys and not the order of
// insertion. Each remaining section has serial 0, as numbering restarts for every type.
TEST_F(CustomizedDataPackerTest, MapIsPackedInKeyOrderSkippingEmptyEntries) {
  Bytes ldc = {1, 2, 3};
  Bytes clear = {4, 5};
  Bytes none;
  Bytes orphan = {6};
  const std::vector<Bytes> sections =
      packMap({{"LDCDATA", &ldc}, {"CLRIMAG", &clear}, {"SEGMASK", &none}, {"", &orphan}});
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], section("CLRIMAG", 2, 0, clear));
  EXPECT_EQ(sections[1], section("LDCDATA", 3, 0, ldc));
}

// Names of 5 and 11 letters produce no section at all: they are neither padded nor truncated to
// fit the 7-byte field.
TEST_F(CustomizedDataPackerTest, TypeNamesOfAnotherLengthAreRefused) {
  testsupport::LogCapture log;
  Bytes data = {1, 2, 3};
  EXPECT_TRUE(packMap({{"SHORT", &data}, {"TOOLONGNAME", &data}}).empty());
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, "<pack> type length is not 7, type = SHORT"));
}

TEST_F(CustomizedDataPackerTest, SectionsJoinInFileOrderPerType) {
  const Bytes d0 = patterned(65446, 1);
  const Bytes d1 = patterned(100, 2);
  const Bytes m0 = patterned(50, 3);
  // The declared total 65546 is 65446 + 100, the sum of both DEPTHBF parts. The JPSMASK section
  // between them must neither end the DEPTHBF buffer nor leak into it.
  std::vector<Bytes> interleaved = {section("DEPTHBF", 65546, 0, d0), section("JPSMASK", 50, 0, m0),
                                    section("DEPTHBF", 65546, 1, d1)};
  auto joined = unpackSections(interleaved);
  Bytes depth = d0;
  depth.insert(depth.end(), d1.begin(), d1.end());
  EXPECT_EQ(joined["DEPTHBF"], depth);
  EXPECT_EQ(joined["JPSMASK"], m0);
  EXPECT_EQ(joined.size(), 2u);

  // Serial 1 ahead of serial 0: file order wins.
  std::vector<Bytes> reversed = {section("DEPTHBF", 65546, 1, d1),
                                 section("DEPTHBF", 65546, 0, d0)};
  Bytes expected = d1;
  expected.insert(expected.end(), d0.begin(), d0.end());
  EXPECT_EQ(unpackSections(reversed)["DEPTHBF"], expected);
}

// A damaged file's declared totals are not trusted: a type's buffer holds at most what its
// sections carry, and never more than the declared total.
TEST_F(CustomizedDataPackerTest, JoinedBufferIsBoundedByTheCarriedData) {
  const Bytes part = patterned(1000, 4);
  struct Case {
    const char* name;
    std::vector<Bytes> payloads;
    Bytes expected;
  };
  // The result is the smaller of the first declared total and the bytes carried. With 3000
  // declared and 2000 carried it is 2000 bytes; with 1500 declared the second part is cut after
  // 500; with 10 declared first, the later 5000 changes nothing. An 11-byte payload can't hold the
  // 12-byte header.
  const std::vector<Case> cases = {
      {"declared 4 GiB", {section("DEPTHBF", 0xFFFFFFFFu, 0, part)}, part},
      {"section missing",
       {section("DEPTHBF", 3000, 0, part), section("DEPTHBF", 3000, 2, part)},
       [&] {
         Bytes b = part;
         b.insert(b.end(), part.begin(), part.end());
         return b;
       }()},
      {"more data than declared",
       {section("DEPTHBF", 1500, 0, part), section("DEPTHBF", 1500, 1, part)},
       [&] {
         Bytes b = part;
         b.insert(b.end(), part.begin(), part.begin() + 500);
         return b;
       }()},
      {"later totals are not read",
       {section("DEPTHBF", 10, 0, part), section("DEPTHBF", 5000, 1, part)},
       Bytes(part.begin(), part.begin() + 10)},
      {"short and empty payloads are skipped",
       {Bytes(11, 'x'), Bytes(), section("DEPTHBF", 1000, 0, part)},
       part},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> payloads = c.payloads;
    // Measured anew for each case, since managed buffers stay around until TearDown. Growth under
    // 64 MiB shows that the declared 4 GiB was not allocated.
    const uint64_t before = stereo::BufferManager::slabBytes();
    auto joined = unpackSections(payloads);
    EXPECT_EQ(joined["DEPTHBF"], c.expected) << c.name;
    EXPECT_LT(stereo::BufferManager::slabBytes() - before, 64u << 20) << c.name;
  }

  // Every one of 10,000 sections claims 4 GiB: one buffer of what they carry.
  std::vector<Bytes> many;
  Bytes all;
  // The first two data bytes encode i, so a lost or swapped section shows up in the comparison.
  // Together the sections carry 40,000 bytes.
  for (int i = 0; i < 10000; ++i) {
    const Bytes data = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 1, 2};
    many.push_back(section("SEGMASK", 0xFFFFFFFFu, static_cast<uint8_t>(i), data));
    all.insert(all.end(), data.begin(), data.end());
  }
  EXPECT_EQ(unpackSections(many)["SEGMASK"], all);
}

// A rewrite unpacks the file's sections and packs the map again. A type it leaves alone keeps the
// file's own sections (no fresh copy) only when they are exactly what a new cut would write;
// any other layout, or changed data, is cut anew as before. Either way the bytes are the cut's.
TEST_F(CustomizedDataPackerTest, UnchangedTypesKeepTheFilesSectionsOnlyWhenCutAsWritten) {
  const uint32_t c = 65446;
  // 130992 bytes, which a fresh cut splits into data parts of 65446, 65446 and 100.
  const Bytes data = patterned(2 * c + 100, 5);
  auto part = [&](size_t from, size_t n) {
    return Bytes(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n));
  };
  const uint32_t n = static_cast<uint32_t>(data.size());
  const std::vector<Bytes> asCut = {section("DEPTHBF", n, 0, part(0, c)),
                                    section("DEPTHBF", n, 1, part(c, c)),
                                    section("DEPTHBF", n, 2, part(2 * c, 100))};
  struct Case {
    const char* name;
    std::vector<Bytes> payloads;
    bool change;  // the write puts other bytes into the type
    bool kept;
  };
  std::vector<Bytes> interleaved = asCut;
  interleaved.insert(interleaved.begin() + 1, section("JPSMASK", 3, 0, {7, 8, 9}));
  const std::vector<Case> cases = {
      {"cut as written", asCut, false, true},
      {"another type between its sections", interleaved, false, true},
      {"data changed", asCut, true, false},
      {"smaller sections of another writer",
       {section("DEPTHBF", n, 0, part(0, 1000)), section("DEPTHBF", n, 1, part(1000, n - 1000))},
       false, false},
      {"the last section's data spread over two",
       {section("DEPTHBF", n, 0, part(0, c)), section("DEPTHBF", n, 1, part(c, c)),
        section("DEPTHBF", n, 2, part(2 * c, 60)), section("DEPTHBF", n, 3, part(2 * c + 60, 40))},
       false, false},
  };
  for (const Case& k : cases) {
    // The kept check below compares addresses with this copy, so it has to outlive the pack()
    // call.
    std::vector<Bytes> payloads = k.payloads;
    PackInfo info;
    auto* array = new std::vector<StereoBuffer>();
    for (Bytes& p : payloads) array->push_back(view(p));
    info.setPackedCustomizedBufArray(array);
    CustomizedDataPacker packer(&info);
    packer.unpack();
    StereoBuffer& depth = (*info.unpackedCustomizedBufMap)["DEPTHBF"];
    // Flipping every bit guarantees a different byte, whatever the pattern held there. The change
    // goes through a reference, so pack() sees it.
    if (k.change) depth.data[7] ^= 0xFF;
    // Taken after the change and before pack(), so it is what the new sections must contain.
    const Bytes expectedData = copyOf(depth);
    packer.pack();

    Bytes joined;
    bool fromFile = true;
    for (const StereoBuffer& out : *info.packedCustomizedBufArray) {
      const Bytes b = copyOf(out);
      if (std::string(b.begin() + 4, b.begin() + 11) != "DEPTHBF") continue;
      // Every section before the last is full, so the bytes joined so far give the index: 0, then
      // 65446 / 65446 = 1, then 130892 / 65446 = 2.
      const size_t i = joined.size() / c;
      EXPECT_EQ(b, section("DEPTHBF", n, static_cast<uint8_t>(i),
                           Bytes(expectedData.begin() + static_cast<long>(i * c),
                                 expectedData.begin() +
                                     static_cast<long>(std::min<size_t>(n, (i + 1) * c)))))
          << k.name << " " << i;
      joined.insert(joined.end(), b.begin() + 12, b.end());
      // Kept and freshly cut sections hold the same bytes, so only the address tells them apart.
      // One section outside the payloads makes the whole type count as cut anew.
      fromFile = fromFile && std::any_of(payloads.begin(), payloads.end(), [&](const Bytes& p) {
                   return p.data() == out.data;
                 });
    }
    // Also guards the check below: with no DEPTHBF section in the output, fromFile would stay
    // true.
    EXPECT_EQ(joined, expectedData) << k.name;
    EXPECT_EQ(fromFile, k.kept) << k.name;
  }
}

// A null input leaves the output pointer null instead of producing an empty container, so callers
// can tell "nothing to do" from "nothing found".
TEST_F(CustomizedDataPackerTest, MissingInputsAreLoggedAndLeaveTheOutput) {
  testsupport::LogCapture log;
  PackInfo info;
  CustomizedDataPacker packer(&info);
  packer.pack();
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, "<pack> unpackedCustomizedBufMap is null!"));
  EXPECT_EQ(info.packedCustomizedBufArray, nullptr);
  packer.unpack();
  EXPECT_EQ(info.unpackedCustomizedBufMap, nullptr);

  // An empty array gives an empty map.
  info.setPackedCustomizedBufArray(new std::vector<StereoBuffer>());
  packer.unpack();
  ASSERT_NE(info.unpackedCustomizedBufMap, nullptr);
  EXPECT_TRUE(info.unpackedCustomizedBufMap->empty());
}
