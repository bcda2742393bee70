// Status and Result: how every call of the library's API (ParallaxorApi.h) says what went wrong.
// The library uses the same two types inside, so a failure found deep in a photo's bytes reaches
// the caller unchanged: a reason code to branch on, a detail for a person, and the byte offset
// in the input where it was found.
//
//   stereo::Result<stereo::Photo> photo = stereo::Photo::open("IMG_1.jpg");
//   if (!photo.isOk()) {
//     if (photo.status().reason() == stereo::Reason::NotFound) ...;
//     std::fprintf(stderr, "%s: %s\n", stereo::reasonName(photo.status().reason()),
//                  photo.status().message().c_str());
//   }
//
// Both are plain values: copy them, keep them, hand them to another thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "ParallaxorExport.h"

namespace stereo {

// Stable codes: new ones may be added, none is renumbered or renamed.
enum class Reason {
  Ok = 0,
  NotFound,        // no file at the path
  NotRegularFile,  // a directory, device, FIFO, ...
  AccessDenied,    // the system refused to open, lock or replace it
  EmptyFile,
  NotAJpeg,      // no SOI, or no picture where one is needed
  Truncated,     // a length runs past the end of what was given
  BadContainer,  // the JPEG's segments, chunks or sections do not fit together
  DamagedXmp,    // a packet that does not parse, or breaks the limits
  DamagedStore,  // one of our stores is there but incomplete or inconsistent
  BadValue,      // a caller's input: configuration, buffer sizes, field values
  BadImage,      // a picture that does not decode
  TooLarge,      // past a limit of the format or of the library
  OutOfMemory,
  IoError,  // read, write, sync or rename failed
  Unsupported,
  Internal,
  TimedOut,  // a lock held by another writer was not had within the wait allowed
  NotHeld,    // the photo does not hold what the call needs (a depth map, its range)
  NotMetric,  // the photo's depth is stated in units that are no distance (Diopters, None)
};

// A stable lower-case name for each reason, e.g. "damaged-xmp", for logs, JSON and Python. The
// text is static: never free it.
PARALLAXOR_EXPORT const char* reasonName(Reason reason);

// Its out-of-line members are exported one by one: GCC takes no visibility attribute beside
// [[nodiscard]] on a class.
class [[nodiscard]] Status {
 public:
  static constexpr size_t kNoOffset = static_cast<size_t>(-1);

  Status() = default;  // success
  Status(Reason reason, std::string detail, size_t offset = kNoOffset)
      : mReason(reason), mDetail(std::move(detail)), mOffset(offset) {}
  static Status ok() { return Status(); }

  bool isOk() const { return mReason == Reason::Ok; }
  Reason reason() const { return mReason; }
  const std::string& detail() const { return mDetail; }
  bool hasOffset() const { return mOffset != kNoOffset; }
  size_t offset() const { return mOffset; }

  // The detail, with " (at 0x1f3a)" when an offset is known; "ok" for success.
  PARALLAXOR_EXPORT std::string message() const;
  // The same failure with "<context>: " before its detail, as a caller higher up names its step.
  PARALLAXOR_EXPORT Status within(const std::string& context) const;

 private:
  Reason mReason = Reason::Ok;
  std::string mDetail;
  size_t mOffset = kNoOffset;
};

// A value, or the Status that says why there is none. value(), * and -> of a failed result
// are undefined: test isOk() first.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : mValue(std::move(value)) {}         // NOLINT: a value converts to its result
  Result(Status status) : mStatus(std::move(status)) {  // NOLINT: so does a failure
    if (mStatus.isOk()) mStatus = Status(Reason::Internal, "a result without its value");
  }

  bool isOk() const { return mValue.has_value(); }
  const Status& status() const { return mStatus; }
  T& value() & { return *mValue; }
  const T& value() const& { return *mValue; }
  T&& value() && { return std::move(*mValue); }
  T& operator*() & { return *mValue; }
  const T& operator*() const& { return *mValue; }
  T* operator->() { return &*mValue; }
  const T* operator->() const { return &*mValue; }

 private:
  Status mStatus;
  std::optional<T> mValue;
};

}  // namespace stereo
