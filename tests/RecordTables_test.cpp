// Each record's field table against the real stores: every stored field, given a value no other
// field has, sits under the property or section type its row names after a write into empty
// stores, and a fresh read of those stores gives it back.
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "bytes/BufferManager.h"
#include "stores/XmpMeta.h"
#include "records/ParserFactory.h"
#include "records/Tables.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

namespace {

namespace r = stereo::records;
using stereo::StereoBuffer;
using testsupport::Bytes;

using SectionMap = std::map<std::string, StereoBuffer>;

class RecordTablesTest : public ::testing::Test {
 protected:
  void TearDown() override { stereo::BufferManager::releaseAll(); }
};

// Numbers from the row's position, text and bytes of the field's own.
void fillDistinct(const std::vector<r::Bound>& fields, std::list<Bytes>& bytes) {
  // Counts stored rows only. The first one gets 101 as int, 1.5 as float, 1.25 as double or
  // "text1" as text. A bool has no room for a value of its own and is set to true.
  int n = 0;
  for (const r::Bound& f : fields) {
    if (f.place->store == r::Store::None) continue;
    ++n;
    std::visit(
        [&](auto* v) {
          using T = std::remove_pointer_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int32_t>) {
            *v = 100 + n;
          } else if constexpr (std::is_same_v<T, float>) {
            *v = 0.5f + static_cast<float>(n);
          } else if constexpr (std::is_same_v<T, double>) {
            *v = 0.25 + n;
          } else if constexpr (std::is_same_v<T, bool>) {
            *v = true;
          } else if constexpr (std::is_same_v<T, std::string>) {
            *v = "text" + std::to_string(n);
          } else {
            // The field gets only a view, so the caller's list must outlive the record's use; a
            // list does not move its elements as it grows. Length and fill both follow n: row 1
            // gets 17 bytes of value 1.
            bytes.emplace_back(16 + n, static_cast<uint8_t>(n));
            *v = testsupport::view(bytes.back());
          }
        },
        f.ref);
  }
}

std::string bytesOf(const StereoBuffer& b) {
  return b.isEmpty() ? std::string() : std::string(reinterpret_cast<const char*>(b.data), b.size);
}

// The value as text: XMP text for numbers and text, the bytes for a buffer.
std::string valueOf(const r::FieldRef& ref) {
  if (const auto* buffer = std::get_if<StereoBuffer*>(&ref)) return bytesOf(**buffer);
  return r::xmpText(ref);
}

// The bracketed markers keep a missing packet or property from comparing equal to an empty value,
// and they show in the failure text.
std::string propertyIn(const StereoBuffer& packet, const r::Schema& schema, const std::string& name,
                       bool buffer) {
  if (packet.isEmpty()) return "(no packet)";
  stereo::XmpMeta meta = testsupport::xmpOf(packet);
  if (!meta.hasProperty(schema.uri, name)) return "(absent)";
  // Buffers are stored as base64, so they are decoded and compared as raw bytes.
  if (buffer) {
    StereoBuffer value;
    testsupport::found(meta.getPropertyBase64(schema.uri, name), &value);
    return bytesOf(value);
  }
  std::string value;
  testsupport::found(meta.getPropertyString(schema.uri, name), &value);
  return value;
}

// Fills a record through its table, writes it into empty stores, looks up each value where its row
// says, then reads the stores into a second record and compares the two.
template <typename R>
void expectRoundTrip(const r::Table<R>& table) {
  R written;
  std::list<Bytes> bytes;
  // The bound fields point into the record, so filling them changes what the parser writes, and
  // the record must stay alive until the last comparison.
  const std::vector<r::Bound> fields = r::bind(table, written);
  fillDistinct(fields, bytes);

  std::string guid;
  SectionMap empty;
  const StereoBuffer none;
  const std::unique_ptr<stereo::IParser> writer =
      stereo::parserFor(written, stereo::ParserStores{none, none, &empty, guid});
  EXPECT_TRUE(writer->write().isOk());
  std::unique_ptr<stereo::SerializedInfo> stores(writer->serialize());
  // Without a map in the result, the sections are looked for in the one handed in.
  SectionMap* sections = stores->customizedData != nullptr ? stores->customizedData : &empty;

  for (const r::Bound& f : fields) {
    const r::Place& place = *f.place;
    SCOPED_TRACE(place.field);
    switch (place.store) {
      case r::Store::None:
        break;
      case r::Store::StandardXmp:
        EXPECT_EQ(propertyIn(stores->standardXmp, place.schema, place.property, place.buffer),
                  valueOf(f.ref));
        break;
      case r::Store::ExtendedXmp:
        // Rows of the extended packet are looked up as buffers whatever the place says.
        EXPECT_EQ(propertyIn(stores->extendedXmp, place.schema, place.property, true),
                  valueOf(f.ref));
        break;
      case r::Store::Section:
        // A missing type yields an empty buffer here and so fails, since a filled buffer has at
        // least 17 bytes.
        EXPECT_EQ(bytesOf((*sections)[place.property]), valueOf(f.ref));
        break;
    }
  }

  // A read is given only the types it says it reads: a file's others stay unjoined.
  const stereo::CustomizedTypeFilter types = stereo::customizedTypesOf<R>();
  ASSERT_TRUE(types.has_value());
  SectionMap narrowed;
  for (const auto& entry : *sections) {
    if (types->count(entry.first) != 0) narrowed.insert(entry);
  }
  // Fails if the record writes a section type that is absent from the types it says it reads.
  EXPECT_EQ(narrowed.size(), sections->size());
  R read;
  const std::unique_ptr<stereo::IParser> reader = stereo::parserFor(
      read, stereo::ParserStores{stores->standardXmp, stores->extendedXmp, &narrowed, guid});
  reader->read();
  // Binding the same table gives the same order, so index i means the same row in both records.
  const std::vector<r::Bound> got = r::bind(table, read);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].place->store == r::Store::None) continue;
    EXPECT_EQ(valueOf(got[i].ref), valueOf(fields[i].ref)) << fields[i].place->field;
  }
  // A map made by the writer belongs to the caller and goes only after the last comparison. The
  // local one must not be deleted.
  if (stores->customizedData != &empty) delete stores->customizedData;
}

TEST_F(RecordTablesTest, EveryStoredFieldIsWrittenWhereItsRowSaysAndReadBack) {
  {
    // Each trace ends with its block, so a failure names only the record it belongs to.
    SCOPED_TRACE("depth");
    expectRoundTrip(r::depthFields());
  }
  {
    SCOPED_TRACE("segment");
    expectRoundTrip(r::segmentFields());
  }
  {
    SCOPED_TRACE("buffer");
    expectRoundTrip(r::bufferFields());
  }
  {
    SCOPED_TRACE("config");
    expectRoundTrip(r::configFields());
  }
}

}  // namespace
