// The library's API: a depth photo as a handle, its five records as values that own their bytes,
// and every operation's failure as a Status (ParallaxorStatus.h) with a reason code.
//
//   #include <ParallaxorApi.h>   // find_package(parallaxor), link parallaxor::parallaxor
//
//   stereo::Result<stereo::Photo> photo = stereo::Photo::open("IMG_1.jpg");
//   if (!photo.isOk()) return fail(photo.status());          // not-found, not-a-jpeg, ...
//   stereo::Result<stereo::OwnedRecord<stereo::StereoDepthInfo>> depth = photo->readDepth();
//   if (!depth.isOk()) return fail(depth.status());          // damaged-xmp, out-of-memory, ...
//   use((*depth)->depthBuffer);                              // valid as long as *depth lives
//   stereo::Status edited = photo->editDepth([](stereo::StereoDepthInfo& d) {
//     d.touchCoordXLast = 120;                               // only what the change sets
//     return stereo::Status::ok();
//   });
//
// Ownership and lifetime:
//  - A Photo owns a copy of the photo's bytes (read from the file at open, or handed in). It is
//    a value: move it, keep it, use it from any thread. Its reads parse those bytes; a change
//    of the file after open() is seen only after an edit or strip through the handle, which
//    takes the file as it then is.
//  - An OwnedRecord owns its record and every byte its StereoBuffer fields point to: the views
//    stay valid until the OwnedRecord is destroyed (or moved from), on whatever thread, whatever
//    happens to the Photo it came from. No call of this API frees them, nor any buffer of a
//    stereo::Parallaxor (whose own per-thread pool rule is unchanged).
//  - Records and buffers the caller hands in (a capture's StereoCaptureInfo, the buffers an
//    edit sets) stay the caller's; the library reads them during the call only.
//  - Every byte vector a call returns (capture, export, strip) is the caller's.
// Errors: every call that can fail returns a Status or a Result and throws nothing (running out
// of memory is out-of-memory); a failed write leaves the file byte for byte as it was. Reads,
// edits and the capture also log a failure once, as stereo::Parallaxor does
// (PARALLAXOR_LOG_LEVEL).
// Threads: different Photo objects may be used at once from any threads; one Photo from several
// threads at once only through its const calls (reads, exports, strip()). Accesses to one file
// are ordered by the file's locks, in this process and against other processes that use this
// library, as for stereo::Parallaxor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GoogleStereoInfo.h"
#include "ParallaxorExport.h"
#include "ParallaxorFields.h"
#include "ParallaxorFiles.h"
#include "ParallaxorFindings.h"
#include "ParallaxorStatus.h"
#include "SegmentMaskInfo.h"
#include "StereoBufferInfo.h"
#include "StereoCaptureInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"

namespace stereo {

// A record (StereoBufferInfo, StereoDepthInfo, SegmentMaskInfo, StereoConfigInfo or
// GoogleStereoInfo) with the bytes of its buffers. Move-only: the record's views point into the
// storage that moves with it.
template <typename Record>
class OwnedRecord {
 public:
  OwnedRecord() : mRecord(new Record()) {}
  OwnedRecord(OwnedRecord&&) noexcept = default;
  OwnedRecord& operator=(OwnedRecord&&) noexcept = default;
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;

  Record& get() { return *mRecord; }
  const Record& get() const { return *mRecord; }
  Record* operator->() { return mRecord.get(); }
  const Record* operator->() const { return mRecord.get(); }
  Record& operator*() { return *mRecord; }
  const Record& operator*() const { return *mRecord; }

  // The record as a shared pointer that keeps its buffers' bytes alive with it, for a caller
  // that holds records of several kinds alike; this OwnedRecord is moved from.
  std::shared_ptr<Record> share() && {
    std::shared_ptr<OwnedRecord> whole = std::make_shared<OwnedRecord>(std::move(*this));
    return std::shared_ptr<Record>(whole, whole->mRecord.get());
  }

  // Ok, or why a store of the record that the photo holds could not be read (damaged-xmp: a
  // packet that does not parse, extended chunks that do not join): the record then holds what
  // the other stores gave. A photo without the record is no damage: it gives zero values and
  // empty buffers.
  const Status& damage() const { return mDamage; }

 private:
  friend struct OwnedRecordAccess;
  std::unique_ptr<Record> mRecord;
  std::vector<std::vector<uint8_t>> mStorage;
  Status mDamage;
};

// Export to a Dynamic Depth 1.0 photo (the form Android phones and galleries read).
struct ExportOptions {
  // Android: grey JPEG depth and confidence maps, RangeInverse, metres (what Android's own
  // validator accepts). Lossless: the depth map's stored bytes (PNG) and range coding.
  enum class Profile { Android, Lossless };
  Profile profile = Profile::Android;
  bool keepLegacy = true;   // the GDepth and GImage properties stay for older viewers
  bool keepPrivate = true;  // our refocus and segment data (XMP and APP15) stay
  // A photo without a GDepth map exports its depth buffer, the engine's disparity: these are
  // the distances (metres) its largest and smallest values stand for (the capture
  // configuration's GDepth Near and Far). Unset: the range a capture writes without one.
  std::optional<double> depthBufferNear;
  std::optional<double> depthBufferFar;
};

// A new photo made from another: its bytes, and the choices made on the way (one sentence each).
struct Converted {
  std::vector<uint8_t> bytes;
  std::vector<std::string> notes;
};

// A photo with the library's stereo data taken out: every segment of other writers, the bytes
// between segments and the picture are kept byte for byte.
struct Stripped {
  std::vector<uint8_t> bytes;  // the photo as it was when nothing was taken out
  int removed = 0;             // segments, properties and items taken out
  // Packets taken out whole because they did not parse (StripSelection::damagedPackets).
  std::vector<std::string> damagedDropped;
};

// GFocus's values: the focal point as fractions of the picture's width and height, the focal
// distance in metres and the blur at infinity.
struct GFocusValues {
  double focalPointX = 0;
  double focalPointY = 0;
  double focalDistance = 0;
  double blurAtInfinity = 0;
};

// A grey raster decoded from a stored image: one sample per pixel, row by row from the top.
struct GreyRaster {
  int width = 0;
  int height = 0;
  int bits = 8;  // 8 or 16: a sample runs from 0 to 2^bits - 1
  std::vector<uint16_t> samples;
};

// How a photo's depth map codes distance, as far as the photo states it. A value it does not
// state is empty, never a default (a photo without GDepth reads as no coding at all, not as
// RangeLinear 0 to 255).
struct DepthCoding {
  // Where the depth map was found: the GDepth properties, or a Dynamic Depth container (read
  // only when the photo has no GDepth values).
  enum class Store { GDepth, DynamicDepth };
  Store store = Store::GDepth;
  std::optional<std::string> format;  // "RangeInverse" or "RangeLinear", as stated
  std::optional<double> near;         // the distance of code 0, in units
  std::optional<double> far;          // the distance of the largest code, in units
  // As stated: GDepth "m" or "mm", Dynamic Depth "Meters", "Diopters" or "None". Empty means
  // metres, the default of both formats.
  std::optional<std::string> units;
};

// A depth map's codes as stored: Near is 0, Far the largest code (2^bits - 1).
struct DepthMap {
  DepthCoding coding;
  GreyRaster codes;
};

// Distances along the optical axis in metres, one per pixel, row by row from the top.
struct Distances {
  DepthCoding coding;
  double nearMetres = 0;  // the range the codes span
  double farMetres = 0;
  int width = 0;
  int height = 0;
  std::vector<float> metres;
};

// The picture's stored width and height (its frame header), before any Exif orientation: the
// grid a depth map covers.
struct PictureSize {
  int width = 0;
  int height = 0;
  // How the picture is to be shown, as its Exif IFD0 Orientation states (1 to 8, TIFF's
  // meaning: 6 is turned 90 degrees clockwise for display); 1 when it states none.
  int orientation = 1;
};

// The grid a depth read returns: the map's own, or the picture's (depth maps are usually
// smaller). Distances are resampled bilinearly, codes and confidence by the nearest sample.
enum class Sampling { AsStored, PictureSize };

// What a strip takes out. Empty (the default): every piece of the library's stereo data. With
// records: every store of those records (stores two records share go with either: the JPS
// mask, the depth map, the clear image). With buffers: one buffer field of a record each
// ("debugBuffer" of the buffer record, "ldcBuffer" of the config), bad-value for a field that
// is no buffer of its record. The link to the extended packet goes only with its packet.
struct StripSelection {
  std::vector<RecordKind> records;
  std::vector<std::pair<RecordKind, std::string>> buffers;
  // A packet to change that does not parse goes whole instead of failing the strip.
  bool damagedPackets = false;
};

class PARALLAXOR_EXPORT Photo {
 public:
  // Reads the file at path whole, under its read lock. not-found, not-regular-file,
  // access-denied, empty-file, too-large (4 GiB or more), io-error. Any regular file opens: a
  // file without stereo data gives empty records; what is not a JPEG fails its edits.
  static Result<Photo> open(const std::string& path);
  // A photo held in memory; the handle owns the bytes it is given (or a copy of data). An empty
  // photo is empty-file. Edits need a file: they are unsupported here, while exports and
  // strip() return new bytes.
  static Result<Photo> fromBytes(std::vector<uint8_t> bytes);
  static Result<Photo> fromBytes(const uint8_t* data, size_t size);

  ~Photo();
  Photo(Photo&&) noexcept;
  Photo& operator=(Photo&&) noexcept;
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;

  // The path given to open(), or empty for a photo from bytes.
  const std::string& path() const;
  // The photo's bytes, owned by the handle: valid until it is destroyed, moved from, or changed
  // by an edit or strip through it.
  const uint8_t* data() const;
  size_t size() const;

  // The record as the photo's bytes hold it: a JPEG without it gives zero values and empty
  // buffers; damage() says when a store of it is there but can not be read. Fails only when
  // nothing can be read at all (out-of-memory, internal).
  Result<OwnedRecord<StereoBufferInfo>> readBuffer() const;
  Result<OwnedRecord<StereoDepthInfo>> readDepth() const;
  Result<OwnedRecord<SegmentMaskInfo>> readSegment() const;
  Result<OwnedRecord<StereoConfigInfo>> readConfig() const;
  Result<OwnedRecord<GoogleStereoInfo>> readGoogle() const;

  // The depth map decoded (a grey PNG of 8 or 16 bits, or a JPEG) with the coding the photo
  // states, from GDepth or, failing that, a Dynamic Depth container (either profile).
  // not-held when the photo has no depth map, bad-image when it does not decode,
  // damaged-store for a Dynamic Depth container whose items can not be trusted.
  Result<DepthMap> readDepthMap(Sampling sampling = Sampling::AsStored) const;
  // The depth map as distances in metres, by its Format (RangeLinear, RangeInverse), Near, Far
  // and Units. As readDepthMap, and: not-held when the photo does not state Format, Near and
  // Far (its codes are then no distances), not-metric for Units Diopters or None (or any unit
  // other than m, mm, Meters), unsupported for another Format, damaged-store for a range that
  // holds no distances (Near not below Far, or RangeInverse from Near 0).
  Result<Distances> readDistances(Sampling sampling = Sampling::AsStored) const;
  // The confidence map of a Dynamic Depth photo (DepthMap:ConfidenceURI), 0 no confidence to
  // the largest code full confidence. not-held when the photo has none.
  Result<GreyRaster> readConfidenceMap(Sampling sampling = Sampling::AsStored) const;
  // The picture's size from its frame header, and its Exif orientation; not-a-jpeg,
  // bad-container when it has no frame header.
  Result<PictureSize> readPictureSize() const;

  // The locked edit of a photo opened from a path: under one hold of the file's write lock (this
  // process's, and the flock other processes that use this library see) the record is read from
  // the file as it is now, change sets the fields it names, and the record is written back, so
  // a writer of other fields in between loses nothing. The record handed to change is valid
  // during the call; buffers it sets must stay valid until the call returns. A failed Status
  // from change, or any failure of the write, leaves the file byte for byte as it was, and that
  // Status comes back (damaged-xmp for a photo whose XMP can not be rewritten, not-a-jpeg,
  // access-denied, io-error, ...). After a successful edit the handle holds the new file.
  // unsupported for a photo from bytes.
  Status editDepth(const std::function<Status(StereoDepthInfo&)>& change);
  Status editSegment(const std::function<Status(SegmentMaskInfo&)>& change);
  // picture, when not empty, is a complete JPEG (the refocused image) that replaces the stored
  // picture; bad-image when it does not decode.
  Status editConfig(const std::function<Status(StereoConfigInfo&)>& change,
                    const std::vector<uint8_t>& picture = {});
  // The focus a gallery moves after capture, edited the same way on the Google record: the GFocus
  // values change sets (focusBlurAtInfinity, focusFocalDistance, focusFocalPointX/Y) are
  // written, and the refocus configuration's touch point follows a moved focal point; nothing
  // else of the record is written, so the depth map and every other store keep their bytes.
  // bad-value for a focal point outside 0 to 1, a focal distance not above 0, a blur below 0.
  Status editFocus(const std::function<Status(GoogleStereoInfo&)>& change);
  // editConfig that also sets GFocus's values to focus in the same write: a new picture, its
  // touch point and its focus change together or not at all.
  Status editRefocus(const std::function<Status(StereoConfigInfo&)>& change,
                     const std::vector<uint8_t>& picture, const GFocusValues& focus);
  // The same edits with a bound on the wait for the file's write lock (ParallaxorFiles.h):
  // timed-out when another writer held it that long, and nothing is written then.
  Status editDepth(const std::function<Status(StereoDepthInfo&)>& change, const LockWait& wait);
  Status editSegment(const std::function<Status(SegmentMaskInfo&)>& change, const LockWait& wait);
  Status editConfig(const std::function<Status(StereoConfigInfo&)>& change,
                    const std::vector<uint8_t>& picture, const LockWait& wait);
  Status editFocus(const std::function<Status(GoogleStereoInfo&)>& change, const LockWait& wait);

  // A Dynamic Depth photo made from this one's GDepth data, and back: a photo with GDepth and
  // GImage values from this Dynamic Depth photo, without the appended items. The photo itself is
  // not changed. unsupported when the photo has nothing to convert (the detail says what).
  Result<Converted> toDynamicDepth(const ExportOptions& options = ExportOptions()) const;
  Result<Converted> toGDepth(bool keepPrivate = true) const;

  // Every piece of the library's stereo data taken out (the seven APP15 types, the refocus,
  // segment, GDepth, GFocus and GImage schemas, a Dynamic Depth container and its items):
  // the camera's JPEG comes back. not-a-jpeg, damaged-xmp for a packet to change that does not
  // parse. strip() returns new bytes; stripFile() rewrites the file under its write lock
  // (only when something was taken out), after which the handle holds the file's new bytes.
  Result<Stripped> strip() const;
  Result<int> stripFile();
  // The same for only what selection names.
  Result<Stripped> strip(const StripSelection& selection) const;
  Result<int> stripFile(const StripSelection& selection);
  // The same with a bound on the wait for the lock, and what was done: bytes are the file's
  // new bytes.
  Result<Stripped> stripFile(const StripSelection& selection, const LockWait& wait);

  // What is wrong with the photo, as findings in file order of the checks (ParallaxorFindings.h):
  // no Error among them means nothing is. Never fails: bytes that are no JPEG give an error.
  std::vector<Finding> check() const;
  // What the photo holds in front of its image data: the segments, both XMP packets with their
  // properties, the customized sections per type, a Dynamic Depth container.
  PhotoLayout layout() const;
  // Where the photo keeps the record: each store found, absent or damaged, and the fields it
  // carries (the rest of a read record are defaults).
  Holdings holdings(RecordKind record) const;
  // The same for a record just read from this photo: the buffers it holds spare the library
  // parsing the extended packet (megabytes) to learn that the packet holds them.
  Holdings holdings(const RecordRef& read) const;

 private:
  friend struct PhotoScanAccess;
  struct Impl;
  explicit Photo(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> mImpl;
};

// Capture: builds a new depth photo from the camera JPEG, the buffers and the configuration JSON
// that info holds (all the caller's, read during the call). gdepth also writes GDepth and
// GImage values for other viewers; unset, the deployment's switch decides (as
// stereo::Parallaxor's capture does). The new photo's bytes are the caller's. not-a-jpeg for a
// jpgBuffer that is none, bad-value for a configuration or buffers that can not be used,
// too-large.
struct CaptureOptions {
  std::optional<bool> gdepth;
};
// The deployment's GDepth switch, which a capture without CaptureOptions::gdepth follows.
PARALLAXOR_EXPORT bool gdepthByDefault();
PARALLAXOR_EXPORT Result<std::vector<uint8_t>> capture(StereoCaptureInfo& info,
                                                       const CaptureOptions& options = {});

// The verification levels of a capture configuration (JSON): -1 for a level it does not set.
// bad-value when the text is not a JSON object.
struct VerifyLevels {
  int geo = -1;
  int pho = -1;
  int qavCha = -1;
};
PARALLAXOR_EXPORT Result<VerifyLevels> readVerifyLevels(const uint8_t* json, size_t size);

// What a capture takes from a configuration (JSON): its verification levels, the depth
// buffer's size (depth_buffer_size) and the lens-distortion buffer's (ldc_size), each -1 when
// absent or unusable, and one note per value it ignores (bad-value, naming the JSON path and
// why). bad-value when the text is not a JSON object, with the parser's reason.
struct CaptureConfigFacts {
  VerifyLevels levels;
  int depthWidth = -1;
  int depthHeight = -1;
  int ldcWidth = -1;
  int ldcHeight = -1;
  std::optional<double> depthNear;  // GDepth Near and Far, as stated
  std::optional<double> depthFar;
  std::vector<Status> ignored;
};
PARALLAXOR_EXPORT Result<CaptureConfigFacts> readCaptureConfig(const uint8_t* json, size_t size);

// What a capture's configuration (JSON) places off the camera picture (jpeg): an
// input_image_size that is not its size, a depth_buffer_size not of its aspect ratio. A sentence
// each, none when all fit or a size is unknown; the capture stores them as given, with a W line.
PARALLAXOR_EXPORT std::vector<std::string> captureMisfits(const uint8_t* jpeg, size_t jpegSize,
                                                          const uint8_t* json, size_t jsonSize);
// What a new (refocused) picture does to what the photo stores for its old one: a sentence when
// its size, or its aspect ratio, is not the stored picture's; none when they agree.
PARALLAXOR_EXPORT std::vector<std::string> pictureMisfits(const uint8_t* photo, size_t photoSize,
                                                          const uint8_t* picture,
                                                          size_t pictureSize);

// The checks a caller makes of a capture's inputs before handing them over (the library stores
// each under its label). Each detail is a sentence that the caller prefixes with the input's
// name. checkJpegInput: ok when the bytes decode as a whole JPEG; not-a-jpeg ("takes a JPEG,
// this is a PNG image") or bad-image ("... this one does not decode (why)") otherwise.
PARALLAXOR_EXPORT Status checkJpegInput(const uint8_t* data, size_t size);
// Depth data holds exactly the depth_buffer_size width x height bytes that the configuration
// (JSON, named configName in the sentence) declares; with pngAllowed a grey PNG of that size
// that decodes is taken too, and kept as it is (the capture stores it as given). bad-value
// otherwise.
PARALLAXOR_EXPORT Status checkDepthInput(const uint8_t* config, size_t configSize,
                                         const std::string& configName,
                                         std::vector<uint8_t>& depth, bool pngAllowed);

}  // namespace stereo
