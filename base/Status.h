// One type for every failure inside the library: a reason code for callers that branch on it, a
// detail for the person who reads it, and the byte offset in the input where it was found.
//
//   Status readThing(ByteReader& in) {
//     PX_TRY(in.need(4, "DEPTHBF length"));
//     PX_ASSIGN_OR_RETURN(uint32_t size, in.readU32());
//     ...
//     return Status::ok();
//   }
//
// The facade keeps its void and null results: it logs a failed Status once, as its E line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace stereo {

enum class Reason {
  Ok = 0,
  NotFound,        // no file at the path
  NotRegularFile,  // a directory, device, FIFO, ...
  AccessDenied,    // the system refused to open, lock or replace it
  EmptyFile,
  NotAJpeg,        // no SOI, or no picture where one is needed
  Truncated,       // a length runs past the end of what was given
  BadContainer,    // the JPEG's segments, chunks or sections do not fit together
  DamagedXmp,      // a packet that does not parse, or breaks the limits
  DamagedStore,    // one of our stores is there but incomplete or inconsistent
  BadValue,        // a caller's input: configuration, buffer sizes, field values
  BadImage,        // a picture that does not decode
  TooLarge,        // past a limit of the format or of the library
  OutOfMemory,
  IoError,         // read, write, sync or rename failed
  Unsupported,
  Internal,
  TimedOut,        // a lock held by another writer was not had within the wait allowed
};

// A stable lower-case name for each reason, e.g. "damaged-xmp", for logs, JSON and Python.
const char* reasonName(Reason reason);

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
  std::string message() const;
  // The same failure with "<context>: " before its detail, as a caller higher up names its step.
  Status within(const std::string& context) const;

 private:
  Reason mReason = Reason::Ok;
  std::string mDetail;
  size_t mOffset = kNoOffset;
};

// A value, or the Status that says why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : mValue(std::move(value)) {}  // NOLINT: a value converts to its result
  Result(Status status) : mStatus(std::move(status)) {  // NOLINT: so does a failure
    if (mStatus.isOk()) mStatus = Status(Reason::Internal, "a result without its value");
  }

  bool isOk() const { return mValue.has_value(); }
  const Status& status() const { return mStatus; }
  T& value() & { return *mValue; }
  const T& value() const& { return *mValue; }
  T&& value() && { return std::move(*mValue); }
  T* operator->() { return &*mValue; }
  const T* operator->() const { return &*mValue; }

 private:
  Status mStatus;
  std::optional<T> mValue;
};

}  // namespace stereo

#define PX_STATUS_CONCAT_INNER(a, b) a##b
#define PX_STATUS_CONCAT(a, b) PX_STATUS_CONCAT_INNER(a, b)

// Returns the failure of a Status (or of a Result's status) from the enclosing function.
#define PX_TRY(expr)                                            \
  do {                                                          \
    const ::stereo::Status px_try_status_ = ::stereo::statusOf(expr); \
    if (!px_try_status_.isOk()) return px_try_status_;          \
  } while (0)

// `PX_ASSIGN_OR_RETURN(auto x, resultExpr);` moves the value into x, or returns the failure.
#define PX_ASSIGN_OR_RETURN(lhs, expr) \
  PX_ASSIGN_OR_RETURN_IMPL(PX_STATUS_CONCAT(px_result_, __LINE__), lhs, expr)
#define PX_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.isOk()) return tmp.status();          \
  lhs = std::move(tmp).value()

namespace stereo {
inline const Status& statusOf(const Status& s) { return s; }
template <typename T>
const Status& statusOf(const Result<T>& r) { return r.status(); }
}  // namespace stereo
