// Moves values between one parsed XMP packet and item lists that belong to the caller. The
// constructor has the packet parsed, setData attaches the lists and a destination, and read then
// fills the items from the packet while write puts their values into it. Until setData has run the
// lists are null and both do nothing. Items that are null or meant for another destination are
// passed over. serialize returns the packet with whatever write has set in it so far.
#define LOG_TAG "Parallaxor/XmpMetaOperator"

#include "stores/XmpMetaOperator.h"

#include <cstring>
#include <memory>

#include "bytes/BufferManager.h"
#include "bytes/Base64.h"
#include "stores/XmpMeta.h"
#include "platform/Log.h"

namespace stereo {

XmpMetaOperator::XmpMetaOperator(const StereoBuffer& buffer) : mSource(buffer) {
  ALOGD("XmpMetaOperator");
  // Owned by this object and freed in the destructor; copying is deleted in the class, so no
  // second operator can free it again.
  mXmpMeta = new XmpMeta(buffer);
}

XmpMetaOperator::~XmpMetaOperator() {
  ALOGD("~XmpMetaOperator");
  delete mXmpMeta;
}

bool XmpMetaOperator::parseFailed() const { return mXmpMeta->parseFailed(); }

bool XmpMetaOperator::hasAnyProperty() const { return mXmpMeta->hasAnyProperty(); }

// False means either that the packet lacks the property or that fetching it failed; a caller that
// must tell these apart needs another check.
bool XmpMetaOperator::readBufferIfPresent(const std::string& nameSpace, const std::string& name,
                                          StereoBuffer& out) {
  if (mXmpMeta == nullptr || !mXmpMeta->hasProperty(nameSpace, name)) return false;
  return mXmpMeta->getPropertyBase64(nameSpace, name, out);
}

bool XmpMetaOperator::readStringIfPresent(const std::string& nameSpace, const std::string& name,
                                          std::string& out) const {
  if (mXmpMeta == nullptr || !mXmpMeta->hasProperty(nameSpace, name)) return false;
  return mXmpMeta->getPropertyString(nameSpace, name, &out);
}

// Only the list pointers are kept, so the lists and their items must outlive every later read or
// write. A null collection leaves the earlier destination and lists in force.
void XmpMetaOperator::setData(DataCollections* dataCollections) {
  ALOGD("setData");
  if (dataCollections == nullptr) {
    ALOGE("dataCollections is null");
    return;
  }
  mDest = dataCollections->dest;
  listOfSimpleValue = dataCollections->listOfSimpleValue;
  listOfBufferItem = dataCollections->listOfBufferItem;
  listOfStructItem = dataCollections->listOfStructItem;
}

// Results go straight into the caller's items. Unlike the readers above, this asks for each
// property without first testing that the packet holds it.
void XmpMetaOperator::read() {
  ALOGD("read");
  if (listOfSimpleValue != nullptr) {
    for (SimpleItem* item : *listOfSimpleValue) {
      if (item == nullptr || !handles(item->dest)) continue;
      mXmpMeta->getPropertyString(item->nameSpaceItem.nameSpace, item->name, &item->value);
      ALOGD("readed simple value, namespace = %s, name = %s, value = %s",
            item->nameSpaceItem.nameSpace.c_str(), item->name.c_str(), item->value.c_str());
    }
  }
  if (listOfBufferItem != nullptr) {
    for (BufferItem* item : *listOfBufferItem) {
      if (item == nullptr || !handles(item->dest)) continue;
      mXmpMeta->getPropertyBase64(item->nameSpaceItem.nameSpace, item->name, item->value);
      ALOGD("readed buffer item, namespace = %s, name = %s", item->nameSpaceItem.nameSpace.c_str(),
            item->name.c_str());
    }
  }
  if (listOfStructItem != nullptr) {
    for (StructItem* item : *listOfStructItem) {
      if (item == nullptr || !handles(item->dest)) continue;
      // Both namespaces are registered before the lookup because the toolkit treats an
      // unregistered URI as an error, and the struct and its field may live in different ones.
      mXmpMeta->registerNamespace(item->structNameSpaceItem.nameSpace,
                                  item->structNameSpaceItem.prefix);
      mXmpMeta->registerNamespace(item->fieldNameSpaceItem.nameSpace,
                                  item->fieldNameSpaceItem.prefix);
      mXmpMeta->getStructField(item->structNameSpaceItem.nameSpace, item->structName,
                               item->fieldNameSpaceItem.nameSpace, item->fieldName,
                               &item->fieldValue);
      // Spelt as published ("readed", "namesapce"): log filters match these lines as they stand.
      ALOGD(
          "readed struct item, struct namespace = %s, struct name = %s,field namesapce = %s, "
          "field name = %s, field value = %s",
          item->structNameSpaceItem.nameSpace.c_str(), item->structName.c_str(),
          item->fieldNameSpaceItem.nameSpace.c_str(), item->fieldName.c_str(),
          item->fieldValue.c_str());
    }
  }
}

// Works through the lists in a fixed order: simple values, buffers, structs. Each item is compared
// with the packet as the earlier items left it, so of two simple items with the same name and
// different values the later one wins.
void XmpMetaOperator::write() {
  ALOGD("write");
  if (listOfSimpleValue != nullptr) {
    for (SimpleItem* item : *listOfSimpleValue) {
      if (item == nullptr || !handles(item->dest) || item->value.empty()) continue;
      // Skipping a value the packet already has keeps mChanged false, which lets the caller avoid
      // serialising an unchanged packet.
      if (holdsText(item->nameSpaceItem.nameSpace, item->name, item->value)) continue;
      // The toolkit refuses to set a property whose namespace URI it does not know, so
      // registration has to come first.
      mXmpMeta->registerNamespace(item->nameSpaceItem.nameSpace, item->nameSpaceItem.prefix);
      mXmpMeta->setPropertyString(item->nameSpaceItem.nameSpace, item->name, item->value);
      mChanged = true;
      ALOGD("wrote simple value, namespace = %s, name = %s, value = %s",
            item->nameSpaceItem.nameSpace.c_str(), item->name.c_str(), item->value.c_str());
    }
  }
  if (listOfBufferItem != nullptr) {
    for (BufferItem* item : *listOfBufferItem) {
      if (item == nullptr || !handles(item->dest) || item->value.isEmpty()) continue;
      // Same test as for simple values, made on the base64 text because that is the form in which
      // the packet stores a buffer.
      if (holdsBase64(item->nameSpaceItem.nameSpace, item->name, item->value)) continue;
      mXmpMeta->registerNamespace(item->nameSpaceItem.nameSpace, item->nameSpaceItem.prefix);
      mXmpMeta->setPropertyBase64(item->nameSpaceItem.nameSpace, item->name, item->value);
      mChanged = true;
      ALOGD("wrote buffer item, namespace = %s, name = %s", item->nameSpaceItem.nameSpace.c_str(),
            item->name.c_str());
    }
  }
  if (listOfStructItem != nullptr) {
    for (StructItem* item : *listOfStructItem) {
      // Struct fields are not compared with the packet, so one item with a value for this
      // destination is enough to mark the packet changed, even if the field already had that
      // value.
      if (item == nullptr || !handles(item->dest) || item->fieldValue.empty()) continue;
      mXmpMeta->registerNamespace(item->structNameSpaceItem.nameSpace,
                                  item->structNameSpaceItem.prefix);
      mXmpMeta->registerNamespace(item->fieldNameSpaceItem.nameSpace,
                                  item->fieldNameSpaceItem.prefix);
      mXmpMeta->setStructField(item->structNameSpaceItem.nameSpace, item->structName,
                               item->fieldNameSpaceItem.nameSpace, item->fieldName,
                               item->fieldValue);
      mChanged = true;
      ALOGD(
          "wrote struct item, struct namespace = %s, struct name = %s,field namesapce = %s, "
          "field name = %s, field value = %s",
          item->structNameSpaceItem.nameSpace.c_str(), item->structName.c_str(),
          item->fieldNameSpaceItem.nameSpace.c_str(), item->fieldName.c_str(),
          item->fieldValue.c_str());
    }
  }
}

bool XmpMetaOperator::holdsText(const std::string& nameSpace, const std::string& name,
                                const std::string& value) const {
  std::string current;
  return mXmpMeta->hasProperty(nameSpace, name) &&
         mXmpMeta->getPropertyString(nameSpace, name, &current) && current == value;
}

// Compares lengths before encoding, so a value of another size costs no encoding. Three bytes
// encode to four characters, for example, so a stored text of five, with a line break in it,
// already differs here.
bool XmpMetaOperator::holdsBase64(const std::string& nameSpace, const std::string& name,
                                  const StereoBuffer& value) const {
  std::string current;
  if (!mXmpMeta->hasProperty(nameSpace, name) ||
      !mXmpMeta->getPropertyString(nameSpace, name, &current) ||
      current.size() != Base64::encodedLength(value.size)) {
    return false;
  }
  const std::unique_ptr<char[]> encoded = Base64::encodeToText(value.data, value.size);
  // The length test above makes both texts equally long, so comparing current.size() bytes stays
  // within each of them.
  return std::memcmp(encoded.get(), current.data(), current.size()) == 0;
}

// The caller must delete the returned map. mChanged is not reset here, so changed() stays true
// after the packet has been serialised.
std::map<std::string, StereoBuffer>* XmpMetaOperator::serialize() {
  ALOGD("serialize");
  auto* result = new std::map<std::string, StereoBuffer>();
  StereoBuffer packet;
  mXmpMeta->serialize(packet);
  (*result)[mName] = packet;
  return result;
}

}  // namespace stereo
