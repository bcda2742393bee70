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

  stereo::Result<StereoBuffer> out = meta.getPropertyBuffer("JPSDATA");
  ASSERT_TRUE(out.isOk());
  EXPECT_EQ(out->data, bytes.jps);
  EXPECT_EQ(out->size, sizeof(bytes.jps));

  // Absence is its own reason, logged at D: no fault.
  const stereo::Result<StereoBuffer> missing = meta.getPropertyBuffer("JPSMASK");
  ASSERT_FALSE(missing.isOk());
  EXPECT_EQ(missing.status().reason(), stereo::Reason::NotFound);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_DEBUG, "can not find property"));
  EXPECT_FALSE(log.containsWithPrio(ANDROID_LOG_WARN, "can not find property"));

  StereoBuffer seg = bytes.segBuffer();
  EXPECT_TRUE(meta.setPropertyBuffer("SEGMASK", seg).isOk());
  // An empty buffer is refused and changes nothing.
  const stereo::Status empty = meta.setPropertyBuffer("DEPTHBF", StereoBuffer());
  EXPECT_EQ(empty.reason(), stereo::Reason::BadValue);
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
      EXPECT_FALSE(meta.getPropertyBuffer("JPSDATA").isOk());
      StereoBuffer jps = bytes.jpsBuffer();
      EXPECT_TRUE(meta.setPropertyBuffer("JPSDATA", jps).isOk());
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
  EXPECT_TRUE(meta.setPropertyBuffer("JPSDATA", first).isOk());
  EXPECT_TRUE(meta.setPropertyBuffer("JPSDATA", second).isOk());
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["JPSDATA"].data, bytes.seg);
  EXPECT_EQ(map["JPSDATA"].size, sizeof(bytes.seg));
}
