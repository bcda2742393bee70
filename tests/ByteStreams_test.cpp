/*
 * Checks the reader and writer that report failure through a Status or a result holding one,
 * instead of special values or exceptions. The reader tests look at three things together: the
 * reason, the exact message with its offset, and the position, which a failed call must not move.
 * Inner readers made from an outer one are checked for offsets that still count from the start of
 * the outer input. The writer tests cover byte order, growth and the copy into the pool.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "bytes/ByteReader.h"
#include "bytes/ByteWriter.h"
#include "support/TestSupport.h"

using stereo::BufferManager;
using stereo::ByteReader;
using stereo::ByteWriter;
using stereo::Reason;
using stereo::Status;
using stereo::StereoBuffer;
using testsupport::Bytes;

namespace {

class ByteStreamsTest : public ::testing::Test {
 protected:
  // Reader tests use no pool memory, so there may be nothing to release.
  void TearDown() override {
    if (BufferManager::slabCount() > 0) BufferManager::releaseAll();
  }
};

// A failed toBuffer() is recorded as a test failure and gives empty bytes, because value() may be
// taken only from a result that is ok.
Bytes drain(const ByteWriter& writer) {
  auto out = writer.toBuffer();
  EXPECT_TRUE(out.isOk()) << out.status().message();
  return out.isOk() ? testsupport::copyOf(out.value()) : Bytes();
}

}  // namespace

// The reads take 2 + 4 + 1 + 3 = 10 of the 11 bytes. startsWith() only looks ahead: the name it
// matched is still there for readText().
TEST_F(ByteStreamsTest, ReadsAreBigEndianAndAdvanceByWhatTheyRead) {
  Bytes bytes = {0xFF, 0xD8, 0x00, 0x00, 0x01, 0x02, 0x7F, 'D', 'E', 'P', 0xAA};
  ByteReader in(testsupport::view(bytes));
  EXPECT_EQ(in.readU16("marker").value(), 0xFFD8);
  EXPECT_EQ(in.readU32("total").value(), 0x00000102u);
  EXPECT_EQ(in.readU8("serial").value(), 0x7F);
  EXPECT_TRUE(in.startsWith("DEP", 3));
  EXPECT_FALSE(in.startsWith("DEPTH", 5));  // longer than what is left
  EXPECT_EQ(in.readText(3, "name").value(), "DEP");
  EXPECT_EQ(in.position(), 10u);
  EXPECT_EQ(in.remaining(), 1u);
  EXPECT_EQ(in.readU8("last").value(), 0xAA);  // unsigned
  EXPECT_TRUE(in.atEnd());
}

// Every read checks what is left before it touches a byte, fails with the place, what it read
// and the offset, and leaves the position where it was, however often it is retried.
TEST_F(ByteStreamsTest, AShortReadFailsInPlaceNamingWhatAndWhere) {
  Bytes bytes = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    std::function<Status(ByteReader&)> read;
    const char* message;
  };
  // The offset in a message is where the read began: a 4-byte read at 2 finds 3 bytes left and
  // reports 0x2. A refused seek differs, as it reports the end of the input, 0x5, and not the
  // position 1 it was called from. A refused sub() speaks under the outer reader's name, since no
  // inner reader came into being.
  const Case cases[] = {
      {"u8", [](ByteReader& r) { return Status(r.readU8("serial").status()); },
       "JPEG walk: serial past end (at 0x5)"},
      {"u16", [](ByteReader& r) { return Status(r.readU16("DEPTHBF length").status()); },
       "JPEG walk: DEPTHBF length past end (at 0x4)"},
      {"u32", [](ByteReader& r) { return Status(r.readU32("total").status()); },
       "JPEG walk: total past end (at 0x2)"},
      {"view", [](ByteReader& r) { return Status(r.readView(4, "payload").status()); },
       "JPEG walk: payload past end (at 0x2)"},
      {"text", [](ByteReader& r) { return Status(r.readText(9, "name").status()); },
       "JPEG walk: name past end (at 0x0)"},
      {"skip", [](ByteReader& r) { return r.skip(2, "segment"); },
       "JPEG walk: segment past end (at 0x4)"},
      {"seek", [](ByteReader& r) { return r.seek(6, "segment"); },
       "JPEG walk: segment past end (at 0x5)"},
      {"sub", [](ByteReader& r) { return Status(r.sub(3, "payload", "APP15").status()); },
       "JPEG walk: payload past end (at 0x3)"},
  };
  // Runs parallel to cases, one start position for each entry in the same order; a new case needs
  // its position here.
  const size_t startAt[] = {5, 4, 2, 2, 0, 4, 1, 3};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ByteReader in(testsupport::view(bytes), "JPEG walk");
    ASSERT_TRUE(in.seek(startAt[i], "start").isOk());
    // The second attempt must give the same message and position as the first, which shows that a
    // failed read leaves no trace in the reader.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Status s = c.read(in);
      EXPECT_EQ(s.reason(), Reason::Truncated);
      EXPECT_EQ(s.message(), c.message);
      EXPECT_EQ(in.position(), startAt[i]);
    }
  }
}

TEST_F(ByteStreamsTest, EmptyInputHasNoBytesAndNoPlaceNameWhenNoneIsGiven) {
  uint8_t byte = 0x42;
  // A null pointer with size 9 also counts as empty: the reader must not believe a size that has
  // no memory behind it.
  for (StereoBuffer empty : {StereoBuffer{}, StereoBuffer{&byte, 0}, StereoBuffer{nullptr, 9}}) {
    ByteReader in(empty);
    EXPECT_EQ(in.size(), 0u);
    EXPECT_TRUE(in.atEnd());
    // Without a place name the message starts with the item itself, with no colon before it.
    EXPECT_EQ(in.readU8("marker").status().message(), "marker past end (at 0x0)");
    // Requests for zero bytes succeed even at the end, because they need nothing that is missing.
    EXPECT_TRUE(in.skip(0, "nothing").isOk());
    EXPECT_TRUE(in.seek(0, "start").isOk());
    EXPECT_EQ(in.readView(0, "payload").value().size, 0u);
  }
}

// The end itself is a valid position, so 10 is accepted for 10 bytes and 11 is the first one
// refused. The larger values are 2^40, which would become 0 in 32 bits, and SIZE_MAX.
TEST_F(ByteStreamsTest, SeekReachesEveryPositionUpToTheEndAndNoFurther) {
  Bytes bytes(10, 0xAA);
  ByteReader in(testsupport::view(bytes));
  ASSERT_TRUE(in.seek(4, "start").isOk());
  for (size_t bad : {size_t{11}, size_t{1} << 40, static_cast<size_t>(-1)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(in.seek(bad, "segment").reason(), Reason::Truncated);
    EXPECT_EQ(in.position(), 4u);
  }
  ASSERT_TRUE(in.seek(9, "last").isOk());
  EXPECT_EQ(in.readU8("last").value(), 0xAA);
  ASSERT_TRUE(in.seek(10, "end").isOk());
  EXPECT_TRUE(in.atEnd());
  ASSERT_TRUE(in.seek(0, "start").isOk());
  EXPECT_TRUE(in.skip(10, "all").isOk());
  EXPECT_FALSE(in.has(1));
}

// The view's pointer equals the input's address plus 2, so the bytes stay valid only as long as
// the input does.
TEST_F(ByteStreamsTest, AViewPointsIntoTheInputWithoutACopy) {
  Bytes bytes = {1, 2, 3, 4, 5, 6};
  ByteReader in(testsupport::view(bytes));
  ASSERT_TRUE(in.skip(2, "head").isOk());
  const StereoBuffer view = in.readView(4, "payload").value();
  EXPECT_EQ(view.data, bytes.data() + 2);
  EXPECT_EQ(view.size, 4u);
  EXPECT_TRUE(in.atEnd());
}

// A length near SIZE_MAX must not wrap the check (`pos + n` would), and a view too long for a
// 32-bit buffer is refused before any pointer is formed.
TEST_F(ByteStreamsTest, HugeLengthsAreRefusedWithoutWrapping) {
  Bytes bytes = {1, 2, 3};
  ByteReader in(testsupport::view(bytes));
  ASSERT_TRUE(in.skip(1, "head").isOk());
  // At position 1 there are 2 bytes left. Adding SIZE_MAX to 1 would wrap to 0 and look in range,
  // while 3 is the smallest length that is really too long.
  for (size_t n : {static_cast<size_t>(-1), static_cast<size_t>(-2), size_t{3}}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(in.has(n));
    EXPECT_EQ(in.skip(n, "segment").reason(), Reason::Truncated);
    EXPECT_EQ(in.readView(n, "payload").status().reason(), Reason::Truncated);
  }

  uint8_t byte = 0;
  // The reader is told of 2^33 bytes although only one exists. The view of 2^32 is thus within
  // what is left, and the refusal can only come from the 32-bit limit: TooLarge, not Truncated.
  ByteReader large(&byte, size_t{1} << 33);  // never read: the view is refused by its length
  EXPECT_EQ(large.readView(size_t{1} << 32, "payload").status().reason(), Reason::TooLarge);
  EXPECT_EQ(large.position(), 0u);
}

// An inner reader over a segment's payload reports offsets in the file, under its own name.
TEST_F(ByteStreamsTest, AnInnerReaderKeepsTheOuterOffsets) {
  Bytes bytes = {0xFF, 0xEF, 0x00, 0x05, 0x00, 0x00, 0x01};
  ByteReader file(testsupport::view(bytes), "JPEG walk");
  ASSERT_TRUE(file.skip(4, "header").isOk());
  // The outer reader moves past the whole payload at once, from 4 to 7, however much of it the
  // inner reader goes on to use.
  auto payload = file.sub(3, "payload", "APP15 section");
  ASSERT_TRUE(payload.isOk());
  EXPECT_TRUE(file.atEnd());
  EXPECT_EQ(payload->offset(), 4u);
  // The inner reader starts at file offset 4, so after these 2 bytes it stands at 6 with one byte
  // left. The 4-byte read then fails at 0x6.
  EXPECT_EQ(payload->readU16("total").value(), 0u);
  EXPECT_EQ(payload->readU32("total").status().message(),
            "APP15 section: total past end (at 0x6)");
  // The position passed to faultAt() counts from the start of the payload: 2 becomes 4 + 2 = 6 in
  // the message. fault() uses the reader's current position instead, which for the outer one is 7.
  EXPECT_EQ(payload->faultAt(Reason::DamagedStore, "serial 3, expected 0", 2).message(),
            "APP15 section: serial 3, expected 0 (at 0x6)");
  EXPECT_EQ(file.fault(Reason::BadContainer, "no SOS").message(), "JPEG walk: no SOS (at 0x7)");
}

// Five single bytes take the capacity from 4 to 8, one doubling. A block of 100 needs more than
// that and sets the capacity to 100 exactly. Asking for 40 doubles the default 32 to 64.
TEST_F(ByteStreamsTest, OutputGrowthDoublesOrTakesWhatABlockNeeds) {
  ByteWriter bytewise(4);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(bytewise.writeU8(static_cast<uint8_t>(i)).isOk());
  EXPECT_EQ(bytewise.capacity(), 8u);
  EXPECT_EQ(bytewise.size(), 5u);

  ByteWriter blockwise(4);
  Bytes block(100, 0x5A);
  ASSERT_TRUE(blockwise.write(testsupport::view(block)).isOk());
  EXPECT_EQ(blockwise.capacity(), 100u);
  EXPECT_EQ(drain(blockwise), block);

  ByteWriter byDefault;
  EXPECT_EQ(byDefault.capacity(), 32u);
  byDefault.ensureCapacity(40);
  EXPECT_EQ(byDefault.capacity(), 64u);
}

// Zero cannot be doubled, so the first byte sets the capacity to 1. The fourth byte fills the 4
// already there, which is why that value appears twice.
TEST_F(ByteStreamsTest, OutputWithoutRoomGrowsFromOneByte) {
  ByteWriter out(0);
  EXPECT_EQ(out.capacity(), 0u);
  const size_t expected[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(out.writeU8(static_cast<uint8_t>(0x30 + i)).isOk());
    EXPECT_EQ(out.capacity(), expected[i]) << "after write " << i;
  }
  EXPECT_EQ(drain(out), (Bytes{0x30, 0x31, 0x32, 0x33, 0x34}));
}

TEST_F(ByteStreamsTest, WriteU16WritesHighByteFirst) {
  ByteWriter out(0);
  ASSERT_TRUE(out.writeU16(0xFFE1).isOk());
  ASSERT_TRUE(out.writeU16(0x0102).isOk());
  EXPECT_EQ(drain(out), (Bytes{0xFF, 0xE1, 0x01, 0x02}));
}

// An empty block is a success, not an error, and must not make the writer grow.
TEST_F(ByteStreamsTest, EmptyBlockWritesNothing) {
  ByteWriter out(2);
  uint8_t byte = 1;
  EXPECT_TRUE(out.write(StereoBuffer{}).isOk());
  EXPECT_TRUE(out.write(StereoBuffer{&byte, 0}).isOk());
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(out.capacity(), 2u);
}

TEST_F(ByteStreamsTest, ToBufferCopiesAndResetKeepsRoom) {
  ByteWriter out(8);
  Bytes payload = {9, 8, 7};
  ASSERT_TRUE(out.write(testsupport::view(payload)).isOk());
  // The StereoBuffer is only a pointer and a size; its bytes lie in the pool and stay there until
  // TearDown, so they can be compared after the writer has gone on.
  const StereoBuffer first = out.toBuffer().value();
  ASSERT_TRUE(out.writeU8(6).isOk());  // the writer keeps its bytes; the pool copy does not change
  EXPECT_EQ(testsupport::copyOf(first), payload);
  EXPECT_EQ(drain(out), (Bytes{9, 8, 7, 6}));

  // After the reset the old bytes are gone from the next toBuffer(), but the 8 bytes of room stay
  // for reuse.
  out.reset();
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(out.capacity(), 8u);
  const StereoBuffer empty = out.toBuffer().value();
  EXPECT_NE(empty.data, nullptr);  // a zero-length pool buffer
  EXPECT_EQ(empty.size, 0u);
}
