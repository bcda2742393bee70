// The stores that one record's fields are read from and written to: an operator per store the
// record's table uses, and the item lists that carry each stored field through it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "stores/DataCollections.h"
#include "stores/IMetaOperator.h"
#include "records/IParser.h"
#include "records/Fields.h"

namespace stereo {
namespace records {

// Names an XMP item: the property of the schema in the packet dest (0 standard, 1 extended).
void nameItem(const Schema& schema, const std::string& property, int dest, int32_t& itemDest,
              NameSpaceItem& ns, std::string& name);

class RecordStores {
 public:
  // By buffer: creates and owns an operator for each store the table uses. record may be null:
  // the stores are then read and written without fields.
  template <typename R>
  RecordStores(const Table<R>& table, R* record, const StereoBuffer& standardXmp,
               const StereoBuffer& extendedXmp, std::map<std::string, StereoBuffer>* sections)
      : RecordStores(placesOf(table), record != nullptr ? bind(table, *record) : NoFields()) {
    createOperators(standardXmp, extendedXmp, sections);
  }
  // By operator: works on the caller's operators (each may be null), which it does not own.
  template <typename R>
  RecordStores(const Table<R>& table, R* record, IMetaOperator* standard, IMetaOperator* extended,
               IMetaOperator* sections)
      : RecordStores(placesOf(table), record != nullptr ? bind(table, *record) : NoFields()) {
    useOperators(standard, extended, sections);
  }
  ~RecordStores();
  RecordStores(const RecordStores&) = delete;
  RecordStores& operator=(const RecordStores&) = delete;

  // Every store reads its items; then each field the photo holds takes its value. A buffer the
  // extended packet lacks is taken from the standard packet, where other writers keep small ones.
  void read();
  // What a buffer field stores, for a record whose buffers are not stored as they stand.
  using BufferValue = std::function<StereoBuffer(const Place&, const StereoBuffer& field)>;
  // Each field goes into its item (numbers and text always, buffers when not empty, so an
  // empty one keeps what the photo holds; with value, what value gives, empty or not); then
  // every store writes its items.
  void write(const BufferValue& value = BufferValue());
  // A packet that was given could not be parsed: a write must not replace it.
  bool hasDamagedStore() const;
  // The stores' new forms; the extended packet is the one given when the write left it as it was.
  SerializedInfo* serialize() const;

  IMetaOperator* standard() const { return mStandard; }
  IMetaOperator* extended() const { return mExtended; }

 private:
  using NoFields = std::vector<Bound>;
  RecordStores(const std::vector<const Place*>& places, std::vector<Bound> fields);
  void createOperators(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                       std::map<std::string, StereoBuffer>* sections);
  void useOperators(IMetaOperator* standard, IMetaOperator* extended, IMetaOperator* sections);

  // An item of a stored field, and the field it carries.
  struct SimpleLink {
    SimpleItem* item;
    FieldRef ref;
  };
  struct BufferLink {
    BufferItem* item;
    StereoBuffer* ref;
    const Place* place;
  };

  bool mOwnsOperators = false;
  bool mUses[4] = {};  // by Store
  std::vector<Bound> mFields;
  std::vector<SimpleLink> mSimple;
  std::vector<BufferLink> mBuffers;
  std::vector<BufferLink> mSections;
  // The item lists the operators walk (views of the links above).
  std::vector<SimpleItem*> mStandardSimple, mExtendedSimple;
  std::vector<BufferItem*> mStandardBuffers, mExtendedBuffers, mSectionItems;
  DataCollections mStandardData, mExtendedData, mSectionData;
  IMetaOperator* mStandard = nullptr;
  IMetaOperator* mExtended = nullptr;
  IMetaOperator* mSectionsOp = nullptr;
};

}  // namespace records
}  // namespace stereo
