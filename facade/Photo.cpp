// The public API (include/ParallaxorApi.h) over the facade's internal one (facade/Api.h), the
// export and the strip: each call copies what it keeps out of the pool and frees the rest.
#include <mutex>
#include <new>
#include <stdexcept>
#include <variant>

#include "Parallaxor.h"
#include "ParallaxorApi.h"
#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "facade/Api.h"
#include "facade/DepthRead.h"
#include "facade/DynamicDepthExport.h"
#include "facade/Holdings.h"
#include "facade/LockedFile.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "facade/StereoDataRemover.h"
#include "format/JpegFrame.h"
#include "format/PictureFit.h"
#include "platform/ForkSafety.h"
#include "records/CaptureConfig.h"
#include "records/Tables.h"

namespace stereo {

namespace {

// A call's pool buffers belong to a facade object of its own, freed once the call has copied
// out what it keeps. The objects are reused and never destroyed: destroying a Parallaxor also
// frees every pool buffer of its thread (the facade's rule), the buffers of a camera caller's
// records on that thread among them.
class CallPool {
 public:
  CallPool() : mOwner(take()) {}
  // The buffers are freed before the owner goes back on the idle list. In the other order a second
  // thread could take the owner at once and lose its own fresh buffers to this release.
  ~CallPool() {
    BufferManager::releaseOwner(mOwner);
    std::lock_guard<std::mutex> hold(idleLock());
    idle().push_back(mOwner);
  }
  // A copy would release the same owner twice and list it as idle twice, so two calls could later
  // share one owner and free each other's buffers.
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  Parallaxor& owner() { return *mOwner; }
  // Makes the pool's statics.
  static void build() {
    // Calling the two accessors is enough, as a function's static is constructed on the first pass
    // through it.
    idleLock();
    idle();
  }

 private:
  static std::mutex& idleLock() {
    // The lock and the list below are allocated once and never deleted, so a call that ends while
    // the program's statics are being destroyed still finds both.
    static auto* lock =
        new parallaxor::platform::ForkHeldMutex(parallaxor::platform::ForkRank::CallPool);
    return lock->get();
  }
  static std::vector<Parallaxor*>& idle() {
    static std::vector<Parallaxor*>* owners = new std::vector<Parallaxor*>();
    return *owners;
  }
  // Hands out the owner returned last, or makes a new one when none is idle. The list therefore
  // grows to the largest number of calls open at one time: two overlapping calls make two owners,
  // and later calls one after another reuse them.
  static Parallaxor* take() {
    {
      std::lock_guard<std::mutex> hold(idleLock());
      if (!idle().empty()) {
        Parallaxor* owner = idle().back();
        idle().pop_back();
        return owner;
      }
    }
    // The inner block has ended by now, so the lock is not held while a Parallaxor is constructed.
    return new Parallaxor();
  }

  Parallaxor* mOwner;
};

// The initialiser runs with the program's other static initialisation, and it is there for that
// call: the constant itself is not read below.
const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork(CallPool::build);

// Runs operation with a call's pool open on this thread; an exhausted heap fails the call.
template <typename Operation>
auto pooled(Operation operation) -> decltype(operation(std::declval<Parallaxor&>())) {
  // The pool is opened inside the try, so a failure to make an owner is reported like one in the
  // operation. By the time a handler runs, the scope and the pool have been unwound. The
  // operation's return type must be constructible from a Status, as both Result and Status are;
  // exceptions other than these two pass through to the caller.
  try {
    // Declared before the scope so that it is destroyed after it: the thread stops using the owner
    // before the owner's buffers are freed. The return value is built before either goes, which is
    // why operations can copy out of the pool in their return statement but must not return a view
    // into it.
    CallPool call;
    BufferManager::OwnerScope scope(&call.owner());
    return operation(call.owner());
  } catch (const std::bad_alloc&) {
    return Status(Reason::OutOfMemory, "out of memory, nothing done");
  } catch (const std::length_error&) {
    return Status(Reason::TooLarge, "a size beyond what memory can hold, nothing done");
  }
}

// The caller keeps the bytes alive and unchanged for as long as the view is in use.
StereoBuffer viewOf(const Bytes& bytes) {
  return BufferManager::viewOf(ByteSpan{bytes.data(), bytes.size()});
}

// The photo's bytes, read under its read lock.
Result<Bytes> readWhole(const std::string& path) {
  return pooled([&](Parallaxor&) -> Result<Bytes> {
    // The lock lives until the lambda returns, so it covers both the read and the copy out of the
    // pool.
    ScopedFileLock lock(path, ScopedFileLock::READ);
    PX_ASSIGN_OR_RETURN(const StereoBuffer file, readLockedFile(path));
    return BufferManager::copyOut(file);
  });
}

// A photo larger than a buffer can view is refused at open.
Status checkSize(size_t size) {
  // The limit is inclusive: 4294967295 bytes pass and 4294967296 are refused. The fromBytes
  // overloads call this, while open takes its verdict from readWhole.
  if (size == 0) return Status(Reason::EmptyFile, "the photo is empty");
  if (size > UINT32_MAX) return Status(Reason::TooLarge, "the photo is 4 GiB or more");
  return Status::ok();
}

}  // namespace

// Moves a record the facade read into an OwnedRecord, its buffers copied out of the pool.
struct OwnedRecordAccess {
  // Walks the record's table and, for each row that names a StereoBuffer member, gives the buffer
  // storage that the OwnedRecord holds. It must run while the call's pool is still open. A
  // StereoBuffer member without a row is not visited and would keep whatever pointer it had, so a
  // new one needs its row in the table.
  template <typename Record>
  static OwnedRecord<Record> adopt(std::unique_ptr<Record> record, Status damage) {
    OwnedRecord<Record> owned;
    owned.mRecord = std::move(record);
    for (const records::Row<Record>& row : records::tableOf<Record>()) {
      // The row's member is a variant of member pointers; get_if gives null for a row of another
      // type, and that field stays as it was read.
      const auto* member = std::get_if<StereoBuffer Record::*>(&row.member);
      if (member == nullptr) continue;
      StereoBuffer& buffer = owned.mRecord.get()->*(*member);
      // An empty buffer gets no storage, and is reset so that no old pointer stays behind in it.
      if (buffer.isEmpty()) {
        buffer = StereoBuffer();
        continue;
      }
      owned.mStorage.push_back(BufferManager::copyOut(buffer));
      // Just the pointer is redirected and the buffer's other fields stay, so the record's buffers
      // are good for as long as mStorage is.
      buffer.data = owned.mStorage.back().data();
    }
    owned.mDamage = std::move(damage);
    return owned;
  }
};

// The state behind a Photo: the held bytes, the file they came from, and a cached scan that must
// always match the bytes. Writers go through replaceBytes to keep the two together. The lock
// covers the cache, but span() reads the bytes without it, so a read must not overlap an edit or a
// file strip on the same handle.
struct Photo::Impl {
  Impl(std::string from, Bytes held) : path(std::move(from)), bytes(std::move(held)) {}

  // Empty for a photo made from bytes, which is what needsFile tests.
  std::string path;
  Bytes bytes;
  // The one walk of bytes that reads and holdings queries share, made when first asked for.
  mutable std::mutex scanLock;
  // Null until the first scan and again after replaceBytes. Being shared, a scan that a caller
  // already took outlives the reset.
  mutable std::shared_ptr<const inspect::PhotoScan> scanned;

  ByteSpan span() const { return ByteSpan{bytes.data(), bytes.size()}; }
  // The pointer leads into the scan itself, so the caller keeps its shared_ptr until it is done
  // with the walk. Null means the scan has no walk.
  const JpegWalk* walkOf(const inspect::PhotoScan& walked) const {
    return walked.walk ? &*walked.walk : nullptr;
  }

  std::shared_ptr<const inspect::PhotoScan> scan() const {
    // Held through the walk, so a second thread asking at the same time waits and gets the same
    // scan instead of making its own.
    std::lock_guard<std::mutex> hold(scanLock);
    if (scanned == nullptr) scanned = inspect::scanPhoto(span());
    return scanned;
  }
  void replaceBytes(Bytes now) {
    // Bytes and cache change under one lock; otherwise scan() could hand out a result made from
    // the bytes just replaced.
    std::lock_guard<std::mutex> hold(scanLock);
    bytes = std::move(now);
    scanned.reset();
  }

  template <typename Record>
  Result<OwnedRecord<Record>> read() const {
    return pooled([&](Parallaxor& px) -> Result<OwnedRecord<Record>> {
      Status damage;
      // Kept in a local so that the walk passed on the next line stays alive through the read.
      const std::shared_ptr<const inspect::PhotoScan> walked = scan();
      PX_ASSIGN_OR_RETURN(std::unique_ptr<Record> record,
                          readRecordFrom<Record>(px, span(), path, &damage, walkOf(*walked)));
      // Damage travels beside the record instead of failing the read, so a caller who cares has to
      // look at it.
      return OwnedRecordAccess::adopt(std::move(record), std::move(damage));
    });
  }

  Status needsFile(const char* what) const {
    if (!path.empty()) return Status::ok();
    return Status(Reason::Unsupported,
                  std::string("a photo held in memory has no file to ") + what);
  }

  // The result may refer to buffers of px, so callers decode it inside the same pooled operation
  // that read it.
  Result<StoredDepth> storedDepth(Parallaxor& px) const {
    const std::shared_ptr<const inspect::PhotoScan> walked = scan();
    return readStoredDepth(px, span(), path, walkOf(*walked));
  }

  Result<PictureSize> pictureSize() const {
    PX_ASSIGN_OR_RETURN(const FrameSize frame, readFrameSize(span()));
    return PictureSize{frame.width, frame.height, frame.orientation};
  }

  // After a write through the handle it holds the file as the write left it.
  Status reload() {
    Result<Bytes> file = readWhole(path);
    // The file has already changed at this point. The handle keeps its earlier bytes and scan, and
    // the added words tell the caller that the write itself went through.
    if (!file.isOk()) return file.status().within("written, but not read back");
    replaceBytes(std::move(file).value());
    return Status::ok();
  }

  // Strips the file; the handle then holds what the write left, and the result holds a copy of
  // it only when withBytes asks for one (a caller of the count alone needs none).
  Result<Stripped> stripFile(const StripSelection& selection, const LockWait& wait, bool withBytes);

  // Edits the file in a pool of its own, then reloads the handle. A failed edit returns before the
  // reload and leaves the held bytes alone. An empty picture is passed on as an empty view, which
  // is how the depth and segment edits call this.
  template <typename Record>
  Status edit(const std::function<Status(Record&)>& change, const Bytes& picture,
              const LockWait& wait = LockWait()) {
    PX_TRY(needsFile("edit"));
    PX_TRY(pooled([&](Parallaxor& px) {
      return editRecord<Record>(px, path, change, viewOf(picture), wait);
    }));
    return reload();
  }
};

Photo::Photo(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

std::shared_ptr<const inspect::PhotoScan> PhotoScanAccess::scanOf(const Photo& photo) {
  return photo.mImpl->scan();
}
// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// delete it.
Photo::~Photo() = default;
// A moved-from Photo has a null mImpl, which the other methods dereference, so it may only be
// assigned to or destroyed.
Photo::Photo(Photo&&) noexcept = default;
Photo& Photo::operator=(Photo&&) noexcept = default;

Result<Photo> Photo::open(const std::string& path) {
  PX_ASSIGN_OR_RETURN(Bytes bytes, readWhole(path));
  std::unique_ptr<Impl> impl(new Impl(path, std::move(bytes)));
  return Photo(std::move(impl));
}

Result<Photo> Photo::fromBytes(std::vector<uint8_t> bytes) {
  PX_TRY(checkSize(bytes.size()));
  std::unique_ptr<Impl> impl(new Impl(std::string(), std::move(bytes)));
  return Photo(std::move(impl));
}

Result<Photo> Photo::fromBytes(const uint8_t* data, size_t size) {
  // A null pointer counts as size 0 whatever size says: (nullptr, 10) gives EmptyFile before any
  // pointer arithmetic. Past this check the bytes are copied, so the caller's memory may go
  // afterwards.
  PX_TRY(checkSize(data == nullptr ? 0 : size));
  return fromBytes(Bytes(data, data + size));
}

const std::string& Photo::path() const { return mImpl->path; }
// The pointer holds until an edit, a file strip or a move assignment replaces the bytes.
const uint8_t* Photo::data() const { return mImpl->bytes.data(); }
size_t Photo::size() const { return mImpl->bytes.size(); }

Result<OwnedRecord<StereoBufferInfo>> Photo::readBuffer() const {
  return mImpl->read<StereoBufferInfo>();
}
Result<OwnedRecord<StereoDepthInfo>> Photo::readDepth() const {
  return mImpl->read<StereoDepthInfo>();
}
Result<OwnedRecord<SegmentMaskInfo>> Photo::readSegment() const {
  return mImpl->read<SegmentMaskInfo>();
}
Result<OwnedRecord<StereoConfigInfo>> Photo::readConfig() const {
  return mImpl->read<StereoConfigInfo>();
}
Result<OwnedRecord<GoogleStereoInfo>> Photo::readGoogle() const {
  return mImpl->read<GoogleStereoInfo>();
}

// The decodes and resampling run inside the call's pool, so an exhausted heap fails the call.
Result<DepthMap> Photo::readDepthMap(Sampling sampling) const {
  return pooled([&](Parallaxor& px) -> Result<DepthMap> {
    PX_ASSIGN_OR_RETURN(const StoredDepth stored, mImpl->storedDepth(px));
    PX_ASSIGN_OR_RETURN(GreyRaster codes, decodeRaster(stored.map, "the depth map"));
    // Any other sampling leaves the map at the size it was stored in.
    if (sampling == Sampling::PictureSize) {
      PX_ASSIGN_OR_RETURN(const PictureSize size, mImpl->pictureSize());
      PX_ASSIGN_OR_RETURN(codes, resampled(codes, size));
    }
    // The coding goes along with the codes because it is what distancesOf needs to turn them into
    // distances.
    return DepthMap{stored.coding, std::move(codes)};
  });
}

Result<Distances> Photo::readDistances(Sampling sampling) const {
  return pooled([&](Parallaxor& px) -> Result<Distances> {
    PX_ASSIGN_OR_RETURN(const StoredDepth stored, mImpl->storedDepth(px));
    PX_ASSIGN_OR_RETURN(const GreyRaster codes, decodeRaster(stored.map, "the depth map"));
    // Conversion comes first and resampling second, on the distances themselves. readDepthMap
    // resamples the codes instead, so converting its enlarged map need not give the same values as
    // this call.
    PX_ASSIGN_OR_RETURN(Distances distances, distancesOf(stored.coding, codes));
    if (sampling == Sampling::PictureSize) {
      PX_ASSIGN_OR_RETURN(const PictureSize size, mImpl->pictureSize());
      PX_TRY(resample(distances, size));
    }
    return distances;
  });
}

Result<GreyRaster> Photo::readConfidenceMap(Sampling sampling) const {
  return pooled([&](Parallaxor& px) -> Result<GreyRaster> {
    PX_ASSIGN_OR_RETURN(const StoredDepth stored, mImpl->storedDepth(px));
    // Reached only once the stored depth was read, so a photo whose depth can't be read reports
    // that error, and NotHeld means depth without a confidence map.
    if (stored.confidence.empty()) {
      return Status(Reason::NotHeld, "the photo holds no confidence map");
    }
    PX_ASSIGN_OR_RETURN(GreyRaster confidence,
                        decodeRaster(stored.confidence, "the confidence map"));
    if (sampling == Sampling::PictureSize) {
      PX_ASSIGN_OR_RETURN(const PictureSize size, mImpl->pictureSize());
      PX_ASSIGN_OR_RETURN(confidence, resampled(confidence, size));
    }
    return confidence;
  });
}

Result<PictureSize> Photo::readPictureSize() const { return mImpl->pictureSize(); }

Status Photo::editDepth(const std::function<Status(StereoDepthInfo&)>& change) {
  // The record type of the change function picks which edit<Record> runs, here and in the other
  // edits that go through Impl::edit.
  return mImpl->edit(change, Bytes());
}
Status Photo::editSegment(const std::function<Status(SegmentMaskInfo&)>& change) {
  return mImpl->edit(change, Bytes());
}
Status Photo::editConfig(const std::function<Status(StereoConfigInfo&)>& change,
                         const std::vector<uint8_t>& picture) {
  return mImpl->edit(change, picture);
}
Status Photo::editFocus(const std::function<Status(GoogleStereoInfo&)>& change) {
  return editFocus(change, LockWait());
}
Status Photo::editFocus(const std::function<Status(GoogleStereoInfo&)>& change,
                        const LockWait& wait) {
  // The same three steps as Impl::edit, written out because the focus goes through editGoogleFocus
  // and not editRecord.
  PX_TRY(mImpl->needsFile("edit"));
  PX_TRY(pooled([&](Parallaxor& px) { return editGoogleFocus(px, mImpl->path, change, wait); }));
  return mImpl->reload();
}
Status Photo::editDepth(const std::function<Status(StereoDepthInfo&)>& change,
                        const LockWait& wait) {
  return mImpl->edit(change, Bytes(), wait);
}
Status Photo::editSegment(const std::function<Status(SegmentMaskInfo&)>& change,
                          const LockWait& wait) {
  return mImpl->edit(change, Bytes(), wait);
}
Status Photo::editConfig(const std::function<Status(StereoConfigInfo&)>& change,
                         const std::vector<uint8_t>& picture, const LockWait& wait) {
  return mImpl->edit(change, picture, wait);
}

Status Photo::editRefocus(const std::function<Status(StereoConfigInfo&)>& change,
                          const std::vector<uint8_t>& picture, const GFocusValues& focus) {
  PX_TRY(mImpl->needsFile("edit"));
  // The values are matched by position, so this order must follow the fields of FocusValues.
  const FocusValues values{focus.focalPointX, focus.focalPointY, focus.focalDistance,
                           focus.blurAtInfinity};
  PX_TRY(pooled([&](Parallaxor& px) {
    // The qualifier is needed: inside this method the plain name finds the member function and
    // hides the free one.
    return stereo::editRefocus(px, mImpl->path, change, viewOf(picture), values);
  }));
  return mImpl->reload();
}

namespace {

// An export that made nothing says why in a sentence; the photo had nothing it could convert.
Result<Converted> convertedOf(ConversionResult result) {
  // A failed conversion carries its reason in result.error, which becomes the Status message;
  // notes are passed on only with a success.
  if (!result.ok) return Status(Reason::Unsupported, result.error);
  return Converted{std::move(result.bytes), std::move(result.notes)};
}

}  // namespace

Result<Converted> Photo::toDynamicDepth(const ExportOptions& options) const {
  DynamicDepthOptions internal;
  // Every profile other than Lossless is exported as Android, so a profile added to ExportOptions
  // needs its own case here.
  internal.profile = options.profile == ExportOptions::Profile::Lossless
                         ? DynamicDepthOptions::Profile::Lossless
                         : DynamicDepthOptions::Profile::Android;
  internal.keepLegacy = options.keepLegacy;
  internal.keepPrivate = options.keepPrivate;
  internal.bufferNear = options.depthBufferNear;
  internal.bufferFar = options.depthBufferFar;
  // Works from the held bytes, so it serves a photo without a file too and leaves the handle as it
  // was.
  return pooled(
      [&](Parallaxor&) { return convertedOf(exportDynamicDepth(viewOf(mImpl->bytes), internal)); });
}

Result<Converted> Photo::toGDepth(bool keepPrivate) const {
  return pooled(
      [&](Parallaxor&) { return convertedOf(exportGDepth(viewOf(mImpl->bytes), keepPrivate)); });
}

namespace {

// Joins the two lists and keeps duplicates. The damagedPackets flag of the added removal is not
// taken over, so the one removalOf set from the selection stands.
void append(StereoRemoval& to, const StereoRemoval& more) {
  to.customTypes.insert(to.customTypes.end(), more.customTypes.begin(), more.customTypes.end());
  to.properties.insert(to.properties.end(), more.properties.begin(), more.properties.end());
}

Result<StereoRemoval> removalOf(const StripSelection& selection) {
  StereoRemoval what;
  // A selection that names nothing means everything. Naming one record or one buffer is enough to
  // turn that off, and then just the named ones are collected.
  if (selection.records.empty() && selection.buffers.empty()) what = StereoRemoval::everything();
  // Set after the assignment above, which would otherwise overwrite the caller's choice with the
  // value from everything().
  what.damagedPackets = selection.damagedPackets;
  for (RecordKind kind : selection.records) append(what, inspect::removalOf(kind));
  for (const auto& buffer : selection.buffers) {
    StereoRemoval one;
    // One buffer that can't be removed refuses the whole selection. Both strips build the removal
    // first, so nothing has been stripped by then.
    if (!inspect::removalOfBuffer(buffer.first, buffer.second, one)) {
      return Status(Reason::BadValue, "'" + buffer.second + "' can not be removed from the " +
                                          recordName(buffer.first) + " record");
    }
    append(what, one);
  }
  return what;
}

}  // namespace

Result<Stripped> Photo::strip() const { return strip(StripSelection()); }

Result<int> Photo::stripFile() { return stripFile(StripSelection()); }

Result<Stripped> Photo::strip(const StripSelection& selection) const {
  PX_ASSIGN_OR_RETURN(const StereoRemoval what, removalOf(selection));
  return pooled([&](Parallaxor&) -> Result<Stripped> {
    PX_ASSIGN_OR_RETURN(const StereoRemoved removed,
                        StereoDataRemover::remove(viewOf(mImpl->bytes), what));
    // The stripped photo is copied out while the pool is open; the held bytes and the file are not
    // changed.
    return Stripped{BufferManager::copyOut(removed.photo), removed.removed, removed.damagedDropped};
  });
}

Result<Stripped> Photo::Impl::stripFile(const StripSelection& selection, const LockWait& wait,
                                        bool withBytes) {
  PX_TRY(needsFile("strip"));
  PX_ASSIGN_OR_RETURN(const StereoRemoval what, removalOf(selection));
  return pooled([&](Parallaxor&) -> Result<Stripped> {
    PX_ASSIGN_OR_RETURN(const StereoRemoved removed,
                        StereoDataRemover::removeFromFile(path, what, wait));
    // The handle takes the result of the strip directly, without the second read of the file that
    // reload makes after an edit.
    replaceBytes(BufferManager::copyOut(removed.photo));
    Stripped stripped{Bytes(), removed.removed, removed.damagedDropped};
    // Copied after the replacement, so this is the stripped photo and not the earlier one.
    if (withBytes) stripped.bytes = bytes;
    return stripped;
  });
}

Result<int> Photo::stripFile(const StripSelection& selection) {
  // Passes false because only the count is returned, which saves copying the whole photo.
  PX_ASSIGN_OR_RETURN(const Stripped stripped, mImpl->stripFile(selection, LockWait(), false));
  return stripped.removed;
}

Result<Stripped> Photo::stripFile(const StripSelection& selection, const LockWait& wait) {
  return mImpl->stripFile(selection, wait, true);
}

Result<std::vector<uint8_t>> capture(StereoCaptureInfo& info, const CaptureOptions& options) {
  // An option that is set wins even when it is false; the switch decides only when the option is
  // absent.
  const bool gdepth = options.gdepth.has_value() ? *options.gdepth : gdepthEnabled();
  return pooled([&](Parallaxor& px) -> Result<std::vector<uint8_t>> {
    // The extra px argument selects the facade's own capture, not this function again.
    PX_ASSIGN_OR_RETURN(const StereoBuffer photo, capture(px, info, gdepth));
    return BufferManager::copyOut(photo);
  });
}

bool gdepthByDefault() { return gdepthEnabled(); }

Result<VerifyLevels> readVerifyLevels(const uint8_t* json, size_t size) {
  // Null and empty input are refused here, since readCaptureConfig itself checks only the upper
  // limit on size.
  if (json == nullptr || size == 0) return Status(Reason::BadValue, "the configuration is empty");
  PX_ASSIGN_OR_RETURN(const CaptureConfigFacts facts, readCaptureConfig(json, size));
  return facts.levels;
}

Result<CaptureConfigFacts> readCaptureConfig(const uint8_t* json, size_t size) {
  if (size > UINT32_MAX) return Status(Reason::TooLarge, "the configuration is 4 GiB or more");
  return pooled([&](Parallaxor&) -> Result<CaptureConfigFacts> {
    const StereoBuffer text = BufferManager::viewOf(ByteSpan{json, size});
    PX_ASSIGN_OR_RETURN(CaptureConfig config, parseCaptureConfig(text));
    CaptureConfigFacts facts;
    // Filled by position: geo, pho, then qavCha.
    facts.levels = {config.geoVerifyLevel, config.phoVerifyLevel, config.qavChaVerifyLevel};
    facts.depthWidth = config.depthWidth;
    facts.depthHeight = config.depthHeight;
    facts.ldcWidth = config.ldcWidth;
    facts.ldcHeight = config.ldcHeight;
    facts.depthNear = config.depthNear;
    facts.depthFar = config.depthFar;
    facts.ignored = std::move(config.ignored);
    return facts;
  });
}

std::vector<std::string> captureMisfits(const uint8_t* jpeg, size_t jpegSize, const uint8_t* json,
                                        size_t jsonSize) {
  // An empty list has two meanings: no misfit was found, or the check could not be made because an
  // input is too large or, below, the configuration does not parse. Callers who need to tell them
  // apart can run readCaptureConfig first.
  if (jpegSize > UINT32_MAX || jsonSize > UINT32_MAX) return {};
  const Result<CaptureConfig> config =
      parseCaptureConfig(BufferManager::viewOf(ByteSpan{json, jsonSize}));
  if (!config.isOk()) return {};
  return captureMisfits(BufferManager::viewOf(ByteSpan{jpeg, jpegSize}), *config);
}

std::vector<std::string> pictureMisfits(const uint8_t* photo, size_t photoSize,
                                        const uint8_t* picture, size_t pictureSize) {
  // As in captureMisfits, an oversized input gives an empty list and not an error.
  if (photoSize > UINT32_MAX || pictureSize > UINT32_MAX) return {};
  return pictureMisfits(BufferManager::viewOf(ByteSpan{photo, photoSize}),
                        BufferManager::viewOf(ByteSpan{picture, pictureSize}));
}

}  // namespace stereo
