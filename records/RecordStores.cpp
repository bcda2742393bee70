// Moves a record's fields between memory and a photo's two XMP packets and customized sections.
// RecordStores binds the rows of a field table to a record, and read() and write() walk those
// rows, sending each to the store its place names. XmpStore wraps one packet: it parses on first
// use, remembers a parse failure and notes whether a write changed anything. Writes alter only the
// parsed packets and the sections store; serializeStores then turns them into the packets and map
// of a SerializedInfo. Callers check for damage before writing, since a damaged packet reads and
// writes like an empty one.
#define LOG_TAG "Parallaxor/RecordStores"

#include "records/RecordStores.h"

#include <cstring>

#include "bytes/Base64.h"
#include "platform/Log.h"

namespace stereo {
namespace records {

namespace {

// A getter's result as a value, or nothing when absent. Any other failure is the packet's: the
// read logs it and goes on without the value.
template <typename T>
std::optional<T> valueOrMissing(Result<T> result) {
  if (result.isOk()) return std::move(result).value();
  // A property that is not there is the normal case for an optional field, so it is not logged.
  if (result.status().reason() != Reason::NotFound) {
    ALOGE("<read> %s", result.status().message().c_str());
  }
  return std::nullopt;
}

}  // namespace

XmpMeta* XmpStore::open() {
  if (!mOpened) {
    // Set before parsing, so a packet that fails is neither parsed nor logged again on later
    // calls.
    mOpened = true;
    Result<XmpMeta> parsed = XmpMeta::parse(mSource);
    if (!parsed.isOk()) {
      // The status outlives the replacement below: reads see an empty packet while damage() still
      // reports the failure.
      mDamage = parsed.status();
      ALOGE("<open> the XMP packet does not parse: %s", mDamage.message().c_str());
      // Read as empty; the writers refuse on the damage.
      parsed = XmpMeta::empty();
    }
    if (parsed.isOk()) {
      mMeta.emplace(std::move(parsed).value());
    } else {
      ALOGE("<open> %s", parsed.status().message().c_str());
    }
  }
  // Points into this store's own optional, so the pointer is valid only as long as the store.
  return mMeta.has_value() ? &*mMeta : nullptr;
}

std::optional<std::string> XmpStore::readText(const Schema& schema, const std::string& property) {
  XmpMeta* meta = open();
  if (meta == nullptr) return std::nullopt;
  return valueOrMissing(meta->getPropertyString(schema.uri, property));
}

std::optional<StereoBuffer> XmpStore::readBuffer(const Schema& schema,
                                                 const std::string& property) {
  XmpMeta* meta = open();
  if (meta == nullptr) return std::nullopt;
  return valueOrMissing(meta->getPropertyBase64(schema.uri, property));
}

std::optional<std::string> XmpStore::readField(const Schema& schema, const std::string& structName,
                                               const Schema& fieldSchema,
                                               const std::string& field) {
  XmpMeta* meta = open();
  if (meta == nullptr) return std::nullopt;
  // The field's path names its prefix: both namespaces must be known to the toolkit.
  if (!registerSchema(schema).isOk() || !registerSchema(fieldSchema).isOk()) return std::nullopt;
  // Both the struct and its field are addressed by namespace, which may differ from each other.
  return valueOrMissing(meta->getStructField(schema.uri, structName, fieldSchema.uri, field));
}

std::optional<std::string> XmpStore::readTextIfPresent(const Schema& schema,
                                                       const std::string& property) {
  XmpMeta* meta = open();
  if (meta == nullptr || !meta->hasProperty(schema.uri, property)) return std::nullopt;
  return readText(schema, property);
}

std::optional<StereoBuffer> XmpStore::readBufferIfPresent(const Schema& schema,
                                                          const std::string& property) {
  XmpMeta* meta = open();
  if (meta == nullptr || !meta->hasProperty(schema.uri, property)) return std::nullopt;
  return readBuffer(schema, property);
}

// Uses mMeta directly, so open() must have returned non-null before this is called.
Status XmpStore::registerSchema(const Schema& schema) {
  // The toolkit may answer with a prefix other than the one asked for; it is not compared, because
  // properties are addressed by URI.
  Result<std::string> prefix = mMeta->registerNamespace(schema.uri, schema.prefix);
  if (prefix.isOk()) return Status::ok();
  ALOGE("<register> %s", prefix.status().message().c_str());
  return prefix.status();
}

Status XmpStore::writeText(const Schema& schema, const std::string& property,
                           const std::string& value) {
  XmpMeta* meta = open();
  if (meta == nullptr) return Status(Reason::Internal, "no XMP packet to write into");
  // Skipping an equal value also leaves mChanged false, which lets serializedIfChanged() hand back
  // the original bytes. A property that is present but can not be read as text falls through and
  // is set.
  if (meta->hasProperty(schema.uri, property)) {
    Result<std::string> current = meta->getPropertyString(schema.uri, property);
    if (current.isOk() && *current == value) return Status::ok();
  }
  PX_TRY(registerSchema(schema));
  PX_TRY(meta->setPropertyString(schema.uri, property, value));
  // Reached only once the property is set, so a failed write does not mark the packet as changed.
  mChanged = true;
  ALOGD("wrote simple value, namespace = %s, name = %s, value = %s", schema.uri, property.c_str(),
        value.c_str());
  return Status::ok();
}

Status XmpStore::writeBuffer(const Schema& schema, const std::string& property,
                             const StereoBuffer& value) {
  XmpMeta* meta = open();
  if (meta == nullptr) return Status(Reason::Internal, "no XMP packet to write into");
  // Compares base64 text, not bytes: a value in another writer's form (line breaks) counts as
  // changed and is written in ours.
  if (meta->hasProperty(schema.uri, property)) {
    Result<std::string> current = meta->getPropertyString(schema.uri, property);
    // Comparing lengths first spares the encoding for most differing values and keeps memcmp
    // within both texts. Six bytes encode to 8 characters, so a stored text of 9, with one line
    // break in it, already counts as different.
    if (current.isOk() && current->size() == Base64::encodedLength(value.size)) {
      const std::unique_ptr<char[]> encoded = Base64::encodeToText(value.data, value.size);
      if (std::memcmp(encoded.get(), current->data(), current->size()) == 0) return Status::ok();
    }
  }
  PX_TRY(registerSchema(schema));
  PX_TRY(meta->setPropertyBase64(schema.uri, property, value));
  mChanged = true;
  ALOGD("wrote buffer item, namespace = %s, name = %s", schema.uri, property.c_str());
  return Status::ok();
}

// Unlike the two writers above, this one does not look at the current value: each successful call
// marks the packet as changed, even when the field already held that text.
Status XmpStore::writeField(const Schema& schema, const std::string& structName,
                            const Schema& fieldSchema, const std::string& field,
                            const std::string& value) {
  XmpMeta* meta = open();
  if (meta == nullptr) return Status(Reason::Internal, "no XMP packet to write into");
  PX_TRY(registerSchema(schema));
  PX_TRY(registerSchema(fieldSchema));
  PX_TRY(meta->setStructField(schema.uri, structName, fieldSchema.uri, field, value));
  mChanged = true;
  return Status::ok();
}

Result<StereoBuffer> XmpStore::serialized() {
  XmpMeta* meta = open();
  if (meta == nullptr) return Status(Reason::Internal, "no XMP packet to serialise");
  return meta->serializeToBuffer();
}

Result<StereoBuffer> XmpStore::serializedIfChanged() {
  // Returns before open(), so an untouched packet is handed back without being parsed, and a
  // damaged one comes back as it was given.
  if (!mChanged) return mSource;
  return serialized();
}

int XmpStore::propertyState() {
  // Does not open the packet itself: the answer depends on an earlier call having done so.
  if (!mOpened || !mMeta.has_value()) return SerializedInfo::UNKNOWN;
  return mMeta->hasAnyProperty() ? SerializedInfo::SOME : SerializedInfo::NONE;
}

RecordStores::RecordStores(const std::vector<const Place*>& places, std::vector<Bound> fields)
    : mFields(std::move(fields)) {
  // Taken from the table's places, not from the bound fields, so the right stores are made even
  // when the record is null. The Store value is the index into mUses.
  for (const Place* place : places) mUses[static_cast<int>(place->store)] = true;
}

void RecordStores::own(const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp,
                       std::map<std::string, StereoBuffer>* sections) {
  // Extended fields fall back to the standard packet, so it is read for them too.
  const bool extended = mUses[static_cast<int>(Store::ExtendedXmp)];
  if (extended || mUses[static_cast<int>(Store::StandardXmp)]) {
    mOwned.standard.reset(new XmpStore(standardXmp));
    // Opened at once so that hasDamagedStore() can answer before any field is read or written.
    mOwned.standard->open();
  }
  if (extended) {
    mOwned.extended.reset(new XmpStore(extendedXmp));
    mOwned.extended->open();
  }
  if (mUses[static_cast<int>(Store::Section)]) mOwned.sections.reset(new CustomizedMeta(sections));
  // The view holds plain pointers, so it is taken after the stores have been made.
  mStores = mOwned.view();
}

XmpStore* RecordStores::storeOf(Store store) const {
  // Every store but ExtendedXmp maps to the standard packet, so callers sort out None and Section
  // rows first.
  return store == Store::ExtendedXmp ? mStores.extended : mStores.standard;
}

void RecordStores::read() {
  for (const Bound& f : mFields) {
    const Place& place = *f.place;
    if (place.store == Store::None) continue;
    // Null for a number or text field; otherwise it points to the record's own StereoBuffer
    // pointer, hence the double dereference when assigning.
    StereoBuffer* const* buffer = std::get_if<StereoBuffer*>(&f.ref);
    if (place.store == Store::Section) {
      if (mStores.sections == nullptr) continue;
      Result<StereoBuffer> section = mStores.sections->getPropertyBuffer(place.property);
      // A missing or empty section leaves the field with the value it had. Section rows must be
      // bound to buffer fields, as the pointer is used here without a test.
      if (section.isOk() && !isEmptyBuffer(*section)) **buffer = *section;
      continue;
    }
    XmpStore* store = storeOf(place.store);
    if (buffer == nullptr) {
      std::optional<std::string> text;
      if (store != nullptr) text = store->readText(place.schema, place.property);
      // Missing or empty text likewise keeps the field's present value, so defaults set before
      // read() survive.
      if (text.has_value() && !text->empty()) setFromXmpText(f.ref, *text);
      continue;
    }
    std::optional<StereoBuffer> value;
    if (store != nullptr) value = store->readBuffer(place.schema, place.property);
    // Other writers keep buffer properties in the standard packet until it would outgrow its
    // segment (ExifTool moves XMP into extended chunks only then).
    if ((!value.has_value() || isEmptyBuffer(*value)) && place.store == Store::ExtendedXmp &&
        mStores.standard != nullptr) {
      // For an extended field the standard packet is asked only when the extended one gave nothing
      // or an empty buffer, so the extended value wins when both hold one.
      value = mStores.standard->readBufferIfPresent(place.schema, place.property);
      if (value.has_value()) {
        ALOGD("<read> %s:%s taken from the standard packet", place.schema.prefix,
              place.property.c_str());
      }
    }
    if (value.has_value() && !isEmptyBuffer(*value)) **buffer = *value;
  }
}

Status RecordStores::writeXmp(Store store, const BufferValue& value) {
  XmpStore* xmp = storeOf(store);
  if (xmp == nullptr) return Status::ok();
  // Text fields first, then buffers, each in table order: the packet's properties come out in
  // the order the photo has always had them.
  for (const bool buffers : {false, true}) {
    // With rows text A, buffer B, text C in one store, the two passes write A, C and then B.
    for (const Bound& f : mFields) {
      if (f.place->store != store) continue;
      StereoBuffer* const* buffer = std::get_if<StereoBuffer*>(&f.ref);
      if ((buffer != nullptr) != buffers) continue;
      if (buffer == nullptr) {
        const std::string text = xmpText(f.ref);
        // Empty text is not written, so a property the packet already holds stays as it is.
        if (!text.empty()) PX_TRY(xmp->writeText(f.place->schema, f.place->property, text));
        continue;
      }
      // The record's field is not modified: the converted buffer goes only to the store, and the
      // emptiness test applies to the converted one.
      const StereoBuffer stored = value ? value(*f.place, **buffer) : **buffer;
      if (!isEmptyBuffer(stored)) {
        PX_TRY(xmp->writeBuffer(f.place->schema, f.place->property, stored));
      }
    }
  }
  return Status::ok();
}

Status RecordStores::write(const BufferValue& value) {
  // A failure ends the write at that point, and what was set before it stays in the stores. The
  // caller must therefore not serialize after a failed status.
  PX_TRY(writeXmp(Store::StandardXmp, value));
  PX_TRY(writeXmp(Store::ExtendedXmp, value));
  if (mStores.sections == nullptr) return Status::ok();
  for (const Bound& f : mFields) {
    if (f.place->store != Store::Section) continue;
    // The same precondition as in read(): a section row is bound to a buffer field.
    const StereoBuffer& field = **std::get_if<StereoBuffer*>(&f.ref);
    const StereoBuffer stored = value ? value(*f.place, field) : field;
    if (!isEmptyBuffer(stored))
      PX_TRY(mStores.sections->setPropertyBuffer(f.place->property, stored));
  }
  return Status::ok();
}

bool StoreSet::damaged() const {
  for (const XmpStore* store : {standard, extended}) {
    // A null store, or one not opened yet, does not count as damaged.
    if (store != nullptr && !store->damage().isOk()) return true;
  }
  return false;
}

bool RecordStores::hasDamagedStore() const { return mStores.damaged(); }

SerializedInfo* RecordStores::serialize() const {
  return serializeStores(mStores, ExtendedForm::GivenIfUnchanged);
}

SerializedInfo* serializeStores(const StoreSet& stores, ExtendedForm extended) {
  // Allocated here and returned as a plain pointer, so the caller takes ownership.
  SerializedInfo* result = new SerializedInfo();
  // A packet that can not be serialized is logged and its output left at its default; the other
  // stores are still handled, so the result is non-null even then.
  auto take = [](Result<StereoBuffer> packet, StereoBuffer& out) {
    if (packet.isOk()) {
      out = *packet;
    } else {
      ALOGE("<serialize> %s", packet.status().message().c_str());
    }
  };
  if (stores.standard != nullptr) take(stores.standard->serialized(), result->standardXmp);
  if (stores.extended != nullptr) {
    take(extended == ExtendedForm::GivenIfUnchanged ? stores.extended->serializedIfChanged()
                                                    : stores.extended->serialized(),
         result->extendedXmp);
    // Asked after the packet is taken, because serialized() opens the store. An unchanged store
    // returned through GivenIfUnchanged may still be unopened, and then reports UNKNOWN.
    result->extendedXmpProperties = stores.extended->propertyState();
  }
  if (stores.sections != nullptr) result->customizedData = stores.sections->serialize();
  return result;
}

}  // namespace records
}  // namespace stereo
