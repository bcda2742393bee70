// Moves focus, image and depth values between a GoogleStereoInfo record and XMP metadata. Two item
// lists are the shared middle ground: simple values go with the standard packet, image buffers
// with the extended one, and the meta operators reach the same items through the data collections.
// read() lets the operators run first and then copies items into the record; write() fills the
// items from the record first and then runs the operators. serialize() takes the packets from the
// operators, so write() must come before it if they are to hold the record's values.
#define LOG_TAG "Parallaxor/GoogleStereoInfoParser"

#include "parser/GoogleStereoInfoParser.h"

#include <cstdint>
#include <cstdlib>

#include "format/GoogleImport.h"
#include "meta/MetaOperatorFactory.h"
#include "parser/ParserSupport.h"
#include "platform/Log.h"
#include "utils/Utils.h"

namespace stereo {

namespace {

// The creation mode records who owns the meta operators: the destructor deletes them only in the
// by-buffer mode.
constexpr int CREATION_BY_BUFFER = 0;
constexpr int CREATION_BY_OPERATOR = 1;
constexpr int META_TYPE_XMP = 0;
constexpr int DEST_STANDARD = 0;
constexpr int DEST_EXTENDED = 1;
// The two counts only reserve space for the lists; an added item needs no change here to work.
constexpr size_t SIMPLE_ITEM_COUNT = 10;
constexpr size_t BUFFER_ITEM_COUNT = 2;

const char* const MIME_PNG = "image/png";
const char* const MIME_JPEG = "image/jpeg";

// Either condition is enough, so a buffer with a size but no data also counts as empty.
bool isEmpty(const StereoBuffer& buffer) { return buffer.data == nullptr || buffer.size == 0; }

}  // namespace

// Creates its own operators over the two packets, and the destructor deletes them. The packets are
// also kept in members because readDynamicDepth() passes them on later. info stays the caller's
// and must outlive the parser's use of it.
GoogleStereoInfoParser::GoogleStereoInfoParser(const StereoBuffer& standardXmp,
                                               const StereoBuffer& extendedXmp,
                                               GoogleStereoInfo* info, std::string& guid) {
  mCreationMode = CREATION_BY_BUFFER;
  init(info);
  ALOGD("<GoogleStereoInfoParser> by buffer");
  mStandardXmp = standardXmp;
  mExtendedXmp = extendedXmp;
  // The GUID of the photo's extended packet is what its standard packet names (read() takes
  // it); the packers link the chunks of a new packet themselves.
  (void)guid;
  // Must follow init(), which sets the names that the items copy and creates the collections
  // filled below.
  initSimpleValue();
  initBufferItem();
  // The collections share the lists by pointer, so a value that an operator stores in an item is
  // seen here without being copied back. Each collection gets one kind of list.
  pStandardDataCollections->listOfSimpleValue = pListOfSimpleValue;
  pExtendedDataCollections->listOfBufferItem = pListOfBufferItem;

  pStandardMetaOperator =
      MetaOperatorFactory::getOperatorInstance(META_TYPE_XMP, standardXmp, nullptr);
  pExtendedMetaOperator =
      MetaOperatorFactory::getOperatorInstance(META_TYPE_XMP, extendedXmp, nullptr);
  // An operator may be null; its packet is then skipped by read(), write() and serialize() while
  // the other one still works.
  if (pStandardMetaOperator != nullptr) pStandardMetaOperator->setData(pStandardDataCollections);
  if (pExtendedMetaOperator != nullptr) pExtendedMetaOperator->setData(pExtendedDataCollections);
}

// Uses operators that belong to the caller; the destructor only forgets them. No packets are
// stored in this mode, so mStandardXmp and mExtendedXmp are not set here.
GoogleStereoInfoParser::GoogleStereoInfoParser(IMetaOperator* standardOperator,
                                               IMetaOperator* extendedOperator,
                                               GoogleStereoInfo* info) {
  mCreationMode = CREATION_BY_OPERATOR;
  init(info);
  ALOGD("<GoogleStereoInfoParser> by operator");
  initSimpleValue();
  initBufferItem();
  pStandardDataCollections->listOfSimpleValue = pListOfSimpleValue;
  pExtendedDataCollections->listOfBufferItem = pListOfBufferItem;

  pStandardMetaOperator = standardOperator;
  pExtendedMetaOperator = extendedOperator;
  if (pStandardMetaOperator != nullptr) pStandardMetaOperator->setData(pStandardDataCollections);
  if (pExtendedMetaOperator != nullptr) pExtendedMetaOperator->setData(pExtendedDataCollections);
}

// Shared first step of both constructors. The names set here are used twice, to build the items
// and later to recognize them, so both sides stay in agreement when one is changed in this place.
void GoogleStereoInfoParser::init(GoogleStereoInfo* info) {
  NS_GFOCUS = "http://ns.google.com/photos/1.0/focus/";
  NS_GIMAGE = "http://ns.google.com/photos/1.0/image/";
  NS_GDEPTH = "http://ns.google.com/photos/1.0/depthmap/";
  NS_XMPNOTE = "http://ns.adobe.com/xmp/note/";
  PREFIX_GFOCUS = "GFocus";
  PREFIX_GIMAGE = "GImage";
  PREFIX_GDEPTH = "GDepth";
  PREFIX_XMPNOTE = "xmpNote";
  ATTRIBUTE_FOCUS_BLUR_AT_INFINITY = "BlurAtInfinity";
  ATTRIBUTE_FOCUS_FOCAL_DISTANCE = "FocalDistance";
  ATTRIBUTE_FOCUS_FOCAL_POINT_X = "FocalPointX";
  ATTRIBUTE_FOCUS_FOCAL_POINT_Y = "FocalPointY";
  ATTRIBUTE_IMAGE_MIME = "Mime";
  ATTRIBUTE_DEPTH_FORMAT = "Format";
  ATTRIBUTE_DEPTH_NEAR = "Near";
  ATTRIBUTE_DEPTH_FAR = "Far";
  ATTRIBUTE_DEPTH_MIME = "Mime";
  ATTRIBUTE_EXTENDED_XMP = "HasExtendedXMP";
  ATTRIBUTE_IMAGE_DATA = "Data";
  ATTRIBUTE_DEPTH_DATA = "Data";

  pGoogleStereoInfo = info;
  pStandardDataCollections = new DataCollections();
  pStandardDataCollections->dest = DEST_STANDARD;
  pExtendedDataCollections = new DataCollections();
  pExtendedDataCollections->dest = DEST_EXTENDED;
}

// Items are freed before the lists that hold their pointers, and the lists before the collections
// that refer to them. After this, an operator supplied by the caller has lost the collection it
// was given through setData().
GoogleStereoInfoParser::~GoogleStereoInfoParser() {
  ALOGD("<~GoogleStereoInfoParser>");
  if (pListOfSimpleValue != nullptr) {
    for (SimpleItem* item : *pListOfSimpleValue) delete item;
    delete pListOfSimpleValue;
    pListOfSimpleValue = nullptr;
  }
  delete pStandardDataCollections;
  pStandardDataCollections = nullptr;
  if (pListOfBufferItem != nullptr) {
    for (BufferItem* item : *pListOfBufferItem) delete item;
    delete pListOfBufferItem;
    pListOfBufferItem = nullptr;
  }
  delete pExtendedDataCollections;
  pExtendedDataCollections = nullptr;
  // Operators passed in by the caller are left alive; deleting them here would free them twice
  // once their owner does so.
  if (mCreationMode == CREATION_BY_BUFFER) {
    delete pStandardMetaOperator;
    delete pExtendedMetaOperator;
  }
  pStandardMetaOperator = nullptr;
  pExtendedMetaOperator = nullptr;
}

// The destination is set on the item and on its namespace entry as well, and both must name the
// same packet. The buffer variant below does this for the extended packet.
SimpleItem* GoogleStereoInfoParser::getSimpleValueInstance() {
  SimpleItem* item = new SimpleItem();
  item->dest = DEST_STANDARD;
  item->nameSpaceItem.dest = DEST_STANDARD;
  return item;
}

BufferItem* GoogleStereoInfoParser::getBufferItemInstance() {
  BufferItem* item = new BufferItem();
  item->dest = DEST_EXTENDED;
  item->nameSpaceItem.dest = DEST_EXTENDED;
  return item;
}

// Returns an item without a value; the caller stores it in a list, through which the destructor
// frees it.
SimpleItem* GoogleStereoInfoParser::makeSimpleItem(const std::string& nameSpace,
                                                   const std::string& prefix,
                                                   const std::string& name) {
  SimpleItem* item = getSimpleValueInstance();
  item->nameSpaceItem.nameSpace = nameSpace;
  item->nameSpaceItem.prefix = prefix;
  item->name = name;
  return item;
}

BufferItem* GoogleStereoInfoParser::makeBufferItem(const std::string& nameSpace,
                                                   const std::string& prefix,
                                                   const std::string& name) {
  BufferItem* item = getBufferItemInstance();
  item->nameSpaceItem.nameSpace = nameSpace;
  item->nameSpaceItem.prefix = prefix;
  item->name = name;
  return item;
}

// "Mime" is listed twice, once for the image and once for the depth map, so an item is identified
// by prefix and name together. An item added here also needs a branch in readSimpleValue() and in
// writeSimpleValue() to reach the record.
void GoogleStereoInfoParser::initSimpleValue() {
  ALOGD("<initSimpleValue>");
  pListOfSimpleValue = new std::vector<SimpleItem*>();
  pListOfSimpleValue->reserve(SIMPLE_ITEM_COUNT);
  pListOfSimpleValue->push_back(
      makeSimpleItem(NS_GFOCUS, PREFIX_GFOCUS, ATTRIBUTE_FOCUS_BLUR_AT_INFINITY));
  pListOfSimpleValue->push_back(
      makeSimpleItem(NS_GFOCUS, PREFIX_GFOCUS, ATTRIBUTE_FOCUS_FOCAL_DISTANCE));
  pListOfSimpleValue->push_back(
      makeSimpleItem(NS_GFOCUS, PREFIX_GFOCUS, ATTRIBUTE_FOCUS_FOCAL_POINT_X));
  pListOfSimpleValue->push_back(
      makeSimpleItem(NS_GFOCUS, PREFIX_GFOCUS, ATTRIBUTE_FOCUS_FOCAL_POINT_Y));
  pListOfSimpleValue->push_back(makeSimpleItem(NS_GIMAGE, PREFIX_GIMAGE, ATTRIBUTE_IMAGE_MIME));
  pListOfSimpleValue->push_back(makeSimpleItem(NS_GDEPTH, PREFIX_GDEPTH, ATTRIBUTE_DEPTH_FORMAT));
  pListOfSimpleValue->push_back(makeSimpleItem(NS_GDEPTH, PREFIX_GDEPTH, ATTRIBUTE_DEPTH_NEAR));
  pListOfSimpleValue->push_back(makeSimpleItem(NS_GDEPTH, PREFIX_GDEPTH, ATTRIBUTE_DEPTH_FAR));
  pListOfSimpleValue->push_back(makeSimpleItem(NS_GDEPTH, PREFIX_GDEPTH, ATTRIBUTE_DEPTH_MIME));
  pListOfSimpleValue->push_back(makeSimpleItem(NS_XMPNOTE, PREFIX_XMPNOTE, ATTRIBUTE_EXTENDED_XMP));
}

// Both items are named "Data" and differ only in namespace and prefix, which is why the read and
// write loops test the prefix too.
void GoogleStereoInfoParser::initBufferItem() {
  ALOGD("<initBufferItem>");
  pListOfBufferItem = new std::vector<BufferItem*>();
  pListOfBufferItem->reserve(BUFFER_ITEM_COUNT);
  pListOfBufferItem->push_back(makeBufferItem(NS_GIMAGE, PREFIX_GIMAGE, ATTRIBUTE_IMAGE_DATA));
  pListOfBufferItem->push_back(makeBufferItem(NS_GDEPTH, PREFIX_GDEPTH, ATTRIBUTE_DEPTH_DATA));
}

// The order matters: operators fill the items, the items fill the record, and the Dynamic Depth
// container is consulted last because it is used only when the items brought no depth data.
// Without a record the operators have still run, but nothing is copied.
void GoogleStereoInfoParser::read() {
  ALOGD("<read>");
  if (pStandardMetaOperator != nullptr) pStandardMetaOperator->read();
  if (pExtendedMetaOperator != nullptr) pExtendedMetaOperator->read();
  if (pGoogleStereoInfo == nullptr) {
    ALOGW("<read> pGoogleStereoInfo is null!");
    return;
  }
  // The photo's GUID, or none when it names no extended packet.
  pGoogleStereoInfo->extendedXmpGuid.clear();
  // Empty items are skipped in this call, so without the clear above a photo that names no GUID
  // would keep the default one set by the record's constructor.
  readSimpleValue();
  // Must come before readBufferItem(), which copies whatever the items hold at that moment.
  ParserSupport::readMissingBuffersFromStandard(pStandardMetaOperator, pListOfBufferItem);
  readBufferItem();
  readDynamicDepth();
  ALOGD("<read> %s", pGoogleStereoInfo->toString().c_str());
  dumpValuesAndBuffers("read");
}

// Fallback for photos without GDepth metadata. It needs the whole file in mFileBuffer and does
// nothing when that is empty. The record must not be null, which read() has checked before
// calling.
void GoogleStereoInfoParser::readDynamicDepth() {
  if (mFileBuffer.isEmpty() || pListOfSimpleValue == nullptr) return;
  // A single GDepth value, even just the MIME type, is enough to keep the photo's own metadata and
  // skip the container.
  for (SimpleItem* item : *pListOfSimpleValue) {
    if (item != nullptr && item->nameSpaceItem.prefix == PREFIX_GDEPTH && !item->value.empty()) {
      return;
    }
  }
  // A depth map can be present without any simple GDepth value; it is not to be replaced either.
  if (!isEmpty(pGoogleStereoInfo->depthMap)) return;
  std::vector<std::string> notes;
  // The notes are logged in both cases: as warnings when the record could not be filled, as
  // information when it was.
  if (!dd::fillGoogleRecord(mFileBuffer, mStandardXmp, mExtendedXmp, *pGoogleStereoInfo, notes)) {
    for (const std::string& note : notes) ALOGW("<readDynamicDepth> %s", note.c_str());
    return;
  }
  ALOGI(
      "<readDynamicDepth> no GDepth values: depth map and clear image taken from the Dynamic "
      "Depth container");
  for (const std::string& note : notes) ALOGI("<readDynamicDepth> %s", note.c_str());
}

// Copies item texts into the record. A property missing from the photo has an empty item and is
// skipped, so its field keeps the value it had, for example the "image/jpeg" default of imageMime.
void GoogleStereoInfoParser::readSimpleValue() {
  ALOGD("<readSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<readSimpleValue> pListOfSimpleValue is empty, cannot read");
    return;
  }
  GoogleStereoInfo* info = pGoogleStereoInfo;
  for (SimpleItem* item : *pListOfSimpleValue) {
    if (item == nullptr || item->value.empty()) continue;
    const std::string& prefix = item->nameSpaceItem.prefix;
    const std::string& name = item->name;
    const char* text = item->value.c_str();
    if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_BLUR_AT_INFINITY) {
      // atof reports no error: text that does not start with a number gives 0.
      info->focusBlurAtInfinity = atof(text);
    } else if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_FOCAL_DISTANCE) {
      info->focusFocalDistance = atof(text);
    } else if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_FOCAL_POINT_X) {
      info->focusFocalPointX = atof(text);
    } else if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_FOCAL_POINT_Y) {
      info->focusFocalPointY = atof(text);
    } else if (prefix == PREFIX_GIMAGE && name == ATTRIBUTE_IMAGE_MIME) {
      info->imageMime = item->value;
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_FORMAT) {
      info->depthFormat = item->value;
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_NEAR) {
      info->depthNear = atof(text);
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_FAR) {
      info->depthFar = atof(text);
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_MIME) {
      info->depthMime = item->value;
    } else if (prefix == PREFIX_XMPNOTE && name == ATTRIBUTE_EXTENDED_XMP) {
      info->extendedXmpGuid = item->value;
    }
  }
}

// The depth image goes into depthMap just as it was stored. Writing takes its input from a
// different field, depthBuffer, which is not set here. An empty item leaves the record's field
// untouched.
void GoogleStereoInfoParser::readBufferItem() {
  ALOGD("<readBufferItem>");
  if (pListOfBufferItem == nullptr || pListOfBufferItem->empty()) {
    ALOGW("<readBufferItem> pListOfBufferItem is empty, cannot read");
    return;
  }
  for (BufferItem* item : *pListOfBufferItem) {
    if (item == nullptr || isEmpty(item->value)) continue;
    const std::string& prefix = item->nameSpaceItem.prefix;
    if (prefix == PREFIX_GIMAGE && item->name == ATTRIBUTE_IMAGE_DATA) {
      pGoogleStereoInfo->clearImage = item->value;
    } else if (prefix == PREFIX_GDEPTH && item->name == ATTRIBUTE_DEPTH_DATA) {
      pGoogleStereoInfo->depthMap = item->value;
    }
  }
}

// The items must be filled before the operators write, because the operators see only the items
// and not the record. The dump comes first and so shows the record as the caller passed it.
void GoogleStereoInfoParser::write() {
  ALOGD("<write>");
  if (pGoogleStereoInfo == nullptr) {
    ALOGW("<write> pGoogleStereoInfo is null!");
    return;
  }
  dumpValuesAndBuffers("write");
  writeSimpleValue();
  writeBufferItem();
  if (pStandardMetaOperator != nullptr) pStandardMetaOperator->write();
  if (pExtendedMetaOperator != nullptr) pExtendedMetaOperator->write();
}

// Reverse of readSimpleValue(), with the same prefix and name tests. Unlike reading, nothing is
// skipped for being empty: an empty string in the record replaces what an earlier read left in the
// item.
void GoogleStereoInfoParser::writeSimpleValue() {
  ALOGD("<writeSimpleValue>");
  if (pListOfSimpleValue == nullptr || pListOfSimpleValue->empty()) {
    ALOGW("<writeSimpleValue> pListOfSimpleValue is empty, cannot write");
    return;
  }
  GoogleStereoInfo* info = pGoogleStereoInfo;
  for (SimpleItem* item : *pListOfSimpleValue) {
    if (item == nullptr) continue;
    const std::string& prefix = item->nameSpaceItem.prefix;
    const std::string& name = item->name;
    if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_BLUR_AT_INFINITY) {
      Utils::d2str(info->focusBlurAtInfinity, item->value);
    } else if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_FOCAL_DISTANCE) {
      Utils::d2str(info->focusFocalDistance, item->value);
    } else if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_FOCAL_POINT_X) {
      Utils::d2str(info->focusFocalPointX, item->value);
    } else if (prefix == PREFIX_GFOCUS && name == ATTRIBUTE_FOCUS_FOCAL_POINT_Y) {
      Utils::d2str(info->focusFocalPointY, item->value);
    } else if (prefix == PREFIX_GIMAGE && name == ATTRIBUTE_IMAGE_MIME) {
      item->value = info->imageMime;
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_FORMAT) {
      item->value = info->depthFormat;
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_NEAR) {
      Utils::d2str(info->depthNear, item->value);
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_FAR) {
      Utils::d2str(info->depthFar, item->value);
    } else if (prefix == PREFIX_GDEPTH && name == ATTRIBUTE_DEPTH_MIME) {
      item->value = info->depthMime;
    } else if (prefix == PREFIX_XMPNOTE && name == ATTRIBUTE_EXTENDED_XMP) {
      item->value = info->extendedXmpGuid;
    }
  }
}

// Sets both buffer items from the record. The clear image is passed on unchanged, while the depth
// item is encoded from the raw pixels in depthBuffer according to depthMime.
void GoogleStereoInfoParser::writeBufferItem() {
  ALOGD("<writeBufferItem>");
  if (pListOfBufferItem == nullptr || pListOfBufferItem->empty()) {
    ALOGW("<writeBufferItem> pListOfBufferItem is empty, cannot write");
    return;
  }
  GoogleStereoInfo* info = pGoogleStereoInfo;
  for (BufferItem* item : *pListOfBufferItem) {
    if (item == nullptr) continue;
    const std::string& prefix = item->nameSpaceItem.prefix;
    if (prefix == PREFIX_GIMAGE && item->name == ATTRIBUTE_IMAGE_DATA) {
      // Whatever a read left in the item is not the record's: an empty field writes nothing.
      item->value = StereoBuffer();
      if (!isEmpty(info->clearImage)) item->value = info->clearImage;
    } else if (prefix == PREFIX_GDEPTH && item->name == ATTRIBUTE_DEPTH_DATA) {
      // Cleared before the checks, so that each path below that encodes nothing leaves the item
      // empty instead of holding the image of an earlier read.
      item->value = StereoBuffer();
      if (isEmpty(info->depthBuffer)) continue;
      ALOGD("<pGoogleStereoInfo->depthBuffer> width: %d, height: %d, size: %d",
            info->depthBufferWidth, info->depthBufferHeight,
            static_cast<int>(info->depthBuffer.size));
      if (info->depthMime == MIME_PNG) {
        // Multiplied in 64 bits: 50000 x 50000 is 2500000000, which does not fit a 32-bit int.
        const int64_t pixels =
            static_cast<int64_t>(info->depthBufferWidth) * info->depthBufferHeight;
        // The signs are tested one by one because two negative sizes give a positive product: -10
        // x -10 would pass as 100 pixels. A buffer larger than the pixel count is accepted.
        if (info->depthBufferWidth <= 0 || info->depthBufferHeight <= 0 ||
            pixels > static_cast<int64_t>(info->depthBuffer.size)) {
          // The encoder reads width x height bytes; a size that does not fit the buffer
          // encodes nothing rather than reading past it.
          ALOGE("<writeBufferItem> depthBuffer of %u bytes does not hold %d x %d pixels",
                info->depthBuffer.size, info->depthBufferWidth, info->depthBufferHeight);
          continue;
        }
        Utils::encodeDepthToPng(info->depthBuffer, info->depthBufferWidth, info->depthBufferHeight,
                                item->value);
      } else if (info->depthMime == MIME_JPEG) {
        // An encoded JPEG depth map is not produced here: nothing to store.
      } else {
        ALOGE("<writeBufferItem> Invalid DepthMIME type");
      }
      // Also reached when nothing was encoded; dumpSingleBuffer() then returns without writing a
      // file.
      if (Utils::ENABLE_BUFFER_DUMP) {
        dumpSingleBuffer(item->value, "depthMap_EncodedToPNG", "png");
      }
    }
  }
}

// Returns a new object that the caller must delete. A packet that can not be taken is only logged,
// so the result is never null and the other packet is still delivered.
SerializedInfo* GoogleStereoInfoParser::serialize() {
  ALOGD("<serialize>");
  SerializedInfo* result = new SerializedInfo();
  if (pStandardMetaOperator != nullptr &&
      !ParserSupport::takeXmpPacket(pStandardMetaOperator, result->standardXmp)) {
    ALOGW("can not find property from standard data");
  }
  if (pExtendedMetaOperator != nullptr &&
      !ParserSupport::takeXmpPacket(pExtendedMetaOperator, result->extendedXmp)) {
    ALOGW("can not find property from extend data");
  }
  // Taken from the extended operator only; there is no counterpart for the standard packet.
  result->extendedXmpProperties = ParserSupport::propertyState(pExtendedMetaOperator);
  return result;
}

// Does nothing unless buffer dumping is enabled. The suffix keeps the two directions apart, as in
// GoogleStereoInfo_clearImage_read.raw and GoogleStereoInfo_clearImage_write.raw. The text file is
// written even when both images are empty.
void GoogleStereoInfoParser::dumpValuesAndBuffers(std::string suffix) {
  if (!Utils::ENABLE_BUFFER_DUMP || pGoogleStereoInfo == nullptr) return;
  const std::string folder = Utils::getDumpFolder(pGoogleStereoInfo->debugDir);
  const std::string base = folder + "GoogleStereoInfo_";
  if (!isEmpty(pGoogleStereoInfo->clearImage)) {
    Utils::writeBufferToFile(base + "clearImage_" + suffix + ".raw", pGoogleStereoInfo->clearImage);
  } else {
    ALOGD("<dumpValuesAndBuffers> clearImage is null!");
  }
  if (!isEmpty(pGoogleStereoInfo->depthMap)) {
    Utils::writeBufferToFile(base + "depthMap_" + suffix + ".raw", pGoogleStereoInfo->depthMap);
  } else {
    ALOGD("<dumpValuesAndBuffers> depthMap is null!");
  }
  Utils::writeStringToFile(base + suffix + ".txt", pGoogleStereoInfo->toString());
}

// Does not test the dump switch itself, so the caller has to, as writeBufferItem() does. The name
// and extension given there produce GoogleStereoInfo_depthMap_EncodedToPNG.png.
void GoogleStereoInfoParser::dumpSingleBuffer(const StereoBuffer& buffer, std::string name,
                                              std::string extension) {
  if (isEmpty(buffer) || pGoogleStereoInfo == nullptr) return;
  const std::string folder = Utils::getDumpFolder(pGoogleStereoInfo->debugDir);
  Utils::writeBufferToFile(folder + "GoogleStereoInfo_" + name + "." + extension, buffer);
}

}  // namespace stereo
