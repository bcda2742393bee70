// Translates between a StereoConfigInfo record and the lists of named items that the metadata
// operators exchange with a photo's packets. Construction builds the lists with empty values and
// attaches them to data collections, which are then handed to the operators. On read() the
// operators fill the items and the values are copied into the record; write() fills the items from
// the record and then runs the operators. serialize() gathers the resulting packets, and returns
// the extended one only after a write() has changed it. Parser and operators share the same item
// objects, so the lists must live as long as the collections are in use.
#define LOG_TAG "Parallaxor/StereoConfigInfoParser"

#include "parser/StereoConfigInfoParser.h"

#include <algorithm>
#include <cstring>

#include "meta/XmpMetaOperator.h"
#include "packer/PackUtils.h"
#include "parser/ParserSupport.h"
#include "platform/Log.h"
#include "utils/Utils.h"

namespace stereo {

namespace {

// Simple properties of the refocus schema, in list order.
const char* const kSimpleNames[] = {
    "JpsWidth",       "JpsHeight",  "MaskWidth",   "MaskHeight",    "PosX",       "PosY",
    "ViewWidth",      "ViewHeight", "Orientation", "DepthRotation", "MainCamPos", "TouchCoordX1st",
    "TouchCoordY1st", "FaceCount",  "DOF",         "LdcWidth",      "LdcHeight",  "IsFace",
    "FaceRatio",      "CurDac",     "MinDac",      "MacDac",        "ConvOffset"};

// These strings are lookup keys as well as property names: faceFieldOf() must know each one, since
// an unknown name returns null and the callers then skip the field without a message.
const char* const kFaceFields[] = {"FaceLeft", "FaceTop", "FaceRight", "FaceBottom", "FaceRip"};
const char* const kFocusFields[] = {"FocusLeft", "FocusTop", "FocusRight", "FocusBottom",
                                    "FocusType"};
const char* const kFaceStructPrefix = "FDInfo";
const char* const kFocusStruct = "FocusInfo";

// The int field of a config record that a simple property names, or null for the three
// properties that are not plain ints (IsFace, FaceRatio, ConvOffset).
int32_t* intFieldOf(StereoConfigInfo* info, const std::string& name) {
  if (name == "JpsWidth") return &info->jpsWidth;
  if (name == "JpsHeight") return &info->jpsHeight;
  if (name == "MaskWidth") return &info->maskWidth;
  if (name == "MaskHeight") return &info->maskHeight;
  if (name == "PosX") return &info->posX;
  if (name == "PosY") return &info->posY;
  if (name == "ViewWidth") return &info->viewWidth;
  if (name == "ViewHeight") return &info->viewHeight;
  if (name == "Orientation") return &info->imageOrientation;
  if (name == "DepthRotation") return &info->depthOrientation;
  if (name == "MainCamPos") return &info->mainCamPos;
  if (name == "TouchCoordX1st") return &info->touchCoordX1st;
  if (name == "TouchCoordY1st") return &info->touchCoordY1st;
  if (name == "FaceCount") return &info->faceCount;
  if (name == "DOF") return &info->dofLevel;
  if (name == "LdcWidth") return &info->ldcWidth;
  if (name == "LdcHeight") return &info->ldcHeight;
  if (name == "CurDac") return &info->curDac;
  if (name == "MinDac") return &info->minDac;
  // The spelling "MacDac" has to match the entry in kSimpleNames. Changing it in one place only
  // would make this lookup return null, and maxDac would be neither read nor written.
  if (name == "MacDac") return &info->maxDac;
  return nullptr;
}

int32_t* faceFieldOf(FaceDetectionInfo* face, const std::string& field) {
  if (field == "FaceLeft") return &face->faceLeft;
  if (field == "FaceTop") return &face->faceTop;
  if (field == "FaceRight") return &face->faceRight;
  if (field == "FaceBottom") return &face->faceBottom;
  if (field == "FaceRip") return &face->faceRip;
  return nullptr;
}

int32_t* focusFieldOf(FocusInfo* focus, const std::string& field) {
  if (field == "FocusLeft") return &focus->focusLeft;
  if (field == "FocusTop") return &focus->focusTop;
  if (field == "FocusRight") return &focus->focusRight;
  if (field == "FocusBottom") return &focus->focusBottom;
  if (field == "FocusType") return &focus->focusType;
  return nullptr;
}

// One nonzero field is enough to make a face count as real, for example a face whose only nonzero
// field is faceRip.
bool isZeroFace(const FaceDetectionInfo& face) {
  return face.faceLeft == 0 && face.faceTop == 0 && face.faceRight == 0 && face.faceBottom == 0 &&
         face.faceRip == 0;
}

// A plain byte search that avoids parsing the packet. A hit only shows that the text occurs
// somewhere, not that a given property exists. Empty text is refused up front because std::search
// would report it as found at the start.
bool mentions(const StereoBuffer& packet, const std::string& text) {
  if (isEmptyBuffer(packet) || text.empty()) return false;
  const char* begin = reinterpret_cast<const char*>(packet.data);
  const char* end = begin + packet.size;
  return std::search(begin, end, text.begin(), text.end()) != end;
}

}  // namespace

StereoConfigInfoParser::StereoConfigInfoParser(const StereoBuffer& standardXmp,
                                               const StereoBuffer& extendedXmp,
                                               std::map<std::string, StereoBuffer>* customizedData,
                                               StereoConfigInfo* info) {
  mCreationMode = ParserSupport::BY_BUFFER;
  ALOGD("<StereoConfigInfoParser> by buffer");
  // Must run first, as it creates the collections that setData() passes on below.
  init(info);
  pStandardMetaOperator = ParserSupport::newXmpOperator(standardXmp);
  // Only the packet is kept here; extendedOperator() builds the operator from it on demand.
  mExtendedXmp = extendedXmp;
  pCustomizedMetaOperator = ParserSupport::newCustomizedOperator(customizedData);
  ParserSupport::setData(pStandardMetaOperator, pStandardDataCollections);
  ParserSupport::setData(pCustomizedMetaOperator, pCustomizedDataCollections);
}

// Once made, the operator is kept and returned again by later calls. In by-operator mode nothing
// is created, so a null from the caller stays null and users of the result have to check it.
IMetaOperator* StereoConfigInfoParser::extendedOperator() {
  if (pExtendedMetaOperator == nullptr && mCreationMode == ParserSupport::BY_BUFFER) {
    pExtendedMetaOperator = ParserSupport::newXmpOperator(mExtendedXmp);
    ParserSupport::setData(pExtendedMetaOperator, pExtendedDataCollections);
  }
  return pExtendedMetaOperator;
}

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
  ParserSupport::setData(pStandardMetaOperator, pStandardDataCollections);
  ParserSupport::setData(pExtendedMetaOperator, pExtendedDataCollections);
  ParserSupport::setData(pCustomizedMetaOperator, pCustomizedDataCollections);
}

// The order inside matters: the names and mFaceLimit are set first because the item builders copy
// them, and the lists must exist before they are attached to the collections.
void StereoConfigInfoParser::init(StereoConfigInfo* info) {
  NS_REFOCUS = PARALLAXOR_REFOCUS_NS;
  NS_GIMAGE = "http://ns.google.com/photos/1.0/image/";
  NS_FACE_FIELD = "FD";
  NS_FOCUS_FIELD = "FOC";
  PREFIX_REFOCUS = "QavRefocus";
  PREFIX_GIMAGE = "GImage";
  PREFIX_FACE = "FD";
  PREFIX_FOCUS = "FOC";
  ATTRIBUTE_LDC = "LDC";
  ATTRIBUTE_CLEAR_IMAGE = "Data";
  TYPE_LDC_DATA = PackUtils::TYPE_LDC_DATA;
  TYPE_CLEAR_IMAGE = PackUtils::TYPE_CLEAR_IMAGE;
  mFaceLimit = 3;
  pStereoConfigInfo = info;

  // The argument agrees with the dest value of the items each collection receives: 1 for the
  // buffer items of the extended packet, 0 for the simple and struct items.
  pStandardDataCollections = ParserSupport::newCollection(0);
  pExtendedDataCollections = ParserSupport::newCollection(1);
  pCustomizedDataCollections = ParserSupport::newCollection(0);
  initSimpleValue();
  initStructItem();
  initBufferItem();
  initCustDataItem();
  // The collections get the list pointers, not copies. That is how values an operator stores in an
  // item become visible to the read methods, and how values set by the write methods reach the
  // operator.
  pStandardDataCollections->listOfSimpleValue = pListOfSimpleValue;
  pStandardDataCollections->listOfStructItem = pListOfStructItem;
  pExtendedDataCollections->listOfBufferItem = pListOfBufferItem;
  pCustomizedDataCollections->listOfCustomDataItem = pListOfCustomDataItem;
}

// The parser frees its own lists and collections in both modes, while the creation mode tells
// deleteOperator() whether the operators belong to it. The extended operator may still be null if
// it was never needed. The record is left to the caller.
StereoConfigInfoParser::~StereoConfigInfoParser() {
  ALOGD("<~StereoConfigInfoParser>");
  ParserSupport::deleteList(pListOfSimpleValue);
  ParserSupport::deleteList(pListOfStructItem);
  ParserSupport::deleteList(pListOfBufferItem);
  ParserSupport::deleteList(pListOfCustomDataItem);
  ParserSupport::deleteCollection(pStandardDataCollections);
  ParserSupport::deleteCollection(pExtendedDataCollections);
  ParserSupport::deleteCollection(pCustomizedDataCollections);
  ParserSupport::deleteOperator(mCreationMode, pStandardMetaOperator);
  ParserSupport::deleteOperator(mCreationMode, pExtendedMetaOperator);
  ParserSupport::deleteOperator(mCreationMode, pCustomizedMetaOperator);
}

SimpleItem* StereoConfigInfoParser::getSimpleValueInstance() {
  return ParserSupport::newSimpleItem(0, NS_REFOCUS, PREFIX_REFOCUS, "");
}

// Two namespaces are involved: the struct itself belongs to the refocus namespace, and its fields
// to the one passed in. The caller still has to set structName and fieldName.
StructItem* StereoConfigInfoParser::getStructItemInstance(const std::string& fieldNamespace,
                                                          const std::string& fieldPrefix) {
  StructItem* item = new StructItem();
  item->dest = 0;
  item->structNameSpaceItem.dest = 0;
  item->structNameSpaceItem.nameSpace = NS_REFOCUS;
  item->structNameSpaceItem.prefix = PREFIX_REFOCUS;
  item->fieldNameSpaceItem.dest = 0;
  item->fieldNameSpaceItem.nameSpace = fieldNamespace;
  item->fieldNameSpaceItem.prefix = fieldPrefix;
  return item;
}

BufferItem* StereoConfigInfoParser::getBufferItemInstance() {
  BufferItem* item = new BufferItem();
  item->dest = 1;
  item->nameSpaceItem.dest = 1;
  return item;
}

void StereoConfigInfoParser::initSimpleValue() {
  ALOGD("<initSimpleValue>");
  pListOfSimpleValue = new std::vector<SimpleItem*>();
  pListOfSimpleValue->reserve(sizeof(kSimpleNames) / sizeof(kSimpleNames[0]));
  for (const char* name : kSimpleNames) {
    SimpleItem* item = getSimpleValueInstance();
    item->name = name;
    pListOfSimpleValue->push_back(item);
  }
}

void StereoConfigInfoParser::initStructItem() {
  ALOGD("<initStructItem>");
  pListOfStructItem = new std::vector<StructItem*>();
  // With a limit of 3 this is 3 * 5 + 5 = 20 items: fifteen face fields and five focus fields.
  pListOfStructItem->reserve(mFaceLimit * 5 + 5);
  for (int i = 0; i < mFaceLimit; i++) {
    // The index becomes part of the struct name, giving FDInfo0, FDInfo1 and FDInfo2.
    // readStructItem() and writeStructItem() rebuild the same names to find their items, so the
    // scheme has to change in all three together.
    const std::string structName = kFaceStructPrefix + Utils::int2str(i);
    for (const char* field : kFaceFields) {
      StructItem* item = getStructItemInstance(NS_FACE_FIELD, PREFIX_FACE);
      item->structName = structName;
      item->fieldName = field;
      pListOfStructItem->push_back(item);
    }
  }
  for (const char* field : kFocusFields) {
    StructItem* item = getStructItemInstance(NS_FOCUS_FIELD, PREFIX_FOCUS);
    item->structName = kFocusStruct;
    item->fieldName = field;
    pListOfStructItem->push_back(item);
  }
}

// The two properties live in different namespaces, but itemNamed() and readBufferItem() tell them
// apart by name alone, so the names must stay distinct.
void StereoConfigInfoParser::initBufferItem() {
  ALOGD("<initBufferItem>");
  pListOfBufferItem = new std::vector<BufferItem*>();
  pListOfBufferItem->reserve(2);
  BufferItem* ldc = getBufferItemInstance();
  ldc->nameSpaceItem.nameSpace = NS_REFOCUS;
  ldc->nameSpaceItem.prefix = PREFIX_REFOCUS;
  ldc->name = ATTRIBUTE_LDC;
  pListOfBufferItem->push_back(ldc);
  BufferItem* clear = getBufferItemInstance();
  clear->nameSpaceItem.nameSpace = NS_GIMAGE;
  clear->nameSpaceItem.prefix = PREFIX_GIMAGE;
  clear->name = ATTRIBUTE_CLEAR_IMAGE;
  pListOfBufferItem->push_back(clear);
}

// Returns the first match and skips null entries. The pointer still belongs to the list.
BufferItem* StereoConfigInfoParser::itemNamed(std::vector<BufferItem*>* list,
                                              const std::string& name) {
  if (list == nullptr) return nullptr;
  for (BufferItem* item : *list) {
    if (item != nullptr && item->name == name) return item;
  }
  return nullptr;
}

void StereoConfigInfoParser::initCustDataItem() {
  ALOGD("<initCustDataItem>");
  pListOfCustomDataItem = new std::vector<BufferItem*>();
  pListOfCustomDataItem->reserve(2);
  pListOfCustomDataItem->push_back(ParserSupport::newCustDataItem(TYPE_LDC_DATA));
  pListOfCustomDataItem->push_back(ParserSupport::newCustDataItem(TYPE_CLEAR_IMAGE));
}

// The extended packet is never written (a rewrite keeps the file's chunks as they are), so only
// a damaged standard packet, or an extended one that a read has parsed, counts.
bool StereoConfigInfoParser::hasDamagedStore() const {
  return ParserSupport::parseFailed(pStandardMetaOperator) ||
         ParserSupport::parseFailed(pExtendedMetaOperator);
}

// The standard and customized operators run before the record is checked, so without a record the
// stores are still read but nothing is copied out.
void StereoConfigInfoParser::read() {
  ALOGD("<read>");
  // The extended packet is read only when APP15 lacks one of the two buffers.
  ParserSupport::read(pStandardMetaOperator);
  ParserSupport::read(pCustomizedMetaOperator);
  if (pStereoConfigInfo == nullptr) {
    ALOGW("<read> pStereoConfigInfo is null!");
    return;
  }
  readSimpleValue();
  readStructItem();
  // Has to precede the test below, which looks at the record's buffers to decide whether APP15 was
  // enough. A buffer the record already held before this call also counts as present.
  readCustDataItem();
  // The left side is evaluated first, so when both buffers are filled extendedOperator() is not
  // called and the extended packet is not parsed here.
  if ((isEmptyBuffer(pStereoConfigInfo->clearImage) ||
       isEmptyBuffer(pStereoConfigInfo->ldcBuffer)) &&
      (extendedOperator() != nullptr || pStandardMetaOperator != nullptr)) {
    if (pExtendedMetaOperator != nullptr) {
      ALOGD("read clear image from APP1");
      pExtendedMetaOperator->read();
    }
    // Runs after the extended read, which keeps the standard packet the last resort.
    ParserSupport::readMissingBuffersFromStandard(pStandardMetaOperator, pListOfBufferItem);
    readBufferItem();
  }
  ALOGD("<read> %s", pStereoConfigInfo->toString().c_str());
  dumpValuesAndBuffers("read");
}

void StereoConfigInfoParser::readSimpleValue() {
  ALOGD("<readSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<readSimpleValue> pListOfSimpleValue is empty, cannot read");
    return;
  }
  StereoConfigInfo* info = pStereoConfigInfo;
  for (SimpleItem* item : *pListOfSimpleValue) {
    // An empty value means the photo gave nothing for this property; the record keeps what it had
    // instead of being set to zero.
    if (item == nullptr || item->value.empty()) continue;
    if (item->name == "IsFace") {
      info->isFace = ParserSupport::toInt(item->value) != 0;
    } else if (item->name == "FaceRatio") {
      info->faceRatio = ParserSupport::toFloat(item->value);
    } else if (item->name == "ConvOffset") {
      info->convOffset = ParserSupport::toFloat(item->value);
    } else if (int32_t* field = intFieldOf(info, item->name)) {
      *field = ParserSupport::toInt(item->value);
    }
  }
}

void StereoConfigInfoParser::readStructItem() {
  ALOGD("<readStructItem>");
  if (pListOfStructItem == nullptr || pListOfStructItem->empty()) {
    ALOGW("<readStructItem> pListOfStructItem is empty, cannot read");
    return;
  }
  StereoConfigInfo* info = pStereoConfigInfo;
  if (info == nullptr) {
    ALOGW("<readStructItem> pStereoConfigInfo is empty, cannot read");
    return;
  }
  // A repeated read frees the old faces but reuses the vector, so face pointers taken from the
  // record before this call are no longer valid afterwards.
  if (info->fdInfoArray != nullptr) {
    for (FaceDetectionInfo* face : *info->fdInfoArray) delete face;
    info->fdInfoArray->clear();
  } else {
    info->fdInfoArray = new std::vector<FaceDetectionInfo*>();
  }
  // The list gets mFaceLimit entries however many faces the photo has, so its size is not a face
  // count. A value "12" stored under FDInfo1 and FaceLeft ends up in fdInfoArray[1]->faceLeft.
  for (int i = 0; i < mFaceLimit; i++) {
    FaceDetectionInfo* face = new FaceDetectionInfo();
    info->fdInfoArray->push_back(face);
    const std::string structName = kFaceStructPrefix + Utils::int2str(i);
    for (StructItem* item : *pListOfStructItem) {
      if (item == nullptr || item->fieldName.empty() || item->fieldValue.empty()) continue;
      if (item->structName != structName) continue;
      if (int32_t* field = faceFieldOf(face, item->fieldName)) {
        *field = ParserSupport::toInt(item->fieldValue);
      }
    }
  }
  // Unlike the faces, an existing focus record is kept, so fields missing from the photo retain
  // their earlier values.
  if (info->focusInfo == nullptr) info->focusInfo = new FocusInfo();
  for (StructItem* item : *pListOfStructItem) {
    if (item == nullptr || item->fieldName.empty() || item->fieldValue.empty()) continue;
    if (item->structName != kFocusStruct) continue;
    if (int32_t* field = focusFieldOf(info->focusInfo, item->fieldName)) {
      *field = ParserSupport::toInt(item->fieldValue);
    }
  }
}

void StereoConfigInfoParser::readCustDataItem() {
  ALOGD("<readCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<readCustDataItem> pListOfCustomDataItem is empty, cannot read");
    return;
  }
  for (BufferItem* item : *pListOfCustomDataItem) {
    // Skipping an empty section leaves the record's buffer untouched; if that is empty too, read()
    // turns to the XMP packets.
    if (item == nullptr || isEmptyBuffer(item->value)) continue;
    if (item->name == TYPE_CLEAR_IMAGE) {
      pStereoConfigInfo->clearImage = item->value;
      ALOGD("<readCustDataItem> get clearImage value from APP15");
    } else if (item->name == TYPE_LDC_DATA) {
      pStereoConfigInfo->ldcBuffer = item->value;
      ALOGD("<readCustDataItem> get ldcBuffer value from APP15");
    }
  }
}

void StereoConfigInfoParser::readBufferItem() {
  ALOGD("<readBufferItem>");
  if (pListOfBufferItem == nullptr || pListOfBufferItem->empty()) {
    ALOGW("<readBufferItem> pListOfBufferItem is empty, cannot read");
    return;
  }
  for (BufferItem* item : *pListOfBufferItem) {
    if (item == nullptr || isEmptyBuffer(item->value)) continue;
    if (item->name == ATTRIBUTE_LDC) {
      // APP15 has precedence: a buffer that readCustDataItem() already supplied is not replaced by
      // the XMP copy.
      if (isEmptyBuffer(pStereoConfigInfo->ldcBuffer)) {
        pStereoConfigInfo->ldcBuffer = item->value;
        ALOGD("<readBufferItem> get ldcBuffer value from APP1");
      }
    } else if (item->name == ATTRIBUTE_CLEAR_IMAGE) {
      if (isEmptyBuffer(pStereoConfigInfo->clearImage)) {
        pStereoConfigInfo->clearImage = item->value;
        ALOGD("<readBufferItem> get clearImage value from APP1");
      }
    }
  }
}

void StereoConfigInfoParser::write() {
  ALOGD("<write>");
  if (pStereoConfigInfo == nullptr) {
    ALOGW("<write> pStereoConfigInfo is null!");
    return;
  }
  dumpValuesAndBuffers("write");
  // All three item steps come before the operators run, because the operators store what the items
  // hold at that moment. writeCustDataItem() also decides mExtendedChanged, which is tested last.
  writeSimpleValue();
  writeStructItem();
  writeCustDataItem();
  ParserSupport::write(pStandardMetaOperator);
  ParserSupport::write(pCustomizedMetaOperator);
  if (mExtendedChanged) ParserSupport::write(pExtendedMetaOperator);
}

void StereoConfigInfoParser::writeSimpleValue() {
  ALOGD("<writeSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<writeSimpleValue> pListOfSimpleValue is empty, cannot write");
    return;
  }
  StereoConfigInfo* info = pStereoConfigInfo;
  for (SimpleItem* item : *pListOfSimpleValue) {
    if (item == nullptr) continue;
    if (item->name == "IsFace") {
      item->value = ParserSupport::intText(info->isFace ? 1 : 0);
    } else if (item->name == "FaceRatio") {
      item->value = ParserSupport::floatText(info->faceRatio);
    } else if (item->name == "ConvOffset") {
      item->value = ParserSupport::floatText(info->convOffset);
    } else if (int32_t* field = intFieldOf(info, item->name)) {
      // Zero is written like any other number. faceCount goes out as it stands, so a count of 5 is
      // stored as 5 although at most three face structs follow.
      item->value = ParserSupport::intText(*field);
    }
  }
}

void StereoConfigInfoParser::writeStructItem() {
  ALOGD("<writeStructItem>");
  if (pListOfStructItem == nullptr || pListOfStructItem->empty()) {
    ALOGW("<writeStructItem> pListOfStructItem is empty, cannot write");
    return;
  }
  StereoConfigInfo* info = pStereoConfigInfo;
  if (info == nullptr) {
    ALOGW("<writeStructItem> pStereoConfigInfo is empty, cannot write");
    return;
  }
  if (info->fdInfoArray != nullptr && !info->fdInfoArray->empty()) {
    // Only as many faces as there are structs can be stored: a list of five gives n = 3, a list of
    // two gives n = 2.
    int n = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(mFaceLimit), info->fdInfoArray->size()));
    // A read always hands out three entries: the zero ones at the end, past FaceCount, are no
    // faces, and writing them would add faces the photo never had. A zero entry before a real
    // face is written: it keeps that face's index.
    while (n > 0 && n > info->faceCount &&
           ((*info->fdInfoArray)[n - 1] == nullptr || isZeroFace(*(*info->fdInfoArray)[n - 1]))) {
      // With one real face, two zero ones and a faceCount of 1, n drops from 3 to 1 and only
      // FDInfo0 is filled. With a faceCount of 2 it stops at 2, and the second face is written as
      // zeros.
      --n;
    }
    for (int i = 0; i < n; i++) {
      FaceDetectionInfo* face = (*info->fdInfoArray)[i];
      // A hole leaves the items of its struct as they were, and the faces after it keep their own
      // index.
      if (face == nullptr) {
        ALOGW("(*pStereoConfigInfo->fdInfoArray)[%d] == nullptr", i);
        continue;
      }
      const std::string structName = kFaceStructPrefix + Utils::int2str(i);
      for (StructItem* item : *pListOfStructItem) {
        if (item == nullptr || item->structName != structName) continue;
        if (int32_t* field = faceFieldOf(face, item->fieldName)) {
          item->fieldValue = ParserSupport::intText(*field);
        }
      }
    }
  }
  if (info->focusInfo != nullptr) {
    for (StructItem* item : *pListOfStructItem) {
      if (item == nullptr || item->structName != kFocusStruct) continue;
      if (int32_t* field = focusFieldOf(info->focusInfo, item->fieldName)) {
        item->fieldValue = ParserSupport::intText(*field);
      }
    }
  }
}

void StereoConfigInfoParser::writeCustDataItem() {
  ALOGD("<writeCustDataItem>");
  if (pListOfCustomDataItem == nullptr || pListOfCustomDataItem->empty()) {
    ALOGW("<writeCustDataItem> pListOfCustomDataItem is empty, cannot write");
    return;
  }
  // The photo's own sections, to tell a changed buffer from the one a read handed out.
  ParserSupport::read(pCustomizedMetaOperator);
  // Each call pairs the APP15 section with the XMP property that carries the same buffer, since a
  // photo may hold it in either place or in both.
  placeBuffer(pStereoConfigInfo->ldcBuffer, itemNamed(pListOfCustomDataItem, TYPE_LDC_DATA),
              itemNamed(pListOfBufferItem, ATTRIBUTE_LDC));
  placeBuffer(pStereoConfigInfo->clearImage, itemNamed(pListOfCustomDataItem, TYPE_CLEAR_IMAGE),
              itemNamed(pListOfBufferItem, ATTRIBUTE_CLEAR_IMAGE));
}

// Finds the copies the photo holds, compares the one a read would return with the new value, and
// fills only the items that must be written. Both items are cleared at the start, so a return
// before the end writes neither.
void StereoConfigInfoParser::placeBuffer(const StereoBuffer& value, BufferItem* section,
                                         BufferItem* extended) {
  if (section == nullptr || extended == nullptr) return;
  // Saved before the item is cleared, because the section's present content is needed for the
  // comparison and for choosing the target.
  const StereoBuffer inApp15 = section->value;
  section->value = StereoBuffer();
  extended->value = StereoBuffer();
  // An empty buffer in the record means there is nothing to store, not that the photo's copies
  // should be erased. Returning here also avoids building the extended operator.
  if (isEmptyBuffer(value)) return;

  const std::string& nameSpace = extended->nameSpaceItem.nameSpace;
  StereoBuffer inStandard;
  // The cast gives null for a missing operator or one of another type; inStandard then stays
  // empty, as if the packet had no copy.
  auto* standardXmp = dynamic_cast<XmpMetaOperator*>(pStandardMetaOperator);
  if (standardXmp != nullptr)
    standardXmp->readBufferIfPresent(nameSpace, extended->name, inStandard);
  // The extended packet is parsed only when it may hold the property (it names its namespace)
  // or must take the standard packet's copy: it may be large, or damaged and kept as it is.
  StereoBuffer inExtended;
  const bool needed = mCreationMode != ParserSupport::BY_BUFFER || !isEmptyBuffer(inStandard) ||
                      mentions(mExtendedXmp, nameSpace);
  // When the packet is not needed the pointer stays null, inExtended stays empty, and the value
  // can only go to APP15.
  auto* extendedXmp = needed ? dynamic_cast<XmpMetaOperator*>(extendedOperator()) : nullptr;
  // A packet that did not parse can not take a value without losing the rest of it.
  if (extendedXmp != nullptr && extendedXmp->parseFailed()) extendedXmp = nullptr;
  if (extendedXmp != nullptr)
    extendedXmp->readBufferIfPresent(nameSpace, extended->name, inExtended);
  // What a read gives, in its order of precedence.
  const StereoBuffer& current = !isEmptyBuffer(inApp15)      ? inApp15
                                : !isEmptyBuffer(inExtended) ? inExtended
                                                             : inStandard;
  // Sizes are compared first so that memcmp() stays within both buffers. Only the copy with the
  // highest precedence counts: if APP15 already equals the new value, a different copy in the
  // extended packet is left alone.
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
    // The flag covers both buffers and is not cleared again, so one replaced buffer is enough for
    // write() and serialize() to handle the extended packet.
    mExtendedChanged = true;
  }
  // If only APP15 has a copy, only the section is set; if only the extended packet has one, only
  // the property is set; if both do, both are set. With no copy at all toExtended is false and the
  // value goes to APP15.
  if (!isEmptyBuffer(inApp15) || !toExtended) section->value = value;
  // In this case the line above has put the new value in APP15, which a read prefers, so the old
  // standard copy does not hide it.
  if (!isEmptyBuffer(inStandard) && !toExtended) {
    ALOGW(
        "<writeCustDataItem> %s: the standard packet's copy stays, the extended packet can not "
        "take the new one",
        section->name.c_str());
  }
}

// The result is newly allocated and the parser keeps no pointer to it, so the caller has to delete
// it. A part that can not be produced is left at its default, and the others are still returned.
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

void StereoConfigInfoParser::dumpValuesAndBuffers(std::string suffix) {
  if (!Utils::ENABLE_BUFFER_DUMP) return;
  // The record is used without a null check, so callers must test it first, as read() and write()
  // do.
  const std::string& dir = pStereoConfigInfo->debugDir;
  ParserSupport::dumpBuffer(LOG_TAG, dir, "StereoConfigInfo", "clearImage", suffix,
                            pStereoConfigInfo->clearImage);
  ParserSupport::dumpBuffer(LOG_TAG, dir, "StereoConfigInfo", "ldcBuffer", suffix,
                            pStereoConfigInfo->ldcBuffer);
  // The text gives the buffers only as lengths, which is why their contents are dumped separately
  // above.
  ParserSupport::dumpText(dir, "StereoConfigInfo", suffix, pStereoConfigInfo->toString());
}

}  // namespace stereo
