/*
 * Checks that an MPF index is read the same in either byte order, is refused when cut or
 * inconsistent, and is rewritten correctly when the images of a photo move. The parsing tests lay
 * out a bare payload, spoil it where needed and hand it to the parser in a buffer of its exact
 * size. The later tests build whole photos, find the segment, and pass the original index with a
 * description of the new places to the rewriting code. The rewritten payload is parsed again, so
 * those checks rest on the parser too.
 */
#include "format/Mpf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "format/DynamicDepth.h"
#include "support/OtherPhones.h"
#include "support/TestSupport.h"

using namespace stereo;
using testsupport::Bytes;
using testsupport::MpEntryFields;

namespace {

// The values of each entry are its attributes, size, offset and two dependent entry numbers. The
// first entry is the primary, whose offset is 0. The second has a different value in each field,
// so that fields read in the wrong order would show.
const std::vector<MpEntryFields> kTwoEntries = {{0x20030000u, 51234, 0, 0, 0},
                                                {0x00020002u, 7001, 0x12345, 3, 4}};

// Payload positions in the payload that mpfPayload lays out.
constexpr size_t kIfdAt = 4 + 8;
// Comes to 54: 4 signature bytes, the 8 byte header, the 2 byte field count, three fields of 12
// bytes and the 4 byte link to the next IFD. Offsets stored in the index count from the header, so
// they are 4 less than the payload positions used here.
constexpr size_t kListAt = 4 + 8 + 2 + 3 * 12 + 4;

// The buffer is freed on return, so the tests rely on the index holding its own values. For an
// empty payload one byte is allocated, but the span still has size 0.
Result<mpf::MpIndex> parse(const Bytes& payload) {
  // A copy of exactly the payload's size, so that a read past it is one past the heap block.
  const std::unique_ptr<uint8_t[]> exact(new uint8_t[payload.size() + (payload.empty() ? 1 : 0)]);
  std::copy(payload.begin(), payload.end(), exact.get());
  return mpf::parseMpf(ByteSpan{exact.get(), payload.size()});
}

// Overwrites four bytes in the payload's own byte order, so that the parser sees the intended
// number. For v = 3 the big-endian shifts 24, 16, 8, 0 write 00 00 00 03, and the others write 03
// 00 00 00. The caller must keep at + 3 inside the payload.
void putU32At(Bytes& payload, size_t at, bool bigEndian, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 24 - 8 * i : 8 * i;
    payload[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
  }
}

}  // namespace

TEST(Mpf, AnIndexReadsTheSameInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    const Result<mpf::MpIndex> index = parse(testsupport::mpfPayload(bigEndian, kTwoEntries));
    ASSERT_TRUE(index.isOk()) << index.status().message();
    EXPECT_EQ(index->bigEndian, bigEndian);
    ASSERT_EQ(index->entries.size(), 2u);
    EXPECT_EQ(index->entries[0].attributes, 0x20030000u);
    // The type is the low 24 bits of the attributes: 0x20030000 without its top byte is 0x030000.
    EXPECT_EQ(index->entries[0].type(), 0x030000u);
    EXPECT_EQ(index->entries[0].size, 51234u);
    EXPECT_EQ(index->entries[0].offset, 0u);
    EXPECT_EQ(index->entries[0].at, kListAt);
    EXPECT_EQ(index->entries[1].size, 7001u);
    EXPECT_EQ(index->entries[1].offset, 0x12345u);
    EXPECT_EQ(index->entries[1].dependent1, 3u);
    EXPECT_EQ(index->entries[1].dependent2, 4u);
    EXPECT_EQ(index->entries[1].format(), layout::kMpfFormatJpeg);
    // The entries lie back to back, so the second starts one entry size after the first.
    EXPECT_EQ(index->entries[1].at, kListAt + layout::kMpfEntryBytes);
  }
}

// Tries each length from 0 up to one byte short of the whole. This works because the entry list
// ends the payload: with spare bytes behind it, the longest cuts would still be complete.
TEST(Mpf, EveryCutOfAnIndexIsRefusedWithoutReadingPastIt) {
  for (const bool bigEndian : {false, true}) {
    const Bytes whole = testsupport::mpfPayload(bigEndian, kTwoEntries);
    for (size_t size = 0; size < whole.size(); ++size) {
      const Result<mpf::MpIndex> index = parse(Bytes(whole.begin(), whole.begin() + size));
      EXPECT_FALSE(index.isOk()) << size << " of " << whole.size() << " bytes";
    }
  }
}

TEST(Mpf, CountsAndOffsetsThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, bool)> spoil;
    Reason reason;
  };
  // The positions follow from the layout. A field has 2 bytes of tag, 2 of type, 4 of count and 4
  // of value, and the fields start at kIfdAt + 2. So + 12 + 8 is the value of the second field,
  // NumberOfImages, while + 24 starts the third, the entry list, with its count at + 4 and its
  // offset at + 8.
  const std::vector<Case> cases = {
      {"no signature", [](Bytes& p, bool) { p[0] = 'X'; }, Reason::BadContainer},
      {"no byte order mark", [](Bytes& p, bool) { p[4] = 'X'; }, Reason::BadContainer},
      {"IFD offset past the end", [](Bytes& p, bool be) { putU32At(p, 8, be, 0xFFFFFFF0u); },
       Reason::Truncated},
      {"IFD field count past the end",
       [](Bytes& p, bool be) {
         // Gives a count of 0x7FFF in either order. That many fields of 12 bytes need far more
         // than the payload has.
         p[kIfdAt] = be ? 0x7F : 0xFF;
         p[kIfdAt + 1] = be ? 0xFF : 0x7F;
       },
       Reason::Truncated},
      {"NumberOfImages larger than the list",
       [](Bytes& p, bool be) { putU32At(p, kIfdAt + 2 + 12 + 8, be, 3); }, Reason::BadContainer},
      {"NumberOfImages 0", [](Bytes& p, bool be) { putU32At(p, kIfdAt + 2 + 12 + 8, be, 0); },
       Reason::BadContainer},
      {"a list of a huge count",
       [](Bytes& p, bool be) {
         // The two numbers agree, since 16 * 0x0FFFFFFF is 0xFFFFFFF0. A check of one against the
         // other passes, so the refusal has to come from the missing bytes, without the
         // multiplication overflowing.
         putU32At(p, kIfdAt + 2 + 24 + 4, be, 0xFFFFFFF0u);
         putU32At(p, kIfdAt + 2 + 12 + 8, be, 0x0FFFFFFFu);
       },
       Reason::Truncated},
      {"list offset past the end",
       [](Bytes& p, bool be) { putU32At(p, kIfdAt + 2 + 24 + 8, be, 0xFFFFFFF0u); },
       Reason::Truncated},
      {"list offset so that it runs past the end",
       [](Bytes& p, bool be) {
         // The list would start 20 bytes before the end of the payload, after the 4 signature
         // bytes are taken off. Its start is inside, but two entries need 32 bytes.
         putU32At(p, kIfdAt + 2 + 24 + 8, be, static_cast<uint32_t>(p.size() - 4 - 20));
       },
       Reason::Truncated},
      {"no MPEntry tag", [](Bytes& p, bool be) { p[kIfdAt + 2 + 24 + (be ? 1 : 0)] = 0x99; },
       Reason::BadContainer},
  };
  for (const bool bigEndian : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (bigEndian ? " (MM)" : " (II)"));
      // Built anew for each case, so that one spoiled field does not carry over into the next.
      Bytes payload = testsupport::mpfPayload(bigEndian, kTwoEntries);
      c.spoil(payload, bigEndian);
      const Result<mpf::MpIndex> index = parse(payload);
      ASSERT_FALSE(index.isOk());
      EXPECT_EQ(index.status().reason(), c.reason) << index.status().message();
    }
  }
}

TEST(Mpf, TheSegmentOfACameraPhotoIsFoundAndItsEntriesPointAtTheImages) {
  const Bytes second = testsupport::makeJpeg(32, 16, 7);
  const testsupport::TrailerPhoto photo =
      testsupport::cameraPhotoWithTrailer(testsupport::makeJpeg(64, 48, 1), {second}, Bytes());
  const ByteSpan bytes{photo.bytes.data(), photo.bytes.size()};
  const std::optional<mpf::MpfSegment> segment = mpf::findMpfSegment(bytes);
  ASSERT_TRUE(segment.has_value());
  // The segment's offset is that of its 0xFF byte, so the next byte is the APP2 marker code.
  EXPECT_EQ(photo.bytes[segment->offset + 1], 0xE2);
  const Result<mpf::MpIndex> index =
      mpf::parseMpf(ByteSpan{photo.bytes.data() + segment->payloadOffset, segment->payloadSize});
  ASSERT_TRUE(index.isOk()) << index.status().message();
  // Index 1 is the second image. Nothing follows it in this photo, so it must start its own length
  // before the end.
  const uint64_t at = mpf::imageStart(*segment, index.value(), 1);
  EXPECT_EQ(at, photo.bytes.size() - second.size());
  EXPECT_TRUE(testsupport::trailerFaults(photo.bytes, photo).empty())
      << testsupport::joined(testsupport::trailerFaults(photo.bytes, photo));

  const Bytes plain = testsupport::makeJpeg(16, 16);
  EXPECT_FALSE(mpf::findMpfSegment(ByteSpan{plain.data(), plain.size()}).has_value());
}

TEST(Mpf, RepointingFollowsTheKeptRunsAndRefusesAnImageThatDoesNotStay) {
  const Bytes second = testsupport::makeJpeg(32, 16, 7);
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    const testsupport::TrailerPhoto photo = testsupport::cameraPhotoWithTrailer(
        testsupport::makeJpeg(64, 48, 1), {second}, Bytes(), bigEndian);
    const ByteSpan original{photo.bytes.data(), photo.bytes.size()};
    const std::optional<mpf::OriginalMpf> mpf = mpf::originalMpf(original);
    ASSERT_TRUE(mpf.has_value());
    const uint64_t secondAt = photo.bytes.size() - second.size();

    // 100 bytes more in front of the header, 300 in front of the image.
    const mpf::NewPlaces moved{mpf->segment.headerOffset() + 100,
                               mpf->primaryEnd + 300,
                               {{mpf->primaryEnd, second.size(), mpf->primaryEnd + 300}}};
    // The kept run says that the second image's bytes, which began at the old primary end, now
    // begin 300 bytes later. The repointing looks up the image there.
    const Result<std::vector<uint8_t>> payload = mpf::repointed(original, *mpf, moved);
    ASSERT_TRUE(payload.isOk()) << payload.status().message();
    const Result<mpf::MpIndex> index = mpf::parseMpf(ByteSpan{payload->data(), payload->size()});
    ASSERT_TRUE(index.isOk());
    EXPECT_EQ(index->entries[0].size, mpf->primaryEnd + 300);
    // The stored offset counts from the MPF header, which moved by 100 itself. The image moved by
    // 300, so the offset grows by 200.
    EXPECT_EQ(index->entries[1].offset, secondAt + 300 - (mpf->segment.headerOffset() + 100));
    EXPECT_EQ(index->entries[1].size, second.size());

    // The image is not among the bytes kept (a strip that takes it).
    const mpf::NewPlaces dropped{mpf->segment.headerOffset(), mpf->primaryEnd, {}};
    const Result<std::vector<uint8_t>> refused = mpf::repointed(original, *mpf, dropped);
    ASSERT_FALSE(refused.isOk());
    // The message numbers entries from 1, so "MP entry 2" is entries[1].
    EXPECT_EQ(refused.status().reason(), Reason::Unsupported);
    EXPECT_NE(
        refused.status().message().find("MP entry 2 points at bytes that the write does not keep"),
        std::string::npos)
        << refused.status().message();
  }
}

TEST(Mpf, AnEntryThatPointedAtNoImageStaysAsStored) {
  // A second image that is not there (cut off by another program): nothing true to keep.
  testsupport::TrailerPhoto photo = testsupport::cameraPhotoWithTrailer(
      testsupport::makeJpeg(64, 48, 1), {testsupport::makeJpeg(32, 16, 7)}, Bytes());
  size_t end = 0;
  ASSERT_TRUE(dd::findPrimaryEnd(photo.bytes.data(), photo.bytes.size(), end));
  // Cuts the file at the end of the primary, so the second entry points past the last byte. The
  // span below has to be taken after this, as it carries the size.
  photo.bytes.resize(end);
  const ByteSpan original{photo.bytes.data(), photo.bytes.size()};
  const std::optional<mpf::OriginalMpf> mpf = mpf::originalMpf(original);
  ASSERT_TRUE(mpf.has_value());
  const Result<std::vector<uint8_t>> payload =
      mpf::repointed(original, *mpf, mpf::NewPlaces{mpf->segment.headerOffset() + 8, end + 8, {}});
  // No run is kept here either, but the write is not refused: an entry that led to no image before
  // has nothing to lose.
  ASSERT_TRUE(payload.isOk()) << payload.status().message();
  const Result<mpf::MpIndex> index = mpf::parseMpf(ByteSpan{payload->data(), payload->size()});
  ASSERT_TRUE(index.isOk());
  EXPECT_EQ(index->entries[0].size, end + 8);
  // The header moved by 8, yet the offset is not adjusted. Only the primary's size follows the
  // change.
  EXPECT_EQ(index->entries[1].offset, mpf->index.entries[1].offset);
}

TEST(Mpf, AnImageCutShortStillMovesWithTheTrailer) {
  const Bytes second = testsupport::makeJpeg(32, 16, 7);
  testsupport::TrailerPhoto photo =
      testsupport::cameraPhotoWithTrailer(testsupport::makeJpeg(64, 48, 1), {second}, Bytes());
  // The entry still states the full size, so the image begins inside the file but runs 100 bytes
  // past its end.
  photo.bytes.resize(photo.bytes.size() - 100);
  const ByteSpan original{photo.bytes.data(), photo.bytes.size()};
  const std::optional<mpf::OriginalMpf> mpf = mpf::originalMpf(original);
  ASSERT_TRUE(mpf.has_value());
  const Result<std::vector<uint8_t>> payload =
      mpf::repointed(original, *mpf,
                     mpf::NewPlaces{mpf->segment.headerOffset(), mpf->primaryEnd + 40,
                                    mpf->trailerBehind(mpf->primaryEnd + 40)});
  ASSERT_TRUE(payload.isOk()) << payload.status().message();
  const Result<mpf::MpIndex> index = mpf::parseMpf(ByteSpan{payload->data(), payload->size()});
  ASSERT_TRUE(index.isOk());
  // The header stays where it was, so the offset grows by the full 40 bytes. The size stays as
  // stated and is not shortened to the bytes left.
  EXPECT_EQ(index->entries[1].offset, mpf->index.entries[1].offset + 40);
  EXPECT_EQ(index->entries[1].size, second.size());
}
