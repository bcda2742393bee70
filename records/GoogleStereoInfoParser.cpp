// Moves a GoogleStereoInfo between memory and its XMP packets. The field table drives mStores,
// which does the plain transfer in both directions; the code here adds what the table cannot
// express. read() lets the stores fill the record and then may fall back to a Dynamic Depth
// container, while write() puts a freshly encoded depth map in place of the depthMap field.
// serialize() takes the packets from the same stores, so it has to follow write() for the record's
// values to be in them.
#define LOG_TAG "Parallaxor/GoogleStereoInfoParser"

#include "base/Switches.h"
#include "bytes/Files.h"
#include "records/GoogleStereoInfoParser.h"

#include <cstdint>

#include "format/GoogleImport.h"
#include "format/Namespaces.h"
#include "stores/XmpMetaOperator.h"
#include "records/ParserSupport.h"
#include "platform/Log.h"
#include "records/Tables.h"
#include "bytes/Utils.h"

namespace stereo {

namespace {

const char* const MIME_PNG = "image/png";
const char* const MIME_JPEG = "image/jpeg";

}  // namespace

// The packets are also kept as members, since readDynamicDepth() hands them on together with the
// whole file.
GoogleStereoInfoParser::GoogleStereoInfoParser(const StereoBuffer& standardXmp,
                                               const StereoBuffer& extendedXmp,
                                               GoogleStereoInfo* info, std::string& guid)
    : mStandardXmp(standardXmp),
      mExtendedXmp(extendedXmp),
      pGoogleStereoInfo(info),
      mStores(records::googleFields(), info, standardXmp, extendedXmp, nullptr) {
  ALOGD("<GoogleStereoInfoParser> by buffer");
  // The GUID of the photo's extended packet is what its standard packet names (read() takes
  // it); the packers link the chunks of a new packet themselves.
  (void)guid;
}

GoogleStereoInfoParser::GoogleStereoInfoParser(IMetaOperator* standardOperator,
                                               IMetaOperator* extendedOperator,
                                               GoogleStereoInfo* info)
    : pGoogleStereoInfo(info),
      mStores(records::googleFields(), info, standardOperator, extendedOperator, nullptr) {
  ALOGD("<GoogleStereoInfoParser> by operator");
}

GoogleStereoInfoParser::~GoogleStereoInfoParser() { ALOGD("<~GoogleStereoInfoParser>"); }

void GoogleStereoInfoParser::read() {
  ALOGD("<read>");
  // The photo's GUID, or none when it names no extended packet.
  if (pGoogleStereoInfo != nullptr) pGoogleStereoInfo->extendedXmpGuid.clear();
  // Has to come after the clear above: the table has a row for extendedXmpGuid, so clearing later
  // would wipe the GUID just read.
  mStores.read();
  if (pGoogleStereoInfo == nullptr) {
    ALOGW("<read> pGoogleStereoInfo is null!");
    return;
  }
  // Runs after the stores, because it decides by the depthMap they filled whether a fallback is
  // needed.
  readDynamicDepth();
  ALOGD("<read> %s", pGoogleStereoInfo->toString().c_str());
  dump("read");
}

// Steps aside as soon as the photo shows depth data of its own: first a non-empty GDepth property
// in the standard packet, then a depth map already read. Only when both are absent is the
// container tried.
void GoogleStereoInfoParser::readDynamicDepth() {
  // setFileBuffer() must be called before read() for the fallback to run at all.
  if (mFileBuffer.isEmpty()) return;
  // Gives null for an operator of another type. The property test below is then skipped and
  // depthMap alone decides.
  const auto* standard = dynamic_cast<const XmpMetaOperator*>(mStores.standard());
  for (const records::Row<GoogleStereoInfo>& row : records::googleFields()) {
    const records::Place& place = row.place;
    // Format, Near, Far and Mime pass this filter. GDepth "Data" sits in the extended packet and
    // is covered by the depthMap test after the loop.
    if (place.store != records::Store::StandardXmp || place.schema.uri != ns::kGDepth.uri) {
      continue;
    }
    std::string value;
    // An empty value counts as absent. One filled property is enough: a photo with only Near set
    // keeps what the stores read.
    if (standard != nullptr &&
        standard->readStringIfPresent(place.schema.uri, place.property, value) && !value.empty()) {
      return;
    }
  }
  if (!isEmptyBuffer(pGoogleStereoInfo->depthMap)) return;
  std::vector<std::string> notes;
  if (!dd::fillGoogleRecord(mFileBuffer, mStandardXmp, mExtendedXmp, *pGoogleStereoInfo, notes)) {
    for (const std::string& note : notes) ALOGW("<readDynamicDepth> %s", note.c_str());
    return;
  }
  ALOGI(
      "<readDynamicDepth> no GDepth values: depth map and clear image taken from the Dynamic "
      "Depth container");
  for (const std::string& note : notes) ALOGI("<readDynamicDepth> %s", note.c_str());
}

void GoogleStereoInfoParser::write() {
  ALOGD("<write>");
  if (pGoogleStereoInfo == nullptr) {
    ALOGW("<write> pGoogleStereoInfo is null!");
    return;
  }
  dump("write");
  GoogleStereoInfo* info = pGoogleStereoInfo;
  // Whatever a read left in an item is not the record's: an empty field writes nothing.
  mStores.write([this, info](const records::Place&, const StereoBuffer& field) {
    // The field is recognised by its address, not its content, so an equal buffer elsewhere in the
    // record is not replaced. When there is nothing to encode, the result is empty and no depth
    // data is written.
    return &field == &info->depthMap ? encodedDepth() : field;
  });
}

// Returns an empty buffer when there is no depthBuffer, when its size does not fit, or when
// depthMime is not exactly "image/png".
StereoBuffer GoogleStereoInfoParser::encodedDepth() {
  GoogleStereoInfo* info = pGoogleStereoInfo;
  StereoBuffer encoded;
  if (isEmptyBuffer(info->depthBuffer)) return encoded;
  ALOGD("<pGoogleStereoInfo->depthBuffer> width: %d, height: %d, size: %d", info->depthBufferWidth,
        info->depthBufferHeight, static_cast<int>(info->depthBuffer.size));
  if (info->depthMime == MIME_PNG) {
    // Multiplied in 64 bits: 65536 x 65536 is 4294967296, which would overflow an int and could
    // slip past the size test.
    const int64_t pixels = static_cast<int64_t>(info->depthBufferWidth) * info->depthBufferHeight;
    // The signs are tested separately, since -2 x -3 gives 6 pixels and would pass the size
    // comparison alone. A buffer larger than needed is accepted: 640 x 480 needs at least 307200
    // bytes.
    if (info->depthBufferWidth <= 0 || info->depthBufferHeight <= 0 ||
        pixels > static_cast<int64_t>(info->depthBuffer.size)) {
      // The encoder reads width x height bytes; a size that does not fit the buffer encodes
      // nothing rather than reading past it.
      ALOGE("<writeBufferItem> depthBuffer of %u bytes does not hold %d x %d pixels",
            info->depthBuffer.size, info->depthBufferWidth, info->depthBufferHeight);
      return encoded;
    }
    Utils::encodeDepthToPng(info->depthBuffer, info->depthBufferWidth, info->depthBufferHeight,
                            encoded);
  } else if (info->depthMime == MIME_JPEG) {
    // An encoded JPEG depth map is not produced here: nothing to store.
  } else {
    ALOGE("<writeBufferItem> Invalid DepthMIME type");
  }
  if (bufferDumpEnabled() && !isEmptyBuffer(encoded)) {
    Files::writeBufferToFile(
        dumpFolder(info->debugDir) + "GoogleStereoInfo_depthMap_EncodedToPNG.png",
        encoded);
  }
  return encoded;
}

// The caller owns the returned object. A store that is absent or yields no packet leaves its
// buffer empty and does not stop the other one, so the result is never null.
SerializedInfo* GoogleStereoInfoParser::serialize() {
  ALOGD("<serialize>");
  SerializedInfo* result = new SerializedInfo();
  if (mStores.standard() != nullptr &&
      !ParserSupport::takeXmpPacket(mStores.standard(), result->standardXmp)) {
    ALOGW("can not find property from standard data");
  }
  if (mStores.extended() != nullptr &&
      !ParserSupport::takeXmpPacket(mStores.extended(), result->extendedXmp)) {
    ALOGW("can not find property from extend data");
  }
  result->extendedXmpProperties = ParserSupport::propertyState(mStores.extended());
  return result;
}

// Dereferences the record unchecked; read() and write() call it only after their null tests.
void GoogleStereoInfoParser::dump(const std::string& suffix) {
  if (!bufferDumpEnabled()) return;
  GoogleStereoInfo& info = *pGoogleStereoInfo;
  records::dumpFields("GoogleStereoInfo", info.debugDir, suffix,
                      records::bind(records::googleFields(), info), info.toString());
}

}  // namespace stereo
