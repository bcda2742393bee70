/*
 * Tests the mapping between customized types and their names, the reading of a section header, and
 * the name check made when data is cut into sections. The header test takes one well-formed
 * payload and shortens it so that the cuts fall in different fields. After each test the fixture
 * has BufferManager release its buffers, so none are carried into the next test.
 */
#include "format/CustomizedSections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "support/TestSupport.h"

using stereo::CustomizedType;
using stereo::Reason;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::view;

namespace {

struct CustomizedSectionsTest : ::testing::Test {
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

}  // namespace

TEST_F(CustomizedSectionsTest, EveryTypeHasOneSevenCharacterNameAndBack) {
  // The two arrays run in parallel: names[i] belongs to all[i], so an entry must be added at the
  // same position in both.
  const CustomizedType all[] = {CustomizedType::JpsData,     CustomizedType::JpsMask,
                                CustomizedType::DepthData,   CustomizedType::DebugBuffer,
                                CustomizedType::SegmentMask, CustomizedType::ClearImage,
                                CustomizedType::LdcData};
  const std::vector<std::string> names = {"JPSDATA", "JPSMASK", "DEPTHBF", "DEBUGBF",
                                          "SEGMASK", "CLRIMAG", "LDCDATA"};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(stereo::customizedTypeName(all[i]), names[i]);
    EXPECT_EQ(stereo::customizedTypeOf(names[i]), all[i]);
  }
  // Near misses on purpose: lower case, one character short and one trailing space must not match
  // DEPTHBF.
  for (const char* other : {"", "depthbf", "DEPTHB", "DEPTHBF ", "unknownApp15"}) {
    EXPECT_FALSE(stereo::customizedTypeOf(other).has_value()) << other;
  }
}

// The header is read within the payload; what is cut short says which field and where.
TEST_F(CustomizedSectionsTest, HeaderReadsWithinThePayloadAndNamesTheFieldCutShort) {
  // Four bytes of big-endian total, seven name characters and one serial byte come before the
  // data, which therefore starts at 4 + 7 + 1 = 12 and has two bytes left.
  Bytes whole = {0x00, 0x01, 0x00, 0x02, 'D', 'E', 'P', 'T', 'H', 'B', 'F', 0x05, 0xAA, 0xBB};
  auto header = stereo::readSectionHeader(view(whole));
  ASSERT_TRUE(header.isOk()) << header.status().message();
  EXPECT_EQ(header->total, 0x00010002u);
  EXPECT_EQ(header->name, "DEPTHBF");
  EXPECT_EQ(header->serial, 5);
  EXPECT_EQ(header->data.data, whole.data() + 12);
  EXPECT_EQ(header->data.size, 2u);
  EXPECT_EQ(stereo::sectionName(view(whole)), std::string("DEPTHBF"));

  struct Case {
    size_t size;
    const char* message;
    bool named;
  };
  // The offset in a message is where the field starts, not where the bytes run out. With 11 bytes
  // the name is complete and only the serial is missing, so sectionName still succeeds although
  // the header read fails.
  const Case cases[] = {
      {0, "APP15 section: total size past end (at 0x0)", false},
      {3, "APP15 section: total size past end (at 0x0)", false},
      {10, "APP15 section: type name past end (at 0x4)", false},
      {11, "APP15 section: serial past end (at 0xb)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(c.size));
    auto h = stereo::readSectionHeader(StereoBuffer{c.size ? cut.data() : nullptr,
                                                    static_cast<uint32_t>(c.size)});
    EXPECT_EQ(h.status().reason(), Reason::Truncated);
    EXPECT_EQ(h.status().message(), c.message);
    EXPECT_EQ(stereo::sectionName(view(cut)).has_value(), c.named);
  }
}

TEST_F(CustomizedSectionsTest, ANameOfAnotherLengthIsABadValue) {
  Bytes data = {1, 2, 3};
  for (const char* name : {"SHORT", "TOOLONGNAME", ""}) {
    auto cut = stereo::cutSections(view(data), name);
    EXPECT_EQ(cut.status().reason(), Reason::BadValue) << name;
  }
  // With a name of seven characters, empty input is no error and gives an empty list.
  auto none = stereo::cutSections(StereoBuffer{}, "DEPTHBF");
  ASSERT_TRUE(none.isOk());
  EXPECT_TRUE(none->empty());
}
