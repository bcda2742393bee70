/*
 * Checks how an extended XMP packet is cut into chunks, planned and joined back, and how the
 * standard packet names it by GUID. The chunk tests follow the data from guidOf and split through
 * parseChunk to joinByGuid, then feed planJoin hand-made chunks that break one rule at a time. The
 * link tests run linkStandardPacket over small packets and read the outcome back through the
 * toolkit, which also serves as the reference for namedGuid. The case tables carry the expected
 * outcome beside each input, so a new rule usually means a new row.
 */
#include "format/ExtendedXmp.h"
#include "stores/ExtendedXmpLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "format/Layout.h"
#include "stores/Namespaces.h"
#include "stores/XmpMeta.h"
#include "stores/XmpParses.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

namespace {

namespace xx = stereo::extended_xmp;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::copyOf;
using testsupport::view;

struct ExtendedXmpTest : ::testing::Test {
  // The tests free none of the buffers they are handed, so everything is released here after the
  // body has run. Nothing that points into such a buffer may outlive its test.
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

TEST_F(ExtendedXmpTest, SplitChunksJoinBackByGuidAndAreAsWritten) {
  constexpr size_t c = stereo::layout::kExtendedChunkDataBytes;
  // The sizes sit around the edges of one chunk: a single byte, one below full, exactly full, one
  // over, and several full chunks with a short tail.
  for (size_t size : {size_t{1}, c - 1, c, c + 1, 3 * c + 17}) {
    Bytes packet = testsupport::pattern(size, static_cast<uint32_t>(size));
    const std::string guid = xx::guidOf(view(packet));
    ASSERT_EQ(guid.size(), stereo::layout::kGuidChars);
    const std::vector<StereoBuffer> chunks = xx::split(view(packet), guid);
    // Rounded-up division: a packet of exactly c bytes gives (2c - 1) / c = 1 chunk, and c + 1
    // bytes give 2c / c = 2, the second holding one byte.
    ASSERT_EQ(chunks.size(), (size + c - 1) / c) << size;
    for (size_t i = 0; i < chunks.size(); ++i) {
      const stereo::Result<xx::Chunk> chunk =
          xx::parseChunk(stereo::ByteSpan{chunks[i].data, chunks[i].size});
      ASSERT_TRUE(chunk.isOk());
      EXPECT_EQ(chunk->guid, guid);
      // Each chunk repeats the length of the whole packet, not its own, while its offset counts
      // packet data only, without headers.
      EXPECT_EQ(chunk->fullLength, size);
      EXPECT_EQ(chunk->offset, i * c);
      // The limit applies to header and data together, which is why the data share per chunk is
      // counted separately.
      EXPECT_LE(chunks[i].size, stereo::layout::kMaxChunkPayload);
    }
    const stereo::Result<StereoBuffer> joined = xx::joinByGuid(chunks, guid);
    ASSERT_TRUE(joined.isOk()) << size;
    EXPECT_EQ(copyOf(joined.value()), packet);
    EXPECT_TRUE(xx::isAsWritten(chunks, guid)) << size;
    // The chunks are intact here; only the GUID asked for differs from theirs, and that alone must
    // make the answer false.
    EXPECT_FALSE(xx::isAsWritten(chunks, std::string(32, '0'))) << size;
  }
  // No data means no chunks at all, not one chunk with a bare header. The GUID of no data is
  // nevertheless a full 32 characters.
  EXPECT_TRUE(xx::split(StereoBuffer{}, std::string(32, 'A')).empty());
  EXPECT_EQ(xx::guidOf(StereoBuffer{}), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(ExtendedXmpTest, AChunkShorterThanItsHeaderIsDamaged) {
  // One byte less than the header is the longest payload that must still be refused.
  const Bytes payload(stereo::layout::kExtendedChunkHeaderBytes - 1, 'x');
  const stereo::Result<xx::Chunk> chunk = xx::parseChunk(stereo::ByteSpan{payload.data(), payload.size()});
  ASSERT_FALSE(chunk.isOk());
  EXPECT_EQ(chunk.status().reason(), stereo::Reason::DamagedXmp);
}

// The one rule of joining, shared by the library's read and the tool's inspect, check and
// holdings: a chunk is placed by its offset, a chunk without data places nothing.
TEST_F(ExtendedXmpTest, APlannedJoinTakesOnlyChunksThatCoverTheFullLengthOnce) {
  const Bytes data = testsupport::pattern(10, 7);
  struct Piece {
    uint32_t fullLength, offset, size;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool joins;
    std::vector<uint32_t> order;  // offsets of the pieces placed, when it joins
  };
  // Placed pieces must meet end to end: 0 + 6 reaches 6, so the next must start at 6. Starting at
  // 7 leaves byte 6 uncovered, and starting at 5 covers it twice. The stray empty chunk at 99 lies
  // beyond the length of 10, yet does no harm because it has no data to place.
  const Case cases[] = {
      {"in order", {{10, 0, 6}, {10, 6, 4}}, true, {0, 6}},
      {"out of order", {{10, 6, 4}, {10, 0, 6}}, true, {0, 6}},
      {"an empty chunk at a stray offset", {{10, 0, 6}, {10, 99, 0}, {10, 6, 4}}, true, {0, 6}},
      {"lengths disagree", {{10, 0, 6}, {11, 6, 4}}, false, {}},
      {"a gap", {{10, 0, 6}, {10, 7, 4}}, false, {}},
      {"an overlap", {{10, 0, 6}, {10, 5, 4}}, false, {}},
      {"a chunk missing", {{10, 0, 6}}, false, {}},
      {"no chunk", {}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<xx::Chunk> chunks;
    // Every span starts at the first byte of data whatever its offset, so the contents do not
    // match their place. That is enough because only offsets and sizes are compared below.
    for (const Piece& p : c.pieces) {
      chunks.push_back({std::string(32, 'A'), p.fullLength, p.offset,
                        stereo::ByteSpan{data.data(), p.size}});
    }
    const stereo::Result<xx::JoinPlan> plan = xx::planJoin(chunks);
    ASSERT_EQ(plan.isOk(), c.joins) << c.name;
    if (!c.joins) {
      // Chunks that are readable but do not fit together give BadContainer, unlike the DamagedXmp
      // of a chunk too short to parse.
      EXPECT_EQ(plan.status().reason(), stereo::Reason::BadContainer) << c.name;
      continue;
    }
    EXPECT_EQ(plan->fullLength, 10u) << c.name;
    std::vector<uint32_t> order;
    for (const xx::Chunk& piece : plan->pieces) order.push_back(piece.offset);
    EXPECT_EQ(order, c.order) << c.name;
  }
}

// The properties go in as attributes of a single rdf:Description, with both prefixes already
// declared. Nothing is escaped, so a value in single quotes may hold double quotes but no single
// quote.
std::string packetWith(const std::string& properties) {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
         "xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
         "xmlns:GDepth='http://ns.google.com/photos/1.0/depthmap/' " +
         properties + "/></rdf:RDF></x:xmpmeta>";
}

std::string property(const StereoBuffer& packet, const stereo::ns::Schema& schema,
                     const char* name) {
  // Stays in place when the property is missing or the packet does not parse, which keeps both
  // apart from a property with an empty value.
  std::string value = "(none)";
  testsupport::found(stereo::XmpMeta::readProperty(packet, schema.uri, name), &value);
  return value;
}

// What the standard packet says about the extended one after a write.
TEST_F(ExtendedXmpTest, TheStandardPacketNamesTheGuidAndLosesStaleCopies) {
  const std::string guid(32, 'C');
  // The extended packet holds GDepth:Data, which makes any copy in the standard packet stale. With
  // an empty GUID nothing is linked, so that copy must stay.
  Bytes extended = testsupport::bytesOf(packetWith("GDepth:Data='bmV3'"));
  struct Case {
    const char* name;
    std::string standard;
    std::string guid;
    std::string named;      // HasExtendedXMP afterwards
    std::string depthData;  // GDepth:Data afterwards
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"names a new guid", packetWith("GDepth:Near='1'"), guid, guid, "(none)", false},
      {"replaces an old guid", packetWith("xmpNote:HasExtendedXMP='OLD'"), guid, guid, "(none)",
       false},
      {"drops the stale copy", packetWith("GDepth:Data='b2xk'"), guid, guid, "(none)", false},
      {"already linked", packetWith("xmpNote:HasExtendedXMP='" + guid + "'"), guid, guid,
       "(none)", true},
      {"no chunks: the name goes", packetWith("xmpNote:HasExtendedXMP='OLD' GDepth:Data='b2xk'"),
       "", "(none)", "b2xk", false},
      {"does not parse", "<x:xmpmeta", guid, "(none)", "(none)", true},
  };
  for (const Case& c : cases) {
    Bytes standard = testsupport::bytesOf(c.standard);
    const StereoBuffer linked =
        xx::linkStandardPacket(view(standard), true, c.guid, view(extended));
    // Compares addresses, not contents: an unchanged packet comes back as the caller's own memory,
    // so standard must live as long as linked.
    EXPECT_EQ(linked.data == standard.data(), c.unchanged) << c.name;
    EXPECT_EQ(property(linked, stereo::ns::kXmpNote, stereo::ns::kHasExtendedXmp), c.named)
        << c.name;
    EXPECT_EQ(property(linked, stereo::ns::kGDepth, "Data"), c.depthData) << c.name;
    if (!c.unchanged) EXPECT_EQ(xx::namedGuid(linked), c.guid) << c.name;
  }

  // Without a standard packet one is built only when the file had none to keep.
  EXPECT_TRUE(xx::linkStandardPacket(StereoBuffer{}, true, guid, view(extended)).isEmpty());
  // The buffer is as empty as in the call above; the flag alone decides that a packet is built.
  const StereoBuffer built = xx::linkStandardPacket(StereoBuffer{}, false, guid, view(extended));
  EXPECT_EQ(xx::namedGuid(built), guid);
}

// The GUID is read from the text of a packet in the toolkit's own form, without a parse of its
// own (a depth read parsed the standard packet twice); every other form goes to the toolkit, so
// the answer is the toolkit's in every case.
TEST_F(ExtendedXmpTest, TheNamedGuidIsTheToolkitsAnswerAndThePlainFormNeedsNoParse) {
  // Starts with 0 so that the entity row, which writes its first character as a character
  // reference, still spells the same GUID.
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  const std::string rdfOpen =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
  const std::string note = "xmlns:xmpNote='http://ns.adobe.com/xmp/note/'";
  const std::string other = "xmlns:n='http://ns.adobe.com/xmp/note/'";
  const std::string plain = packetWith("xmpNote:HasExtendedXMP='" + guid + "'");
  struct Case {
    const char* name;
    std::string packet;
    bool parses;  // the toolkit is asked
  } cases[] = {
      {"attribute", plain, false},
      {"double quotes and blanks",
       rdfOpen + "\n <rdf:Description rdf:about=\"\"\n    " + note +
           "\n   xmpNote:HasExtendedXMP=\"" + guid + "\"/>\n </rdf:RDF>\n</x:xmpmeta>",
       false},
      {"wrapped and padded",
       "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>" + plain + std::string(100, ' ') +
           "<?xpacket end='w'?>" + std::string(3, '\0'),
       false},
      {"no name", packetWith("GDepth:Near='1'"), false},
      {"element", rdfOpen + "<rdf:Description rdf:about='' " + note +
                      "><xmpNote:HasExtendedXMP>" + guid +
                      "</xmpNote:HasExtendedXMP></rdf:Description></rdf:RDF></x:xmpmeta>",
       true},
      {"another prefix", rdfOpen + "<rdf:Description rdf:about='' " + other +
                             " n:HasExtendedXMP='" + guid + "'/></rdf:RDF></x:xmpmeta>",
       true},
      {"two descriptions",
       rdfOpen + "<rdf:Description rdf:about='' xmlns:GDepth='http://ns.google.com/photos/1.0/"
                 "depthmap/' GDepth:Near='1'/><rdf:Description rdf:about='' " +
           note + " xmpNote:HasExtendedXMP='" + guid + "'/></rdf:RDF></x:xmpmeta>",
       true},
      {"inside a comment",
       rdfOpen + "<!-- <rdf:Description " + note + " xmpNote:HasExtendedXMP='" + guid +
           "'/> --><rdf:Description rdf:about=''/></rdf:RDF></x:xmpmeta>",
       true},
      {"inside another value", packetWith("GDepth:Mime='xmpNote:HasExtendedXMP=\"" + guid + "\"'"),
       true},
      {"an entity", packetWith("xmpNote:HasExtendedXMP='&#x30;" + guid.substr(1) + "'"), true},
      {"cut off", plain.substr(0, plain.size() - 10), false},  // refused before the toolkit
      {"declared elsewhere",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/' " + note +
           "><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
           "rdf:about='' xmpNote:HasExtendedXMP='" +
           guid + "'/></rdf:RDF></x:xmpmeta>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packet = testsupport::bytesOf(c.packet);
    std::string toolkit;
    // Runs before the tally exists, so this reference parse is not counted. If nothing is found,
    // toolkit stays empty, and namedGuid must then return an empty string too.
    testsupport::found(stereo::XmpMeta::readProperty(view(packet), stereo::ns::kXmpNote.uri,
                                  stereo::ns::kHasExtendedXmp), &toolkit);
    stereo::xmp_parses::Tally tally;
    EXPECT_EQ(xx::namedGuid(view(packet)), toolkit);
    // Even the forms handed to the toolkit may cost one parse, not more.
    EXPECT_EQ(tally.total(), c.parses ? 1u : 0u);
  }
}

}  // namespace
