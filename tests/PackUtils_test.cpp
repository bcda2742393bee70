/*
 * Checks the byte helpers that the pack format rests on: the MD5 text, big-endian integers, the
 * type name inside a customized section, the layout constants, and what PackInfo owns. The tests
 * build small byte vectors and pass them through testsupport::view, which points at the vector, so
 * the vector has to outlive the view. They share no state and need no order.
 */
#include "format/PackUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/Layout.h"
#include "format/PackInfo.h"
#include "support/TestSupport.h"

using stereo::PackInfo;
using stereo::PackUtils;
using stereo::StereoBuffer;
using testsupport::Bytes;

TEST(PackUtilsTest, Md5IsTheRfc1321DigestInUpperCase) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The explicit length 3 keeps the zero byte and the "b" behind it in the input. Built from the
  // plain literal, the string would be "a", and a digest that stops at the first NUL would go
  // unnoticed.
  const Case cases[] = {
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {std::string("a\0b", 3), "70350F6027BCE3713F6B76473084309B"},
  };
  for (const Case& c : cases) {
    Bytes bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(PackUtils::getMD5(testsupport::view(bytes)), c.digest) << c.input;
  }
  EXPECT_EQ(PackUtils::getMD5(StereoBuffer{}), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(PackUtilsTest, IntToByteBufferFillsEveryByteBigEndian) {
  struct Case {
    int value;
    Bytes expected;
  };
  const Case cases[] = {
      {65460, {0x00, 0x00, 0xFF, 0xB4}},
      {3, {0x03}},
      {0x1234, {0x12, 0x34}},
      {0x1234, {0x34}},  // one byte keeps only the low 8 bits
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x01020304, {0x01, 0x02, 0x03, 0x04}},
      {0x0102, {0x00, 0x00, 0x00, 0x00, 0x01, 0x02}},  // wider than an int: zero-filled on top
  };
  for (const Case& c : cases) {
    // The 0xEE fill exposes bytes left unwritten: 0x0102 into six bytes must give 00 00 00 00 01
    // 02, not EE EE EE EE 01 02.
    Bytes out(c.expected.size(), 0xEE);
    StereoBuffer view = testsupport::view(out);
    PackUtils::intToByteBuffer(c.value, view);
    EXPECT_EQ(out, c.expected) << "value " << c.value << " into " << c.expected.size();
  }
}

TEST(PackUtilsTest, ByteBufferToIntReadsBigEndianAndStaysInsideTheBuffer) {
  Bytes bytes = {0x00, 0x00, 0xFF, 0xB4, 0x7F};
  StereoBuffer view = testsupport::view(bytes);
  // Offset 1 with length 4 takes 00 FF B4 7F, hence 0x00FFB47F. A negative offset, or a length of
  // zero or less, gives 0 and reads nothing.
  struct Case {
    int offset;
    int length;
    int expected;
  };
  // The last two run off the end: only the bytes present count.
  const Case cases[] = {{0, 4, 65460},      {0, 0, 0},  {0, -3, 0},   {2, 1, 0xFF}, {2, 2, 0xFFB4},
                        {1, 4, 0x00FFB47F}, {-1, 2, 0}, {4, 4, 0x7F}, {5, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(PackUtils::byteBufferToInt(view, c.offset, c.length), c.expected)
        << "offset " << c.offset << " length " << c.length;
  }
  // 0xFFFFFFFE is 4294967294, above the largest int, so a length with its top bit set needs the
  // unsigned reader.
  Bytes big = {0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(PackUtils::byteBufferToUint(testsupport::view(big), 0, 4), 0xFFFFFFFEu);
  EXPECT_EQ(PackUtils::byteBufferToInt(StereoBuffer{}, 0, 4), 0);
}

TEST(PackUtilsTest, RoundTripOfHeaderIntegers) {
  // 255 and 256 lie on either side of a byte boundary, and 0x7FFFFFFF is the largest int.
  for (int value : {0, 1, 255, 256, 65458, 0x7FFFFFFF}) {
    Bytes out(4);
    StereoBuffer view = testsupport::view(out);
    PackUtils::intToByteBuffer(value, view);
    EXPECT_EQ(PackUtils::byteBufferToInt(view, 0, 4), value);
  }
}

TEST(PackUtilsTest, CustomTypeNameIsTheSevenBytesBehindTheTotalLength) {
  testsupport::LogCapture log;
  // A section is four bytes of total length, seven of type name (offsets 4 to 10), one serial byte
  // at 11, then data from 12.
  Bytes section = {0x00, 0x01, 0x02, 0x03};
  for (char c : std::string("DEPTHBF")) section.push_back(static_cast<uint8_t>(c));
  section.push_back(0);  // serial number
  section.push_back(0xAB);
  StereoBuffer view = testsupport::view(section);
  EXPECT_EQ(PackUtils::getCustomTypeName(view), "DEPTHBF");
  EXPECT_TRUE(log.contains("<getCustomTypeName> type is DEPTHBF"));

  // Exactly 11 bytes hold a name; 10 do not.
  Bytes exact(section.begin(), section.begin() + 11);
  StereoBuffer exactView = testsupport::view(exact);
  EXPECT_EQ(PackUtils::getCustomTypeName(exactView), "DEPTHBF");
  Bytes shorter(section.begin(), section.begin() + 10);
  StereoBuffer shortView = testsupport::view(shorter);
  EXPECT_EQ(PackUtils::getCustomTypeName(shortView), "");
  StereoBuffer none;
  EXPECT_EQ(PackUtils::getCustomTypeName(none), "");
}

// The sums behind the numbers: 34 + 1 + 32 + 4 + 4 = 75 bytes of chunk header, which leaves 65458
// - 75 = 65383 for data. A section header is 4 + 7 + 1 = 12.
TEST(PackUtilsTest, LayoutConstantsAgreeWithEachOther) {
  namespace layout = stereo::layout;
  EXPECT_STREQ(layout::kExtendedXmpSignature, "http://ns.adobe.com/xmp/extension/");
  EXPECT_EQ(layout::kExtendedXmpSignatureBytes, 34u);
  EXPECT_STREQ(layout::kStandardXmpSignature, "http://ns.adobe.com/xap/1.0/");
  EXPECT_EQ(layout::kStandardXmpSignatureBytes, 28u);
  EXPECT_EQ(layout::kExtendedChunkHeaderBytes, 75);
  EXPECT_EQ(layout::kExtendedChunkDataBytes, 65383);
  EXPECT_EQ(layout::kExtendedChunkDataBytes,
            layout::kMaxChunkPayload - layout::kExtendedChunkHeaderBytes);
  EXPECT_EQ(layout::kExtendedChunkHeaderBytes,
            layout::kExtendedXmpSignatureBytes + layout::kSignatureTerminatorBytes +
                layout::kGuidChars + layout::kChunkFullLengthBytes + layout::kChunkOffsetBytes);
  EXPECT_EQ(layout::kSectionHeaderBytes, layout::kSectionTotalLengthBytes + layout::kTypeNameChars +
                                             layout::kSectionSerialBytes);
  // A full segment payload plus its length field still fits the 16-bit length.
  EXPECT_LE(layout::kMaxChunkPayload + 2, 0xFFFF);

  // A section has no length field for its type name, so a name of another size would shift the
  // serial byte and the data behind it.
  for (const std::string name : layout::kCustomizedTypes) {
    EXPECT_EQ(name.size(), static_cast<size_t>(layout::kTypeNameChars)) << name;
    EXPECT_TRUE(PackUtils::isCustomizedType(name)) << name;
  }
  // The whole name has to match; six of the seven letters are not enough.
  EXPECT_FALSE(PackUtils::isCustomizedType("unknownApp15"));
  EXPECT_FALSE(PackUtils::isCustomizedType("DEPTHB"));
}

// The setters take over the raw pointers they are given, so the test deletes nothing, and a caller
// must not keep using a vector it has replaced.
TEST(PackUtilsTest, PackInfoStartsEmptyAndOwnsWhatItHolds) {
  PackInfo info;
  EXPECT_EQ(info.extendedXmpGuid, "2CFC4BF2EC59CAA9E6B6BF5A22D8C18C");
  EXPECT_EQ(info.unpackedJpgBuf.data, nullptr);
  EXPECT_EQ(info.packedJpgBuf.size, 0u);
  EXPECT_EQ(info.unpackedCustomizedBufMap, nullptr);
  EXPECT_EQ(info.packedExtendedXmpBufArray, nullptr);
  EXPECT_EQ(info.packedCustomizedBufArray, nullptr);
  // Replacing a held vector frees the old one (LeakSanitizer checks it); setting the same one
  // again must not free it.
  auto* first = new std::vector<StereoBuffer>(2);
  info.setPackedCustomizedBufArray(first);
  info.setPackedCustomizedBufArray(first);
  EXPECT_EQ(info.packedCustomizedBufArray->size(), 2u);
  info.setPackedCustomizedBufArray(new std::vector<StereoBuffer>(3));
  info.setPackedExtendedXmpBufArray(new std::vector<StereoBuffer>(1));
  info.setCustomizedBufMap(new stereo::CustomizedBufferMap());
  info.setCustomizedBufMap(new stereo::CustomizedBufferMap());
  EXPECT_EQ(info.packedCustomizedBufArray->size(), 3u);
}
