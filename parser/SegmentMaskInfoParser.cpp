// Moves a segment mask record between memory and two stores: the integers go through an XMP
// operator, the mask bytes through an operator over customized data. The constructor builds lists
// of named items and hands them to the operators inside collections, so parser and operators work
// on the same items. On read() the operators fill the items first, then the record is filled from
// them; write() runs the other way. serialize() looks only at the operators, so changes to the
// record reach its result only after write().
#define LOG_TAG "Parallaxor/SegmentMaskInfoParser"

#include "parser/SegmentMaskInfoParser.h"

#include "packer/PackUtils.h"
#include "parser/ParserSupport.h"
#include "platform/Log.h"
#include "utils/Utils.h"

namespace stereo {

SegmentMaskInfoParser::SegmentMaskInfoParser(const StereoBuffer& standardXmp,
                                             std::map<std::string, StereoBuffer>* customizedData,
                                             SegmentMaskInfo* info) {
  // The names must be set before the init calls below, because each item takes its namespace,
  // prefix and name from these members when it is created.
  NS_SEGMENT = PARALLAXOR_SEGMENT_NS;
  PREFIX_SEGMENT = "QavSegment";
  ATTRIBUTE_SEGMENT_X = "SegmentX";
  ATTRIBUTE_SEGMENT_Y = "SegmentY";
  ATTRIBUTE_SEGMENT_LEFT = "SegmentLeft";
  ATTRIBUTE_SEGMENT_TOP = "SegmentTop";
  ATTRIBUTE_SEGMENT_RIGHT = "SegmentRight";
  ATTRIBUTE_SEGMENT_BOTTOM = "SegmentBottom";
  TYPE_JPS_MASK = PackUtils::TYPE_JPS_MASK;
  ATTRIBUTE_SEGMENT_MASK_WIDTH = "SegmentMaskWidth";
  ATTRIBUTE_SEGMENT_MASK_HEIGHT = "SegmentMaskHeight";
  // Both operators are created below, and the destructor passes this mode to deleteOperator along
  // with each of them.
  mCreationMode = ParserSupport::BY_BUFFER;
  ALOGD("<SegmentMaskInfoParser> by buffer");
  pSegmentMaskInfo = info;

  pStandardDataCollections = ParserSupport::newCollection(0);
  pCustomizedDataCollections = ParserSupport::newCollection(0);
  initSimpleValue();
  initCustDataItem();
  // Each collection carries just the list its operator serves: simple values for the XMP packet,
  // custom data items for the customized sections.
  pStandardDataCollections->listOfSimpleValue = pListOfSimpleValue;
  pCustomizedDataCollections->listOfCustomDataItem = pListOfCustomDataItem;

  pStandardMetaOperator = ParserSupport::newXmpOperator(standardXmp);
  pCustomizedMetaOperator = ParserSupport::newCustomizedOperator(customizedData);
  // Attached last, once the lists are in place. The parser keeps its own pointers to the same
  // lists and later finds there what the operators have read.
  ParserSupport::setData(pStandardMetaOperator, pStandardDataCollections);
  ParserSupport::setData(pCustomizedMetaOperator, pCustomizedDataCollections);
}

SegmentMaskInfoParser::~SegmentMaskInfoParser() {
  ALOGD("<~SegmentMaskInfoParser>");
  ParserSupport::deleteList(pListOfSimpleValue);
  ParserSupport::deleteCollection(pStandardDataCollections);
  ParserSupport::deleteList(pListOfCustomDataItem);
  ParserSupport::deleteCollection(pCustomizedDataCollections);
  ParserSupport::deleteOperator(mCreationMode, pStandardMetaOperator);
  ParserSupport::deleteOperator(mCreationMode, pCustomizedMetaOperator);
}

SimpleItem* SegmentMaskInfoParser::getSimpleValueInstance() {
  // The name is left empty here and filled in by initSimpleValue(), since namespace and prefix are
  // the same for all eight properties.
  return ParserSupport::newSimpleItem(0, NS_SEGMENT, PREFIX_SEGMENT, "");
}

void SegmentMaskInfoParser::initSimpleValue() {
  ALOGD("<initSimpleValue>");
  // A property added here also needs a branch in fieldOf(); without one, its item is skipped by
  // both readSimpleValue() and writeSimpleValue().
  const std::string* names[] = {&ATTRIBUTE_SEGMENT_MASK_WIDTH, &ATTRIBUTE_SEGMENT_MASK_HEIGHT,
                                &ATTRIBUTE_SEGMENT_X,          &ATTRIBUTE_SEGMENT_Y,
                                &ATTRIBUTE_SEGMENT_LEFT,       &ATTRIBUTE_SEGMENT_TOP,
                                &ATTRIBUTE_SEGMENT_RIGHT,      &ATTRIBUTE_SEGMENT_BOTTOM};
  pListOfSimpleValue = new std::vector<SimpleItem*>();
  pListOfSimpleValue->reserve(8);
  for (const std::string* name : names) {
    SimpleItem* item = getSimpleValueInstance();
    item->name = *name;
    pListOfSimpleValue->push_back(item);
  }
}

void SegmentMaskInfoParser::initCustDataItem() {
  ALOGD("<initCustDataItem>");
  pListOfCustomDataItem = new std::vector<BufferItem*>();
  pListOfCustomDataItem->reserve(1);
  pListOfCustomDataItem->push_back(ParserSupport::newCustDataItem(TYPE_JPS_MASK));
}

bool SegmentMaskInfoParser::hasDamagedStore() const {
  // Reports on the standard XMP packet alone; the customized data has no part in the answer.
  return ParserSupport::parseFailed(pStandardMetaOperator);
}

void SegmentMaskInfoParser::read() {
  ALOGD("<read>");
  // The operators run before the null check, so the items are loaded even when there is no record
  // to copy them into.
  ParserSupport::read(pStandardMetaOperator);
  ParserSupport::read(pCustomizedMetaOperator);
  if (pSegmentMaskInfo == nullptr) {
    ALOGW("<read> pSegmentMaskInfo is null!");
    return;
  }
  readSimpleValue();
  readCustDataItem();
  ALOGD("<read> %s", pSegmentMaskInfo->toString().c_str());
  dumpValuesAndBuffers("read");
}

// The record field that a simple property holds, or null for another name.
int32_t* SegmentMaskInfoParser::fieldOf(const std::string& name) {
  // Needs a non-null record, which read() and write() make sure of before they call the helpers.
  // The pointer leads into that record, so reading and writing share this one mapping.
  SegmentMaskInfo* info = pSegmentMaskInfo;
  if (name == ATTRIBUTE_SEGMENT_MASK_WIDTH) return &info->maskWidth;
  if (name == ATTRIBUTE_SEGMENT_MASK_HEIGHT) return &info->maskHeight;
  if (name == ATTRIBUTE_SEGMENT_X) return &info->segmentX;
  if (name == ATTRIBUTE_SEGMENT_Y) return &info->segmentY;
  if (name == ATTRIBUTE_SEGMENT_LEFT) return &info->segmentLeft;
  if (name == ATTRIBUTE_SEGMENT_TOP) return &info->segmentTop;
  if (name == ATTRIBUTE_SEGMENT_RIGHT) return &info->segmentRight;
  if (name == ATTRIBUTE_SEGMENT_BOTTOM) return &info->segmentBottom;
  return nullptr;
}

void SegmentMaskInfoParser::readSimpleValue() {
  ALOGD("<readSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<readSimpleValue> pListOfSimpleValue is empty, cannot read");
    return;
  }
  for (SimpleItem* item : *pListOfSimpleValue) {
    // An item without text leaves its field alone, so a property that was not found keeps the
    // value the record had before. With "40" under SegmentX and nothing under SegmentY, segmentX
    // becomes 40 and segmentY does not change.
    if (item == nullptr || item->value.empty()) continue;
    if (int32_t* field = fieldOf(item->name)) *field = ParserSupport::toInt(item->value);
  }
}

void SegmentMaskInfoParser::readCustDataItem() {
  ALOGD("<readCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<readCustDataItem> pListOfCustomDataItem is empty, cannot read");
    return;
  }
  for (BufferItem* item : *pListOfCustomDataItem) {
    // An empty section does not clear the record: maskBuffer keeps what it held before the read.
    if (item == nullptr || isEmptyBuffer(item->value)) continue;
    if (item->name == TYPE_JPS_MASK) pSegmentMaskInfo->maskBuffer = item->value;
  }
}

void SegmentMaskInfoParser::write() {
  ALOGD("<write>");
  if (pSegmentMaskInfo == nullptr) {
    ALOGW("<write> pSegmentMaskInfo is null!");
    return;
  }
  // Dumped before the items are touched, so the dump shows the record as the caller filled it.
  dumpValuesAndBuffers("write");
  writeSimpleValue();
  writeCustDataItem();
  // The operators come last because they take their values from the items that the two calls above
  // have just set.
  ParserSupport::write(pStandardMetaOperator);
  ParserSupport::write(pCustomizedMetaOperator);
}

void SegmentMaskInfoParser::writeSimpleValue() {
  ALOGD("<writeSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<writeSimpleValue> pListOfSimpleValue is empty, cannot write");
    return;
  }
  for (SimpleItem* item : *pListOfSimpleValue) {
    if (item == nullptr) continue;
    // Zero is written like any other number, so all eight properties get a value on each write,
    // unlike the mask below, which is skipped when empty.
    if (const int32_t* field = fieldOf(item->name)) item->value = ParserSupport::intText(*field);
  }
}

void SegmentMaskInfoParser::writeCustDataItem() {
  ALOGD("<writeCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<writeCustDataItem> pListOfCustomDataItem is empty, cannot write");
    return;
  }
  for (BufferItem* item : *pListOfCustomDataItem) {
    if (item == nullptr) continue;
    // With an empty mask the item keeps its earlier value, so a mask loaded by read() is still
    // there for the operator to write; emptying maskBuffer does not remove it.
    if (item->name == TYPE_JPS_MASK && !isEmptyBuffer(pSegmentMaskInfo->maskBuffer)) {
      item->value = pSegmentMaskInfo->maskBuffer;
    }
  }
}

SerializedInfo* SegmentMaskInfoParser::serialize() {
  ALOGD("<serialize>");
  SerializedInfo* result = new SerializedInfo();
  // A packet that cannot be taken only causes a warning. The result is still returned, with the
  // customized data added below, so a caller gets a non-null object in either case.
  if (pStandardMetaOperator != nullptr &&
      !ParserSupport::takeXmpPacket(pStandardMetaOperator, result->standardXmp)) {
    ALOGW("can not find property from standard data");
  }
  if (pCustomizedMetaOperator != nullptr) {
    result->customizedData = pCustomizedMetaOperator->serialize();
  }
  // Allocated above and not kept by the parser, so releasing it falls to the caller.
  return result;
}

void SegmentMaskInfoParser::dumpValuesAndBuffers(std::string suffix) {
  // Leaves before the record is used, so no dump text or files are produced unless the flag is on.
  if (!Utils::ENABLE_BUFFER_DUMP) return;
  const std::string& dir = pSegmentMaskInfo->debugDir;
  ParserSupport::dumpBuffer(LOG_TAG, dir, "SegmentMaskInfo", "maskBuffer", suffix,
                            pSegmentMaskInfo->maskBuffer);
  ParserSupport::dumpText(dir, "SegmentMaskInfo", suffix, pSegmentMaskInfo->toString());
}

}  // namespace stereo
