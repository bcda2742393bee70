// Carries the fields of one record to and from its metadata stores. The constructor turns each
// stored field into an item and sorts the items into lists per store; the operators are then
// attached to those lists. Reading lets the operators fill the items and copies them into the
// fields, while writing goes the other way, and serialize() collects what the operators then hold.
// The items are shared between both directions, so the order of copying and operator calls
// matters.
#define LOG_TAG "Parallaxor/RecordStores"

#include "records/RecordStores.h"

#include "records/ParserSupport.h"
#include "platform/Log.h"

namespace stereo {
namespace records {

namespace {

constexpr int DEST_STANDARD = 0;
constexpr int DEST_EXTENDED = 1;

// Every store but the extended one maps to 0; the constructor asks only for the two XMP stores,
// where that is right.
int destOf(Store store) { return store == Store::ExtendedXmp ? DEST_EXTENDED : DEST_STANDARD; }

}  // namespace

// The destination is recorded both in the item and in its namespace part. Taking the parts by
// reference lets one function name SimpleItem and BufferItem alike.
void nameItem(const Schema& schema, const std::string& property, int dest, int32_t& itemDest,
              NameSpaceItem& ns, std::string& name) {
  itemDest = dest;
  ns.dest = dest;
  ns.nameSpace = schema.uri;
  ns.prefix = schema.prefix;
  name = property;
}

RecordStores::RecordStores(const std::vector<const Place*>& places, std::vector<Bound> fields)
    : mFields(std::move(fields)) {
  // Usage comes from the table's places, not from the bound fields, so the operators are still
  // created when there is no record and mFields is empty.
  for (const Place* place : places) mUses[static_cast<int>(place->store)] = true;
  for (const Bound& f : mFields) {
    const Place& place = *f.place;
    // Null when the field is a number or text; this decides below between a buffer item and a
    // simple item.
    StereoBuffer* const* buffer = std::get_if<StereoBuffer*>(&f.ref);
    switch (place.store) {
      // An unstored field, such as debugDir, gets no item, so read() and write() never touch it.
      case Store::None:
        break;
      case Store::Section: {
        BufferItem* item = new BufferItem();
        item->name = place.property;
        // Section fields have to be buffers: the pointer is dereferenced here without the test
        // that the XMP case makes.
        mSections.push_back(BufferLink{item, *buffer, &place});
        mSectionItems.push_back(item);
        break;
      }
      case Store::StandardXmp:
      case Store::ExtendedXmp: {
        const int dest = destOf(place.store);
        if (buffer != nullptr) {
          BufferItem* item = new BufferItem();
          nameItem(place.schema, place.property, dest, item->dest, item->nameSpaceItem, item->name);
          mBuffers.push_back(BufferLink{item, *buffer, &place});
          (dest == DEST_EXTENDED ? mExtendedBuffers : mStandardBuffers).push_back(item);
        } else {
          SimpleItem* item = new SimpleItem();
          nameItem(place.schema, place.property, dest, item->dest, item->nameSpaceItem, item->name);
          mSimple.push_back(SimpleLink{item, f.ref});
          (dest == DEST_EXTENDED ? mExtendedSimple : mStandardSimple).push_back(item);
        }
        break;
      }
    }
  }
  // The collections point at this object's own list members, which is why the class can't be
  // copied: a copy's collections would still refer to the first object's lists.
  mStandardData.dest = DEST_STANDARD;
  mStandardData.listOfSimpleValue = &mStandardSimple;
  mStandardData.listOfBufferItem = &mStandardBuffers;
  mExtendedData.dest = DEST_EXTENDED;
  mExtendedData.listOfSimpleValue = &mExtendedSimple;
  mExtendedData.listOfBufferItem = &mExtendedBuffers;
  mSectionData.listOfCustomDataItem = &mSectionItems;
}

// Items are deleted through the links, each of which has its own item; the per-store lists hold
// the same pointers and must not be deleted as well. Operators supplied by the caller are left
// alone.
RecordStores::~RecordStores() {
  for (SimpleLink& link : mSimple) delete link.item;
  for (BufferLink& link : mBuffers) delete link.item;
  for (BufferLink& link : mSections) delete link.item;
  if (mOwnsOperators) {
    delete mStandard;
    delete mExtended;
    delete mSectionsOp;
  }
}

void RecordStores::createOperators(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                                   std::map<std::string, StereoBuffer>* sections) {
  mOwnsOperators = true;
  // Extended fields fall back to the standard packet, so it is read for them too.
  const bool extended = mUses[static_cast<int>(Store::ExtendedXmp)];
  if (extended || mUses[static_cast<int>(Store::StandardXmp)]) {
    mStandard = ParserSupport::newXmpOperator(standardXmp);
  }
  if (extended) mExtended = ParserSupport::newXmpOperator(extendedXmp);
  if (mUses[static_cast<int>(Store::Section)]) {
    mSectionsOp = ParserSupport::newCustomizedOperator(sections);
  }
  // The operators are already in the members, so this call only attaches the item lists to them.
  useOperators(mStandard, mExtended, mSectionsOp);
}

void RecordStores::useOperators(IMetaOperator* standard, IMetaOperator* extended,
                                IMetaOperator* sections) {
  mStandard = standard;
  mExtended = extended;
  mSectionsOp = sections;
  ParserSupport::setData(mStandard, &mStandardData);
  ParserSupport::setData(mExtended, &mExtendedData);
  ParserSupport::setData(mSectionsOp, &mSectionData);
}

void RecordStores::read() {
  ParserSupport::read(mStandard);
  ParserSupport::read(mExtended);
  ParserSupport::read(mSectionsOp);
  // This needs the extended items filled first, and has to come before the copy below so that the
  // fallback values reach the fields too.
  ParserSupport::readMissingBuffersFromStandard(mStandard, &mExtendedBuffers);
  for (const SimpleLink& link : mSimple) {
    // An empty text means that nothing was read, so the field keeps the value it had before.
    if (!link.item->value.empty()) setFromXmpText(link.ref, link.item->value);
  }
  for (const BufferLink& link : mBuffers) {
    if (!isEmptyBuffer(link.item->value)) *link.ref = link.item->value;
  }
  for (const BufferLink& link : mSections) {
    if (!isEmptyBuffer(link.item->value)) *link.ref = link.item->value;
  }
}

// All items are filled before the first operator writes, since the operators take their values
// from the items and not from the record.
void RecordStores::write(const BufferValue& value) {
  for (const SimpleLink& link : mSimple) link.item->value = xmpText(link.ref);
  for (std::vector<BufferLink>* links : {&mBuffers, &mSections}) {
    for (const BufferLink& link : *links) {
      // A supplied function decides for empty fields as well. Without one, an empty field leaves
      // its item alone, so a value from an earlier read() on this object stays in it and is
      // written again.
      if (value) {
        link.item->value = value(*link.place, *link.ref);
      } else if (!isEmptyBuffer(*link.ref)) {
        link.item->value = *link.ref;
      }
    }
  }
  ParserSupport::write(mStandard);
  ParserSupport::write(mExtended);
  ParserSupport::write(mSectionsOp);
}

// Only the two packets can be damaged in this sense; an operator that was not created counts as
// undamaged.
bool RecordStores::hasDamagedStore() const {
  return ParserSupport::parseFailed(mStandard) || ParserSupport::parseFailed(mExtended);
}

// The caller receives a newly allocated result. A store without an operator leaves its part of it
// as constructed, and a packet that can't be taken is logged rather than reported as failure.
SerializedInfo* RecordStores::serialize() const {
  SerializedInfo* result = new SerializedInfo();
  if (mStandard != nullptr && !ParserSupport::takeXmpPacket(mStandard, result->standardXmp)) {
    ALOGW("can not find property from standard data");
  }
  // An extended packet that the write left as it was is not serialised again: the result is
  // the packet given, so that the file's chunks can stay byte for byte.
  if (mExtended != nullptr &&
      !ParserSupport::takeChangedXmpPacket(mExtended, result->extendedXmp)) {
    ALOGW("can not find property from extend data");
  }
  // Without an extended operator this is UNKNOWN, which differs from NONE, a packet known to hold
  // no property.
  result->extendedXmpProperties = ParserSupport::propertyState(mExtended);
  if (mSectionsOp != nullptr) result->customizedData = mSectionsOp->serialize();
  return result;
}

}  // namespace records
}  // namespace stereo
