// The parsers of the four file records and the factory, over real XMP packets and maps: text
// forms, value conversions, the face and focus structs, and what an empty field leaves alone.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "FacadeFixtures.h"
#include "SegmentMaskInfo.h"
#include "StereoBufferInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "bytes/BufferManager.h"
#include "platform/Log.h"
#include "records/GoogleStereoInfoParser.h"
#include "records/ParserFactory.h"
#include "records/SegmentMaskInfoParser.h"
#include "records/StereoBufferInfoParser.h"
#include "records/StereoCaptureInfoParser.h"
#include "records/StereoConfigInfoParser.h"
#include "records/StereoDepthInfoParser.h"
#include "stores/XmpMeta.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

namespace {

using facadetest::kRefocusNs;
using facadetest::makePacket;
using facadetest::viewOf;
using stereo::StereoBuffer;
using testsupport::Bytes;
using testsupport::LogCapture;

using CustomizedMap = std::map<std::string, StereoBuffer>;

// Fixture shared by the tests below. Its TearDown runs after the test body has returned, also when
// an ASSERT left the body early, so the local parsers, results and captures are already destroyed
// when the buffers are released.
class ParsersTest : public ::testing::Test {
 protected:
  // The call is static, so it acts on state shared by the whole process; clearing it here keeps
  // one test's buffers from reaching the next.
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

// The standard packet a config parser writes for a record, as text.
std::string writtenConfigPacket(stereo::StereoConfigInfo& info) {
  // Both packets start empty and there is no section map, so whatever the result contains came
  // from the record, not from older properties.
  stereo::StereoConfigInfoParser parser(StereoBuffer(), StereoBuffer(), nullptr, &info);
  // EXPECT rather than ASSERT, because the fatal gtest macros return void and cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(parser.write().isOk());
  std::unique_ptr<stereo::SerializedInfo> result(parser.serialize());
  EXPECT_TRUE(result->extendedXmp.isEmpty());
  // No map was passed in, so a map found in the result is not one of the caller's and is deleted
  // here; deleting null does nothing.
  delete result->customizedData;
  // The text is copied with its explicit size, so it needs no terminating zero and stays valid
  // after the result is destroyed.
  return std::string(reinterpret_cast<char*>(result->standardXmp.data), result->standardXmp.size);
}

// Reads one struct field back out of a packet. A missing field leaves the value empty, so callers
// compare with "" to check that a face or the focus was not written.
std::string structField(const std::string& packet, const std::string& structName,
                        const std::string& fieldNs, const std::string& field) {
  // The view points into this mutable copy, which has to live as long as the metadata is being
  // parsed.
  std::string copy = packet;
  stereo::XmpMeta meta = testsupport::xmpOf(viewOf(copy));
  std::string value;
  testsupport::found(meta.getStructField(kRefocusNs, structName, fieldNs, field), &value);
  return value;
}

// Each record class gets its own parser: one made for another record would read the wrong
// properties into it.
TEST_F(ParsersTest, FactoryMakesEachRecordItsOwnParser) {
  std::string standard, guid;
  StereoBuffer packet = viewOf(standard);
  CustomizedMap map;
  const stereo::ParserStores stores{packet, packet, &map, guid};
  stereo::GoogleStereoInfo google;
  stereo::SegmentMaskInfo segment;
  stereo::StereoBufferInfo buffers;
  stereo::StereoConfigInfo config;
  stereo::StereoDepthInfo depth;
  stereo::StereoCaptureInfo capture;
  // The parser is a temporary that lives until the end of the full expression, long enough for the
  // cast and the comparison. Storing the raw pointer for a later line would leave it dangling.
  EXPECT_NE(dynamic_cast<stereo::GoogleStereoInfoParser*>(stereo::parserFor(google, stores).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<stereo::SegmentMaskInfoParser*>(stereo::parserFor(segment, stores).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<stereo::StereoBufferInfoParser*>(stereo::parserFor(buffers, stores).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<stereo::StereoConfigInfoParser*>(stereo::parserFor(config, stores).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<stereo::StereoDepthInfoParser*>(stereo::parserFor(depth, stores).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<stereo::StereoCaptureInfoParser*>(
                stereo::parserFor(capture, stores, false).get()),
            nullptr);
  // A read joins only the sections of its record (the segment record's mask is the stereo
  // mask's section); the capture writes every type.
  EXPECT_EQ(stereo::customizedTypesOf<stereo::SegmentMaskInfo>(),
            stereo::CustomizedTypeFilter(std::set<std::string>{"JPSMASK"}));
  // No value at all means no filter, which differs from an empty set of types.
  EXPECT_EQ(stereo::customizedTypesOf<stereo::StereoCaptureInfo>(), std::nullopt);
  EXPECT_TRUE(stereo::readsExtendedXmp<stereo::StereoCaptureInfo>());
}

TEST_F(ParsersTest, RecordsRenderTheirFieldsAndLogTheirEnd) {
  // The capture starts before the inner scope, because the messages checked after it are logged by
  // the records' destructors when that scope closes.
  LogCapture log;
  {
    stereo::StereoDepthInfo depth;
    // The whole text is compared, so a changed label, order or space fails here. Buffers show up
    // by length, not by content.
    EXPECT_EQ(depth.toString(),
              "StereoDepthInfo:\n    metaBufferWidth  = 0\n    metaBufferHeight = 0"
              "\n    touchCoordXLast = 0\n    touchCoordYLast = 0\n    depthOfFieldLast = 0"
              "\n    depthBufferWidth = 0\n    depthBufferHeight = 0\n    depthMapWidth = 0"
              "\n    depthMapHeight = 0\n    depthBuffer length = 0\n    depthMap length = 0"
              "\n    debugBuffer length = 0");
    stereo::SegmentMaskInfo segment;
    segment.segmentY = -3;
    EXPECT_EQ(segment.toString(),
              "SegmentMaskInfo:\n    maskWidth  = 0\n    maskHeight = 0\n    segmentX = 0"
              "\n    segmentY = -3\n    segmentLeft = 0\n    segmentTop = 0\n    segmentRight = 0"
              "\n    segmentBottom = 0\n    maskBuffer length = 0");
    stereo::StereoBufferInfo buffers;
    uint8_t bytes[5] = {};
    // The record gets a view of a stack array, so its destructor must not free the bytes.
    buffers.jpsBuffer = StereoBuffer{bytes, 5};
    EXPECT_EQ(buffers.toString(),
              "StereoBufferInfo:\n    jpsBuffer length = 5\n    maskBuffer length = 0");
  }
  EXPECT_TRUE(log.contains("~StereoDepthInfo"));
  EXPECT_TRUE(log.contains("~SegmentMaskInfo"));
  EXPECT_TRUE(log.contains("~StereoBufferInfo"));

  stereo::StereoConfigInfo config;
  const std::string empty = config.toString();
  EXPECT_NE(empty.find("\n    faceCount = 0\n    focusInfo == null\n    dofLevel = 0"),
            std::string::npos);
  EXPECT_NE(empty.find("\n    isFace = 0\n"), std::string::npos);
  // The suffix is 23 characters long: one newline, four spaces, 11 for the name, three for the
  // equals sign with its spaces and four for null. Taking it from the end proves that the array is
  // the last field.
  EXPECT_EQ(empty.substr(empty.size() - 23), "\n    fdInfoArray = null");

  // Printed at full float precision this would read 0.100000001490116; the text checked below is
  // the short form, 0.1.
  config.convOffset = 0.1f;
  config.focusInfo = new stereo::FocusInfo();
  // Five different values, so a swapped field shows: the text order is left, top, right, bottom,
  // type, which gives 3,2,4,5|1.
  config.focusInfo->focusType = 1;
  config.focusInfo->focusTop = 2;
  config.focusInfo->focusLeft = 3;
  config.focusInfo->focusRight = 4;
  config.focusInfo->focusBottom = 5;
  // The null entry has to be rendered as null under its own index, neither skipped nor
  // dereferenced.
  config.fdInfoArray =
      new std::vector<stereo::FaceDetectionInfo*>{new stereo::FaceDetectionInfo(), nullptr};
  (*config.fdInfoArray)[0]->faceRip = 9;
  const std::string full = config.toString();
  EXPECT_NE(full.find("\n    FocusInfo:(left,top,right,bottom|type): (3,2,4,5|1)\n    dofLevel"),
            std::string::npos);
  EXPECT_NE(full.find("\n    convOffset = 0.1\n"), std::string::npos);
  EXPECT_NE(full.find("\n    fdInfoArray[0] = FaceDetectionInfo:\n    faceLeft = 0\n    faceTop = 0"
                      "\n    faceRight = 0\n    faceBottom = 0\n    faceRip = 9"
                      "\n    fdInfoArray[1] = null"),
            std::string::npos);
}

TEST_F(ParsersTest, ConfigReadConvertsTextAndAlwaysGivesThreeFacesAndAFocus) {
  std::string packet = makePacket([](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(kRefocusNs, "QavRefocus").isOk());
    EXPECT_TRUE(meta.registerNamespace("FD", "FD").isOk());
    // Any non-zero number counts as true, not just 1.
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "IsFace", "2").isOk());
    // Conversion stops at the first character that is not a digit, so this reads as 12.
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "DOF", "12abc").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "FaceCount", "1").isOk());
    // Larger than INT_MAX, which is 2147483647 for a 32-bit int.
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "JpsWidth", "99999999999").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "JpsHeight", " -40").isOk());
    // Far above the largest float, about 3.4e38, so it becomes infinity instead of being rejected.
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "ConvOffset", "1e300").isOk());
    EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "FaceRatio", "0.100000001490116").isOk());
    // Index 1 is the one face in the packet, so a read that packed faces from the front would put
    // 17 at index 0.
    EXPECT_TRUE(meta.setStructField(kRefocusNs, "FDInfo1", "FD", "FaceLeft", "17").isOk());
    EXPECT_TRUE(meta.setStructField(kRefocusNs, "FDInfo1", "FD", "FaceRip", "-90").isOk());
  });
  stereo::StereoConfigInfo info;
  info.viewWidth = 77;  // absent from the packet: kept
  // The record already has a one-entry array; the read must end with exactly three entries, not
  // add three to this one.
  info.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>{new stereo::FaceDetectionInfo()};
  stereo::StereoConfigInfoParser parser(viewOf(packet), StereoBuffer(), nullptr, &info);
  parser.read();

  EXPECT_TRUE(info.isFace);
  EXPECT_EQ(info.dofLevel, 12);
  EXPECT_EQ(info.faceCount, 1);
  EXPECT_EQ(info.jpsWidth, INT_MAX);  // saturated, never undefined
  EXPECT_EQ(info.jpsHeight, -40);
  EXPECT_TRUE(std::isinf(info.convOffset));
  // Exact equality is intended: the 15-digit text converts to the same float as 0.1f.
  EXPECT_EQ(info.faceRatio, 0.1f);
  EXPECT_EQ(info.viewWidth, 77);
  ASSERT_NE(info.fdInfoArray, nullptr);
  ASSERT_EQ(info.fdInfoArray->size(), 3u);
  EXPECT_EQ((*info.fdInfoArray)[1]->faceLeft, 17);
  EXPECT_EQ((*info.fdInfoArray)[1]->faceRip, -90);
  EXPECT_EQ((*info.fdInfoArray)[0]->faceLeft, 0);
  ASSERT_NE(info.focusInfo, nullptr);
  // The packet has no focus struct, yet the read still supplies one, with every field zero.
  EXPECT_EQ(info.focusInfo->toString(), "FocusInfo:(left,top,right,bottom|type): (0,0,0,0|0)");

  // Text without a leading number converts to 0, so "abc" reads as false just like "0".
  for (const char* text : {"0", "abc"}) {
    std::string other = makePacket(
        [&](stereo::XmpMeta& meta) {
          EXPECT_TRUE(meta.setPropertyString(kRefocusNs, "IsFace", text).isOk());
        });
    stereo::StereoConfigInfo record;
    // Starts as true so that a false afterwards proves the property was read; an absent one would
    // have left it alone.
    record.isFace = true;
    stereo::StereoConfigInfoParser reader(viewOf(other), StereoBuffer(), nullptr, &record);
    reader.read();
    EXPECT_FALSE(record.isFace) << text;
  }
}

TEST_F(ParsersTest, ConfigWriteCoversAtMostThreeFacesAndSkipsNullOnes) {
  stereo::StereoConfigInfo five;
  five.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>();
  // The tops run from 10 to 14. Index 2 is the last one written, with 12, and the 13 at index 3
  // must not appear.
  for (int i = 0; i < 5; i++) {
    five.fdInfoArray->push_back(new stereo::FaceDetectionInfo());
    five.fdInfoArray->back()->faceTop = 10 + i;
  }
  std::string packet = writtenConfigPacket(five);
  EXPECT_EQ(structField(packet, "FDInfo2", "FD", "FaceTop"), "12");
  EXPECT_EQ(structField(packet, "FDInfo3", "FD", "FaceTop"), "");
  EXPECT_EQ(structField(packet, "FocusInfo", "FOC", "FocusTop"), "");  // no focus record
  std::string value;
  // This field was never set on the record, but it still goes out, as the text 0.
  ASSERT_TRUE(facadetest::readProperty(packet, kRefocusNs, "MacDac", &value));
  EXPECT_EQ(value, "0");

  stereo::StereoConfigInfo holes;
  // The hole is in the middle to show that indexes are kept: the third face must land in FDInfo2
  // and not move up to FDInfo1.
  holes.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>{
      new stereo::FaceDetectionInfo(), nullptr, new stereo::FaceDetectionInfo()};
  (*holes.fdInfoArray)[2]->faceBottom = 8;
  holes.faceCount = 3;  // a zero face is written while the count says it exists
  holes.focusInfo = new stereo::FocusInfo();
  holes.focusInfo->focusType = 3;
  LogCapture log;
  packet = writtenConfigPacket(holes);
  EXPECT_TRUE(
      log.containsWithPrio(ANDROID_LOG_WARN, "(*pStereoConfigInfo->fdInfoArray)[1] == nullptr"));
  EXPECT_EQ(structField(packet, "FDInfo0", "FD", "FaceBottom"), "0");
  EXPECT_EQ(structField(packet, "FDInfo1", "FD", "FaceBottom"), "");
  EXPECT_EQ(structField(packet, "FDInfo2", "FD", "FaceBottom"), "8");
  EXPECT_EQ(structField(packet, "FocusInfo", "FOC", "FocusType"), "3");

  // As a read hands it out: three entries whatever FaceCount says.
  stereo::StereoConfigInfo oneFace;
  // The count covers index 0 alone; the other two entries are all zero and are left out.
  oneFace.faceCount = 1;
  oneFace.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>{
      new stereo::FaceDetectionInfo(), new stereo::FaceDetectionInfo(),
      new stereo::FaceDetectionInfo()};
  (*oneFace.fdInfoArray)[0]->faceLeft = 300;
  packet = writtenConfigPacket(oneFace);
  EXPECT_EQ(structField(packet, "FDInfo0", "FD", "FaceLeft"), "300");
  EXPECT_EQ(structField(packet, "FDInfo1", "FD", "FaceLeft"), "") << "zero faces past FaceCount";
  EXPECT_EQ(structField(packet, "FDInfo2", "FD", "FaceLeft"), "");
  // A face set at index 2 is one, whatever the count; the zero face before it keeps its place.
  (*oneFace.fdInfoArray)[2]->faceRip = 90;
  packet = writtenConfigPacket(oneFace);
  EXPECT_EQ(structField(packet, "FDInfo1", "FD", "FaceLeft"), "0");
  EXPECT_EQ(structField(packet, "FDInfo2", "FD", "FaceRip"), "90");
}

TEST_F(ParsersTest, EmptyBuffersLeaveTheSectionsAndPropertiesTheStoresHold) {
  Bytes oldDepth = {1, 2, 3};
  Bytes oldMap = {4, 5, 6, 7};
  // The older depth map sits in the extended packet as base64, while the older depth buffer is a
  // section of the map below.
  std::string extended = makePacket([&](stereo::XmpMeta& meta) {
    EXPECT_TRUE(meta.registerNamespace(facadetest::kGDepthNs, "GDepth").isOk());
    StereoBuffer map = testsupport::view(oldMap);
    EXPECT_TRUE(meta.setPropertyBase64(facadetest::kGDepthNs, "Data", map).isOk());
  });
  CustomizedMap sections{{"DEPTHBF", testsupport::view(oldDepth)}};
  stereo::StereoDepthInfo depth;
  depth.touchCoordXLast = 5;
  Bytes debug = {9, 9};
  depth.debugBuffer = testsupport::view(debug);
  // The map is passed by address and changed in place; the record's depth buffer and depth map are
  // empty, and its debug buffer is set.
  stereo::StereoDepthInfoParser parser(StereoBuffer(), viewOf(extended), &sections, &depth);
  EXPECT_TRUE(parser.write().isOk());
  std::unique_ptr<stereo::SerializedInfo> result(parser.serialize());
  // The result points back at the caller's own map, a local object, so it must not be deleted here
  // as the helper above does.
  ASSERT_EQ(result->customizedData, &sections);
  // Indexing a missing key would insert an empty buffer, so a lost section fails the comparison
  // instead of throwing.
  EXPECT_EQ(testsupport::copyOf(sections["DEPTHBF"]), oldDepth);
  EXPECT_EQ(testsupport::copyOf(sections["DEBUGBF"]), debug);

  stereo::StereoDepthInfo back;
  // A second parser reads the serialized output into a fresh record, so both values below must
  // have survived the whole round trip.
  stereo::StereoDepthInfoParser reader(result->standardXmp, result->extendedXmp, &sections, &back);
  reader.read();
  EXPECT_EQ(back.touchCoordXLast, 5);
  EXPECT_EQ(testsupport::copyOf(back.depthMap), oldMap);
}

TEST_F(ParsersTest, ParsersOverSharedStoresSkipTheStoresTheyAreNotGiven) {
  // Declared before the parsers, since they keep only a pointer to it.
  stereo::records::XmpStore standard{StereoBuffer()};
  LogCapture log;
  {
    stereo::StereoDepthInfo depth;
    Bytes map = {1, 2};
    depth.depthMap = testsupport::view(map);
    // Only the standard store is given. The depth map belongs in the extended packet, so it has
    // nowhere to go, and the write still has to succeed.
    stereo::StereoDepthInfoParser parser(stereo::records::StoreSet{&standard, nullptr, nullptr},
                                         &depth);
    EXPECT_TRUE(parser.write().isOk());
    std::unique_ptr<stereo::SerializedInfo> result(parser.serialize());
    EXPECT_FALSE(result->standardXmp.isEmpty());
    EXPECT_TRUE(result->extendedXmp.isEmpty());
    EXPECT_EQ(result->customizedData, nullptr);
  }
  // A store that was not given is skipped silently, without a complaint about missing properties.
  EXPECT_FALSE(log.containsSubstring("can not find property from"));

  stereo::StereoBufferInfo buffers;
  // The cast gives the null a pointer type, which selects the constructor taking the section
  // store.
  stereo::StereoBufferInfoParser bufferParser(static_cast<stereo::CustomizedMeta*>(nullptr),
                                              &buffers);
  bufferParser.read();
  EXPECT_TRUE(bufferParser.write().isOk());
  std::unique_ptr<stereo::SerializedInfo> result(bufferParser.serialize());
  EXPECT_EQ(result->customizedData, nullptr);
  EXPECT_TRUE(result->standardXmp.isEmpty());

  // The store outlives the parsers that borrowed it, with what they wrote.
  stereo::Result<StereoBuffer> serialized = standard.serialized();
  ASSERT_TRUE(serialized.isOk());
  EXPECT_FALSE(serialized->isEmpty());
  EXPECT_TRUE(standard.changed());
}

}  // namespace
