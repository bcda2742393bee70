/*
 * Checks the XMP and customized metadata operators by giving them lists of items and comparing the
 * values, packets, maps and log messages that come out. A test fills a collection with items,
 * hands it over with setData, then calls read() to fill the items from the source, or write() and
 * serialize() to get the result. XMP packets leave an operator as an owned string through packetOf
 * and enter the next one as a borrowed view through viewOf. The fixture captures the log for each
 * test and empties the static BufferManager afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "stores/CustomizedMetaOperator.h"
#include "stores/DataCollections.h"
#include "stores/MetaOperatorFactory.h"
#include "stores/XmpMeta.h"
#include "stores/XmpMetaOperator.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using stereo::IMetaOperator;
using stereo::MetaOperatorFactory;
using stereo::StereoBuffer;
using stereo::XmpMetaOperator;
using testsupport::LogCapture;

namespace {

using BufferMap = std::map<std::string, StereoBuffer>;

// Used both to build items and to compose the expected log text, so the two can't drift apart.
const std::string REFOCUS_NS = PARALLAXOR_REFOCUS_NS;
const std::string GDEPTH_NS = "http://ns.google.com/photos/1.0/depthmap/";

// Returns a raw pointer that the caller must own; passing it to Lists::add hands it to a
// unique_ptr. An empty value stands for "nothing to write".
SimpleItem* simple(int32_t dest, const std::string& name, const std::string& value = "") {
  auto* item = new SimpleItem;
  item->dest = dest;
  item->nameSpaceItem = {dest, REFOCUS_NS, "QavRefocus"};
  item->name = name;
  item->value = value;
  return item;
}

// The item stores only the pointer and size of value, so the bytes behind it must live until the
// operator has written them.
BufferItem* bufferItem(int32_t dest, const std::string& name, StereoBuffer value = {}) {
  auto* item = new BufferItem;
  item->dest = dest;
  item->nameSpaceItem = {dest, GDEPTH_NS, "GDepth"};
  item->name = name;
  item->value = value;
  return item;
}

// Both namespace entries carry destination 0 whatever collection the item joins, which lets a
// collection of destination 1 hold a struct item that isn't its own. fieldNs serves as URI and
// prefix alike, so "FOC" shows up in the packet as FOC:FocusType.
StructItem* structItem(const std::string& structName, const std::string& fieldNs,
                       const std::string& fieldName, const std::string& value = "") {
  auto* item = new StructItem;
  item->structNameSpaceItem = {0, REFOCUS_NS, "QavRefocus"};
  item->fieldNameSpaceItem = {0, fieldNs, fieldNs};
  item->structName = structName;
  item->fieldName = fieldName;
  item->fieldValue = value;
  return item;
}

// The item lists a parser would own: the collection only points at them.
struct Lists {
  // The owning vectors free the items, while the raw ones are what the operator walks. Keeping
  // them apart lets a test push a null entry into a raw list without owning anything.
  std::vector<std::unique_ptr<SimpleItem>> simpleOwned;
  std::vector<std::unique_ptr<BufferItem>> bufferOwned;
  std::vector<std::unique_ptr<StructItem>> structOwned;
  std::vector<SimpleItem*> simples;
  std::vector<BufferItem*> buffers;
  std::vector<StructItem*> structs;
  DataCollections collection;

  // collection keeps the addresses of this object's own vectors, so a Lists must stay where it was
  // built; in a moved one the collection would still point into the old object.
  explicit Lists(int32_t dest) {
    collection.dest = dest;
    collection.listOfSimpleValue = &simples;
    collection.listOfBufferItem = &buffers;
    collection.listOfStructItem = &structs;
  }
  SimpleItem* add(SimpleItem* item) {
    simpleOwned.emplace_back(item);
    simples.push_back(item);
    return item;
  }
  BufferItem* add(BufferItem* item) {
    bufferOwned.emplace_back(item);
    buffers.push_back(item);
    return item;
  }
  StructItem* add(StructItem* item) {
    structOwned.emplace_back(item);
    structs.push_back(item);
    return item;
  }
};

// Serialises an operator's packet into a string; the operator's map is deleted here.
std::string packetOf(IMetaOperator& op) {
  std::unique_ptr<BufferMap> map(op.serialize());
  EXPECT_EQ(map->size(), 1u);
  const StereoBuffer& b = map->at("XMP");
  return b.isEmpty() ? std::string() : std::string(reinterpret_cast<char*>(b.data), b.size);
}

// Borrows the string's storage without copying: text must neither die nor be resized while the
// view is in use.
StereoBuffer viewOf(std::string& text) {
  return {reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(text.size())};
}

class MetaOperatorTest : public ::testing::Test {
 protected:
  // The slabs are reached through static calls and so outlast a test; releasing them here keeps
  // one test's buffers from reaching the next.
  void TearDown() override {
    if (stereo::BufferManager::slabCount() > 0) stereo::BufferManager::releaseAll();
  }
  LogCapture log;
};

}  // namespace

// The collection has destination 1, and only the "Data" item matches it; the simple item, the
// "Standard" buffer and the struct item all carry 0.
TEST_F(MetaOperatorTest, OperatorHandlesOnlyItemsOfItsCollectionsDestination) {
  uint8_t bytes[4] = {1, 2, 3, 4};
  Lists lists(1);
  SimpleItem* standard = lists.add(simple(0, "JpsWidth", "2560"));
  lists.add(bufferItem(0, "Standard", {bytes, 4}));
  lists.add(bufferItem(1, "Data", {bytes, 4}));
  lists.add(structItem("FDInfo0", "FD", "FaceLeft", "5"));  // dest 0
  // Null entries at the end of the raw lists have to be skipped by both write() and read().
  lists.simples.push_back(nullptr);
  lists.buffers.push_back(nullptr);

  XmpMetaOperator writer(stereo::INVALID_BUFFER);
  writer.setData(&lists.collection);
  writer.write();
  std::string text = packetOf(writer);
  // Buffers are stored as Base64: bytes 1, 2, 3 become AQID, and the lone 4 is padded to BA==.
  EXPECT_NE(text.find("GDepth:Data=\"AQIDBA==\""), std::string::npos) << text;
  EXPECT_EQ(text.find("JpsWidth"), std::string::npos) << text;
  EXPECT_EQ(text.find("Standard"), std::string::npos) << text;
  EXPECT_EQ(text.find("FaceLeft"), std::string::npos) << text;

  // Reading a packet that holds the destination-0 property leaves the item alone as well.
  std::string full = text;
  {
    stereo::XmpMeta meta(viewOf(full));
    meta.setPropertyString(REFOCUS_NS, "JpsWidth", "999");
    meta.serialize(&full);
  }
  XmpMetaOperator reader(viewOf(full));
  reader.setData(&lists.collection);
  // Both values are emptied first, so whatever is there after read() came from the packet. "Data"
  // is buffers[1], since "Standard" was added before it.
  standard->value.clear();
  lists.buffers[1]->value = {};
  reader.read();
  EXPECT_EQ(standard->value, "");
  ASSERT_EQ(lists.buffers[1]->value.size, 4u);
  EXPECT_EQ(std::memcmp(lists.buffers[1]->value.data, bytes, 4), 0);
  // An item of another destination is passed over before the log call, unlike an item whose
  // property is merely missing, which is still logged.
  EXPECT_FALSE(log.containsSubstring("name = JpsWidth"));
}

TEST_F(MetaOperatorTest, ItemsWithoutValueNeverChangeTheParsedPacket) {
  std::string original;
  {
    Lists lists(0);
    uint8_t bytes[2] = {7, 8};
    lists.add(simple(0, "TouchCoordXLast", "10"));
    lists.add(bufferItem(0, "Data", {bytes, 2}));
    lists.add(structItem("FocusInfo", "FOC", "FocusType", "3"));
    XmpMetaOperator op(stereo::INVALID_BUFFER);
    op.setData(&lists.collection);
    op.write();
    original = packetOf(op);
  }
  ASSERT_NE(original.find("TouchCoordXLast=\"10\""), std::string::npos) << original;

  Lists empty(0);
  empty.add(simple(0, "TouchCoordXLast"));
  empty.add(bufferItem(0, "Data"));
  // A null pointer with a non-zero size counts as no value too, so the size alone must not decide
  // whether to write.
  empty.add(bufferItem(0, "Data", {nullptr, 5}));
  empty.add(structItem("FocusInfo", "FOC", "FocusType"));
  // The one item with a value shows that write() really ran over the lists and still adds new
  // properties to a parsed packet.
  empty.add(simple(0, "TouchCoordYLast", "20"));
  XmpMetaOperator op(viewOf(original));
  op.setData(&empty.collection);
  // Drops the messages of the first operator, whose buffer and struct writes would otherwise make
  // the checks for absent "wrote" lines fail.
  log.clear();
  op.write();
  const std::string text = packetOf(op);
  EXPECT_NE(text.find("TouchCoordXLast=\"10\""), std::string::npos) << text;
  // Bwg= is the Base64 of the original bytes 7 and 8, so the old buffer survived two empty items
  // of the same name.
  EXPECT_NE(text.find("GDepth:Data=\"Bwg=\""), std::string::npos) << text;
  EXPECT_NE(text.find("FOC:FocusType=\"3\""), std::string::npos) << text;
  EXPECT_NE(text.find("TouchCoordYLast=\"20\""), std::string::npos) << text;
  EXPECT_FALSE(log.containsSubstring("Caught XMP_Error"));
  EXPECT_EQ(log.count("wrote simple value, namespace = " + REFOCUS_NS +
                      ", name = TouchCoordYLast, value = 20"),
            1u);
  EXPECT_FALSE(log.containsSubstring("wrote buffer item"));
  EXPECT_FALSE(log.containsSubstring("wrote struct item"));
}

TEST_F(MetaOperatorTest, ReadOfAMissingPropertyKeepsTheValueAndStillLogs) {
  // A wrapper element with no properties inside parses as an empty packet, so each lookup below
  // misses without raising an XMP error.
  std::string text = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  Lists lists(0);
  SimpleItem* item = lists.add(simple(0, "DepthOfFieldLast"));
  BufferItem* buffer = lists.add(bufferItem(0, "Data"));
  StructItem* field = lists.add(structItem("FDInfo2", "FD", "FaceRip"));
  XmpMetaOperator op(viewOf(text));
  op.setData(&lists.collection);
  op.read();
  EXPECT_EQ(item->value, "");
  EXPECT_TRUE(buffer->value.isEmpty());
  EXPECT_EQ(field->fieldValue, "");
  // The messages are compared as they stand, spelling included, so rewording one in the operator
  // breaks this test. The value after "value = " is empty because nothing was found.
  EXPECT_TRUE(log.contains("readed simple value, namespace = " + REFOCUS_NS +
                           ", name = DepthOfFieldLast, value = "));
  EXPECT_TRUE(log.contains("readed buffer item, namespace = " + GDEPTH_NS + ", name = Data"));
  EXPECT_TRUE(log.contains("readed struct item, struct namespace = " + REFOCUS_NS +
                           ", struct name = FDInfo2,field namesapce = FD, field name = FaceRip, "
                           "field value = "));
  EXPECT_FALSE(log.containsSubstring("Caught XMP_Error"));
}

TEST_F(MetaOperatorTest, WrittenItemsReadBackThroughASecondOperator) {
  std::vector<uint8_t> depth(300000);
  // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating (i = 37
  // gives 259, stored as 3), so a shifted or cut buffer won't compare equal. Its Base64 form takes
  // 400000 characters.
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint8_t>(i * 7);
  Lists written(0);
  written.add(simple(0, "MetaBufferWidth", "1920"));
  written.add(bufferItem(0, "Data", {depth.data(), static_cast<uint32_t>(depth.size())}));
  written.add(structItem("FDInfo0", "FD", "FaceLeft", "-12"));
  written.add(structItem("FocusInfo", "FOC", "FocusBottom", "480"));
  std::unique_ptr<IMetaOperator> writer(
      MetaOperatorFactory::getOperatorInstance(0, stereo::INVALID_BUFFER, nullptr));
  writer->setData(&written.collection);
  writer->write();
  std::string text = packetOf(*writer);

  Lists read(0);
  // The items to read carry names but no values; they are matched to the packet by namespace and
  // name alone.
  SimpleItem* width = read.add(simple(0, "MetaBufferWidth"));
  BufferItem* data = read.add(bufferItem(0, "Data"));
  StructItem* face = read.add(structItem("FDInfo0", "FD", "FaceLeft"));
  StructItem* focus = read.add(structItem("FocusInfo", "FOC", "FocusBottom"));
  std::unique_ptr<IMetaOperator> reader(
      MetaOperatorFactory::getOperatorInstance(0, viewOf(text), nullptr));
  reader->setData(&read.collection);
  reader->read();
  EXPECT_EQ(width->value, "1920");
  EXPECT_EQ(face->fieldValue, "-12");
  EXPECT_EQ(focus->fieldValue, "480");
  ASSERT_EQ(data->value.size, depth.size());
  EXPECT_EQ(std::memcmp(data->value.data, depth.data(), depth.size()), 0);
}

TEST_F(MetaOperatorTest, SerialisingAnUntouchedEmptyOperatorGivesAnEmptyPacket) {
  XmpMetaOperator op(stereo::INVALID_BUFFER);
  EXPECT_FALSE(op.parseFailed());
  std::string text = packetOf(op);
  // rfind with position 0 can match only at the start, which makes this a "begins with" check.
  EXPECT_EQ(text.rfind("<x:xmpmeta", 0), 0u) << text;
  stereo::XmpMeta back(viewOf(text));
  EXPECT_FALSE(back.parseFailed());
  EXPECT_FALSE(back.hasAnyProperty());
  // read() and write() before setData do nothing.
  op.read();
  op.write();
  EXPECT_FALSE(log.containsSubstring("readed"));
}

// The packet holds both properties, but only the item of the collection set last may be filled; a
// stays empty although JpsWidth is there.
TEST_F(MetaOperatorTest, SetDataReplacesTheListsAndIgnoresNull) {
  std::string text;
  {
    stereo::XmpMeta meta(stereo::INVALID_BUFFER);
    meta.setPropertyString(REFOCUS_NS, "JpsWidth", "1");
    meta.setPropertyString(REFOCUS_NS, "JpsHeight", "2");
    meta.serialize(&text);
  }
  Lists first(0);
  SimpleItem* a = first.add(simple(0, "JpsWidth"));
  Lists second(0);
  SimpleItem* b = second.add(simple(0, "JpsHeight"));

  XmpMetaOperator op(viewOf(text));
  op.setData(&first.collection);
  op.setData(&second.collection);
  op.read();
  EXPECT_EQ(a->value, "");
  EXPECT_EQ(b->value, "2");

  op.setData(nullptr);
  EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, "dataCollections is null"));
  // Emptying b and reading again proves that the null call left the second collection in place:
  // the value "2" can come only from a fresh read through it.
  b->value.clear();
  op.read();
  EXPECT_EQ(b->value, "2");

  // A collection with null lists is walked without harm.
  DataCollections none;
  op.setData(&none);
  op.read();
  op.write();
}

TEST_F(MetaOperatorTest, OperatorReportsARefusedPacket) {
  // This packet breaks off inside the rdf:RDF start tag, while the good one is complete though
  // empty. INVALID_BUFFER means there is no packet to parse, which is not a failure.
  std::string bad = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
  std::string good = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  EXPECT_TRUE(XmpMetaOperator(viewOf(bad)).parseFailed());
  EXPECT_FALSE(XmpMetaOperator(viewOf(good)).parseFailed());
  EXPECT_FALSE(XmpMetaOperator(stereo::INVALID_BUFFER).parseFailed());
}

TEST_F(MetaOperatorTest, FactoryMapsTypeCodesToOperators) {
  EXPECT_EQ(stereo::INVALID_BUFFER.data, nullptr);
  EXPECT_EQ(stereo::INVALID_BUFFER.size, 0u);
  std::unique_ptr<IMetaOperator> xmp(
      MetaOperatorFactory::getOperatorInstance(0, stereo::INVALID_BUFFER, nullptr));
  EXPECT_NE(dynamic_cast<XmpMetaOperator*>(xmp.get()), nullptr);
  std::unique_ptr<IMetaOperator> cust(
      MetaOperatorFactory::getOperatorInstance(1, stereo::INVALID_BUFFER, nullptr));
  EXPECT_NE(dynamic_cast<stereo::CustomizedMetaOperator*>(cust.get()), nullptr);
  // Codes other than 0 and 1, on either side of the range, give a null operator and a log line
  // with the code, so callers must check the result.
  for (int type : {2, -1}) {
    EXPECT_EQ(MetaOperatorFactory::getOperatorInstance(type, stereo::INVALID_BUFFER, nullptr),
              nullptr);
    EXPECT_TRUE(log.contains("getOperatorInstance, metaType = " + std::to_string(type)));
  }
}

TEST_F(MetaOperatorTest, CustomizedOperatorReadsAndWritesTheMap) {
  uint8_t jps[3] = {1, 2, 3};
  uint8_t oldMask[2] = {4, 5};
  uint8_t depth[1] = {6};
  BufferMap map = {{"JPSDATA", {jps, 3}}, {"JPSMASK", {oldMask, 2}}};

  std::vector<std::unique_ptr<BufferItem>> owned;
  std::vector<BufferItem*> items;
  for (const char* name : {"JPSDATA", "JPSMASK", "DEPTHBF"}) {
    owned.emplace_back(new BufferItem);
    owned.back()->name = name;
    items.push_back(owned.back().get());
  }
  items.push_back(nullptr);
  DataCollections collection;
  collection.listOfCustomDataItem = &items;

  std::unique_ptr<IMetaOperator> op(
      MetaOperatorFactory::getOperatorInstance(1, stereo::INVALID_BUFFER, &map));
  op->setData(&collection);
  op->read();
  // The same pointer comes back, not a copy: an item's value refers to the bytes the map refers
  // to, and they must outlive both.
  EXPECT_EQ(items[0]->value.data, jps);
  EXPECT_EQ(items[1]->value.size, 2u);
  // A name the map lacks leaves its item empty, yet the read is still logged.
  EXPECT_TRUE(items[2]->value.isEmpty());
  EXPECT_TRUE(log.contains("readed cust data item, name = DEPTHBF"));

  items[0]->value = {};  // empty: the map keeps its JPSDATA
  items[2]->value = {depth, 1};
  op->write();
  // A non-empty map passed to the factory is updated in place and returned as is. It still belongs
  // to the caller, so the result isn't put in a unique_ptr here.
  EXPECT_EQ(op->serialize(), &map);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map["JPSDATA"].data, jps);
  EXPECT_EQ(map["JPSMASK"].data, oldMask);
  EXPECT_EQ(map["DEPTHBF"].data, depth);
  EXPECT_FALSE(log.containsSubstring("wrote cust data item, name = JPSDATA"));

  // Without a map of its own the operator hands out a new one.
  BufferMap empty;
  // An empty map counts as none: it stays untouched, and serialize() returns a separate map that
  // the caller must delete.
  std::unique_ptr<IMetaOperator> fresh(
      MetaOperatorFactory::getOperatorInstance(1, stereo::INVALID_BUFFER, &empty));
  fresh->setData(&collection);
  fresh->write();
  std::unique_ptr<BufferMap> made(fresh->serialize());
  ASSERT_NE(made.get(), &empty);
  EXPECT_TRUE(empty.empty());
  // Two entries, JPSMASK and DEPTHBF: JPSDATA was emptied above and the null item is skipped.
  EXPECT_EQ(made->size(), 2u);
  // Destroying the operator first shows that the map it handed out doesn't depend on it.
  fresh.reset();
  EXPECT_EQ(made->at("DEPTHBF").data, depth);
}
