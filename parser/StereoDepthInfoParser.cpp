// Moves depth data between a StereoDepthInfo record and three metadata stores: standard XMP,
// extended XMP and customized sections. The constructors build lists of named items and bind them,
// wrapped in collections, to the operators of the stores. read() runs the operators first and then
// copies item values into the record; write() fills the items from the record and then runs the
// operators; serialize() collects the resulting packets. The items are the state both sides share,
// so the order of these steps matters.
#define LOG_TAG "Parallaxor/StereoDepthInfoParser"

#include "parser/StereoDepthInfoParser.h"

#include <cstring>

#include "meta/XmpMetaOperator.h"
#include "packer/PackUtils.h"
#include "parser/ParserSupport.h"
#include "platform/Log.h"
#include "utils/Utils.h"

namespace stereo {

// The operators made here belong to the parser: BY_BUFFER is stored so that the destructor can
// pass it to deleteOperator(). info is kept as a pointer, so the record must outlive the parser's
// reads and writes.
StereoDepthInfoParser::StereoDepthInfoParser(const StereoBuffer& standardXmp,
                                             const StereoBuffer& extendedXmp,
                                             std::map<std::string, StereoBuffer>* customizedData,
                                             StereoDepthInfo* info) {
  mCreationMode = ParserSupport::BY_BUFFER;
  ALOGD("<StereoDepthInfoParser> by buffer");
  init(info);
  pStandardMetaOperator = ParserSupport::newXmpOperator(standardXmp);
  pExtendedMetaOperator = ParserSupport::newXmpOperator(extendedXmp);
  pCustomizedMetaOperator = ParserSupport::newCustomizedOperator(customizedData);
  ParserSupport::setData(pStandardMetaOperator, pStandardDataCollections);
  ParserSupport::setData(pExtendedMetaOperator, pExtendedDataCollections);
  ParserSupport::setData(pCustomizedMetaOperator, pCustomizedDataCollections);
}

// Shares init() and the binding step with the buffer constructor, but takes the operators as
// given; BY_OPERATOR tells the destructor's deleteOperator() calls that they stay with the caller.
StereoDepthInfoParser::StereoDepthInfoParser(IMetaOperator* standardOperator,
                                             IMetaOperator* extendedOperator,
                                             IMetaOperator* customizedOperator,
                                             StereoDepthInfo* info) {
  mCreationMode = ParserSupport::BY_OPERATOR;
  ALOGD("<StereoDepthInfoParser> by operator");
  init(info);
  pStandardMetaOperator = standardOperator;
  pExtendedMetaOperator = extendedOperator;
  pCustomizedMetaOperator = customizedOperator;
  ParserSupport::setData(pStandardMetaOperator, pStandardDataCollections);
  ParserSupport::setData(pExtendedMetaOperator, pExtendedDataCollections);
  ParserSupport::setData(pCustomizedMetaOperator, pCustomizedDataCollections);
}

// Assigns the names first, because the item builders called further down take them; an item built
// earlier would carry an empty name and match no field.
void StereoDepthInfoParser::init(StereoDepthInfo* info) {
  NS_GDEPTH = "http://ns.google.com/photos/1.0/depthmap/";
  NS_REFOCUS = PARALLAXOR_REFOCUS_NS;
  PREFIX_GDEPTH = "GDepth";
  PREFIX_REFOCUS = "QavRefocus";
  ATTRIBUTE_META_BUFFER_WIDTH = "MetaBufferWidth";
  ATTRIBUTE_META_BUFFER_HEIGHT = "MetaBufferHeight";
  ATTRIBUTE_TOUCH_COORDX_LAST = "TouchCoordXLast";
  ATTRIBUTE_TOUCH_COORDY_LAST = "TouchCoordYLast";
  ATTRIBUTE_DEPTH_OF_FIELD_LAST = "DepthOfFieldLast";
  ATTRIBUTE_DEPTH_BUFFER_WIDTH = "DepthBufferWidth";
  ATTRIBUTE_DEPTH_BUFFER_HEIGHT = "DepthBufferHeight";
  ATTRIBUTE_XMP_DEPTH_WIDTH = "XmpDepthWidth";
  ATTRIBUTE_XMP_DEPTH_HEIGHT = "XmpDepthHeight";
  TYPE_DEPTH_DATA = PackUtils::TYPE_DEPTH_DATA;
  TYPE_DEBUG_BUFFER = PackUtils::TYPE_DEBUG_BUFFER;
  ATTRIBUTE_DEPTH_MAP = "Data";
  ATTRIBUTE_DEPTH_MIME = "Mime";
  DEFAULT_DEPTH_MIME = "image/png";
  pStereoDepthInfo = info;

  pStandardDataCollections = ParserSupport::newCollection(0);
  pExtendedDataCollections = ParserSupport::newCollection(1);
  pCustomizedDataCollections = ParserSupport::newCollection(0);
  initSimpleValue();
  initBufferItem();
  initCustDataItem();
  // The collections and the parser's members point to the same lists, so the read and write steps
  // below work on the very items that the collections offer.
  pStandardDataCollections->listOfSimpleValue = pListOfSimpleValue;
  pExtendedDataCollections->listOfBufferItem = pListOfBufferItem;
  pCustomizedDataCollections->listOfCustomDataItem = pListOfCustomDataItem;
}

// Goes store by store in the order list, collection, operator. The record is left alone because it
// was passed in from outside.
StereoDepthInfoParser::~StereoDepthInfoParser() {
  ALOGD("<~StereoDepthInfoParser>");
  ParserSupport::deleteList(pListOfSimpleValue);
  ParserSupport::deleteCollection(pStandardDataCollections);
  ParserSupport::deleteOperator(mCreationMode, pStandardMetaOperator);
  ParserSupport::deleteList(pListOfBufferItem);
  ParserSupport::deleteCollection(pExtendedDataCollections);
  ParserSupport::deleteOperator(mCreationMode, pExtendedMetaOperator);
  ParserSupport::deleteList(pListOfCustomDataItem);
  ParserSupport::deleteCollection(pCustomizedDataCollections);
  ParserSupport::deleteOperator(mCreationMode, pCustomizedMetaOperator);
}

SimpleItem* StereoDepthInfoParser::getSimpleValueInstance() {
  return ParserSupport::newSimpleItem(0, NS_REFOCUS, PREFIX_REFOCUS, "");
}

// A property takes part in reading and writing only if it is named here and also mapped by
// fieldOf(); an item without a mapping is skipped in both directions.
void StereoDepthInfoParser::initSimpleValue() {
  ALOGD("<initSimpleValue>");
  const std::string* names[] = {
      &ATTRIBUTE_META_BUFFER_WIDTH,   &ATTRIBUTE_META_BUFFER_HEIGHT,  &ATTRIBUTE_TOUCH_COORDX_LAST,
      &ATTRIBUTE_TOUCH_COORDY_LAST,   &ATTRIBUTE_DEPTH_OF_FIELD_LAST, &ATTRIBUTE_DEPTH_BUFFER_WIDTH,
      &ATTRIBUTE_DEPTH_BUFFER_HEIGHT, &ATTRIBUTE_XMP_DEPTH_WIDTH,     &ATTRIBUTE_XMP_DEPTH_HEIGHT};
  pListOfSimpleValue = new std::vector<SimpleItem*>();
  pListOfSimpleValue->reserve(9);
  for (const std::string* name : names) {
    SimpleItem* item = getSimpleValueInstance();
    item->name = *name;
    pListOfSimpleValue->push_back(item);
  }
}

void StereoDepthInfoParser::initBufferItem() {
  ALOGD("<initBufferItem>");
  pListOfBufferItem = new std::vector<BufferItem*>();
  pListOfBufferItem->reserve(1);
  pListOfBufferItem->push_back(
      ParserSupport::newBufferItem(1, NS_GDEPTH, PREFIX_GDEPTH, ATTRIBUTE_DEPTH_MAP));
}

void StereoDepthInfoParser::initCustDataItem() {
  ALOGD("<initCustDataItem>");
  pListOfCustomDataItem = new std::vector<BufferItem*>();
  pListOfCustomDataItem->reserve(2);
  pListOfCustomDataItem->push_back(ParserSupport::newCustDataItem(TYPE_DEPTH_DATA));
  pListOfCustomDataItem->push_back(ParserSupport::newCustDataItem(TYPE_DEBUG_BUFFER));
}

// One failed XMP parse is enough for true. The customized operator is not asked, so a problem
// there does not show in this result.
bool StereoDepthInfoParser::hasDamagedStore() const {
  return ParserSupport::parseFailed(pStandardMetaOperator) ||
         ParserSupport::parseFailed(pExtendedMetaOperator);
}

// Compares the type found in the depth map's bytes with the type the photo declares, and lets a
// mismatch pass only if the photo already holds those same bytes. Example: a JPEG map for a photo
// without a Mime property is measured against image/png and rejected, unless the stored copy
// equals it.
bool StereoDepthInfoParser::rejectsRecord() const {
  if (pStereoDepthInfo == nullptr || isEmptyBuffer(pStereoDepthInfo->depthMap)) return false;
  // Stays in force when the operator is null, is not an XmpMetaOperator or has no Mime property.
  std::string mime = DEFAULT_DEPTH_MIME;
  const XmpMetaOperator* standard = dynamic_cast<const XmpMetaOperator*>(pStandardMetaOperator);
  if (standard != nullptr) standard->readStringIfPresent(NS_GDEPTH, ATTRIBUTE_DEPTH_MIME, mime);
  const StereoBuffer& depthMap = pStereoDepthInfo->depthMap;
  if (ParserSupport::mimeOfBytes(depthMap) == mime) return false;
  // The bytes the photo already holds (as a read handed them out) are no new store: a photo
  // that carries a mislabelled map can still take its other values.
  for (IMetaOperator* op : {pExtendedMetaOperator, pStandardMetaOperator}) {
    auto* xmp = dynamic_cast<XmpMetaOperator*>(op);
    StereoBuffer held;
    if (xmp != nullptr && xmp->readBufferIfPresent(NS_GDEPTH, ATTRIBUTE_DEPTH_MAP, held)) {
      // The sizes are compared first so that memcmp() does not run past the shorter buffer.
      if (held.size == depthMap.size && std::memcmp(held.data, depthMap.data, held.size) == 0) {
        return false;
      }
      break;  // the extended packet's copy is the one a read gives
    }
  }
  ALOGE("<write> depthMap of %u bytes is not %s, which GDepth Mime names; not written",
        pStereoDepthInfo->depthMap.size, mime.c_str());
  return true;
}

// Fills the record from the stores. The operators run even when the record is null, and a value
// that no store supplies leaves the record's field as it was.
void StereoDepthInfoParser::read() {
  ALOGD("<read>");
  ParserSupport::read(pStandardMetaOperator);
  ParserSupport::read(pExtendedMetaOperator);
  ParserSupport::read(pCustomizedMetaOperator);
  if (pStereoDepthInfo == nullptr) {
    ALOGW("<read> pStereoDepthInfo is null!");
    return;
  }
  readSimpleValue();
  // Placed after the operators' reads and before readBufferItem(), so that a depth map kept in the
  // standard packet can still reach the item before it is copied to the record.
  ParserSupport::readMissingBuffersFromStandard(pStandardMetaOperator, pListOfBufferItem);
  readBufferItem();
  readCustDataItem();
  ALOGD("<read> %s", pStereoDepthInfo->toString().c_str());
  dumpValuesAndBuffers("read");
}

// The record field that a simple property holds, or null for another name.
int32_t* StereoDepthInfoParser::fieldOf(const std::string& name) {
  // The returned pointer goes straight into the record, so reading and writing share this one
  // mapping. It needs a non-null record, which read() and write() check before they get here.
  StereoDepthInfo* info = pStereoDepthInfo;
  if (name == ATTRIBUTE_META_BUFFER_WIDTH) return &info->metaBufferWidth;
  if (name == ATTRIBUTE_META_BUFFER_HEIGHT) return &info->metaBufferHeight;
  if (name == ATTRIBUTE_TOUCH_COORDX_LAST) return &info->touchCoordXLast;
  if (name == ATTRIBUTE_TOUCH_COORDY_LAST) return &info->touchCoordYLast;
  if (name == ATTRIBUTE_DEPTH_OF_FIELD_LAST) return &info->depthOfFieldLast;
  if (name == ATTRIBUTE_DEPTH_BUFFER_WIDTH) return &info->depthBufferWidth;
  if (name == ATTRIBUTE_DEPTH_BUFFER_HEIGHT) return &info->depthBufferHeight;
  if (name == ATTRIBUTE_XMP_DEPTH_WIDTH) return &info->depthMapWidth;
  if (name == ATTRIBUTE_XMP_DEPTH_HEIGHT) return &info->depthMapHeight;
  return nullptr;
}

void StereoDepthInfoParser::readSimpleValue() {
  ALOGD("<readSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<readSimpleValue> pListOfSimpleValue is empty, cannot read");
    return;
  }
  for (SimpleItem* item : *pListOfSimpleValue) {
    // An empty value means the store gave no text, and skipping it keeps the record's number. A
    // value of "640" for MetaBufferWidth ends up as 640 in metaBufferWidth.
    if (item == nullptr || item->value.empty()) continue;
    if (int32_t* field = fieldOf(item->name)) *field = ParserSupport::toInt(item->value);
  }
}

void StereoDepthInfoParser::readBufferItem() {
  ALOGD("<readBufferItem>");
  if (pListOfBufferItem == nullptr || pListOfBufferItem->empty()) {
    ALOGW("<readBufferItem> pListOfBufferItem is empty, cannot read");
    return;
  }
  for (BufferItem* item : *pListOfBufferItem) {
    if (item == nullptr || isEmptyBuffer(item->value)) continue;
    if (item->name == ATTRIBUTE_DEPTH_MAP) pStereoDepthInfo->depthMap = item->value;
  }
}

void StereoDepthInfoParser::readCustDataItem() {
  ALOGD("<readCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<readCustDataItem> pListOfCustomDataItem is empty, cannot read");
    return;
  }
  for (BufferItem* item : *pListOfCustomDataItem) {
    // A section that was not found leaves its buffer in the record untouched; the two sections are
    // independent, so one may be set without the other.
    if (item == nullptr || isEmptyBuffer(item->value)) continue;
    if (item->name == TYPE_DEPTH_DATA) {
      pStereoDepthInfo->depthBuffer = item->value;
    } else if (item->name == TYPE_DEBUG_BUFFER) {
      pStereoDepthInfo->debugBuffer = item->value;
    }
  }
}

// The items are filled before the operators write, since the operators work from the items.
// rejectsRecord() is not consulted here, so a caller that wants its verdict has to ask beforehand.
void StereoDepthInfoParser::write() {
  ALOGD("<write>");
  if (pStereoDepthInfo == nullptr) {
    ALOGW("<write> pStereoDepthInfo is null!");
    return;
  }
  dumpValuesAndBuffers("write");
  writeSimpleValue();
  writeBufferItem();
  writeCustDataItem();
  ParserSupport::write(pStandardMetaOperator);
  ParserSupport::write(pExtendedMetaOperator);
  ParserSupport::write(pCustomizedMetaOperator);
}

void StereoDepthInfoParser::writeSimpleValue() {
  ALOGD("<writeSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<writeSimpleValue> pListOfSimpleValue is empty, cannot write");
    return;
  }
  for (SimpleItem* item : *pListOfSimpleValue) {
    if (item == nullptr) continue;
    // Numbers are written without an emptiness test, unlike the buffers, so a field of 0 is stored
    // too. A record not filled by read() first replaces the stored numbers with its own.
    if (const int32_t* field = fieldOf(item->name)) item->value = ParserSupport::intText(*field);
  }
}

void StereoDepthInfoParser::writeBufferItem() {
  ALOGD("<writeBufferItem>");
  if (pListOfBufferItem == nullptr || pListOfBufferItem->empty()) {
    ALOGW("<writeBufferItem> pListOfBufferItem is empty, cannot write");
    return;
  }
  for (BufferItem* item : *pListOfBufferItem) {
    if (item == nullptr) continue;
    // An empty map means no change, not deletion: the item keeps the value it has, for example one
    // from an earlier read().
    if (item->name == ATTRIBUTE_DEPTH_MAP && !isEmptyBuffer(pStereoDepthInfo->depthMap)) {
      item->value = pStereoDepthInfo->depthMap;
    }
  }
}

void StereoDepthInfoParser::writeCustDataItem() {
  ALOGD("<writeCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<writeCustDataItem> pListOfCustomDataItem is empty, cannot write");
    return;
  }
  for (BufferItem* item : *pListOfCustomDataItem) {
    if (item == nullptr) continue;
    // Each buffer is judged by itself. With an empty depthBuffer and a filled debugBuffer, the
    // first item keeps its value and the second one is replaced.
    if (item->name == TYPE_DEPTH_DATA && !isEmptyBuffer(pStereoDepthInfo->depthBuffer)) {
      item->value = pStereoDepthInfo->depthBuffer;
    } else if (item->name == TYPE_DEBUG_BUFFER && !isEmptyBuffer(pStereoDepthInfo->debugBuffer)) {
      item->value = pStereoDepthInfo->debugBuffer;
    }
  }
}

// Returns a new object that the parser does not keep, so the caller has to free it. A packet whose
// operator is null is left as constructed, and one that cannot be taken only causes a warning.
SerializedInfo* StereoDepthInfoParser::serialize() {
  ALOGD("<serialize>");
  SerializedInfo* result = new SerializedInfo();
  if (pStandardMetaOperator != nullptr &&
      !ParserSupport::takeXmpPacket(pStandardMetaOperator, result->standardXmp)) {
    ALOGW("can not find property from standard data");
  }
  // An extended packet that the write left as it was is not serialised again: the result is
  // the packet given, so that the file's chunks can stay byte for byte.
  if (pExtendedMetaOperator != nullptr &&
      !ParserSupport::takeChangedXmpPacket(pExtendedMetaOperator, result->extendedXmp)) {
    ALOGW("can not find property from extend data");
  }
  result->extendedXmpProperties = ParserSupport::propertyState(pExtendedMetaOperator);
  if (pCustomizedMetaOperator != nullptr) {
    result->customizedData = pCustomizedMetaOperator->serialize();
  }
  return result;
}

void StereoDepthInfoParser::dumpValuesAndBuffers(std::string suffix) {
  // Callers check the record for null beforehand, because everything past this test dereferences
  // it.
  if (!Utils::ENABLE_BUFFER_DUMP) return;
  const std::string& dir = pStereoDepthInfo->debugDir;
  ParserSupport::dumpBuffer(LOG_TAG, dir, "StereoDepthInfo", "depthBuffer", suffix,
                            pStereoDepthInfo->depthBuffer);
  ParserSupport::dumpBuffer(LOG_TAG, dir, "StereoDepthInfo", "depthMap", suffix,
                            pStereoDepthInfo->depthMap);
  ParserSupport::dumpBuffer(LOG_TAG, dir, "StereoDepthInfo", "debugBuffer", suffix,
                            pStereoDepthInfo->debugBuffer);
  ParserSupport::dumpText(dir, "StereoDepthInfo", suffix, pStereoDepthInfo->toString());
}

}  // namespace stereo
