#define LOG_TAG "Parallaxor/Parallaxor"

#include "Parallaxor.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "bytes/ByteReader.h"
#include "bytes/Files.h"
#include "facade/Api.h"
#include "facade/LockedFile.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "format/ContainerWriter.h"
#include "format/DynamicDepth.h"
#include "format/Namespaces.h"
#include "stores/XmpMeta.h"
#include "format/JpgLayout.h"
#include "format/JpgPacker.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "format/PackerManager.h"
#include "records/IParser.h"
#include "records/ParserFactory.h"
#include "records/CaptureConfig.h"
#include "records/StereoCaptureInfoParser.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "format/ImageDecode.h"
#include "format/Mpf.h"
#include "bytes/Utils.h"

namespace stereo {

namespace {


// Elapsed times come from the monotonic clock: a wall clock set back mid-operation would log a
// negative time.
std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

long elapsedMs(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count());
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
  Result<XmpMeta> extended = XmpMeta::parse(result.extendedXmp);
  return extended.isOk() && extended->hasAnyProperty();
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

// The facade's E line for a failure, once; the status goes on up.
Status logged(const char* op, Status status) {
  if (!status.isOk()) ALOGE("<%s> %s", op, status.message().c_str());
  return status;
}

// A photo that can not be read keeps the E line callers have always seen for it.
Status unreadable(const char* op, Status status) {
  ALOGE("<%s> file buffer is null", op);
  return status;
}

// The operations and parser of each record, in one place.
template <typename Record>
struct RecordOps;
#define PX_RECORD_OPS(Record, readOp, writeOp, parserType)  \
  template <>                                               \
  struct RecordOps<Record> {                                \
    static constexpr const char* kRead = readOp;            \
    static constexpr const char* kWrite = writeOp;          \
    static constexpr const char* kName = #Record;           \
    static constexpr int kType = ParserFactory::parserType; \
  };
PX_RECORD_OPS(GoogleStereoInfo, "readGoogleStereoInfo", nullptr, TYPE_GOOGLE_STEREO_INFO)
PX_RECORD_OPS(StereoBufferInfo, "readStereoBufferInfo", nullptr, TYPE_STEREO_BUFFER_INFO)
PX_RECORD_OPS(SegmentMaskInfo, "readSegmentMaskInfo", "writeSegmentMaskInfo",
              TYPE_SEGMENT_MASK_INFO)
PX_RECORD_OPS(StereoConfigInfo, "readStereoConfigInfo", "writeRefocusImage",
              TYPE_STEREO_CONFIG_INFO)
PX_RECORD_OPS(StereoDepthInfo, "readStereoDepthInfo", "writeStereoDepthInfo",
              TYPE_STEREO_DEPTH_INFO)
#undef PX_RECORD_OPS

// Chunks that are there but do not join: the extended packet is lost to every reader.
bool extendedChunksDamaged(const PackInfo& packInfo) {
  return packInfo.extendedXmpDamaged && packInfo.packedExtendedXmpBufArray != nullptr &&
         !packInfo.packedExtendedXmpBufArray->empty();
}

// The record of type that the photo's bytes hold. damage, when given, tells a packet of the
// record that is there but can not be read.
template <typename Record>
Result<std::unique_ptr<Record>> parseRecord(const std::string& filePath, StereoBuffer fileBuffer,
                                            int type, Status* damage) {
  std::unique_ptr<Record> record(new Record());
  record->debugDir = Files::getFileNameFromPath(filePath);
  PackerManager packerManager;
  // A read joins only the APP15 types its record takes, and the extended chunks only when the
  // record reads from them: the rest is nobody's here, and its damage none of this record's.
  std::unique_ptr<PackInfo> packInfo(packerManager.unpack(
      fileBuffer, ParserFactory::customizedTypesOf(type), ParserFactory::readsExtendedXmp(type)));
  packInfo->unpackedJpgBuf = fileBuffer;
  std::unique_ptr<IParser> parser(ParserFactory::getParserInstance(
      type, record.get(), packInfo->unpackedStandardXmpBuf, packInfo->unpackedExtendedXmpBuf,
      packInfo->unpackedCustomizedBufMap.get(), packInfo->extendedXmpGuid));
  if (parser == nullptr) return Status(Reason::Internal, "can not create parser");
  parser->setFileBuffer(fileBuffer);
  parser->read();
  if (damage != nullptr) {
    if (parser->hasDamagedStore()) {
      *damage = Status(Reason::DamagedXmp, "the XMP of " + filePath + " can not be parsed");
    } else if (extendedChunksDamaged(*packInfo)) {
      *damage = Status(Reason::DamagedXmp,
                       "the extended XMP chunks of " + filePath + " do not join into one packet");
    } else {
      *damage = Status::ok();
    }
  }
  return Result<std::unique_ptr<Record>>(std::move(record));
}

// The frame shared by the five reads.
template <typename Record>
Result<std::unique_ptr<Record>> readFrame(const std::string& filePath, Status* damage) {
  const char* op = RecordOps<Record>::kRead;
  const std::string label = traceLabel(op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  ALOGI("<%s> filePath: %s", op, filePath.c_str());
  const auto start = now();
  std::unique_ptr<Record> record;
  {
    ScopedFileLock lock(filePath, ScopedFileLock::READ);
    Result<StereoBuffer> file = readLockedFile(filePath);
    if (!file.isOk()) return unreadable(op, file.status());
    Result<std::unique_ptr<Record>> parsed =
        parseRecord<Record>(filePath, file.value(), RecordOps<Record>::kType, damage);
    if (!parsed.isOk()) return logged(op, parsed.status());
    record = std::move(parsed).value();
  }
  ALOGI("<%s> end, elapsed time = %ld ms", op, elapsedMs(start));
  return Result<std::unique_ptr<Record>>(std::move(record));
}

// Packs packInfo and replaces filePath with the result. A Dynamic Depth photo's appended items
// and Device tree outlive the rewrite as they were, which needs the new JPEG whole; any other is
// written straight from its laid-out pieces, without a joined copy of the photo.
Status writePacked(const std::string& filePath, const StereoBuffer& fileBuffer,
                   PackerManager& packerManager, PackInfo& packInfo,
                   const std::function<Status()>& beforeRename) {
  bool packed = false;
  Status written;
  const ByteSpan original{fileBuffer.data, fileBuffer.size};
  // What points behind the primary image (MP entries) is repointed in the final bytes.
  auto repointed = [&filePath](const Status& status) {
    return Status(status.reason(), status.detail() + ", " + filePath + " not written");
  };
  if (dd::fileMayHoldContainer(fileBuffer)) {
    StereoBuffer whole = packerManager.pack(&packInfo);
    dd::ByteVector kept;
    if (dd::keepContainer(fileBuffer, whole, kept)) {
      whole = StereoBuffer{kept.data(), static_cast<uint32_t>(kept.size())};
    }
    packed = !whole.isEmpty();
    if (packed) {
      const Status entries = mpf::repointIn(original, whole.data, whole.size);
      if (!entries.isOk()) return repointed(entries);
      written = writeLockedFile(filePath, {iovec{whole.data, whole.size}}, beforeRename);
    }
  } else {
    JpgLayout layout;
    std::vector<uint8_t> mpfCopy;
    // The joined copy would refuse what a buffer can not hold; so does this one.
    packed = packerManager.packLayout(&packInfo, layout) && layout.size() > 0 &&
             layout.size() <= std::numeric_limits<uint32_t>::max();
    if (packed) {
      const Status entries = mpf::repointIn(original, layout, mpfCopy);
      if (!entries.isOk()) return repointed(entries);
      written = writeLockedFile(filePath, layout.runs(), beforeRename);
    }
  }
  if (!packed) {
    return Status(Reason::TooLarge, "can not pack the new JPEG, " + filePath + " not written");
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
  const FocusValues* focus = nullptr;  // GFocus values set with it (editRefocus)
};

// The frame of the write of Record, with the record still to name.
template <typename Record>
FileWrite fileWriteOf(const StereoBuffer& refocusImage) {
  return FileWrite{RecordOps<Record>::kWrite,
                   RecordOps<Record>::kName,
                   RecordOps<Record>::kType,
                   nullptr,
                   nullptr,
                   std::string(),
                   &refocusImage};
}

void logWrite(const std::string& filePath, const FileWrite& w) {
  ALOGI("<%s> filePath: %s, %s: %s", w.op, filePath.c_str(), w.recordName, w.infoText.c_str());
}

// GFocus's four values in the standard packet the write is about to pack.
Status setFocus(PackInfo& packInfo, const FocusValues& focus) {
  PX_ASSIGN_OR_RETURN(XmpMeta standard, XmpMeta::parse(packInfo.unpackedStandardXmpBuf));
  PX_TRY(
      standard.setPropertyString(ns::kGFocus.uri, "FocalPointX", Utils::d2str(focus.focalPointX)));
  PX_TRY(
      standard.setPropertyString(ns::kGFocus.uri, "FocalPointY", Utils::d2str(focus.focalPointY)));
  PX_TRY(standard.setPropertyString(ns::kGFocus.uri, "FocalDistance",
                                    Utils::d2str(focus.focalDistance)));
  PX_TRY(standard.setPropertyString(ns::kGFocus.uri, "BlurAtInfinity",
                                    Utils::d2str(focus.blurAtInfinity)));
  PX_ASSIGN_OR_RETURN(StereoBuffer packet, standard.serializeToBuffer());
  // An empty text leaves the packet as it was.
  if (!packet.isEmpty()) packInfo.unpackedStandardXmpBuf = packet;
  return Status::ok();
}

// Rewrites the photo whose bytes are fileBuffer with the record w names, under the write lock
// the caller holds.
Status writeLocked(const std::string& filePath, const FileWrite& w, StereoBuffer fileBuffer) {
  // Rewriting puts SOI and new segments in front of whatever the file holds: a file of
  // another kind would be destroyed.
  if (!startsWithSoi(fileBuffer)) {
    return Status(Reason::NotAJpeg, filePath + " is not a JPEG file, not written");
  }
  PX_TRY(checkWholePicture(fileBuffer, filePath));
  *w.debugDir = Files::getFileNameFromPath(filePath);
  PackerManager packerManager;
  // The record's parser touches its own APP15 types alone; the others keep their sections.
  std::unique_ptr<PackInfo> packInfo(
      packerManager.unpack(fileBuffer, ParserFactory::customizedTypesOf(w.type)));
  packInfo->unpackedJpgBuf = fileBuffer;

  const bool newPicture = w.refocusImage != nullptr && !w.refocusImage->isEmpty();
  std::unique_ptr<ImageDecode::JpegProof> proof;
  if (newPicture) {
    ByteReader image(*w.refocusImage);
    if (JpgPacker(packInfo.get()).findFirstDqt(image) < 0) {
      return Status(Reason::BadImage,
                    "refocus image is not a JPEG with quantisation tables, not written");
    }
    // A picture cut short would replace a whole one and no viewer could show it. It decodes
    // while the rest of the write is prepared; the file is replaced only once it passed.
    proof.reset(new ImageDecode::JpegProof(w.refocusImage->data, w.refocusImage->size));
  }
  // A picture that does not decode stays the reason given, whatever the write meets later.
  auto refusal = [&proof](Status later) {
    std::string why;
    if (proof != nullptr && !proof->wait(&why)) {
      return Status(Reason::BadImage, "refocus image does not decode (" + why + "), not written");
    }
    return later;
  };

  std::unique_ptr<IParser> parser(ParserFactory::getParserInstance(
      w.type, w.info, packInfo->unpackedStandardXmpBuf, packInfo->unpackedExtendedXmpBuf,
      packInfo->unpackedCustomizedBufMap.get(), packInfo->extendedXmpGuid));
  if (parser == nullptr) return refusal(Status(Reason::Internal, "can not create parser"));
  // Packing one of several standard packets back would delete the others' properties.
  if (packInfo->standardXmpUnmerged) {
    return refusal(Status(
        Reason::DamagedXmp, filePath + " holds " +
                                std::to_string(packInfo->packedStandardXmpBufs.size()) +
                                " standard XMP packets that can not be merged, not written"));
  }
  // A packet rebuilt from nothing would drop everything the file's packet held. A standard
  // packet that names extended XMP which the file does not carry at all loses nothing.
  if (parser->hasDamagedStore() || extendedChunksDamaged(*packInfo)) {
    return refusal(
        Status(Reason::DamagedXmp, "the XMP of " + filePath + " can not be parsed, not written"));
  }
  if (parser->rejectsRecord()) {
    return refusal(Status(Reason::BadValue,
                          "the record can not be stored truthfully, " + filePath + " not written"));
  }
  if (Status wrote = parser->write(); !wrote.isOk()) return refusal(wrote);
  serializeInto(*packInfo, *parser);
  if (w.focus != nullptr) {
    if (Status focused = setFocus(*packInfo, *w.focus); !focused.isOk()) return refusal(focused);
  }
  PackerManager::linkExtendedXmp(*packInfo);
  if (newPicture) packInfo->unpackedBlurImageBuf = *w.refocusImage;

  // The unpack left the file's own bytes here; only a successful pack may fill it again.
  packInfo->packedJpgBuf = StereoBuffer();
  // The temporary is written and synced while the picture decodes; only the rename waits.
  return refusal(writePacked(filePath, fileBuffer, packerManager, *packInfo,
                             [&refusal] { return refusal(Status()); }));
}

// The facade's write of a record the caller made.
Status writeFrame(const std::string& filePath, const FileWrite& w) {
  const std::string label = traceLabel(w.op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  logWrite(filePath, w);
  const auto start = now();
  Status written;
  {
    ScopedFileLock lock(filePath, ScopedFileLock::WRITE);
    Result<StereoBuffer> file = readLockedFile(filePath);
    if (!file.isOk()) return unreadable(w.op, file.status());
    written = logged(w.op, writeLocked(filePath, w, file.value()));
  }
  ALOGI("<%s> end, elapsed time = %ld ms", w.op, elapsedMs(start));
  return written;
}

// The read-modify-write: the record is read from the very bytes the write replaces, under one
// hold of the write lock.
template <typename Record>
Status editFrame(const std::string& filePath, FileWrite w, const RecordEdit<Record>& edit,
                 const LockWait& wait) {
  const std::string label = traceLabel(w.op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  const auto start = now();
  Status written;
  {
    ScopedFileLock lock(filePath, ScopedFileLock::WRITE, wait);
    if (!lock.status().isOk()) return logged(w.op, lock.status());
    Result<StereoBuffer> file = readLockedFile(filePath);
    if (!file.isOk()) return unreadable(w.op, file.status());
    Result<std::unique_ptr<Record>> parsed =
        parseRecord<Record>(filePath, file.value(), w.type, nullptr);
    if (!parsed.isOk()) return logged(w.op, parsed.status());
    std::unique_ptr<Record> record = std::move(parsed).value();
    // The caller's refusal is its own to report.
    const Status edited = edit(*record);
    if (!edited.isOk()) {
      ALOGI("<%s> the edit left %s as it is", w.op, filePath.c_str());
      return edited;
    }
    w.info = record.get();
    w.debugDir = &record->debugDir;
    w.infoText = record->toString();
    logWrite(filePath, w);
    written = logged(w.op, writeLocked(filePath, w, file.value()));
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
  if (!bufferDumpEnabled()) return;
  if (!Files::writeBufferToFile(dumpFolder(info.debugDir) + name, buffer)) {
    ALOGW("<parseInfoAndWriteJPGHeader> can not dump %s", name);
  }
}

// A camera packet that does not parse, or extended chunks that do not join, would make the
// capture build on nothing or carry damage into the new photo: they are left out of it.
void keepOutUnusableCameraXmp(PackInfo& packInfo) {
  if (!packInfo.unpackedStandardXmpBuf.isEmpty() &&
      !XmpMeta::parse(packInfo.unpackedStandardXmpBuf).isOk()) {
    ALOGW("<parseInfoAndWriteJPGHeader> the camera's standard XMP does not parse, left out");
    packInfo.unpackedStandardXmpBuf = StereoBuffer();
    packInfo.packedStandardXmpBuf = StereoBuffer();
  }
  const bool extendedUnusable =
      packInfo.extendedXmpDamaged || (!packInfo.unpackedExtendedXmpBuf.isEmpty() &&
                                      !XmpMeta::parse(packInfo.unpackedExtendedXmpBuf).isOk());
  if (extendedUnusable) {
    ALOGW("<parseInfoAndWriteJPGHeader> the camera's extended XMP does not parse, left out");
    packInfo.unpackedExtendedXmpBuf = StereoBuffer();
    packInfo.setPackedExtendedXmpBufArray(nullptr);
  }
}

// -1 when the level is absent, not an integer, or the text is not a configuration.
int verifyLevel(const char* op, const StereoBuffer& configBuffer,
                int32_t CaptureConfig::*level) {
  if (configBuffer.isEmpty()) {
    ALOGW("<%s> configBuffer is null!!", op);
    return -1;
  }
  const std::string label = traceLabel(op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  const Result<CaptureConfig> config = parseCaptureConfig(configBuffer);
  if (!config.isOk()) {
    ALOGW("<%s> %s", op, config.status().message().c_str());
    return -1;
  }
  return config.value().*level;
}

// Every entry point runs its operation through here. What the operation allocates belongs to
// this facade object (released when it is destroyed, on whatever thread), and an exhausted
// heap ends the operation as a failed one (null record, file untouched, out unchanged) instead
// of ending the caller's process. Locks and temporaries are released on the way out.
template <typename Operation>
auto guarded(const Parallaxor* owner, const char* op, Operation operation)
    -> decltype(operation()) {
  BufferManager::OwnerScope scope(owner);
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return logged(op, Status(Reason::OutOfMemory, "out of memory, nothing done"));
  } catch (const std::length_error&) {
    return logged(op, Status(Reason::TooLarge, "a size beyond what memory can hold, nothing done"));
  }
}

// gdepth is the GDepth choice of a capture record (type TYPE_STEREO_CAPTURE_INFO).
Result<StereoBuffer> captureFrame(IStereoInfo* info, int type, bool gdepth) {
  const char* op = "parseInfoAndWriteJPGHeader";
  ATRACE_NAME(">>>>Parallaxor-parseInfoAndWriteJPGHeader");
  const auto start = now();
  if (info == nullptr) return logged(op, Status(Reason::BadValue, "info is null"));
  if (!startsWithSoi(info->jpgBuffer)) {
    return logged(op, Status(Reason::NotAJpeg, "jpgBuffer is empty or not a JPEG"));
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
  if (parser == nullptr) return logged(op, Status(Reason::BadValue, "can not create parser"));
  if (Status wrote = parser->write(); !wrote.isOk()) return logged(op, wrote);
  serializeInto(packInfo, *parser);
  PackerManager::linkExtendedXmp(packInfo);
  // A Google record handed in holds the GUID that the new photo names, not the one it came with.
  if (auto* google = dynamic_cast<GoogleStereoInfo*>(info)) {
    Result<std::string> guid = XmpMeta::readProperty(packInfo.unpackedStandardXmpBuf,
                                                     ns::kXmpNote.uri, ns::kHasExtendedXmp);
    google->extendedXmpGuid = guid.isOk() ? std::move(guid).value() : std::string();
  }
  packInfo.packedJpgBuf = StereoBuffer();
  const StereoBuffer packed = packerManager.pack(&packInfo);
  parser.reset();
  // The camera's MP entries count across the segments the capture put in front of its images.
  const Status entries =
      packed.isEmpty() ? Status::ok()
                       : mpf::repointIn(ByteSpan{info->jpgBuffer.data, info->jpgBuffer.size},
                                        packed.data, packed.size);
  if (!entries.isOk()) {
    return logged(op, Status(entries.reason(),
                             "camera JPEG: " + entries.detail() + ", out left unchanged"));
  }
  Result<StereoBuffer> result =
      packed.isEmpty()
          ? logged(op, Status(Reason::TooLarge, "can not pack the new JPEG, out left unchanged"))
          : Result<StereoBuffer>(packed);
  if (result.isOk()) dumpCapture(*info, "StereoInfo_packedJpgBuffer_write.jpg", packed);
  ALOGI("<parseInfoAndWriteJPGHeader> end, elapsed time = %ld ms", elapsedMs(start));
  return result;
}

// The facade's null for a record that could not be read.
template <typename Record>
Record* releaseOrNull(Result<std::unique_ptr<Record>> read) {
  return read.isOk() ? read.value().release() : nullptr;
}

// The facade's -1 for a level that could not be read.
template <typename Getter>
int guardedLevel(const Parallaxor* owner, const char* op, const StereoBuffer& configBuffer,
                 Getter getter) {
  const Result<int> level =
      guarded(owner, op, [&]() -> Result<int> { return verifyLevel(op, configBuffer, getter); });
  return level.isOk() ? level.value() : -1;
}

}  // namespace

template <typename Record>
Result<std::unique_ptr<Record>> readRecord(Parallaxor& px, const std::string& filePath,
                                           Status* damage) {
  return guarded(&px, RecordOps<Record>::kRead,
                 [&] { return readFrame<Record>(filePath, damage); });
}

template <typename Record>
Result<std::unique_ptr<Record>> readRecordFrom(Parallaxor& px, const StereoBuffer& photo,
                                               const std::string& name, Status* damage) {
  return guarded(&px, RecordOps<Record>::kRead, [&] {
    // A photo opened from a path logs its reads as the facade's reads of that path do.
    if (!name.empty()) ALOGI("<%s> filePath: %s", RecordOps<Record>::kRead, name.c_str());
    return parseRecord<Record>(name, photo, RecordOps<Record>::kType, damage);
  });
}

template <typename Record>
Status writeRecord(Parallaxor& px, const std::string& filePath, Record& info,
                   const StereoBuffer& refocusImage) {
  return guarded(&px, RecordOps<Record>::kWrite, [&] {
    FileWrite w = fileWriteOf<Record>(refocusImage);
    w.info = &info;
    w.debugDir = &info.debugDir;
    w.infoText = info.toString();
    return writeFrame(filePath, w);
  });
}

template <typename Record>
Status editRecord(Parallaxor& px, const std::string& filePath, const RecordEdit<Record>& edit,
                  const StereoBuffer& refocusImage, const LockWait& wait) {
  return guarded(&px, RecordOps<Record>::kWrite, [&] {
    return editFrame(filePath, fileWriteOf<Record>(refocusImage), edit, wait);
  });
}

Status editRefocus(Parallaxor& px, const std::string& filePath,
                   const RecordEdit<StereoConfigInfo>& edit, const StereoBuffer& refocusImage,
                   const FocusValues& focus) {
  return guarded(&px, RecordOps<StereoConfigInfo>::kWrite, [&] {
    FileWrite w = fileWriteOf<StereoConfigInfo>(refocusImage);
    w.focus = &focus;
    return editFrame(filePath, w, edit, LockWait());
  });
}

#define PX_READABLE(Record)                                                                    \
  template Result<std::unique_ptr<Record>> readRecord<Record>(Parallaxor&, const std::string&, \
                                                              Status*);                    \
  template Result<std::unique_ptr<Record>> readRecordFrom<Record>(                             \
      Parallaxor&, const StereoBuffer&, const std::string&, Status*);
#define PX_WRITABLE(Record)                                                                      \
  PX_READABLE(Record)                                                                            \
  template Status writeRecord<Record>(Parallaxor&, const std::string&, Record&,                  \
                                      const StereoBuffer&);                                      \
  template Status editRecord<Record>(Parallaxor&, const std::string&, const RecordEdit<Record>&, \
                                     const StereoBuffer&, const LockWait&);
PX_READABLE(GoogleStereoInfo)
PX_READABLE(StereoBufferInfo)
PX_WRITABLE(SegmentMaskInfo)
PX_WRITABLE(StereoConfigInfo)
PX_WRITABLE(StereoDepthInfo)
#undef PX_WRITABLE
#undef PX_READABLE

Result<StereoBuffer> capture(Parallaxor& px, StereoCaptureInfo& info, bool gdepth) {
  return guarded(&px, "parseInfoAndWriteJPGHeader", [&] {
    return captureFrame(&info, ParserFactory::TYPE_STEREO_CAPTURE_INFO, gdepth);
  });
}

Parallaxor::~Parallaxor() {
  BufferManager::releaseOwner(this);
  // The buffers made on this thread outside any facade object go as well, as they always did.
  if (BufferManager::hasSlabsOfThisThread()) BufferManager::releaseAll();
}

GoogleStereoInfo* Parallaxor::readGoogleStereoInfo(const std::string& filePath) {
  return releaseOrNull(readRecord<GoogleStereoInfo>(*this, filePath));
}

SegmentMaskInfo* Parallaxor::readSegmentMaskInfo(const std::string& filePath) {
  return releaseOrNull(readRecord<SegmentMaskInfo>(*this, filePath));
}

StereoBufferInfo* Parallaxor::readStereoBufferInfo(const std::string& filePath) {
  return releaseOrNull(readRecord<StereoBufferInfo>(*this, filePath));
}

StereoConfigInfo* Parallaxor::readStereoConfigInfo(const std::string& filePath) {
  return releaseOrNull(readRecord<StereoConfigInfo>(*this, filePath));
}

StereoDepthInfo* Parallaxor::readStereoDepthInfo(const std::string& filePath) {
  return releaseOrNull(readRecord<StereoDepthInfo>(*this, filePath));
}

void Parallaxor::parseInfoAndWriteJPGHeader(IStereoInfo* info, StereoBuffer& out, int type) {
  const bool gdepth = gdepthEnabled();
  const Result<StereoBuffer> packed =
      guarded(this, "parseInfoAndWriteJPGHeader", [&] { return captureFrame(info, type, gdepth); });
  if (packed.isOk()) out = packed.value();
}

// The facade reports failures by its log alone.
void Parallaxor::writeStereoDepthInfo(const std::string& filePath, StereoDepthInfo& info) {
  (void)writeRecord(*this, filePath, info);
}

void Parallaxor::writeSegmentMaskInfo(const std::string& filePath, SegmentMaskInfo& info) {
  (void)writeRecord(*this, filePath, info);
}

void Parallaxor::writeRefocusImage(const std::string& filePath, StereoConfigInfo& info,
                                   StereoBuffer& refocusImage) {
  (void)writeRecord(*this, filePath, info, refocusImage);
}

void Parallaxor::serialize(PackInfo& packInfo, IParser& parser) { serializeInto(packInfo, parser); }

int Parallaxor::getGeoVerifyLevel(const StereoBuffer& configBuffer) {
  return guardedLevel(this, "getGeoVerifyLevel", configBuffer,
                      &CaptureConfig::geoVerifyLevel);
}

int Parallaxor::getPhoVerifyLevel(const StereoBuffer& configBuffer) {
  return guardedLevel(this, "getPhoVerifyLevel", configBuffer,
                      &CaptureConfig::phoVerifyLevel);
}

int Parallaxor::getQavChaVerifyLevel(const StereoBuffer& configBuffer) {
  return guardedLevel(this, "getQavChaVerifyLevel", configBuffer,
                      &CaptureConfig::qavChaVerifyLevel);
}

}  // namespace stereo
