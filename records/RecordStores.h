// The stores that one record's fields are read from and written to, and the walk of a field
// table over them: each row names its store, schema and property, and goes to XmpMeta or
// CustomizedMeta as it stands.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "base/Status.h"
#include "records/Fields.h"
#include "records/IParser.h"
#include "stores/CustomizedMeta.h"
#include "stores/XmpMeta.h"

namespace stereo {
namespace records {

// One XMP packet of an operation, parsed when first opened. A packet that does not parse is
// logged once (E) and read as an empty one; its status stays, for a writer must not replace
// the file's packet with one built from nothing.
class XmpStore {
 public:
  explicit XmpStore(const StereoBuffer& packet) : mSource(packet) {}
  XmpStore(const XmpStore&) = delete;
  XmpStore& operator=(const XmpStore&) = delete;

  // The packet's object, parsed now if it was not yet; null only when the toolkit can not make
  // even an empty packet.
  XmpMeta* open();
  // Why the packet given could not be parsed; ok while it was not opened.
  const Status& damage() const { return mDamage; }
  // The packet as given.
  const StereoBuffer& source() const { return mSource; }
  // A write has changed the packet: an unchanged one need not be serialised again.
  bool changed() const { return mChanged; }

  // The text of a property, or nothing when the packet does not hold it. A value the toolkit
  // refuses to give (a struct where a simple value belongs, say) is logged (E) and taken as
  // missing: the rest of the record is still read.
  std::optional<std::string> readText(const Schema& schema, const std::string& property);
  std::optional<StereoBuffer> readBuffer(const Schema& schema, const std::string& property);
  std::optional<std::string> readField(const Schema& schema, const std::string& structName,
                                       const Schema& fieldSchema, const std::string& field);
  // The same, asking only when the packet holds the property: nothing is logged for one it
  // does not.
  std::optional<std::string> readTextIfPresent(const Schema& schema, const std::string& property);
  std::optional<StereoBuffer> readBufferIfPresent(const Schema& schema,
                                                  const std::string& property);

  // Sets a property in the schema (registered first); a value the packet already holds is not
  // set again.
  [[nodiscard]] Status writeText(const Schema& schema, const std::string& property,
                                 const std::string& value);
  [[nodiscard]] Status writeBuffer(const Schema& schema, const std::string& property,
                                   const StereoBuffer& value);
  [[nodiscard]] Status writeField(const Schema& schema, const std::string& structName,
                                  const Schema& fieldSchema, const std::string& field,
                                  const std::string& value);

  // The packet's text as it stands, in a pool buffer.
  Result<StereoBuffer> serialized();
  // The same, but the very packet given when no write changed it (a writer can then keep the
  // file's bytes for it), even when that was empty.
  Result<StereoBuffer> serializedIfChanged();
  // SerializedInfo::SOME or NONE for the packet as it stands once opened, UNKNOWN before.
  int propertyState();

 private:
  // The schema's namespace known to the toolkit under its prefix (or the one it already has).
  Status registerSchema(const Schema& schema);

  StereoBuffer mSource;
  bool mOpened = false;
  std::optional<XmpMeta> mMeta;
  Status mDamage;
  bool mChanged = false;
};

// The stores a parser works on; a null one is a store the parser does not touch.
struct StoreSet {
  XmpStore* standard = nullptr;
  XmpStore* extended = nullptr;
  CustomizedMeta* sections = nullptr;

  // A packet that was given and opened could not be parsed: a write must not replace it.
  bool damaged() const;
};

// Stores owned for one operation: a parser made over a photo's packets and sections, or the
// capture for all the records it writes.
struct OwnedStores {
  std::unique_ptr<XmpStore> standard;
  std::unique_ptr<XmpStore> extended;
  std::unique_ptr<CustomizedMeta> sections;

  StoreSet view() const { return StoreSet{standard.get(), extended.get(), sections.get()}; }
};

class RecordStores {
 public:
  // Over a photo's packets and sections: a store for each that the table uses, opened now.
  // record may be null: the stores are then read and written without fields.
  template <typename R>
  RecordStores(const Table<R>& table, R* record, const StereoBuffer& standardXmp,
               const StereoBuffer& extendedXmp, std::map<std::string, StereoBuffer>* sections)
      : RecordStores(placesOf(table), record != nullptr ? bind(table, *record) : NoFields()) {
    own(standardXmp, extendedXmp, sections);
  }
  // Over the caller's stores (each may be null), which it does not own.
  template <typename R>
  RecordStores(const Table<R>& table, R* record, const StoreSet& stores)
      : RecordStores(placesOf(table), record != nullptr ? bind(table, *record) : NoFields()) {
    mStores = stores;
  }
  RecordStores(const RecordStores&) = delete;
  RecordStores& operator=(const RecordStores&) = delete;

  // Each field the photo holds takes its value. A buffer the extended packet lacks is taken
  // from the standard packet, where other writers keep small ones.
  void read();
  // What a buffer field stores, for a record whose buffers are not stored as they stand.
  using BufferValue = std::function<StereoBuffer(const Place&, const StereoBuffer& field)>;
  // Numbers and text always go into their stores, buffers when not empty (with value, what
  // value gives), so an empty one keeps what the photo holds: the standard packet's fields
  // first, then the extended packet's, then the sections.
  [[nodiscard]] Status write(const BufferValue& value = BufferValue());
  // A packet that was given could not be parsed: a write must not replace it.
  bool hasDamagedStore() const;
  // The stores' new forms; the extended packet is the one given when the write left it as it was.
  SerializedInfo* serialize() const;

  XmpStore* standard() const { return mStores.standard; }
  XmpStore* extended() const { return mStores.extended; }

 private:
  using NoFields = std::vector<Bound>;
  RecordStores(const std::vector<const Place*>& places, std::vector<Bound> fields);
  void own(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
           std::map<std::string, StereoBuffer>* sections);
  XmpStore* storeOf(Store store) const;
  Status writeXmp(Store store, const BufferValue& value);

  bool mUses[4] = {};  // by Store
  std::vector<Bound> mFields;
  OwnedStores mOwned;
  StoreSet mStores;
};

// How the extended packet comes back from a write: serialised anew, or the packet given when
// the write left it as it was.
enum class ExtendedForm { Serialized, GivenIfUnchanged };
// The serialised packets of the stores that exist: what a parser's serialize() hands to the
// packers. The sections' map, when there is a sections store, passes to the result.
SerializedInfo* serializeStores(const StoreSet& stores, ExtendedForm extended);

}  // namespace records
}  // namespace stereo
