// The walk of a field table over the stores: each row goes to its own packet or section, empty
// fields keep what the photo holds, absence keeps the field's value, and a packet that does not
// parse is reported rather than replaced.
#include "records/RecordStores.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bytes/BufferManager.h"
#include "stores/Namespaces.h"
#include "platform/Log.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

using stereo::StereoBuffer;
using stereo::records::RecordStores;
using stereo::records::Store;
using stereo::records::XmpStore;
using testsupport::LogCapture;

namespace {

namespace ns = stereo::ns;
namespace records = stereo::records;
using BufferMap = std::map<std::string, StereoBuffer>;

// A record with a field in each store.
struct Probe {
  int32_t width = 0;
  std::string format;
  StereoBuffer standardData;  // a buffer kept in the standard packet
  StereoBuffer extendedData;  // one kept in the extended packet
  StereoBuffer section;
};

// Built on the first call and shared by all tests. Two rows use the property name Data, so only
// namespace and store keep the two buffers apart.
const records::Table<Probe>& probeFields() {
  static const records::Table<Probe> table = {
      records::xmpRow("width", Store::StandardXmp, ns::kRefocus, "JpsWidth", &Probe::width),
      records::xmpRow("format", Store::StandardXmp, ns::kGDepth, "Format", &Probe::format),
      records::xmpRow("standardData", Store::StandardXmp, ns::kGImage, "Data",
                      &Probe::standardData),
      records::xmpRow("extendedData", Store::ExtendedXmp, ns::kGDepth, "Data",
                      &Probe::extendedData),
      records::sectionRow("section", "DEPTHBF", &Probe::section),
  };
  return table;
}

// Copies the bytes, so the text outlives the buffer. An empty buffer becomes "" without its
// pointer being read.
std::string text(const StereoBuffer& b) {
  return b.isEmpty() ? std::string() : std::string(reinterpret_cast<char*>(b.data), b.size);
}

// The result points into the string, which must stay alive and unmodified while the view is in
// use.
StereoBuffer viewOf(std::string& s) {
  return {reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size())};
}

// Owns copies of both packets. The map is set only when serializing returned one other than the
// caller's.
struct Written {
  std::string standard;
  std::string extended;
  std::unique_ptr<BufferMap> sections;
};

// Runs construct, write and serialize in that order over the given packets and map, and keeps what
// came out.
Written write(Probe& probe, const StereoBuffer& standard = {}, const StereoBuffer& extended = {},
              BufferMap* sections = nullptr) {
  RecordStores stores(probeFields(), &probe, standard, extended, sections);
  EXPECT_TRUE(stores.write().isOk());
  std::unique_ptr<stereo::SerializedInfo> out(stores.serialize());
  Written w{text(out->standardXmp), text(out->extendedXmp), nullptr};
  // A map that is the caller's own must not be owned here, or it would be deleted twice. With no
  // map given, whatever comes back differs from null and is taken over.
  if (out->customizedData != sections) w.sections.reset(out->customizedData);
  return w;
}

class RecordStoresTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (stereo::BufferManager::slabCount() > 0) stereo::BufferManager::releaseAll();
  }
  // As a member it captures from before the test body starts. Tests clear it when only later lines
  // should count.
  LogCapture log;
};

}  // namespace

TEST_F(RecordStoresTest, EachFieldGoesToTheStoreItsRowNamesAndReadsBackFromIt) {
  // At 300000 bytes the buffer is well past 65535, so a size cut to 16 bits on the way would show
  // in the comparison after reading.
  std::vector<uint8_t> large(300000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
  uint8_t small[4] = {1, 2, 3, 4};
  uint8_t raw[3] = {9, 8, 7};
  Probe probe;
  probe.width = 1920;
  probe.format = "RangeInverse";
  probe.standardData = {small, 4};
  probe.extendedData = {large.data(), static_cast<uint32_t>(large.size())};
  probe.section = {raw, 3};
  Written w = write(probe);
  EXPECT_NE(w.standard.find("JpsWidth=\"1920\""), std::string::npos) << w.standard;
  // AQIDBA== is the base64 text of the bytes 1, 2, 3, 4.
  EXPECT_NE(w.standard.find("GImage:Data=\"AQIDBA==\""), std::string::npos) << w.standard;
  // The full name is searched for, because the standard packet rightly holds GDepth:Format.
  EXPECT_EQ(w.standard.find("GDepth:Data"), std::string::npos);
  EXPECT_NE(w.extended.find("GDepth:Data"), std::string::npos);
  EXPECT_EQ(w.extended.find("JpsWidth"), std::string::npos);
  EXPECT_EQ(w.extended.find("GImage"), std::string::npos);
  ASSERT_NE(w.sections, nullptr);
  ASSERT_EQ(w.sections->count("DEPTHBF"), 1u);
  // Pointer equality: the map refers to the caller's bytes without copying them, so raw has to
  // outlive the map.
  EXPECT_EQ(w.sections->at("DEPTHBF").data, raw);

  // Reading into a fresh record makes sure that each value found below came from the stores.
  Probe back;
  RecordStores reader(probeFields(), &back, viewOf(w.standard), viewOf(w.extended),
                      w.sections.get());
  reader.read();
  EXPECT_EQ(back.width, 1920);
  EXPECT_EQ(back.format, "RangeInverse");
  ASSERT_EQ(back.standardData.size, 4u);
  EXPECT_EQ(std::memcmp(back.standardData.data, small, 4), 0);
  ASSERT_EQ(back.extendedData.size, large.size());
  EXPECT_EQ(std::memcmp(back.extendedData.data, large.data(), large.size()), 0);
  EXPECT_EQ(back.section.data, raw);
  EXPECT_EQ(log.messagesFrom(ANDROID_LOG_WARN), std::vector<std::string>());
}

TEST_F(RecordStoresTest, EmptyFieldsNeverChangeWhatThePhotoHolds) {
  uint8_t bytes[2] = {7, 8};
  uint8_t raw[1] = {5};
  Probe full;
  full.width = 10;
  full.format = "RangeLinear";
  full.standardData = {bytes, 2};
  full.extendedData = {bytes, 2};
  Written before = write(full);
  BufferMap sections = {{"DEPTHBF", {raw, 1}}};

  Probe empty;  // width is a number: it is always written
  empty.width = 10;
  // A null pointer with a size of 5 has to count as empty too, or the extended packet would be
  // changed.
  empty.extendedData = {nullptr, 5};
  // Drops the lines of the first write, which did set values, before the checks that none is set.
  log.clear();
  Written after = write(empty, viewOf(before.standard), viewOf(before.extended), &sections);
  EXPECT_NE(after.standard.find("GDepth:Format=\"RangeLinear\""), std::string::npos);
  EXPECT_NE(after.standard.find("GImage:Data=\"Bwg=\""), std::string::npos);
  // Nothing changed the extended packet: the very text given comes back.
  EXPECT_EQ(after.extended, before.extended);
  EXPECT_EQ(sections.at("DEPTHBF").data, raw);
  // A value the packet already holds is not set again.
  EXPECT_FALSE(log.containsSubstring("wrote simple value"));
  EXPECT_FALSE(log.containsSubstring("wrote buffer item"));

  // The packet holds 10, so this write has a real change to make, and it must be logged exactly
  // once.
  empty.width = 20;
  write(empty, viewOf(before.standard));
  EXPECT_EQ(log.count("wrote simple value, namespace = " + std::string(ns::kRefocus.uri) +
                      ", name = JpsWidth, value = 20"),
            1u);
}

TEST_F(RecordStoresTest, APropertyThePhotoLacksKeepsTheFieldAndLogsNoFault) {
  // This packet parses but holds no properties, which makes it a case of absence and not of
  // damage.
  std::string bare = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  uint8_t kept[1] = {3};
  Probe probe;
  probe.width = 77;
  probe.format = "kept";
  probe.extendedData = {kept, 1};
  probe.section = {kept, 1};
  BufferMap none;
  RecordStores stores(probeFields(), &probe, viewOf(bare), viewOf(bare), &none);
  stores.read();
  EXPECT_EQ(probe.width, 77);
  EXPECT_EQ(probe.format, "kept");
  // The pointer is compared, not the content: the field must still refer to the very array it had
  // before the read.
  EXPECT_EQ(probe.extendedData.data, kept);
  EXPECT_EQ(probe.section.data, kept);
  EXPECT_TRUE(probe.standardData.isEmpty());
  EXPECT_EQ(log.messagesFrom(ANDROID_LOG_WARN), std::vector<std::string>());
  EXPECT_FALSE(stores.hasDamagedStore());
}

TEST_F(RecordStoresTest, ABufferTheExtendedPacketLacksIsTakenFromTheStandardOne) {
  uint8_t bytes[3] = {1, 2, 3};
  stereo::XmpMeta standard = testsupport::emptyXmp();
  // Puts the bytes under the namespace and name of the extendedData row, but in the standard
  // packet. No extended packet is given, so the read can find them only by falling back.
  ASSERT_TRUE(standard.setPropertyBase64(ns::kGDepth.uri, "Data", {bytes, 3}).isOk());
  std::string packet = testsupport::textOf(standard);
  Probe probe;
  RecordStores stores(probeFields(), &probe, viewOf(packet), StereoBuffer(), nullptr);
  stores.read();
  ASSERT_EQ(probe.extendedData.size, 3u);
  EXPECT_EQ(std::memcmp(probe.extendedData.data, bytes, 3), 0);
}

TEST_F(RecordStoresTest, APacketThatDoesNotParseIsReadAsEmptyAndReportedAsDamage) {
  // Ends inside the opening rdf:RDF tag, so no parser can complete it.
  std::string bad = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF";
  std::string good = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
  // A null pointer stands for a photo without that packet, which is not damage. One broken packet
  // out of two is enough to report it.
  const struct {
    std::string* standard;
    std::string* extended;
    bool damaged;
  } cases[] = {
      {&bad, &good, true}, {&good, &bad, true}, {&good, &good, false}, {nullptr, nullptr, false}};
  for (const auto& c : cases) {
    log.clear();
    Probe probe;
    probe.width = 5;
    RecordStores stores(probeFields(), &probe, c.standard ? viewOf(*c.standard) : StereoBuffer(),
                        c.extended ? viewOf(*c.extended) : StereoBuffer(), nullptr);
    stores.read();
    EXPECT_EQ(probe.width, 5);
    EXPECT_EQ(stores.hasDamagedStore(), c.damaged);
    // The damage is the file's fault: it is logged once, at E.
    const std::vector<std::string> errors = log.messagesFrom(ANDROID_LOG_ERROR);
    // Fatal on a wrong count, as errors[0] is read next.
    ASSERT_EQ(errors.size(), c.damaged ? 1u : 0u);
    if (c.damaged) {
      EXPECT_NE(errors[0].find("does not parse"), std::string::npos) << errors[0];
    }
  }
  // The store parses in open() and not in its constructor, so damage() has nothing to report until
  // then.
  XmpStore store(viewOf(bad));
  EXPECT_TRUE(store.damage().isOk());  // not opened yet
  store.open();
  EXPECT_EQ(store.damage().reason(), stereo::Reason::DamagedXmp);
}

TEST_F(RecordStoresTest, StructFieldsReadBackThroughAnotherStore) {
  // Starting from an empty buffer, the store has to create the packet that the field goes into.
  XmpStore writer{StereoBuffer()};
  const records::Schema focus{"FOC", "FOC"};
  EXPECT_TRUE(writer.writeField(ns::kRefocus, "FocusInfo", focus, "FocusBottom", "480").isOk());
  EXPECT_TRUE(writer.changed());
  stereo::Result<StereoBuffer> packet = writer.serialized();
  ASSERT_TRUE(packet.isOk());
  XmpStore reader(*packet);
  EXPECT_EQ(reader.readField(ns::kRefocus, "FocusInfo", focus, "FocusBottom").value_or(""), "480");
  // A struct the packet lacks gives no value at all, which callers can tell from an empty text.
  EXPECT_FALSE(reader.readField(ns::kRefocus, "FDInfo2", focus, "FocusBottom").has_value());
  // An untouched store gives back the very packet it was given.
  stereo::Result<StereoBuffer> same = reader.serializedIfChanged();
  ASSERT_TRUE(same.isOk());
  // The same pointer shows that reading alone does not cause the packet to be serialized again.
  EXPECT_EQ(same->data, packet->data);
}

TEST_F(RecordStoresTest, SectionsOfAnEmptyMapGoToANewMapThatPassesToTheCaller) {
  uint8_t raw[2] = {1, 2};
  BufferMap empty;
  Probe probe;
  probe.section = {raw, 2};
  Written w = write(probe, StereoBuffer(), StereoBuffer(), &empty);
  // The caller's map stays empty although a section was written. The new map is owned by the
  // result, as write() takes over any map that is not the one passed in.
  EXPECT_TRUE(empty.empty());
  ASSERT_NE(w.sections, nullptr);
  EXPECT_EQ(w.sections->at("DEPTHBF").data, raw);
}
