/*
 * Exercises the input stream that reads from a StereoBuffer and the output stream that collects
 * bytes and copies them into a pool buffer. The input tests check the returned value and then the
 * file pointer, since a call may fail with or without moving it. The output tests check content
 * and capacity, which makes the growth steps part of the contract. Pool memory obtained on the way
 * is released after each test.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "buffer/BufferManager.h"
#include "buffer/BufferTypeInputStream.h"
#include "buffer/BufferTypeOutputStream.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::BufferManager;
using stereo::BufferTypeInputStream;
using stereo::BufferTypeOutputStream;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::LogCapture;

namespace {

class BufferStreamsTest : public ::testing::Test {
 protected:
  // Several tests never touch the pool, so the release runs only when a slab is open.
  void TearDown() override {
    if (BufferManager::slabCount() > 0) BufferManager::releaseAll();
  }
};

// The bytes are copied out of the pool at once, so the result does not depend on the buffer's
// lifetime.
Bytes drain(BufferTypeOutputStream& stream) {
  StereoBuffer out;
  stream.toBuffer(out);
  return testsupport::copyOf(out);
}

}  // namespace

// The end of data is a lasting state: repeated reads return -1 and leave the pointer at 3, the
// size of the input.
TEST_F(BufferStreamsTest, ReadReturnsEveryByteThenEndOfDataForever) {
  Bytes bytes = {0x00, 0x7F, 0xFF};
  BufferTypeInputStream in(testsupport::view(bytes));
  EXPECT_EQ(in.read(), 0x00);
  EXPECT_EQ(in.read(), 0x7F);
  EXPECT_EQ(in.read(), 0xFF);  // unsigned, not -1
  for (int i = 0; i < 3; ++i) EXPECT_EQ(in.read(), -1);
  EXPECT_EQ(in.getFilePointer(), 3);
}

// An empty buffer is reported in the log rather than by an exception, and the stream stays usable:
// reads give -1 and a skip moves 0 bytes.
TEST_F(BufferStreamsTest, EmptyBufferGivesStreamWithoutBytes) {
  LogCapture log;
  StereoBuffer empty;
  BufferTypeInputStream in(empty);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "cannot use enpty buffer"));
  EXPECT_EQ(in.read(), -1);
  EXPECT_EQ(in.readUnsignedShort(), -1);
  EXPECT_EQ(in.skip(4), 0);

  // A non-null pointer with size 0 is empty as well.
  uint8_t byte = 0x42;
  StereoBuffer zero{&byte, 0};
  BufferTypeInputStream in2(zero);
  EXPECT_EQ(in2.read(), -1);
}

// Two bytes make 0xFFD8. The third has no partner, so the call returns -1 but still moves the
// pointer from 2 to 3, and the lone byte cannot be read afterwards.
TEST_F(BufferStreamsTest, ReadUnsignedShortIsBigEndianAndConsumesALoneLastByte) {
  Bytes bytes = {0xFF, 0xD8, 0x12};
  BufferTypeInputStream in(testsupport::view(bytes));
  EXPECT_EQ(in.readUnsignedShort(), 0xFFD8);
  EXPECT_EQ(in.readUnsignedShort(), -1);
  EXPECT_EQ(in.getFilePointer(), 3);
  EXPECT_EQ(in.read(), -1);
}

TEST_F(BufferStreamsTest, SeekOutsideThrowsWithExactMessageAndKeepsPosition) {
  Bytes bytes(10, 0xAA);
  BufferTypeInputStream in(testsupport::view(bytes));
  in.seek(4);
  struct Case {
    long offset;
    const char* message;
  };
  // Offset 10 is the first one refused for 10 bytes. The large offset is 2^40, which would turn
  // into a valid 0 if it were cut to 32 bits.
  const Case cases[] = {
      {10, "offset out of buffer range, offset: 10, buffer count: 10"},
      {-1, "offset out of buffer range, offset: -1, buffer count: 10"},
      {1L << 40, "offset out of buffer range, offset: 1099511627776, buffer count: 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // ADD_FAILURE runs only if seek returns normally. An exception of another type is not caught
    // here and fails the test as well.
    try {
      in.seek(c.offset);
      ADD_FAILURE() << "seek did not throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(in.getFilePointer(), 4);
  }
  in.seek(9);  // the last byte is a valid position
  EXPECT_EQ(in.getFilePointer(), 9);
  EXPECT_EQ(in.read(), 0xAA);
  in.seek(0);
  EXPECT_EQ(in.getFilePointer(), 0);
}

// From position 10, the skip of 3 leads to 13, and the skip of 1000 is cut to the 7 bytes left,
// ending at 20. The return value is the distance really moved.
TEST_F(BufferStreamsTest, SkipStopsAtTheEndAndIgnoresNegativeCounts) {
  Bytes bytes(20, 0);
  BufferTypeInputStream in(testsupport::view(bytes));
  in.seek(10);
  EXPECT_EQ(in.skip(-5), 0);
  EXPECT_EQ(in.getFilePointer(), 10);
  EXPECT_EQ(in.skip(3), 3);
  EXPECT_EQ(in.skip(1000), 7);
  EXPECT_EQ(in.getFilePointer(), 20);
  EXPECT_EQ(in.skip(1), 0);
}

TEST_F(BufferStreamsTest, BlockReadIntoCallerBufferCopiesWhatIsLeft) {
  Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  BufferTypeInputStream in(testsupport::view(bytes));
  in.seek(5);
  uint8_t room[8] = {0};
  // The buffer's size is the most that may be copied: there is room for 8, but only 5 bytes are
  // left after position 5, so the call returns 5.
  StereoBuffer out{room, sizeof(room)};
  EXPECT_EQ(in.read(out), 5);
  EXPECT_EQ(Bytes(room, room + 5), (Bytes{6, 7, 8, 9, 10}));
  EXPECT_EQ(room[5], 0);  // nothing written past what was read
  EXPECT_EQ(in.read(out), -1);

  // A target without memory gives -1 even though data is waiting, and none of the input is
  // consumed.
  BufferTypeInputStream again(testsupport::view(bytes));
  StereoBuffer none;
  EXPECT_EQ(again.read(none), -1);
  EXPECT_EQ(again.getFilePointer(), 0);
}

TEST_F(BufferStreamsTest, BlockReadIntoPoolBufferTakesAtMostWhatIsLeft) {
  Bytes bytes = {1, 2, 3, 4, 5, 6};
  BufferTypeInputStream in(testsupport::view(bytes));
  StereoBuffer out;
  // The refused calls and the zero-length one must leave both the stream and out alone; the next
  // read still starts at the first byte.
  EXPECT_EQ(in.read(out, -1, 2), -1);
  EXPECT_EQ(in.read(out, 0, -1), -1);
  EXPECT_EQ(in.read(out, 0, 0), 0);
  EXPECT_EQ(out.data, nullptr);

  EXPECT_EQ(in.read(out, 0, 4), 4);
  ASSERT_NE(out.data, nullptr);
  EXPECT_NE(out.data, bytes.data());  // a copy, not a view of the input
  EXPECT_EQ(testsupport::copyOf(out), (Bytes{1, 2, 3, 4}));

  StereoBuffer tail;
  // The request for 100 is cut to the 2 bytes that remain, and the pool buffer gets that size.
  // Only a later read, with nothing left, gives -1.
  EXPECT_EQ(in.read(tail, 0, 100), 2);
  EXPECT_EQ(testsupport::copyOf(tail), (Bytes{5, 6}));
  EXPECT_EQ(in.read(tail, 0, 1), -1);
}

// A view shares memory with the input, so the input must outlive it. From position 2 a request for
// 100 yields the 4 bytes left, and the pointer moves past them.
TEST_F(BufferStreamsTest, ViewPointsIntoTheInputAndStopsAtItsEnd) {
  Bytes bytes = {1, 2, 3, 4, 5, 6};
  BufferTypeInputStream in(testsupport::view(bytes));
  StereoBuffer out;
  EXPECT_EQ(in.readView(out, -1), -1);
  in.seek(2);
  EXPECT_EQ(in.readView(out, 100), 4);
  EXPECT_EQ(out.data, bytes.data() + 2);
  EXPECT_EQ(out.size, 4u);
  EXPECT_EQ(in.getFilePointer(), 6);
  EXPECT_EQ(in.readView(out, 1), -1);
  EXPECT_EQ(out.data, bytes.data() + 2);  // untouched at the end
}

TEST_F(BufferStreamsTest, OutputGrowthDoublesOrTakesWhatABlockNeeds) {
  // The fifth byte does not fit into 4, so the capacity doubles to 8. The block of 100 is more
  // than doubling would give, so the capacity becomes exactly 100. A request for 40 is less than
  // twice the default 32 and gives 64.
  BufferTypeOutputStream bytewise(4);
  for (int i = 0; i < 5; ++i) bytewise.write(i);
  EXPECT_EQ(bytewise.capacity(), 8u);
  EXPECT_EQ(bytewise.size(), 5);

  BufferTypeOutputStream blockwise(4);
  Bytes block(100, 0x5A);
  blockwise.write(testsupport::view(block));
  EXPECT_EQ(blockwise.capacity(), 100u);
  EXPECT_EQ(drain(blockwise), block);

  BufferTypeOutputStream byDefault;
  EXPECT_EQ(byDefault.capacity(), 32u);
  byDefault.ensureCapacity(40);
  EXPECT_EQ(byDefault.capacity(), 64u);
}

TEST_F(BufferStreamsTest, NegativeCapacityWarnsAndStillAcceptsWrites) {
  LogCapture log;
  BufferTypeOutputStream out(-1);
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_WARN, "<BufferTypeOutputStream> size can not less than 0"));
  EXPECT_EQ(out.capacity(), 0u);
  // The negative capacity is taken as 0. Doubling 0 would never make room, so the first write
  // gives 1, and after that the steps are 2, 4 and 8; the fourth write still fits into 4.
  const size_t expected[] = {1, 2, 4, 4, 8};
  for (int i = 0; i < 5; ++i) {
    out.write(0x30 + i);
    EXPECT_EQ(out.capacity(), expected[i]) << "after write " << i;
  }
  EXPECT_EQ(drain(out), (Bytes{0x30, 0x31, 0x32, 0x33, 0x34}));
}

TEST_F(BufferStreamsTest, WriteShortWritesOnlyTheLowSixteenBitsHighFirst) {
  BufferTypeOutputStream out(0);
  out.writeShort(0xFFE1);
  // 0x7A0102 loses its top byte 0x7A and leaves 0x01, 0x02.
  out.writeShort(0x7A0102);  // bits above 16 are dropped
  out.write(0x1FF);          // a single write keeps the low 8 bits
  EXPECT_EQ(drain(out), (Bytes{0xFF, 0xE1, 0x01, 0x02, 0xFF}));
}

// Both forms of empty block, without a pointer and with size 0, leave the capacity at 2 as well as
// the size at 0.
TEST_F(BufferStreamsTest, EmptyBlockWritesNothing) {
  BufferTypeOutputStream out(2);
  uint8_t byte = 1;
  out.write(StereoBuffer{});
  out.write(StereoBuffer{&byte, 0});
  EXPECT_EQ(out.size(), 0);
  EXPECT_EQ(out.capacity(), 2u);
}

TEST_F(BufferStreamsTest, ToBufferCopiesAndResetKeepsRoom) {
  BufferTypeOutputStream out(8);
  Bytes payload = {9, 8, 7};
  out.write(testsupport::view(payload));
  StereoBuffer first;
  out.toBuffer(first);
  out.write(6);  // the stream keeps its bytes; the pool copy does not change
  EXPECT_EQ(testsupport::copyOf(first), payload);
  EXPECT_EQ(drain(out), (Bytes{9, 8, 7, 6}));

  // A reset forgets the bytes but keeps the memory, so the stream can be filled again up to 8
  // bytes without growing.
  out.reset();
  EXPECT_EQ(out.size(), 0);
  EXPECT_EQ(out.capacity(), 8u);
  // The size of 123 is a stale value put there on purpose: toBuffer() must overwrite it even when
  // there is nothing to copy.
  StereoBuffer empty{nullptr, 123};
  out.toBuffer(empty);
  EXPECT_NE(empty.data, nullptr);  // a zero-length pool buffer
  EXPECT_EQ(empty.size, 0u);
}
