// Moves the Google record between memory and the XMP stores by way of its field table. read()
// takes the stored properties first and turns to a Dynamic Depth container only when the packets
// give no depth values, which needs setFileBuffer() to have been called before it. write() puts
// the record into the stores, with the encoded depthBuffer in place of depthMap, and serialize()
// then packs those stores.
#define LOG_TAG "Parallaxor/GoogleStereoInfoParser"

#include "records/GoogleStereoInfoParser.h"

#include <cstdint>

#include "base/Switches.h"
#include "bytes/Files.h"
#include "bytes/Utils.h"
#include "format/ImageDecode.h"
#include "platform/Log.h"
#include "records/GoogleImport.h"
#include "records/ParserSupport.h"
#include "records/Tables.h"
#include "stores/Namespaces.h"

namespace stereo {

namespace {

const char* const MIME_PNG = "image/png";
const char* const MIME_JPEG = "image/jpeg";

}  // namespace

// The raw packets are kept beside the stores because the container read in readDynamicDepth()
// takes the buffers themselves.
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

GoogleStereoInfoParser::GoogleStereoInfoParser(const records::StoreSet& stores,
                                               GoogleStereoInfo* info)
    : pGoogleStereoInfo(info),
      mStores(records::googleFields(), info, records::StoreSet{stores.standard, stores.extended}) {
  ALOGD("<GoogleStereoInfoParser> by stores");
}

GoogleStereoInfoParser::~GoogleStereoInfoParser() { ALOGD("<~GoogleStereoInfoParser>"); }

void GoogleStereoInfoParser::read() {
  ALOGD("<read>");
  // The photo's GUID, or none when it names no extended packet.
  if (pGoogleStereoInfo != nullptr) pGoogleStereoInfo->extendedXmpGuid.clear();
  // Must follow the clearing above: the table has a row for extendedXmpGuid, and clearing
  // afterwards would wipe the value just read.
  mStores.read();
  if (!ParserSupport::hasRecord(pGoogleStereoInfo, ANDROID_LOG_WARN, LOG_TAG, "read",
                                "pGoogleStereoInfo"))
    return;
  readDynamicDepth();
  ALOGD("<read> %s", pGoogleStereoInfo->toString().c_str());
  dump("read");
}

void GoogleStereoInfoParser::readDynamicDepth() {
  if (mFileBuffer.isEmpty()) return;
  records::XmpStore* standard = mStores.standard();
  // The packet is asked, not the record, because a new record already holds "RangeLinear" and
  // "image/png" from its constructor. Going through the table means that a GDepth row added there
  // for the standard packet is checked too.
  for (const records::Row<GoogleStereoInfo>& row : records::googleFields()) {
    const records::Place& place = row.place;
    if (place.store != records::Store::StandardXmp || place.schema.uri != ns::kGDepth.uri) {
      continue;
    }
    // A property with empty text counts as absent. One non-empty value, such as Near alone, is
    // enough to keep the container out, so values of the two sources are not mixed.
    if (standard != nullptr &&
        !standard->readTextIfPresent(place.schema, place.property).value_or("").empty()) {
      return;
    }
  }
  // The loop looked at the standard packet only; a depth map that came from the extended packet is
  // kept as well.
  if (!isEmptyBuffer(pGoogleStereoInfo->depthMap)) return;
  std::vector<std::string> notes;
  // No damage string is passed, so the reasons for a refusal go to the log alone, as warnings;
  // after a success the notes are plain information.
  if (!dd::fillGoogleRecord(mFileBuffer, mStandardXmp, mExtendedXmp, *pGoogleStereoInfo, notes)) {
    for (const std::string& note : notes) ALOGW("<readDynamicDepth> %s", note.c_str());
    return;
  }
  ALOGI(
      "<readDynamicDepth> no GDepth values: depth map and clear image taken from the Dynamic "
      "Depth container");
  for (const std::string& note : notes) ALOGI("<readDynamicDepth> %s", note.c_str());
}

Status GoogleStereoInfoParser::write() {
  if (!ParserSupport::entering(pGoogleStereoInfo, ANDROID_LOG_WARN, LOG_TAG, "write",
                               "pGoogleStereoInfo"))
    return Status::ok();
  dump("write");
  GoogleStereoInfo* info = pGoogleStereoInfo;
  // An empty field writes nothing.
  return mStores.write([this, info](const records::Place&, const StereoBuffer& field) {
    // The field is recognised by its address, not its content, so this depends on the callback
    // being handed a reference to the record's own member. The other buffers are stored as they
    // are.
    return &field == &info->depthMap ? encodedDepth() : field;
  });
}

StereoBuffer GoogleStereoInfoParser::encodedDepth() {
  GoogleStereoInfo* info = pGoogleStereoInfo;
  StereoBuffer encoded;
  if (isEmptyBuffer(info->depthBuffer)) return encoded;
  ALOGD("<pGoogleStereoInfo->depthBuffer> width: %d, height: %d, size: %d", info->depthBufferWidth,
        info->depthBufferHeight, static_cast<int>(info->depthBuffer.size));
  if (info->depthMime == MIME_PNG &&
      ImageDecode::looksLikePng(info->depthBuffer.data, info->depthBuffer.size)) {
    // A PNG given at capture, checked there to be the grey map of this size: stored as it is.
    encoded = info->depthBuffer;
  } else if (info->depthMime == MIME_PNG) {
    // Computed in 64 bits, since 65536 x 65536 is 4294967296, more than a 32-bit int holds. The
    // signs need their own test: -2 x -3 gives a harmless-looking 6. A 640 x 480 map needs at
    // least 307200 bytes; a larger buffer is accepted.
    const int64_t pixels = static_cast<int64_t>(info->depthBufferWidth) * info->depthBufferHeight;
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
  // The JPEG and unknown types arrive here with an empty buffer, which leaves no dump file.
  if (bufferDumpEnabled() && !isEmptyBuffer(encoded)) {
    Files::writeBufferToFile(
        dumpFolder(info->debugDir) + "GoogleStereoInfo_depthMap_EncodedToPNG.png", encoded);
  }
  return encoded;
}

// Packs what the stores hold at this moment, so changes to the record are included only after
// write(). Taking the stores from mStores makes it work alike for both constructors.
SerializedInfo* GoogleStereoInfoParser::serialize() {
  ALOGD("<serialize>");
  return records::serializeStores(records::StoreSet{mStores.standard(), mStores.extended()},
                                  records::ExtendedForm::Serialized);
}

// Dereferences the record once dumping is on, so both callers put their ParserSupport check of the
// pointer first.
void GoogleStereoInfoParser::dump(const std::string& suffix) {
  if (!bufferDumpEnabled()) return;
  records::dumpRecord("GoogleStereoInfo", *pGoogleStereoInfo, suffix);
}

}  // namespace stereo
