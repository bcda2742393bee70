// Moves the configuration record between memory and three stores: the standard XMP packet, the
// extended XMP packet and the customized sections. init() makes one item per stored value and
// gives the operators lists of pointers to these items, so both sides share them: read() lets the
// operators fill the items and copies them into the record, and write() goes the other way. Large
// buffers can sit in more than one store, and placeBuffer() chooses where a changed one goes.
// serialize() collects what the operators hold, so changes to the record show up there only after
// write().
#define LOG_TAG "Parallaxor/StereoConfigInfoParser"

#include "base/Switches.h"
#include "records/StereoConfigInfoParser.h"

#include <algorithm>
#include <cstring>

#include "format/Namespaces.h"
#include "stores/XmpMetaOperator.h"
#include "records/ParserSupport.h"
#include "platform/Log.h"
#include "records/RecordStores.h"
#include "records/Tables.h"
#include "bytes/Utils.h"

namespace stereo {

namespace {

constexpr int DEST_STANDARD = 0;
constexpr int DEST_EXTENDED = 1;
// Stands in the place of a face index in a StructLink. Being negative, it can not clash with a
// real index, which starts at 0.
constexpr int FOCUS = -1;

// Goes through the field table, so one nonzero field of any kind makes the face count as real.
bool isZeroFace(const FaceDetectionInfo& face) {
  for (const records::StructRow<FaceDetectionInfo>& row : records::faceFields()) {
    if (face.*row.member != 0) return false;
  }
  return true;
}

// A plain byte search, much cheaper than parsing the packet. A hit proves only that the text
// occurs somewhere; the caller still has to look the property up.
bool mentions(const StereoBuffer& packet, const std::string& text) {
  if (isEmptyBuffer(packet) || text.empty()) return false;
  const char* begin = reinterpret_cast<const char*>(packet.data);
  const char* end = begin + packet.size;
  return std::search(begin, end, text.begin(), text.end()) != end;
}

std::string faceStruct(int face) { return records::FACE_STRUCT_PREFIX + Utils::int2str(face); }

}  // namespace

// The operators made here belong to this parser. init() runs first so that the item lists are
// complete when the operators receive them. The extended packet is only remembered, and
// extendedOperator() parses it on demand.
StereoConfigInfoParser::StereoConfigInfoParser(const StereoBuffer& standardXmp,
                                               const StereoBuffer& extendedXmp,
                                               std::map<std::string, StereoBuffer>* customizedData,
                                               StereoConfigInfo* info) {
  mCreationMode = ParserSupport::BY_BUFFER;
  ALOGD("<StereoConfigInfoParser> by buffer");
  init(info);
  pStandardMetaOperator = ParserSupport::newXmpOperator(standardXmp);
  mExtendedXmp = extendedXmp;
  pCustomizedMetaOperator = ParserSupport::newCustomizedOperator(customizedData);
  ParserSupport::setData(pStandardMetaOperator, &mStandardData);
  ParserSupport::setData(pCustomizedMetaOperator, &mSectionData);
}

// Creates the operator on first need when the parser works from packets. With operators passed in,
// it returns the one given, which may be null. Code that reads pExtendedMetaOperator directly sees
// null until this has been called.
IMetaOperator* StereoConfigInfoParser::extendedOperator() {
  if (pExtendedMetaOperator == nullptr && mCreationMode == ParserSupport::BY_BUFFER) {
    pExtendedMetaOperator = ParserSupport::newXmpOperator(mExtendedXmp);
    ParserSupport::setData(pExtendedMetaOperator, &mExtendedData);
  }
  return pExtendedMetaOperator;
}

// The operators are borrowed: the caller may share them with other parsers and must keep them
// alive while this one uses them. The creation mode set here stops the destructor from deleting
// them.
StereoConfigInfoParser::StereoConfigInfoParser(IMetaOperator* standardOperator,
                                               IMetaOperator* extendedOperator,
                                               IMetaOperator* customizedOperator,
                                               StereoConfigInfo* info) {
  mCreationMode = ParserSupport::BY_OPERATOR;
  ALOGD("<StereoConfigInfoParser> by operator");
  init(info);
  pStandardMetaOperator = standardOperator;
  pExtendedMetaOperator = extendedOperator;
  pCustomizedMetaOperator = customizedOperator;
  ParserSupport::setData(pStandardMetaOperator, &mStandardData);
  ParserSupport::setData(pExtendedMetaOperator, &mExtendedData);
  ParserSupport::setData(pCustomizedMetaOperator, &mSectionData);
}

// Only stores the record pointer, so a null record is accepted here; read() and write() check for
// it. Rows with neither a standard packet nor a section place, such as debugDir, get no item.
void StereoConfigInfoParser::init(StereoConfigInfo* info) {
  pStereoConfigInfo = info;
  const records::Table<StereoConfigInfo>& table = records::configFields();
  for (size_t row = 0; row < table.size(); ++row) {
    const records::Place& place = table[row].place;
    if (place.store == records::Store::StandardXmp) {
      SimpleItem item;
      records::nameItem(place.schema, place.property, DEST_STANDARD, item.dest, item.nameSpaceItem,
                        item.name);
      mSimple.emplace_back(item, row);
    } else if (place.store == records::Store::Section) {
      // Such a buffer gets two items, one for its section and one for its fallback property in the
      // extended packet, so that either store can supply or take it.
      Placed placed{row, BufferItem(), BufferItem()};
      placed.section.name = place.property;
      records::nameItem(place.fallbackSchema, place.fallbackProperty, DEST_EXTENDED,
                        placed.extended.dest, placed.extended.nameSpaceItem, placed.extended.name);
      mPlaced.push_back(placed);
    }
  }
  auto addStruct = [this](int face, size_t row, const std::string& structName,
                          const records::Schema& fields, const char* property) {
    StructLink link{face, row, StructItem()};
    records::nameItem(ns::kRefocus, structName, DEST_STANDARD, link.item.dest,
                      link.item.structNameSpaceItem, link.item.structName);
    link.item.fieldNameSpaceItem.dest = DEST_STANDARD;
    link.item.fieldNameSpaceItem.nameSpace = fields.uri;
    link.item.fieldNameSpaceItem.prefix = fields.prefix;
    link.item.fieldName = property;
    mStructs.push_back(link);
  };
  // Each face field becomes an item of its own: three stored faces with five fields make 15 links,
  // and the focus adds five more.
  for (int face = 0; face < records::STORED_FACES; ++face) {
    for (size_t row = 0; row < records::faceFields().size(); ++row) {
      addStruct(face, row, faceStruct(face), records::FACE_FIELDS,
                records::faceFields()[row].property);
    }
  }
  for (size_t row = 0; row < records::focusFields().size(); ++row) {
    addStruct(FOCUS, row, records::FOCUS_STRUCT, records::FOCUS_FIELDS,
              records::focusFields()[row].property);
  }
  // Pointers are taken only now, when the vectors have reached their final size. Adding an element
  // later could move the others and leave the operators with dangling pointers.
  for (auto& simple : mSimple) mSimpleItems.push_back(&simple.first);
  for (StructLink& link : mStructs) mStructItems.push_back(&link.item);
  for (Placed& placed : mPlaced) {
    mSectionItems.push_back(&placed.section);
    mExtendedItems.push_back(&placed.extended);
  }
  mStandardData.dest = DEST_STANDARD;
  mStandardData.listOfSimpleValue = &mSimpleItems;
  mStandardData.listOfStructItem = &mStructItems;
  mExtendedData.dest = DEST_EXTENDED;
  mExtendedData.listOfBufferItem = &mExtendedItems;
  mSectionData.listOfCustomDataItem = &mSectionItems;
}

// The record is not deleted, since it belongs to whoever passed it in.
StereoConfigInfoParser::~StereoConfigInfoParser() {
  ALOGD("<~StereoConfigInfoParser>");
  if (mCreationMode == ParserSupport::BY_BUFFER) {
    delete pStandardMetaOperator;
    delete pExtendedMetaOperator;
    delete pCustomizedMetaOperator;
  }
}

// The extended packet is never written (a rewrite keeps the file's chunks as they are), so only
// a damaged standard packet, or an extended one that a read has parsed, counts.
bool StereoConfigInfoParser::hasDamagedStore() const {
  return ParserSupport::parseFailed(pStandardMetaOperator) ||
         ParserSupport::parseFailed(pExtendedMetaOperator);
}

void StereoConfigInfoParser::read() {
  ALOGD("<read>");
  // The extended packet is read only when APP15 lacks one of the two buffers.
  ParserSupport::read(pStandardMetaOperator);
  ParserSupport::read(pCustomizedMetaOperator);
  if (pStereoConfigInfo == nullptr) {
    ALOGW("<read> pStereoConfigInfo is null!");
    return;
  }
  const std::vector<records::Bound> fields =
      records::bind(records::configFields(), *pStereoConfigInfo);
  // An absent property leaves its text empty, and the member then keeps the value it had before
  // the read.
  for (const auto& simple : mSimple) {
    if (!simple.first.value.empty())
      records::setFromXmpText(fields[simple.second].ref, simple.first.value);
  }
  readStructs();
  bool missing = false;
  // A section's copy wins over the packets. A buffer counts as missing only if the record's field
  // is still empty afterwards, so one the record already held also prevents the fallback.
  for (const Placed& placed : mPlaced) {
    StereoBuffer& field = *std::get<StereoBuffer*>(fields[placed.row].ref);
    if (!isEmptyBuffer(placed.section.value)) field = placed.section.value;
    missing = missing || isEmptyBuffer(field);
  }
  // Calling extendedOperator() here also creates the operator that the next check looks at, so it
  // has to stay the first operand.
  if (missing && (extendedOperator() != nullptr || pStandardMetaOperator != nullptr)) {
    if (pExtendedMetaOperator != nullptr) {
      ALOGD("read clear image from APP1");
      pExtendedMetaOperator->read();
    }
    ParserSupport::readMissingBuffersFromStandard(pStandardMetaOperator, &mExtendedItems);
    for (const Placed& placed : mPlaced) {
      StereoBuffer& field = *std::get<StereoBuffer*>(fields[placed.row].ref);
      // Fills gaps only: a buffer taken from a section is not replaced by a packet's copy.
      if (isEmptyBuffer(field) && !isEmptyBuffer(placed.extended.value)) {
        field = placed.extended.value;
        ALOGD("<read> %s taken from APP1", placed.section.name.c_str());
      }
    }
  }
  ALOGD("<read> %s", pStereoConfigInfo->toString().c_str());
  dump("read");
}

// Faces start afresh on each read, so pointers to earlier entries become invalid. An existing
// focus object is reused, and its fields without a stored value stay as they were.
void StereoConfigInfoParser::readStructs() {
  StereoConfigInfo* info = pStereoConfigInfo;
  if (info->fdInfoArray != nullptr) {
    for (FaceDetectionInfo* face : *info->fdInfoArray) delete face;
    info->fdInfoArray->clear();
  } else {
    info->fdInfoArray = new std::vector<FaceDetectionInfo*>();
  }
  for (int i = 0; i < records::STORED_FACES; i++) {
    info->fdInfoArray->push_back(new FaceDetectionInfo());
  }
  if (info->focusInfo == nullptr) info->focusInfo = new FocusInfo();
  for (const StructLink& link : mStructs) {
    if (link.item.fieldValue.empty()) continue;
    const int32_t value = ParserSupport::toInt(link.item.fieldValue);
    if (link.face == FOCUS) {
      info->focusInfo->*records::focusFields()[link.row].member = value;
    } else {
      (*info->fdInfoArray)[link.face]->*records::faceFields()[link.row].member = value;
    }
  }
}

// The order matters: the items take the record's values, the stored sections are read for
// comparison, placeBuffer() settles each buffer, and only then do the operators write.
void StereoConfigInfoParser::write() {
  ALOGD("<write>");
  if (pStereoConfigInfo == nullptr) {
    ALOGW("<write> pStereoConfigInfo is null!");
    return;
  }
  dump("write");
  const std::vector<records::Bound> fields =
      records::bind(records::configFields(), *pStereoConfigInfo);
  for (auto& simple : mSimple) simple.first.value = records::xmpText(fields[simple.second].ref);
  writeStructs();
  // The photo's own sections, to tell a changed buffer from the one a read handed out.
  ParserSupport::read(pCustomizedMetaOperator);
  for (Placed& placed : mPlaced)
    placeBuffer(*std::get<StereoBuffer*>(fields[placed.row].ref), placed);
  ParserSupport::write(pStandardMetaOperator);
  ParserSupport::write(pCustomizedMetaOperator);
  // The flag is set by placeBuffer() when a buffer goes to the extended packet; nothing in the
  // code here clears it again.
  if (mExtendedChanged) ParserSupport::write(pExtendedMetaOperator);
}

// With faceCount 1 and one real face followed by two zero ones, only the first is written. With
// faceCount 1 and the real face in second place, the first two are written. A skipped link keeps
// the field text it already has.
void StereoConfigInfoParser::writeStructs() {
  StereoConfigInfo* info = pStereoConfigInfo;
  int faces = 0;
  if (info->fdInfoArray != nullptr) {
    faces = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(records::STORED_FACES), info->fdInfoArray->size()));
    // A read always hands out three entries: the zero ones at the end, past FaceCount, are no
    // faces, and writing them would add faces the photo never had. A zero entry before a real
    // face is written: it keeps that face's index.
    while (faces > 0 && faces > info->faceCount &&
           ((*info->fdInfoArray)[faces - 1] == nullptr ||
            isZeroFace(*(*info->fdInfoArray)[faces - 1]))) {
      --faces;
    }
  }
  for (StructLink& link : mStructs) {
    // This test has to come first: FOCUS is -1 and would pass the face check below even when there
    // are no faces.
    if (link.face == FOCUS) {
      if (info->focusInfo != nullptr) {
        link.item.fieldValue =
            ParserSupport::intText(info->focusInfo->*records::focusFields()[link.row].member);
      }
    } else if (link.face < faces) {
      const FaceDetectionInfo* face = (*info->fdInfoArray)[link.face];
      if (face == nullptr) {
        // Each face has one link per field, so warning on row 0 alone gives one message per
        // missing face.
        if (link.row == 0) ALOGW("(*pStereoConfigInfo->fdInfoArray)[%d] == nullptr", link.face);
        continue;
      }
      link.item.fieldValue = ParserSupport::intText(face->*records::faceFields()[link.row].member);
    }
  }
}

// Decides which items carry the buffer into the coming write. Both are emptied first, so returning
// early, for an empty or unchanged buffer, leaves nothing to write for it. The stored section
// value must be saved before that, as it is needed for the comparison.
void StereoConfigInfoParser::placeBuffer(const StereoBuffer& value, Placed& placed) {
  BufferItem* section = &placed.section;
  BufferItem* extended = &placed.extended;
  const StereoBuffer inApp15 = section->value;
  section->value = StereoBuffer();
  extended->value = StereoBuffer();
  if (isEmptyBuffer(value)) return;

  const std::string& nameSpace = extended->nameSpaceItem.nameSpace;
  StereoBuffer inStandard;
  // The cast gives null for a null operator or one of another type, and the standard packet then
  // counts as having no copy.
  auto* standardXmp = dynamic_cast<XmpMetaOperator*>(pStandardMetaOperator);
  if (standardXmp != nullptr)
    standardXmp->readBufferIfPresent(nameSpace, extended->name, inStandard);
  // The extended packet is parsed only when it may hold the property (it names its namespace)
  // or must take the standard packet's copy: it may be large, or damaged and kept as it is.
  StereoBuffer inExtended;
  // With operators passed in, mExtendedXmp is not set and can not be searched, so the extended
  // operator is always asked.
  const bool needed = mCreationMode != ParserSupport::BY_BUFFER || !isEmptyBuffer(inStandard) ||
                      mentions(mExtendedXmp, nameSpace);
  auto* extendedXmp = needed ? dynamic_cast<XmpMetaOperator*>(extendedOperator()) : nullptr;
  // A packet that did not parse can not take a value without losing the rest of it.
  if (extendedXmp != nullptr && extendedXmp->parseFailed()) extendedXmp = nullptr;
  if (extendedXmp != nullptr)
    extendedXmp->readBufferIfPresent(nameSpace, extended->name, inExtended);
  // What a read gives, in its order of precedence.
  const StereoBuffer& current = !isEmptyBuffer(inApp15)      ? inApp15
                                : !isEmptyBuffer(inExtended) ? inExtended
                                                             : inStandard;
  // Sizes are compared first, so memcmp stays within both buffers. If no store has a copy, current
  // is empty and the buffer counts as changed.
  if (!isEmptyBuffer(current) && current.size == value.size &&
      std::memcmp(current.data, value.data, value.size) == 0) {
    ALOGD("<writeCustDataItem> %s unchanged, not rewritten", section->name.c_str());
    return;
  }
  // A copy in the standard packet (other writers keep small buffers there) is replaced by one
  // in the extended packet: the standard packet has no room for a large buffer, and the facade
  // drops its stale copy once the extended packet carries the property.
  const bool toExtended =
      extendedXmp != nullptr && (!isEmptyBuffer(inExtended) || !isEmptyBuffer(inStandard));
  if (toExtended) {
    extended->value = value;
    mExtendedChanged = true;
  }
  // A copy in both a section and the extended packet is replaced in both, otherwise a read would
  // prefer the old section. A copy found only in a packet goes to the extended packet alone, and a
  // new buffer goes to a section, as does one the extended packet can not take.
  if (!isEmptyBuffer(inApp15) || !toExtended) section->value = value;
  if (!isEmptyBuffer(inStandard) && !toExtended) {
    ALOGW(
        "<writeCustDataItem> %s: the standard packet's copy stays, the extended packet can not "
        "take the new one",
        section->name.c_str());
  }
}

// Returns a new object that the caller must delete. A store without an operator leaves its part of
// the result unset.
SerializedInfo* StereoConfigInfoParser::serialize() {
  ALOGD("<serialize>");
  SerializedInfo* result = new SerializedInfo();
  if (pStandardMetaOperator != nullptr &&
      !ParserSupport::takeXmpPacket(pStandardMetaOperator, result->standardXmp)) {
    ALOGW("can not find property from standard data");
  }
  // The extended packet comes back only when a buffer in it was replaced: otherwise the
  // photo's chunks stay as they are.
  if (mExtendedChanged && pExtendedMetaOperator != nullptr &&
      ParserSupport::takeXmpPacket(pExtendedMetaOperator, result->extendedXmp)) {
    result->extendedXmpProperties = ParserSupport::propertyState(pExtendedMetaOperator);
  }
  if (pCustomizedMetaOperator != nullptr) {
    result->customizedData = pCustomizedMetaOperator->serialize();
  }
  return result;
}

// Dereferences the record without a check, so callers must have ruled out null first, as read()
// and write() do.
void StereoConfigInfoParser::dump(const std::string& suffix) {
  if (!bufferDumpEnabled()) return;
  StereoConfigInfo& info = *pStereoConfigInfo;
  records::dumpFields("StereoConfigInfo", info.debugDir, suffix,
                      records::bind(records::configFields(), info), info.toString());
}

}  // namespace stereo
