#include "stores/CustomizedMeta.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::CustomizedMeta;
using stereo::StereoBuffer;

namespace {

struct Bytes {
  uint8_t jps[4] = {1, 2, 3, 4};
  uint8_t mask[2] = {9, 9};
  uint8_t seg[3] = {5, 6, 7};
  StereoBuffer jpsBuffer() { return {jps, sizeof(jps)}; }
  StereoBuffer maskBuffer() { return {mask, sizeof(mask)}; }
  StereoBuffer segBuffer() { return {seg, sizeof(seg)}; }
};

}  // namespace

TEST(CustomizedMetaTest, NonEmptyMapIsBorrowedAndChangedInPlace) {
  testsupport::LogCapture log;
  Bytes bytes;
  CustomizedMeta::Map map = {{"JPSDATA", bytes.jpsBuffer()}};
  CustomizedMeta meta(&map);

  StereoBuffer out;
  EXPECT_TRUE(meta.getPropertyBuffer("JPSDATA", out));
  EXPECT_EQ(out.data, bytes.jps);
  EXPECT_EQ(out.size, sizeof(bytes.jps));

  StereoBuffer kept = bytes.maskBuffer();
  EXPECT_FALSE(meta.getPropertyBuffer("JPSMASK", kept));
  EXPECT_EQ(kept.data, bytes.mask);
  EXPECT_EQ(kept.size, sizeof(bytes.mask));
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "can not find property"));  // absence, no fault

  StereoBuffer seg = bytes.segBuffer();
  meta.setPropertyBuffer("SEGMASK", seg);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["SEGMASK"].data, bytes.seg);
  EXPECT_EQ(meta.serialize(), &map);
  EXPECT_TRUE(log.contains("getPropertyBuffer, name = JPSMASK"));
  EXPECT_TRUE(log.contains("setPropertyBuffer, name = SEGMASK"));
}

TEST(CustomizedMetaTest, NullOrEmptyMapGetsAStoreOfItsOwn) {
  Bytes bytes;
  CustomizedMeta::Map callerEmpty;
  for (CustomizedMeta::Map* given : {static_cast<CustomizedMeta::Map*>(nullptr), &callerEmpty}) {
    std::unique_ptr<CustomizedMeta::Map> handedOut;
    {
      CustomizedMeta meta(given);
      StereoBuffer out;
      EXPECT_FALSE(meta.getPropertyBuffer("JPSDATA", out));
      StereoBuffer jps = bytes.jpsBuffer();
      meta.setPropertyBuffer("JPSDATA", jps);
      handedOut.reset(meta.serialize());
    }
    // The map outlives the store once handed out.
    ASSERT_NE(handedOut.get(), nullptr);
    EXPECT_NE(handedOut.get(), given);
    ASSERT_EQ(handedOut->size(), 1u);
    EXPECT_EQ(handedOut->at("JPSDATA").data, bytes.jps);
    EXPECT_TRUE(callerEmpty.empty());
  }
  // A store that never hands its map out releases it (checked by the leak sanitizer).
  CustomizedMeta unused(nullptr);
}

TEST(CustomizedMetaTest, SettingANameTwiceKeepsOneEntryWithTheSecondBuffer) {
  Bytes bytes;
  CustomizedMeta::Map map = {{"DEPTHBF", bytes.maskBuffer()}};
  CustomizedMeta meta(&map);
  StereoBuffer first = bytes.jpsBuffer();
  StereoBuffer second = bytes.segBuffer();
  meta.setPropertyBuffer("JPSDATA", first);
  meta.setPropertyBuffer("JPSDATA", second);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["JPSDATA"].data, bytes.seg);
  EXPECT_EQ(map["JPSDATA"].size, sizeof(bytes.seg));
}
