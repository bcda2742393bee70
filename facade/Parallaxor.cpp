#define LOG_TAG "Parallaxor/Parallaxor"

#include "Parallaxor.h"

#include <sys/time.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "buffer/BufferManager.h"
#include "buffer/BufferTypeInputStream.h"
#include "facade/Capture.h"
#include "facade/Edit.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "format/ContainerWriter.h"
#include "format/DynamicDepth.h"
#include "json/StereoInfoJsonParser.h"
#include "meta/XmpMeta.h"
#include "packer/JpgLayout.h"
#include "packer/JpgPacker.h"
#include "packer/PackInfo.h"
#include "packer/PackUtils.h"
#include "packer/PackerManager.h"
#include "parser/IParser.h"
#include "parser/ParserFactory.h"
#include "parser/StereoCaptureInfoParser.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "utils/ImageDecode.h"
#include "utils/Utils.h"

namespace stereo {

namespace {

const char* const NS_XMP_NOTE = "http://ns.adobe.com/xmp/note/";
const char* const PREFIX_XMP_NOTE = "xmpNote";
const char* const HAS_EXTENDED_XMP = "HasExtendedXMP";

struct timeval now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv;
}

long elapsedMs(const struct timeval& start) {
  const struct timeval end = now();
  return static_cast<long>(end.tv_sec - start.tv_sec) * 1000 + end.tv_usec / 1000 -
         start.tv_usec / 1000;
}

bool startsWithSoi(const StereoBuffer& buffer) {
  return buffer.data != nullptr && buffer.size >= 2 && buffer.data[0] == 0xFF &&
         buffer.data[1] == 0xD8;
}

std::string traceLabel(const char* op) { return std::string(">>>>Parallaxor-") + op; }

// An extended packet without any property is not written. The parser knows whether its packet
// holds one; only when it does not say is the packet parsed again (a large one costs as much as
// the rest of the operation).
bool extendedXmpHoldsProperty(const SerializedInfo& result) {
  if (result.extendedXmp.isEmpty()) return false;
  if (result.extendedXmpProperties != SerializedInfo::UNKNOWN) {
    return result.extendedXmpProperties == SerializedInfo::SOME;
  }
  XmpMeta extended(result.extendedXmp);
  return !extended.parseFailed() && extended.hasAnyProperty();
}

// Afterwards the pack info's extended packet is empty unless it is to be written as chunks.
void serializeInto(PackInfo& packInfo, IParser& parser) {
  ATRACE_NAME(">>>>Parallaxor-serialize");
  std::unique_ptr<SerializedInfo> result(parser.serialize());
  if (result == nullptr) return;
  packInfo.unpackedStandardXmpBuf = result->standardXmp;
  // The very packet that was read comes back when the write left it unchanged: the file's
  // chunks then stay byte for byte when they are as a pack would write them (no new text, GUID
  // or chunks); otherwise the packet is chunked anew to link or tidy them.
  const StereoBuffer& read = packInfo.unpackedExtendedXmpBuf;
  const bool keepChunks = packInfo.extendedXmpAsWritten && !read.isEmpty() &&
                          result->extendedXmp.data == read.data &&
                          result->extendedXmp.size == read.size;
  packInfo.unpackedExtendedXmpBuf =
      !keepChunks && extendedXmpHoldsProperty(*result) ? result->extendedXmp : StereoBuffer();
  // A parser without customized data leaves the map that the file had (the packer then keeps
  // the file's sections).
  if (result->customizedData != nullptr) packInfo.setCustomizedBufMap(result->customizedData);
}

// The buffer properties that the writers put into the extended packet. Another writer may have
// kept one in the standard packet (ExifTool does while everything fits its 64 kB); once the
// extended packet carries it too, the standard packet's copy is stale, and readers that merge
// the two packets show it (ExifTool shows the standard packet's value first).
struct PropertyName {
  const char* nameSpace;
  const char* name;
};
const PropertyName EXTENDED_BUFFER_PROPERTIES[] = {
    {"http://ns.google.com/photos/1.0/depthmap/", "Data"},
    {"http://ns.google.com/photos/1.0/image/", "Data"},
    {PARALLAXOR_REFOCUS_NS, "LDC"},
};

// Deletes from the standard packet each of those properties that the extended packet holds as
// well. The extended packet is parsed only when the standard one holds a candidate.
bool dropStaleBufferCopies(XmpMeta& standard, const StereoBuffer& extendedPacket) {
  std::unique_ptr<XmpMeta> extended;
  bool dropped = false;
  for (const PropertyName& p : EXTENDED_BUFFER_PROPERTIES) {
    if (!standard.getPropertyString(p.nameSpace, p.name, nullptr)) continue;
    if (extended == nullptr) extended.reset(new XmpMeta(extendedPacket));
    if (!extended->getPropertyString(p.nameSpace, p.name, nullptr)) continue;
    ALOGI("<linkExtendedXmp> %s%s moves to the extended packet", p.nameSpace, p.name);
    standard.deleteProperty(p.nameSpace, p.name);
    dropped = true;
  }
  return dropped;
}

// Rewrites the standard packet with xmpNote:HasExtendedXMP set to guid, or removed when guid is
// empty; with a guid, copies of the extended packet's buffer properties leave the standard
// packet. A packet that does not parse is left alone.
void setExtendedXmpNote(PackInfo& packInfo, const std::string& guid) {
  StereoBuffer& standard = packInfo.unpackedStandardXmpBuf;
  if (standard.isEmpty()) {
    if (guid.empty()) return;
    // An empty result would leave the file's old standard packet in place; building one from
    // nothing would replace it.
    if (!packInfo.packedStandardXmpBuf.isEmpty()) {
      ALOGW("<linkExtendedXmp> no standard packet to name the extended packet in");
      return;
    }
  }
  XmpMeta meta(standard);
  if (meta.parseFailed()) {
    ALOGW("<linkExtendedXmp> standard packet does not parse, left as it is");
    return;
  }
  bool changed = !guid.empty() && dropStaleBufferCopies(meta, packInfo.unpackedExtendedXmpBuf);
  std::string current;
  const bool present = meta.getPropertyString(NS_XMP_NOTE, HAS_EXTENDED_XMP, &current);
  if (guid.empty()) {
    if (present) {
      meta.deleteProperty(NS_XMP_NOTE, HAS_EXTENDED_XMP);
      changed = true;
    }
  } else if (!present || current != guid) {
    meta.registerNamespace(NS_XMP_NOTE, PREFIX_XMP_NOTE);
    meta.setPropertyString(NS_XMP_NOTE, HAS_EXTENDED_XMP, guid);
    changed = true;
  }
  if (!changed) return;
  std::string text;
  meta.serialize(&text);
  StereoBuffer rewritten;
  if (text.empty() || !BufferManager::createBufferChecked(text.size(), rewritten)) {
    ALOGW("<linkExtendedXmp> can not serialize the standard packet, left as it is");
    return;
  }
  std::memcpy(rewritten.data, text.data(), text.size());
  standard = rewritten;
}

// Keeps the standard packet and the extended chunks linked the way other readers join them:
// new chunks carry the MD5 of the extended packet as their GUID and the standard packet names
// that GUID in xmpNote:HasExtendedXMP. An extended packet without any property is not written
// (serializeInto left it empty), so the file's old chunks (if any) stay, still named by the old
// standard packet; without chunks the standard packet names none.
void linkExtendedXmp(PackInfo& packInfo) {
  const bool writesChunks = !packInfo.unpackedExtendedXmpBuf.isEmpty();
  if (writesChunks) {
    packInfo.extendedXmpGuid = PackUtils::getMD5(packInfo.unpackedExtendedXmpBuf);
    setExtendedXmpNote(packInfo, packInfo.extendedXmpGuid);
    return;
  }
  const bool oldChunksStay =
      packInfo.packedExtendedXmpBufArray != nullptr && !packInfo.packedExtendedXmpBufArray->empty();
  if (!oldChunksStay) setExtendedXmpNote(packInfo, std::string());
}

// The photo's bytes, read under a lock the caller holds; false (logged) when there are none.
bool readLockedFile(const char* op, const std::string& filePath, StereoBuffer& fileBuffer) {
  Utils::readFileToBuffer(filePath, fileBuffer);
  if (!fileBuffer.isEmpty()) return true;
  ALOGE("<%s> file buffer is null", op);
  return false;
}

// The record of type that the photo's bytes hold, or null.
template <typename Record>
Record* parseRecord(const char* op, const std::string& filePath, StereoBuffer fileBuffer,
                    int type) {
  std::unique_ptr<Record> record(new Record());
  record->debugDir = Utils::getFileNameFromPath(filePath);
  PackerManager packerManager;
  std::unique_ptr<PackInfo> packInfo(packerManager.unpack(fileBuffer));
  packInfo->unpackedJpgBuf = fileBuffer;
  std::unique_ptr<IParser> parser(ParserFactory::getParserInstance(
      type, record.get(), packInfo->unpackedStandardXmpBuf, packInfo->unpackedExtendedXmpBuf,
      packInfo->unpackedCustomizedBufMap, packInfo->extendedXmpGuid));
  if (parser == nullptr) {
    ALOGE("<%s> can not create parser", op);
    return nullptr;
  }
  parser->setFileBuffer(fileBuffer);
  parser->read();
  return record.release();
}

// The frame shared by the five reads.
template <typename Record>
Record* readRecord(const char* op, const std::string& filePath, int type) {
  const std::string label = traceLabel(op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  ALOGI("<%s> filePath: %s", op, filePath.c_str());
  const struct timeval start = now();
  std::unique_ptr<Record> record;
  {
    ScopedFileLock lock(filePath, ScopedFileLock::READ);
    StereoBuffer fileBuffer;
    if (!readLockedFile(op, filePath, fileBuffer)) return nullptr;
    record.reset(parseRecord<Record>(op, filePath, fileBuffer, type));
    if (record == nullptr) return nullptr;
  }
  ALOGI("<%s> end, elapsed time = %ld ms", op, elapsedMs(start));
  return record.release();
}

// Packs packInfo and replaces filePath with the result. A Dynamic Depth photo's appended items
// and Device tree outlive the rewrite as they were, which needs the new JPEG whole; any other is
// written straight from its laid-out pieces, without a joined copy of the photo. True when the
// file was replaced.
bool writePacked(const char* op, const std::string& filePath, const StereoBuffer& fileBuffer,
                 PackerManager& packerManager, PackInfo& packInfo) {
  bool packed = false;
  bool written = false;
  if (dd::mayHoldContainer(fileBuffer)) {
    StereoBuffer whole = packerManager.pack(&packInfo);
    dd::ByteVector kept;
    if (dd::keepContainer(fileBuffer, whole, kept)) {
      whole = StereoBuffer{kept.data(), static_cast<uint32_t>(kept.size())};
    }
    packed = !whole.isEmpty();
    written = packed && Utils::writeBufferToFile(filePath, whole);
  } else {
    JpgLayout layout;
    // The joined copy would refuse what a buffer can not hold; so does this one.
    packed = packerManager.packLayout(&packInfo, layout) && layout.size() > 0 &&
             layout.size() <= std::numeric_limits<uint32_t>::max();
    written = packed && Utils::writePiecesToFile(filePath, layout.runs());
  }
  if (!packed) {
    ALOGE("<%s> can not pack the new JPEG, %s not written", op, filePath.c_str());
  } else if (!written) {
    ALOGE("<%s> can not write %s", op, filePath.c_str());
  }
  return written;
}

// The frame shared by the three file writes. The file is replaced only when everything before
// succeeded; on every way out the write lock is released.
struct FileWrite {
  const char* op;
  const char* recordName;
  int type;
  void* info;
  std::string* debugDir;
  std::string infoText;
  const StereoBuffer* refocusImage;  // writeRefocusImage only
};

void logWrite(const std::string& filePath, const FileWrite& w) {
  ALOGI("<%s> filePath: %s, %s: %s", w.op, filePath.c_str(), w.recordName, w.infoText.c_str());
}

// Rewrites the photo whose bytes are fileBuffer with the record w names, under the write lock
// the caller holds. True when the file was replaced.
bool writeLocked(const std::string& filePath, const FileWrite& w, StereoBuffer fileBuffer) {
  // Rewriting puts SOI and new segments in front of whatever the file holds: a file of
  // another kind would be destroyed.
  if (!startsWithSoi(fileBuffer)) {
    ALOGE("<%s> %s is not a JPEG file, not written", w.op, filePath.c_str());
    return false;
  }
  *w.debugDir = Utils::getFileNameFromPath(filePath);
  PackerManager packerManager;
  std::unique_ptr<PackInfo> packInfo(packerManager.unpack(fileBuffer));
  packInfo->unpackedJpgBuf = fileBuffer;

  const bool newPicture = w.refocusImage != nullptr && !w.refocusImage->isEmpty();
  if (newPicture) {
    BufferTypeInputStream image(*w.refocusImage);
    if (JpgPacker(packInfo.get()).findFirstDqt(image) < 0) {
      ALOGE("<%s> refocus image is not a JPEG with quantisation tables, not written", w.op);
      return false;
    }
    // A picture cut short would replace a whole one and no viewer could show it.
    std::string why;
    if (!ImageDecode::jpeg(w.refocusImage->data, w.refocusImage->size, &why)) {
      ALOGE("<%s> refocus image does not decode (%s), not written", w.op, why.c_str());
      return false;
    }
  }

  std::unique_ptr<IParser> parser(ParserFactory::getParserInstance(
      w.type, w.info, packInfo->unpackedStandardXmpBuf, packInfo->unpackedExtendedXmpBuf,
      packInfo->unpackedCustomizedBufMap, packInfo->extendedXmpGuid));
  if (parser == nullptr) {
    ALOGE("<%s> can not create parser", w.op);
    return false;
  }
  // Packing one of several standard packets back would delete the others' properties.
  if (packInfo->standardXmpUnmerged) {
    ALOGE("<%s> %s holds %zu standard XMP packets that can not be merged, not written", w.op,
          filePath.c_str(), packInfo->packedStandardXmpBufs.size());
    return false;
  }
  // A packet rebuilt from nothing would drop everything the file's packet held. A standard
  // packet that names extended XMP which the file does not carry at all loses nothing.
  const bool chunksDamaged = packInfo->extendedXmpDamaged &&
                             packInfo->packedExtendedXmpBufArray != nullptr &&
                             !packInfo->packedExtendedXmpBufArray->empty();
  if (parser->hasDamagedStore() || chunksDamaged) {
    ALOGE("<%s> the XMP of %s can not be parsed, not written", w.op, filePath.c_str());
    return false;
  }
  if (parser->rejectsRecord()) {
    ALOGE("<%s> the record can not be stored truthfully, %s not written", w.op, filePath.c_str());
    return false;
  }
  parser->write();
  serializeInto(*packInfo, *parser);
  linkExtendedXmp(*packInfo);
  if (newPicture) packInfo->unpackedBlurImageBuf = *w.refocusImage;

  // The unpack left the file's own bytes here; only a successful pack may fill it again.
  packInfo->packedJpgBuf = StereoBuffer();
  return writePacked(w.op, filePath, fileBuffer, packerManager, *packInfo);
}

// The facade's write of a record the caller made.
bool writeRecord(const std::string& filePath, const FileWrite& w) {
  const std::string label = traceLabel(w.op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  logWrite(filePath, w);
  const struct timeval start = now();
  bool written = false;
  {
    ScopedFileLock lock(filePath, ScopedFileLock::WRITE);
    StereoBuffer fileBuffer;
    if (!readLockedFile(w.op, filePath, fileBuffer)) return false;
    written = writeLocked(filePath, w, fileBuffer);
  }
  ALOGI("<%s> end, elapsed time = %ld ms", w.op, elapsedMs(start));
  return written;
}

// The read-modify-write: the record is read from the very bytes the write replaces, under one
// hold of the write lock.
template <typename Record>
bool editRecord(const std::string& filePath, FileWrite w, const RecordEdit<Record>& edit) {
  const std::string label = traceLabel(w.op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  const struct timeval start = now();
  bool written = false;
  {
    ScopedFileLock lock(filePath, ScopedFileLock::WRITE);
    StereoBuffer fileBuffer;
    if (!readLockedFile(w.op, filePath, fileBuffer)) return false;
    std::unique_ptr<Record> record(parseRecord<Record>(w.op, filePath, fileBuffer, w.type));
    if (record == nullptr) return false;
    if (!edit(*record)) {
      ALOGI("<%s> the edit left %s as it is", w.op, filePath.c_str());
      return false;
    }
    w.info = record.get();
    w.debugDir = &record->debugDir;
    w.infoText = record->toString();
    logWrite(filePath, w);
    written = writeLocked(filePath, w, fileBuffer);
  }
  ALOGI("<%s> end, elapsed time = %ld ms", w.op, elapsedMs(start));
  return written;
}

// The record of a capture as the parser of type expects it, or null when it is not of that
// class.
void* captureRecordFor(IStereoInfo* info, int type) {
  switch (type) {
    case ParserFactory::TYPE_GOOGLE_STEREO_INFO:
      return dynamic_cast<GoogleStereoInfo*>(info);
    case ParserFactory::TYPE_STEREO_CAPTURE_INFO:
      return dynamic_cast<StereoCaptureInfo*>(info);
    default:
      return nullptr;
  }
}

void dumpCapture(const IStereoInfo& info, const char* name, const StereoBuffer& buffer) {
  if (!Utils::ENABLE_BUFFER_DUMP) return;
  if (!Utils::writeBufferToFile(Utils::getDumpFolder(info.debugDir) + name, buffer)) {
    ALOGW("<parseInfoAndWriteJPGHeader> can not dump %s", name);
  }
}

// A camera packet that does not parse, or extended chunks that do not join, would make the
// capture build on nothing or carry damage into the new photo: they are left out of it.
void keepOutUnusableCameraXmp(PackInfo& packInfo) {
  if (!packInfo.unpackedStandardXmpBuf.isEmpty() &&
      XmpMeta(packInfo.unpackedStandardXmpBuf).parseFailed()) {
    ALOGW("<parseInfoAndWriteJPGHeader> the camera's standard XMP does not parse, left out");
    packInfo.unpackedStandardXmpBuf = StereoBuffer();
    packInfo.packedStandardXmpBuf = StereoBuffer();
  }
  const bool extendedUnusable =
      packInfo.extendedXmpDamaged || (!packInfo.unpackedExtendedXmpBuf.isEmpty() &&
                                      XmpMeta(packInfo.unpackedExtendedXmpBuf).parseFailed());
  if (extendedUnusable) {
    ALOGW("<parseInfoAndWriteJPGHeader> the camera's extended XMP does not parse, left out");
    packInfo.unpackedExtendedXmpBuf = StereoBuffer();
    packInfo.setPackedExtendedXmpBufArray(nullptr);
  }
}

template <typename Getter>
int verifyLevel(const char* op, const StereoBuffer& configBuffer, Getter getter) {
  if (configBuffer.isEmpty()) {
    ALOGW("<%s> configBuffer is null!!", op);
    return -1;
  }
  const std::string label = traceLabel(op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  StereoInfoJsonParser reader(configBuffer);
  return (reader.*getter)();
}

// Every entry point runs its operation through here. What the operation allocates belongs to
// this facade object (released when it is destroyed, on whatever thread), and an exhausted
// heap ends the operation as a failed one (null record, file untouched, out unchanged) instead
// of ending the caller's process. Locks and temporaries are released on the way out.
template <typename Operation>
void guarded(const Parallaxor* owner, const char* op, Operation operation) {
  BufferManager::OwnerScope scope(owner);
  try {
    operation();
  } catch (const std::bad_alloc&) {
    ALOGE("<%s> out of memory, nothing done", op);
  } catch (const std::length_error&) {
    ALOGE("<%s> a size beyond what memory can hold, nothing done", op);
  }
}

template <typename Record>
Record* guardedRead(const Parallaxor* owner, const char* op, const std::string& filePath,
                    int type) {
  Record* record = nullptr;
  guarded(owner, op, [&] { record = readRecord<Record>(op, filePath, type); });
  return record;
}

}  // namespace

Parallaxor::~Parallaxor() {
  BufferManager::releaseOwner(this);
  // The buffers made on this thread outside any facade object go as well, as they always did.
  if (BufferManager::hasSlabsOfThisThread()) BufferManager::releaseAll();
}

GoogleStereoInfo* Parallaxor::readGoogleStereoInfo(const std::string& filePath) {
  return guardedRead<GoogleStereoInfo>(this, "readGoogleStereoInfo", filePath,
                                       ParserFactory::TYPE_GOOGLE_STEREO_INFO);
}

SegmentMaskInfo* Parallaxor::readSegmentMaskInfo(const std::string& filePath) {
  return guardedRead<SegmentMaskInfo>(this, "readSegmentMaskInfo", filePath,
                                      ParserFactory::TYPE_SEGMENT_MASK_INFO);
}

StereoBufferInfo* Parallaxor::readStereoBufferInfo(const std::string& filePath) {
  return guardedRead<StereoBufferInfo>(this, "readStereoBufferInfo", filePath,
                                       ParserFactory::TYPE_STEREO_BUFFER_INFO);
}

StereoConfigInfo* Parallaxor::readStereoConfigInfo(const std::string& filePath) {
  return guardedRead<StereoConfigInfo>(this, "readStereoConfigInfo", filePath,
                                       ParserFactory::TYPE_STEREO_CONFIG_INFO);
}

StereoDepthInfo* Parallaxor::readStereoDepthInfo(const std::string& filePath) {
  return guardedRead<StereoDepthInfo>(this, "readStereoDepthInfo", filePath,
                                      ParserFactory::TYPE_STEREO_DEPTH_INFO);
}

// gdepth is the GDepth choice of a capture record (type TYPE_STEREO_CAPTURE_INFO).
static void captureHeader(IStereoInfo* info, StereoBuffer& out, int type, bool gdepth) {
  ATRACE_NAME(">>>>Parallaxor-parseInfoAndWriteJPGHeader");
  const struct timeval start = now();
  if (info == nullptr) {
    ALOGE("<parseInfoAndWriteJPGHeader> info is null");
    return;
  }
  if (!startsWithSoi(info->jpgBuffer)) {
    ALOGE("<parseInfoAndWriteJPGHeader> jpgBuffer is empty or not a JPEG");
    return;
  }
  dumpCapture(*info, "StereoInfo_oriJpgBuffer_write.jpg", info->jpgBuffer);

  // The new packets are built on top of the camera's own, so that its title, rating and the
  // like survive the capture; our properties win where both set one.
  PackerManager packerManager;
  std::unique_ptr<PackInfo> unpacked(packerManager.unpack(info->jpgBuffer));
  PackInfo& packInfo = *unpacked;
  packInfo.unpackedJpgBuf = info->jpgBuffer;
  keepOutUnusableCameraXmp(packInfo);
  void* record = captureRecordFor(info, type);
  std::unique_ptr<IParser> parser;
  if (record != nullptr && type == ParserFactory::TYPE_STEREO_CAPTURE_INFO) {
    parser.reset(new StereoCaptureInfoParser(packInfo.unpackedStandardXmpBuf,
                                             packInfo.unpackedExtendedXmpBuf, nullptr,
                                             static_cast<StereoCaptureInfo*>(record), gdepth));
  } else if (record != nullptr) {
    parser.reset(ParserFactory::getParserInstance(type, record, packInfo.unpackedStandardXmpBuf,
                                                  packInfo.unpackedExtendedXmpBuf, nullptr,
                                                  packInfo.extendedXmpGuid));
  }
  if (parser == nullptr) {
    ALOGE("<parseInfoAndWriteJPGHeader> can not create parser");
    return;
  }
  parser->write();
  serializeInto(packInfo, *parser);
  linkExtendedXmp(packInfo);
  // A Google record handed in holds the GUID that the new photo names, not the one it came with.
  if (auto* google = dynamic_cast<GoogleStereoInfo*>(info)) {
    google->extendedXmpGuid.clear();
    XmpMeta(packInfo.unpackedStandardXmpBuf)
        .getPropertyString(NS_XMP_NOTE, HAS_EXTENDED_XMP, &google->extendedXmpGuid);
  }
  packInfo.packedJpgBuf = StereoBuffer();
  const StereoBuffer packed = packerManager.pack(&packInfo);
  if (packed.isEmpty()) {
    ALOGE("<parseInfoAndWriteJPGHeader> can not pack the new JPEG, out left unchanged");
  } else {
    out = packed;
    dumpCapture(*info, "StereoInfo_packedJpgBuffer_write.jpg", out);
  }
  parser.reset();
  ALOGI("<parseInfoAndWriteJPGHeader> end, elapsed time = %ld ms", elapsedMs(start));
}

void Parallaxor::parseInfoAndWriteJPGHeader(IStereoInfo* info, StereoBuffer& out, int type) {
  const bool gdepth = Utils::ENABLE_GDEPTH;
  guarded(this, "parseInfoAndWriteJPGHeader", [&] { captureHeader(info, out, type, gdepth); });
}

void captureWithGDepth(Parallaxor& px, StereoCaptureInfo* info, StereoBuffer& out, bool gdepth) {
  guarded(&px, "parseInfoAndWriteJPGHeader",
          [&] { captureHeader(info, out, ParserFactory::TYPE_STEREO_CAPTURE_INFO, gdepth); });
}

void Parallaxor::writeStereoDepthInfo(const std::string& filePath, StereoDepthInfo& info) {
  guarded(this, "writeStereoDepthInfo", [&] {
    writeRecord(filePath, FileWrite{"writeStereoDepthInfo", "StereoDepthInfo",
                                    ParserFactory::TYPE_STEREO_DEPTH_INFO, &info, &info.debugDir,
                                    info.toString(), nullptr});
  });
}

void Parallaxor::writeSegmentMaskInfo(const std::string& filePath, SegmentMaskInfo& info) {
  guarded(this, "writeSegmentMaskInfo", [&] {
    writeRecord(filePath, FileWrite{"writeSegmentMaskInfo", "SegmentMaskInfo",
                                    ParserFactory::TYPE_SEGMENT_MASK_INFO, &info, &info.debugDir,
                                    info.toString(), nullptr});
  });
}

void Parallaxor::writeRefocusImage(const std::string& filePath, StereoConfigInfo& info,
                                   StereoBuffer& refocusImage) {
  guarded(this, "writeRefocusImage", [&] {
    writeRecord(filePath, FileWrite{"writeRefocusImage", "StereoConfigInfo",
                                    ParserFactory::TYPE_STEREO_CONFIG_INFO, &info, &info.debugDir,
                                    info.toString(), &refocusImage});
  });
}

namespace {

template <typename Record>
bool guardedEdit(Parallaxor& px, const std::string& filePath, const FileWrite& w,
                 const RecordEdit<Record>& edit) {
  bool written = false;
  guarded(&px, w.op, [&] { written = editRecord(filePath, w, edit); });
  return written;
}

}  // namespace

bool editStereoDepthInfo(Parallaxor& px, const std::string& filePath,
                         const RecordEdit<StereoDepthInfo>& edit) {
  return guardedEdit(
      px, filePath,
      FileWrite{"writeStereoDepthInfo", "StereoDepthInfo", ParserFactory::TYPE_STEREO_DEPTH_INFO,
                nullptr, nullptr, std::string(), nullptr},
      edit);
}

bool editSegmentMaskInfo(Parallaxor& px, const std::string& filePath,
                         const RecordEdit<SegmentMaskInfo>& edit) {
  return guardedEdit(
      px, filePath,
      FileWrite{"writeSegmentMaskInfo", "SegmentMaskInfo", ParserFactory::TYPE_SEGMENT_MASK_INFO,
                nullptr, nullptr, std::string(), nullptr},
      edit);
}

bool editRefocusImage(Parallaxor& px, const std::string& filePath,
                      const RecordEdit<StereoConfigInfo>& edit, const StereoBuffer& refocusImage) {
  return guardedEdit(
      px, filePath,
      FileWrite{"writeRefocusImage", "StereoConfigInfo", ParserFactory::TYPE_STEREO_CONFIG_INFO,
                nullptr, nullptr, std::string(), &refocusImage},
      edit);
}

void Parallaxor::serialize(PackInfo& packInfo, IParser& parser) { serializeInto(packInfo, parser); }

int Parallaxor::getGeoVerifyLevel(const StereoBuffer& configBuffer) {
  int level = -1;
  guarded(this, "getGeoVerifyLevel", [&] {
    level =
        verifyLevel("getGeoVerifyLevel", configBuffer, &StereoInfoJsonParser::getGeoVerifyLevel);
  });
  return level;
}

int Parallaxor::getPhoVerifyLevel(const StereoBuffer& configBuffer) {
  int level = -1;
  guarded(this, "getPhoVerifyLevel", [&] {
    level =
        verifyLevel("getPhoVerifyLevel", configBuffer, &StereoInfoJsonParser::getPhoVerifyLevel);
  });
  return level;
}

int Parallaxor::getQavChaVerifyLevel(const StereoBuffer& configBuffer) {
  int level = -1;
  guarded(this, "getQavChaVerifyLevel", [&] {
    level = verifyLevel("getQavChaVerifyLevel", configBuffer,
                        &StereoInfoJsonParser::getQavChaVerifyLevel);
  });
  return level;
}

}  // namespace stereo
