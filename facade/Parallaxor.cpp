#define LOG_TAG "Parallaxor/Parallaxor"

#include "Parallaxor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "bytes/ByteReader.h"
#include "bytes/Files.h"
#include "facade/Api.h"
#include "facade/LockedFile.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "container/ContainerWriter.h"
#include "format/DynamicDepth.h"
#include "stores/Namespaces.h"
#include "stores/XmpMeta.h"
#include "format/JpgLayout.h"
#include "format/JpgPacker.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "container/PackerManager.h"
#include "container/XmpPacker.h"
#include "records/IParser.h"
#include "records/ParserFactory.h"
#include "records/CaptureConfig.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "format/ImageDecode.h"
#include "format/Mpf.h"
#include "format/JpegFrame.h"
#include "format/PictureFit.h"
#include "records/TableParser.h"
#include "records/Tables.h"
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
#define PX_RECORD_OPS(Record, readOp, writeOp)     \
  template <>                                      \
  struct RecordOps<Record> {                       \
    static constexpr const char* kRead = readOp;   \
    static constexpr const char* kWrite = writeOp; \
    static constexpr const char* kName = #Record;  \
  };
PX_RECORD_OPS(GoogleStereoInfo, "readGoogleStereoInfo", nullptr)
PX_RECORD_OPS(StereoBufferInfo, "readStereoBufferInfo", nullptr)
PX_RECORD_OPS(SegmentMaskInfo, "readSegmentMaskInfo", "writeSegmentMaskInfo")
PX_RECORD_OPS(StereoConfigInfo, "readStereoConfigInfo", "writeRefocusImage")
PX_RECORD_OPS(StereoDepthInfo, "readStereoDepthInfo", "writeStereoDepthInfo")
#undef PX_RECORD_OPS

// Chunks that are there but do not join: the extended packet is lost to every reader.
bool extendedChunksDamaged(const PackInfo& packInfo) {
  return packInfo.extendedXmpDamaged && packInfo.packedExtendedXmpBufArray != nullptr &&
         !packInfo.packedExtendedXmpBufArray->empty();
}

// The record that the photo's bytes hold. damage, when given, tells a packet of the record that
// is there but can not be read; walked, when given, is the walk of the bytes made already.
template <typename Record>
Result<std::unique_ptr<Record>> parseRecord(const std::string& filePath, StereoBuffer fileBuffer,
                                            Status* damage, const JpegWalk* walked = nullptr) {
  std::unique_ptr<Record> record(new Record());
  record->debugDir = Files::getFileNameFromPath(filePath);
  PackerManager packerManager;
  // A read joins only the APP15 types its record takes, and the extended chunks only when the
  // record reads from them: the rest is nobody's here, and its damage none of this record's.
  std::unique_ptr<PackInfo> packInfo(packerManager.unpack(fileBuffer, customizedTypesOf<Record>(),
                                                          readsExtendedXmp<Record>(), walked));
  packInfo->unpackedJpgBuf = fileBuffer;
  const std::unique_ptr<IParser> parser = parserFor(*record, ParserStores::of(*packInfo));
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
    Result<std::unique_ptr<Record>> parsed = parseRecord<Record>(filePath, file.value(), damage);
    if (!parsed.isOk()) return logged(op, parsed.status());
    record = std::move(parsed).value();
  }
  ALOGI("<%s> end, elapsed time = %ld ms", op, elapsedMs(start));
  return Result<std::unique_ptr<Record>>(std::move(record));
}

// The Dynamic Depth items (and the packet that describes them) that fileBuffer's rewrite must
// keep, taken from the packets its unpack found, before the write changes them; none when the
// photo holds no valid container with bytes behind its image.
std::optional<dd::OriginalItems> itemsToKeep(const StereoBuffer& fileBuffer,
                                             const PackInfo& unpacked) {
  dd::OriginalItems items;
  if (!dd::itemsToKeep(fileBuffer, unpacked.unpackedStandardXmpBuf, unpacked.unpackedExtendedXmpBuf,
                       items)) {
    return std::nullopt;
  }
  return items;
}

// The new JPEG whole with the original's Dynamic Depth items and Device tree kept behind it, from
// what the pack just did: the standard packet it wrapped, and the extended packet it chunked or,
// when it chunked none, the original's, whose chunks stay.
Result<StereoBuffer> keepingItems(const dd::OriginalItems& items, const PackInfo& packed,
                                  StereoBuffer whole, Bytes& kept) {
  if (whole.isEmpty()) return whole;
  const StereoBuffer& extended = packed.unpackedExtendedXmpBuf.isEmpty()
                                     ? items.extendedPacket
                                     : packed.unpackedExtendedXmpBuf;
  PX_TRY(dd::keepContainer(items, whole, XmpPacker::unwrapStandard(packed.packedStandardXmpBuf),
                           extended, kept));
  if (kept.empty()) return whole;
  return StereoBuffer{kept.data(), static_cast<uint32_t>(kept.size())};
}

// Packs packInfo and replaces filePath with the result. A Dynamic Depth photo's appended items
// and Device tree outlive the rewrite as they were, which needs the new JPEG whole; any other is
// written straight from its laid-out pieces, without a joined copy of the photo.
Status writePacked(const std::string& filePath, const StereoBuffer& fileBuffer,
                   const std::optional<dd::OriginalItems>& items, PackerManager& packerManager,
                   PackInfo& packInfo, const std::function<Status()>& beforeRename) {
  bool packed = false;
  Status written;
  const ByteSpan original{fileBuffer.data, fileBuffer.size};
  // What points behind the primary image (MP entries) is repointed in the final bytes; an entry
  // that can not be is the write's refusal.
  auto notWritten = [&filePath](const Status& status) {
    return Status(status.reason(), status.detail() + ", " + filePath + " not written");
  };
  if (dd::fileMayHoldContainer(fileBuffer)) {
    StereoBuffer whole = packerManager.pack(&packInfo);
    Bytes kept;
    if (items.has_value()) {
      // A write that would drop the photo's items is refused, the photo left as it is.
      Result<StereoBuffer> keeping = keepingItems(*items, packInfo, whole, kept);
      if (!keeping.isOk()) return notWritten(keeping.status());
      whole = keeping.value();
    }
    packed = !whole.isEmpty();
    if (packed) {
      const Status entries = mpf::repointIn(original, whole.data, whole.size);
      if (!entries.isOk()) return notWritten(entries);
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
      if (!entries.isOk()) return notWritten(entries);
      written = writeLockedFile(filePath, layout.runs(), beforeRename);
    }
  }
  if (!packed) {
    return Status(Reason::TooLarge, "can not pack the new JPEG, " + filePath + " not written");
  }
  return written;
}

// A parser over the unpacked photo as the write has it so far; null when it has nothing to write.
using ParserMaker = std::function<std::unique_ptr<IParser>(PackInfo&)>;

// The frame shared by the three file writes. The file is replaced only when everything before
// succeeded; on every way out the write lock is released.

struct FileWrite {
  const char* op;
  const char* recordName;
  CustomizedTypeFilter customizedTypes;  // the record's own
  std::string* debugDir;
  std::string infoText;
  const StereoBuffer* refocusImage;  // writeRefocusImage only
  // The record's parser, or that of a write of some fields only; and those of other records'
  // fields that the same new photo carries, written in turn.
  ParserMaker parser = nullptr;
  std::vector<ParserMaker> alsoWrite = {};
};

// The frame of the write of Record, with the record still to name.
template <typename Record>
FileWrite fileWriteOf(const StereoBuffer& refocusImage) {
  return FileWrite{RecordOps<Record>::kWrite,
                   RecordOps<Record>::kName,
                   customizedTypesOf<Record>(),
                   nullptr,
                   std::string(),
                   &refocusImage};
}

// The maker of the parser that writes the whole of record (which outlives the write).
template <typename Record>
ParserMaker recordWriter(Record* record) {
  return [record](PackInfo& p) { return parserFor(*record, ParserStores::of(p)); };
}

void logWrite(const std::string& filePath, const FileWrite& w) {
  ALOGI("<%s> filePath: %s, %s: %s", w.op, filePath.c_str(), w.recordName, w.infoText.c_str());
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
  std::unique_ptr<PackInfo> packInfo(packerManager.unpack(fileBuffer, w.customizedTypes));
  packInfo->unpackedJpgBuf = fileBuffer;
  const std::optional<dd::OriginalItems> items = itemsToKeep(fileBuffer, *packInfo);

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
    for (const std::string& misfit : pictureMisfits(fileBuffer, *w.refocusImage)) {
      ALOGW("<%s> %s", w.op, misfit.c_str());
    }
  }
  // A picture that does not decode stays the reason given, whatever the write meets later.
  auto refusal = [&proof](Status later) {
    std::string why;
    if (proof != nullptr && !proof->wait(&why)) {
      return Status(Reason::BadImage, "refocus image does not decode (" + why + "), not written");
    }
    return later;
  };

  const std::unique_ptr<IParser> parser = w.parser ? w.parser(*packInfo) : nullptr;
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
  for (const ParserMaker& make : w.alsoWrite) {
    const std::unique_ptr<IParser> also = make(*packInfo);
    if (also == nullptr) continue;
    if (also->hasDamagedStore()) {
      return refusal(
          Status(Reason::DamagedXmp, "the XMP of " + filePath + " can not be parsed, not written"));
    }
    if (Status wrote = also->write(); !wrote.isOk()) return refusal(wrote);
    serializeInto(*packInfo, *also);
  }
  PackerManager::linkExtendedXmp(*packInfo);
  if (newPicture) packInfo->unpackedBlurImageBuf = *w.refocusImage;

  // The unpack left the file's own bytes here; only a successful pack may fill it again.
  packInfo->packedJpgBuf = StereoBuffer();
  // The temporary is written and synced while the picture decodes; only the rename waits.
  return refusal(writePacked(filePath, fileBuffer, items, packerManager, *packInfo,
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

// A write of some fields, planned once the edit is made: it sets the write's parsers from the
// edited record and the photo's bytes, or refuses the record.
template <typename Record>
using WritePlan = std::function<Status(Record&, const StereoBuffer& file, FileWrite& w)>;

// The read-modify-write: the record is read from the very bytes the write replaces, under one
// hold of the write lock.
template <typename Record>
Status editFrame(const std::string& filePath, FileWrite w, const RecordEdit<Record>& edit,
                 const LockWait& wait, const WritePlan<Record>& plan = nullptr) {
  const std::string label = traceLabel(w.op);
  android::ScopedTrace trace(ATRACE_TAG_ALWAYS, label.c_str());
  const auto start = now();
  Status written;
  {
    ScopedFileLock lock(filePath, ScopedFileLock::WRITE, wait);
    if (!lock.status().isOk()) return logged(w.op, lock.status());
    Result<StereoBuffer> file = readLockedFile(filePath);
    if (!file.isOk()) return unreadable(w.op, file.status());
    Result<std::unique_ptr<Record>> parsed = parseRecord<Record>(filePath, file.value(), nullptr);
    if (!parsed.isOk()) return logged(w.op, parsed.status());
    std::unique_ptr<Record> record = std::move(parsed).value();
    // The caller's refusal is its own to report.
    const Status edited = edit(*record);
    if (!edited.isOk()) {
      ALOGI("<%s> the edit left %s as it is", w.op, filePath.c_str());
      return edited;
    }
    if (plan) {
      const Status planned = plan(*record, file.value(), w);
      if (!planned.isOk()) return logged(w.op, planned);
    }
    if (!w.parser) w.parser = recordWriter(record.get());
    w.debugDir = &record->debugDir;
    w.infoText = record->toString();
    logWrite(filePath, w);
    written = logged(w.op, writeLocked(filePath, w, file.value()));
  }
  ALOGI("<%s> end, elapsed time = %ld ms", w.op, elapsedMs(start));
  return written;
}

// After capture a gallery moves the focus: the GFocus values that the edit changed are written,
// and the refocus configuration's touch point follows the focal point, in one new photo under
// one hold of the write lock. Nothing else of the Google record is written (its GDepth and
// GImage values, or what the reader filled from a Dynamic Depth container, are capture's), so
// the depth map, the extended packet and every section keep their bytes.
template <typename R>
records::Table<R> rowsNamed(const records::Table<R>& table, const std::vector<std::string>& names) {
  records::Table<R> rows;
  for (const records::Row<R>& row : table) {
    if (std::find(names.begin(), names.end(), row.place.field) != names.end()) rows.push_back(row);
  }
  return rows;
}

// The maker of a parser that writes these rows of record (which outlives the write) alone; keep
// holds what must live as long as the maker.
template <typename R>
ParserMaker rowsWriter(R* record, records::Table<R> rows, const char* name,
                       std::shared_ptr<void> keep = nullptr) {
  return [record, rows = std::move(rows), name, keep](PackInfo& p) {
    return std::unique_ptr<IParser>(new records::TableParser<R>(
        LOG_TAG, name, rows, record, p.unpackedStandardXmpBuf, p.unpackedExtendedXmpBuf,
        p.unpackedCustomizedBufMap.get()));
  };
}

// The record's GFocus fields, by its table: name and value.
std::vector<std::pair<std::string, double*>> focusFields(GoogleStereoInfo& record) {
  std::vector<std::pair<std::string, double*>> fields;
  for (const records::Bound& f : records::bind(records::googleFields(), record)) {
    double* const* value = std::get_if<double*>(&f.ref);
    if (f.place->schema.uri == ns::kGFocus.uri && value != nullptr) {
      fields.emplace_back(f.place->field, *value);
    }
  }
  return fields;
}

// The ranges a capture takes GFocus values in: a focal point is a fraction of the picture's
// width and height, the focal distance is positive, the blur not negative.
Status checkFocusValue(const records::Place& place, double value) {
  const std::string& p = place.property;
  bool ok = false;
  const char* wanted = "0 or more";
  if (p == "FocalPointX" || p == "FocalPointY") {
    ok = value >= 0 && value <= 1;
    wanted = "a fraction of the picture (0 to 1)";
  } else if (p == "FocalDistance") {
    ok = value > 0;
    wanted = "a distance above 0";
  } else {
    ok = value >= 0;
  }
  if (ok && std::isfinite(value)) return Status::ok();
  return Status(Reason::BadValue,
                std::string(place.field) + " " + Utils::d2str(value) + " is not " + wanted);
}

// The touch point in the configuration's input image (the picture's size when it states none)
// at the focal point x, y (fractions); false when no size is known.
bool touchAt(const StereoConfigInfo& config, const StereoBuffer& file, double x, double y,
             int32_t& touchX, int32_t& touchY) {
  int width = config.viewWidth;
  int height = config.viewHeight;
  if (width <= 0 || height <= 0) {
    const Result<FrameSize> frame = readFrameSize(ByteSpan{file.data, file.size});
    if (!frame.isOk()) return false;
    width = frame->width;
    height = frame->height;
  }
  touchX = std::min(width - 1, static_cast<int32_t>(x * width));
  touchY = std::min(height - 1, static_cast<int32_t>(y * height));
  return true;
}

Status editFocusFrame(const std::string& filePath, const RecordEdit<GoogleStereoInfo>& edit,
                      const LockWait& wait) {
  const StereoBuffer noPicture;
  FileWrite w = fileWriteOf<GoogleStereoInfo>(noPicture);
  w.op = "editGoogleFocus";
  std::vector<double> before;
  const RecordEdit<GoogleStereoInfo> noted = [&](GoogleStereoInfo& record) {
    for (const auto& f : focusFields(record)) before.push_back(*f.second);
    return edit(record);
  };
  const WritePlan<GoogleStereoInfo> plan = [&](GoogleStereoInfo& record, const StereoBuffer& file,
                                               FileWrite& write) {
    std::vector<std::string> changed;
    bool pointMoved = false;
    const auto fields = focusFields(record);
    for (size_t i = 0; i < fields.size() && i < before.size(); ++i) {
      if (*fields[i].second == before[i]) continue;
      changed.push_back(fields[i].first);
      pointMoved |= fields[i].first == "focusFocalPointX" || fields[i].first == "focusFocalPointY";
    }
    for (const records::Row<GoogleStereoInfo>& row : records::googleFields()) {
      if (std::find(changed.begin(), changed.end(), row.place.field) == changed.end()) continue;
      PX_TRY(checkFocusValue(row.place, *std::get<double*>(row.of(record))));
    }
    write.parser =
        rowsWriter(&record, rowsNamed(records::googleFields(), changed), "GoogleStereoInfo");
    if (!pointMoved) return Status::ok();
    // The touch point, in the same new photo, of a photo whose configuration holds one.
    PX_ASSIGN_OR_RETURN(std::shared_ptr<StereoConfigInfo> config,
                        parseRecord<StereoConfigInfo>(filePath, file, nullptr));
    write.alsoWrite.push_back(
        [&, file, config,
         touch = rowsWriter(
             config.get(), rowsNamed(records::configFields(), {"touchCoordX1st", "touchCoordY1st"}),
             "StereoConfigInfo")](PackInfo& p) -> std::unique_ptr<IParser> {
          if (!XmpMeta::readProperty(p.unpackedStandardXmpBuf, ns::kRefocus.uri, "TouchCoordX1st")
                   .isOk()) {
            ALOGI("<%s> %s holds no refocus touch point to move", w.op, filePath.c_str());
            return nullptr;
          }
          if (!touchAt(*config, file, record.focusFocalPointX, record.focusFocalPointY,
                       config->touchCoordX1st, config->touchCoordY1st)) {
            ALOGW("<%s> %s states no picture size: its refocus touch point stays", w.op,
                  filePath.c_str());
            return nullptr;
          }
          ALOGI("<%s> refocus touch point of %s moved to (%d, %d)", w.op, filePath.c_str(),
                config->touchCoordX1st, config->touchCoordY1st);
          return touch(p);
        });
    return Status::ok();
  };
  return editFrame<GoogleStereoInfo>(filePath, w, noted, wait, plan);
}

// What a capture builds its new photo with: the parser of its record over the camera's packets
// (none for a record that can not be captured), and the capture record whose configuration is
// checked against the picture.
struct CaptureWith {
  std::function<std::unique_ptr<IParser>(const ParserStores&)> parser;
  const StereoCaptureInfo* capture = nullptr;
};

CaptureWith captureWith(StereoCaptureInfo& capture, bool gdepth) {
  return {[&capture, gdepth](const ParserStores& s) { return parserFor(capture, s, gdepth); },
          &capture};
}

// The facade's public type codes, mapped here alone: a capture takes a Google or a capture
// record, of the class its code names.
CaptureWith captureWithOf(IStereoInfo* info, int type, bool gdepth) {
  if (type == Parallaxor::TYPE_GOOGLE) {
    if (auto* google = dynamic_cast<GoogleStereoInfo*>(info)) {
      return {[google](const ParserStores& s) { return parserFor(*google, s); }, nullptr};
    }
  } else if (type == Parallaxor::TYPE_CAPTURE) {
    if (auto* capture = dynamic_cast<StereoCaptureInfo*>(info))
      return captureWith(*capture, gdepth);
  }
  return CaptureWith();
}

void dumpCapture(const IStereoInfo& info, const char* name, const StereoBuffer& buffer) {
  if (!bufferDumpEnabled()) return;
  if (!Files::writeBufferToFile(dumpFolder(info.debugDir) + name, buffer)) {
    ALOGW("<parseInfoAndWriteJPGHeader> can not dump %s", name);
  }
}

// A capture's configuration that places things on another grid than the camera picture's is
// stored as given: the W lines say what will be misaligned.
void warnOfMisfits(const StereoCaptureInfo* capture) {
  if (capture == nullptr || capture->configBuffer.isEmpty()) return;
  const Result<CaptureConfig> config = parseCaptureConfig(capture->configBuffer);
  if (!config.isOk()) return;
  for (const std::string& misfit : captureMisfits(capture->jpgBuffer, *config)) {
    ALOGW("<parseInfoAndWriteJPGHeader> %s", misfit.c_str());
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

Result<StereoBuffer> captureFrame(IStereoInfo* info, const CaptureWith& with) {
  const char* op = "parseInfoAndWriteJPGHeader";
  ATRACE_NAME(">>>>Parallaxor-parseInfoAndWriteJPGHeader");
  const auto start = now();
  if (info == nullptr) return logged(op, Status(Reason::BadValue, "info is null"));
  if (!startsWithSoi(info->jpgBuffer)) {
    return logged(op, Status(Reason::NotAJpeg, "jpgBuffer is empty or not a JPEG"));
  }
  dumpCapture(*info, "StereoInfo_oriJpgBuffer_write.jpg", info->jpgBuffer);
  warnOfMisfits(with.capture);

  // The new packets are built on top of the camera's own, so that its title, rating and the
  // like survive the capture; our properties win where both set one.
  PackerManager packerManager;
  std::unique_ptr<PackInfo> unpacked(packerManager.unpack(info->jpgBuffer));
  PackInfo& packInfo = *unpacked;
  packInfo.unpackedJpgBuf = info->jpgBuffer;
  keepOutUnusableCameraXmp(packInfo);
  // The camera's sections are not the capture's: it writes its own from nothing.
  std::unique_ptr<IParser> parser =
      with.parser ? with.parser(ParserStores{packInfo.unpackedStandardXmpBuf,
                                             packInfo.unpackedExtendedXmpBuf, nullptr,
                                             packInfo.extendedXmpGuid})
                  : nullptr;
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
Result<std::unique_ptr<Record>> readRecordFrom(Parallaxor& px, ByteSpan photo,
                                               const std::string& name, Status* damage,
                                               const JpegWalk* walked) {
  return guarded(&px, RecordOps<Record>::kRead, [&] {
    // A photo opened from a path logs its reads as the facade's reads of that path do.
    if (!name.empty()) ALOGI("<%s> filePath: %s", RecordOps<Record>::kRead, name.c_str());
    return parseRecord<Record>(name, BufferManager::viewOf(photo), damage, walked);
  });
}

template <typename Record>
Status writeRecord(Parallaxor& px, const std::string& filePath, Record& info,
                   const StereoBuffer& refocusImage) {
  return guarded(&px, RecordOps<Record>::kWrite, [&] {
    FileWrite w = fileWriteOf<Record>(refocusImage);
    w.parser = recordWriter(&info);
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

Status editGoogleFocus(Parallaxor& px, const std::string& filePath,
                       const RecordEdit<GoogleStereoInfo>& edit, const LockWait& wait) {
  return guarded(&px, "editGoogleFocus", [&] { return editFocusFrame(filePath, edit, wait); });
}

Status editRefocus(Parallaxor& px, const std::string& filePath,
                   const RecordEdit<StereoConfigInfo>& edit, const StereoBuffer& refocusImage,
                   const FocusValues& focus) {
  return guarded(&px, RecordOps<StereoConfigInfo>::kWrite, [&] {
    FileWrite w = fileWriteOf<StereoConfigInfo>(refocusImage);
    // GFocus's four rows, written after the configuration into the same standard packet.
    auto values = std::make_shared<GoogleStereoInfo>();
    values->focusFocalPointX = focus.focalPointX;
    values->focusFocalPointY = focus.focalPointY;
    values->focusFocalDistance = focus.focalDistance;
    values->focusBlurAtInfinity = focus.blurAtInfinity;
    std::vector<std::string> names;
    for (const auto& f : focusFields(*values)) names.push_back(f.first);
    w.alsoWrite.push_back(rowsWriter(values.get(), rowsNamed(records::googleFields(), names),
                                     "GoogleStereoInfo", values));
    return editFrame(filePath, w, edit, LockWait());
  });
}

#define PX_READABLE(Record)                                                                    \
  template Result<std::unique_ptr<Record>> readRecord<Record>(Parallaxor&, const std::string&, \
                                                              Status*);                        \
  template Result<std::unique_ptr<Record>> readRecordFrom<Record>(                             \
      Parallaxor&, ByteSpan, const std::string&, Status*, const JpegWalk*);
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
  return guarded(&px, "parseInfoAndWriteJPGHeader",
                 [&] { return captureFrame(&info, captureWith(info, gdepth)); });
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
  const Result<StereoBuffer> packed = guarded(this, "parseInfoAndWriteJPGHeader", [&] {
    return captureFrame(info, captureWithOf(info, type, gdepth));
  });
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
