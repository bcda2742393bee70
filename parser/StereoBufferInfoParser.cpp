// Carries the JPS data and the JPS mask between a stereo buffer record and the customized data of
// a photo. Both constructors share init(), which builds one item per section, and then attach the
// items to an operator that is either created here or supplied by the caller. read() lets the
// operator fill the items and copies the non-empty ones to the record; write() sets the items from
// the record and then runs the operator. serialize() takes its result from the operator alone, so
// write() has to come first for changes to show.
#define LOG_TAG "Parallaxor/StereoBufferInfoParser"

#include "parser/StereoBufferInfoParser.h"

#include "packer/PackUtils.h"
#include "parser/ParserSupport.h"
#include "platform/Log.h"
#include "utils/Utils.h"

namespace stereo {

StereoBufferInfoParser::StereoBufferInfoParser(std::map<std::string, StereoBuffer>* customizedData,
                                               StereoBufferInfo* info) {
  mCreationMode = ParserSupport::BY_BUFFER;
  ALOGD("<StereoBufferInfoParser> by buffer");
  // Has to run before setData(), which needs the collection that init() creates.
  init(info);
  pCustomizedDataOperator = ParserSupport::newCustomizedOperator(customizedData);
  ParserSupport::setData(pCustomizedDataOperator, pCustomizedDataCollections);
}

StereoBufferInfoParser::StereoBufferInfoParser(IMetaOperator* customizedOperator,
                                               StereoBufferInfo* info) {
  // Marks the operator as handed in by the caller; the destructor gives this mode to
  // deleteOperator, which can so tell it from one created by the other constructor.
  mCreationMode = ParserSupport::BY_OPERATOR;
  ALOGD("<StereoBufferInfoParser> by operator");
  init(info);
  pCustomizedDataOperator = customizedOperator;
  ParserSupport::setData(pCustomizedDataOperator, pCustomizedDataCollections);
}

void StereoBufferInfoParser::init(StereoBufferInfo* info) {
  // Set before initCustDataItem(), which names the items from these two members; the read and
  // write loops later match items by the same names.
  TYPE_JPS_MASK = PackUtils::TYPE_JPS_MASK;
  TYPE_JPS_DATA = PackUtils::TYPE_JPS_DATA;
  pStereoBufferInfo = info;
  pCustomizedDataCollections = ParserSupport::newCollection(0);
  initCustDataItem();
  pCustomizedDataCollections->listOfCustomDataItem = pListOfCustomDataItem;
}

StereoBufferInfoParser::~StereoBufferInfoParser() {
  ALOGD("<~StereoBufferInfoParser>");
  ParserSupport::deleteList(pListOfCustomDataItem);
  ParserSupport::deleteCollection(pCustomizedDataCollections);
  ParserSupport::deleteOperator(mCreationMode, pCustomizedDataOperator);
}

void StereoBufferInfoParser::initCustDataItem() {
  ALOGD("<initCustDataItem>");
  pListOfCustomDataItem = new std::vector<BufferItem*>();
  pListOfCustomDataItem->reserve(2);
  pListOfCustomDataItem->push_back(ParserSupport::newCustDataItem(TYPE_JPS_DATA));
  pListOfCustomDataItem->push_back(ParserSupport::newCustDataItem(TYPE_JPS_MASK));
}

void StereoBufferInfoParser::read() {
  ALOGD("<read>");
  // Runs even without a record, so the items are loaded and a later serialize() does not depend on
  // the record being there.
  ParserSupport::read(pCustomizedDataOperator);
  if (pStereoBufferInfo == nullptr) {
    ALOGW("<read> pStereoBufferInfo is null!");
    return;
  }
  readCustDataItem();
  ALOGD("<read> %s", pStereoBufferInfo->toString().c_str());
  dumpValuesAndBuffers("read");
}

void StereoBufferInfoParser::readCustDataItem() {
  ALOGD("<readCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<readCustDataItem> pListOfCustomDataItem is empty, cannot read");
    return;
  }
  for (BufferItem* item : *pListOfCustomDataItem) {
    // A missing or empty section leaves the record's buffer as it was. If only the mask is found,
    // maskBuffer is replaced and jpsBuffer keeps its earlier content.
    if (item == nullptr || isEmptyBuffer(item->value)) continue;
    if (item->name == TYPE_JPS_DATA) {
      pStereoBufferInfo->jpsBuffer = item->value;
    } else if (item->name == TYPE_JPS_MASK) {
      pStereoBufferInfo->maskBuffer = item->value;
    }
  }
}

void StereoBufferInfoParser::write() {
  ALOGD("<write>");
  if (pStereoBufferInfo == nullptr) {
    ALOGW("<write> pStereoBufferInfo is null!");
    return;
  }
  // Needs the non-null record checked above, and comes before the items change, so it shows the
  // record as it was handed over.
  dumpValuesAndBuffers("write");
  writeCustDataItem();
  // Must follow writeCustDataItem(), or the operator would work with the items' previous values.
  ParserSupport::write(pCustomizedDataOperator);
}

void StereoBufferInfoParser::writeCustDataItem() {
  ALOGD("<writeCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<writeCustDataItem> pListOfCustomDataItem is empty, cannot wite");
    return;
  }
  for (BufferItem* item : *pListOfCustomDataItem) {
    if (item == nullptr) continue;
    // An empty buffer means "leave as is", not "delete": the item keeps what an earlier read() or
    // write() put there. After reading both sections, a write with a new jpsBuffer and an empty
    // maskBuffer replaces the first and keeps the mask that was read.
    if (item->name == TYPE_JPS_DATA && !isEmptyBuffer(pStereoBufferInfo->jpsBuffer)) {
      item->value = pStereoBufferInfo->jpsBuffer;
    } else if (item->name == TYPE_JPS_MASK && !isEmptyBuffer(pStereoBufferInfo->maskBuffer)) {
      item->value = pStereoBufferInfo->maskBuffer;
    }
  }
}

SerializedInfo* StereoBufferInfoParser::serialize() {
  ALOGD("<serialize>");
  // A result is returned even without an operator; its customizedData is then simply not set here.
  // The parser keeps no pointer to it, so the caller has to release it.
  SerializedInfo* result = new SerializedInfo();
  if (pCustomizedDataOperator != nullptr) {
    result->customizedData = pCustomizedDataOperator->serialize();
  }
  return result;
}

void StereoBufferInfoParser::dumpValuesAndBuffers(std::string suffix) {
  // Checked first so that the text and file work below is skipped in normal runs. The suffix,
  // "read" or "write", tells the dumps of the two directions apart.
  if (!Utils::ENABLE_BUFFER_DUMP) return;
  const std::string& dir = pStereoBufferInfo->debugDir;
  ParserSupport::dumpBuffer(LOG_TAG, dir, "StereoBufferInfo", "maskBuffer", suffix,
                            pStereoBufferInfo->maskBuffer);
  ParserSupport::dumpBuffer(LOG_TAG, dir, "StereoBufferInfo", "jpsBuffer", suffix,
                            pStereoBufferInfo->jpsBuffer);
  ParserSupport::dumpText(dir, "StereoBufferInfo", suffix, pStereoBufferInfo->toString());
}

}  // namespace stereo
