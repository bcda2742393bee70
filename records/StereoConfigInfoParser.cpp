#define LOG_TAG "Parallaxor/StereoConfigInfoParser"

#include "records/StereoConfigInfoParser.h"

#include <algorithm>
#include <cstring>

#include "base/Switches.h"
#include "bytes/Utils.h"
#include "stores/Namespaces.h"
#include "platform/Log.h"
#include "records/ParserSupport.h"
#include "records/RecordStores.h"
#include "records/Tables.h"

namespace stereo {

namespace {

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

StereoConfigInfoParser::StereoConfigInfoParser(const StereoBuffer& standardXmp,
                                               const StereoBuffer& extendedXmp,
                                               std::map<std::string, StereoBuffer>* customizedData,
                                               StereoConfigInfo* info)
    : mOwnsStores(true), mExtendedXmp(extendedXmp), pStereoConfigInfo(info) {
  ALOGD("<StereoConfigInfoParser> by buffer");
  mOwned.standard.reset(new records::XmpStore(standardXmp));
  mOwned.standard->open();
  mOwned.sections.reset(new CustomizedMeta(customizedData));
  mStores = mOwned.view();
}

StereoConfigInfoParser::StereoConfigInfoParser(const records::StoreSet& stores,
                                               StereoConfigInfo* info)
    : mStores(stores), pStereoConfigInfo(info) {
  ALOGD("<StereoConfigInfoParser> by stores");
}

StereoConfigInfoParser::~StereoConfigInfoParser() { ALOGD("<~StereoConfigInfoParser>"); }

records::XmpStore* StereoConfigInfoParser::extendedStore() {
  if (mStores.extended == nullptr && mOwnsStores) {
    mOwned.extended.reset(new records::XmpStore(mExtendedXmp));
    mOwned.extended->open();
    mStores.extended = mOwned.extended.get();
  }
  return mStores.extended;
}

// The extended packet is never written (a rewrite keeps the file's chunks as they are), so only
// a damaged standard packet, or an extended one that a read has parsed, counts.
bool StereoConfigInfoParser::hasDamagedStore() const { return mStores.damaged(); }

void StereoConfigInfoParser::read() {
  if (!ParserSupport::entering(pStereoConfigInfo, ANDROID_LOG_WARN, LOG_TAG, "read",
                               "pStereoConfigInfo"))
    return;
  const records::Table<StereoConfigInfo>& table = records::configFields();
  const std::vector<records::Bound> fields = records::bind(table, *pStereoConfigInfo);
  records::XmpStore* standard = mStores.standard;
  for (const records::Bound& f : fields) {
    if (f.place->store != records::Store::StandardXmp || standard == nullptr) continue;
    const std::string text = standard->readText(f.place->schema, f.place->property).value_or("");
    if (!text.empty()) records::setFromXmpText(f.ref, text);
  }
  readStructs();
  // The extended packet is read only when APP15 lacks one of the two buffers.
  bool missing = false;
  for (const records::Bound& f : fields) {
    if (f.place->store != records::Store::Section) continue;
    StereoBuffer& field = *std::get<StereoBuffer*>(f.ref);
    if (mStores.sections != nullptr) {
      Result<StereoBuffer> section = mStores.sections->getPropertyBuffer(f.place->property);
      if (section.isOk() && !isEmptyBuffer(*section)) field = *section;
    }
    missing = missing || isEmptyBuffer(field);
  }
  if (missing && (extendedStore() != nullptr || standard != nullptr)) {
    records::XmpStore* extended = mStores.extended;
    if (extended != nullptr) ALOGD("read clear image from APP1");
    for (const records::Bound& f : fields) {
      StereoBuffer* const* field = std::get_if<StereoBuffer*>(&f.ref);
      if (f.place->store != records::Store::Section || !isEmptyBuffer(**field)) continue;
      const records::Schema& schema = f.place->fallbackSchema;
      const char* property = f.place->fallbackProperty;
      std::optional<StereoBuffer> value;
      if (extended != nullptr) value = extended->readBuffer(schema, property);
      // Other writers keep small buffers in the standard packet.
      if ((!value.has_value() || isEmptyBuffer(*value)) && standard != nullptr) {
        value = standard->readBufferIfPresent(schema, property);
      }
      if (value.has_value() && !isEmptyBuffer(*value)) {
        **field = *value;
        ALOGD("<read> %s taken from APP1", f.place->property.c_str());
      }
    }
  }
  ALOGD("<read> %s", pStereoConfigInfo->toString().c_str());
  dump("read");
}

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
  records::XmpStore* standard = mStores.standard;
  if (standard == nullptr) return;
  auto read = [standard](const std::string& structName, const records::Schema& fields,
                         const char* property, int32_t& member) {
    const std::string text =
        standard->readField(ns::kRefocus, structName, fields, property).value_or("");
    if (!text.empty()) member = ParserSupport::toInt(text);
  };
  for (int face = 0; face < records::STORED_FACES; ++face) {
    for (const records::StructRow<FaceDetectionInfo>& row : records::faceFields()) {
      read(faceStruct(face), records::FACE_FIELDS, row.property,
           (*info->fdInfoArray)[face]->*row.member);
    }
  }
  for (const records::StructRow<FocusInfo>& row : records::focusFields()) {
    read(records::FOCUS_STRUCT, records::FOCUS_FIELDS, row.property, info->focusInfo->*row.member);
  }
}

Status StereoConfigInfoParser::write() {
  if (!ParserSupport::entering(pStereoConfigInfo, ANDROID_LOG_WARN, LOG_TAG, "write",
                               "pStereoConfigInfo"))
    return Status::ok();
  dump("write");
  const std::vector<records::Bound> fields =
      records::bind(records::configFields(), *pStereoConfigInfo);
  // Where each buffer goes is decided before anything is written: the standard packet's
  // properties come first, then the sections, then the extended packet.
  std::vector<std::pair<const records::Place*, StereoBuffer>> toSections;
  std::vector<std::pair<const records::Place*, StereoBuffer>> toExtended;
  for (const records::Bound& f : fields) {
    if (f.place->store != records::Store::Section) continue;
    const StereoBuffer& value = *std::get<StereoBuffer*>(f.ref);
    bool section = false;
    bool extended = false;
    placeBuffer(value, *f.place, section, extended);
    if (section) toSections.emplace_back(f.place, value);
    if (extended) toExtended.emplace_back(f.place, value);
  }
  if (records::XmpStore* standard = mStores.standard) {
    for (const records::Bound& f : fields) {
      if (f.place->store != records::Store::StandardXmp) continue;
      const std::string text = records::xmpText(f.ref);
      if (!text.empty()) PX_TRY(standard->writeText(f.place->schema, f.place->property, text));
    }
    PX_TRY(writeStructs());
  }
  for (const auto& placed : toSections) {
    if (mStores.sections != nullptr) {
      PX_TRY(mStores.sections->setPropertyBuffer(placed.first->property, placed.second));
    }
  }
  for (const auto& placed : toExtended) {
    PX_TRY(mStores.extended->writeBuffer(placed.first->fallbackSchema,
                                         placed.first->fallbackProperty, placed.second));
  }
  return Status::ok();
}

Status StereoConfigInfoParser::writeStructs() {
  StereoConfigInfo* info = pStereoConfigInfo;
  records::XmpStore* standard = mStores.standard;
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
  for (int i = 0; i < faces; ++i) {
    const FaceDetectionInfo* face = (*info->fdInfoArray)[i];
    if (face == nullptr) {
      ALOGW("(*pStereoConfigInfo->fdInfoArray)[%d] == nullptr", i);
      continue;
    }
    for (const records::StructRow<FaceDetectionInfo>& row : records::faceFields()) {
      PX_TRY(standard->writeField(ns::kRefocus, faceStruct(i), records::FACE_FIELDS, row.property,
                                  ParserSupport::intText(face->*row.member)));
    }
  }
  if (info->focusInfo != nullptr) {
    for (const records::StructRow<FocusInfo>& row : records::focusFields()) {
      PX_TRY(standard->writeField(ns::kRefocus, records::FOCUS_STRUCT, records::FOCUS_FIELDS,
                                  row.property,
                                  ParserSupport::intText(info->focusInfo->*row.member)));
    }
  }
  return Status::ok();
}

void StereoConfigInfoParser::placeBuffer(const StereoBuffer& value, const records::Place& place,
                                         bool& toSection, bool& toExtendedPacket) {
  if (isEmptyBuffer(value)) return;
  StereoBuffer inApp15;
  if (mStores.sections != nullptr) {
    // The photo's own section, to tell a changed buffer from the one a read handed out.
    Result<StereoBuffer> section = mStores.sections->getPropertyBuffer(place.property);
    if (section.isOk()) inApp15 = *section;
  }
  const records::Schema& schema = place.fallbackSchema;
  const char* property = place.fallbackProperty;
  StereoBuffer inStandard;
  if (mStores.standard != nullptr) {
    inStandard = mStores.standard->readBufferIfPresent(schema, property).value_or(StereoBuffer());
  }
  // The extended packet is parsed only when it may hold the property (it names its namespace)
  // or must take the standard packet's copy: it may be large, or damaged and kept as it is.
  const bool needed =
      !mOwnsStores || !isEmptyBuffer(inStandard) || mentions(mExtendedXmp, schema.uri);
  records::XmpStore* extended = needed ? extendedStore() : nullptr;
  // A packet that did not parse can not take a value without losing the rest of it.
  if (extended != nullptr && !extended->damage().isOk()) extended = nullptr;
  StereoBuffer inExtended;
  if (extended != nullptr) {
    inExtended = extended->readBufferIfPresent(schema, property).value_or(StereoBuffer());
  }
  // What a read gives, in its order of precedence.
  const StereoBuffer& current = !isEmptyBuffer(inApp15)      ? inApp15
                                : !isEmptyBuffer(inExtended) ? inExtended
                                                             : inStandard;
  if (!isEmptyBuffer(current) && current.size == value.size &&
      std::memcmp(current.data, value.data, value.size) == 0) {
    ALOGD("<writeCustDataItem> %s unchanged, not rewritten", place.property.c_str());
    return;
  }
  // A copy in the standard packet (other writers keep small buffers there) is replaced by one
  // in the extended packet: the standard packet has no room for a large buffer, and the facade
  // drops its stale copy once the extended packet carries the property.
  const bool toExtended =
      extended != nullptr && (!isEmptyBuffer(inExtended) || !isEmptyBuffer(inStandard));
  if (toExtended) {
    toExtendedPacket = true;
    mExtendedChanged = true;
  }
  if (!isEmptyBuffer(inApp15) || !toExtended) toSection = true;
  if (!isEmptyBuffer(inStandard) && !toExtended) {
    ALOGW(
        "<writeCustDataItem> %s: the standard packet's copy stays, the extended packet can not "
        "take the new one",
        place.property.c_str());
  }
}

SerializedInfo* StereoConfigInfoParser::serialize() {
  ALOGD("<serialize>");
  // The extended packet comes back only when a buffer in it was replaced: otherwise the
  // photo's chunks stay as they are.
  records::StoreSet stores = mStores;
  if (!mExtendedChanged) stores.extended = nullptr;
  return records::serializeStores(stores, records::ExtendedForm::Serialized);
}

void StereoConfigInfoParser::dump(const std::string& suffix) {
  if (!bufferDumpEnabled()) return;
  records::dumpRecord("StereoConfigInfo", *pStereoConfigInfo, suffix);
}

}  // namespace stereo
