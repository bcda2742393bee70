/*
 * Puts a Status into words: a stable name for its reason, a message with the offset where one is
 * known, and a copy that carries a caller's context.
 */
#include "base/Status.h"

#include <cstdio>

namespace stereo {

const char* reasonName(Reason reason) {
  switch (reason) {
    case Reason::Ok: return "ok";
    case Reason::NotFound: return "not-found";
    case Reason::NotRegularFile: return "not-regular-file";
    case Reason::AccessDenied: return "access-denied";
    case Reason::EmptyFile: return "empty-file";
    case Reason::NotAJpeg: return "not-a-jpeg";
    case Reason::Truncated: return "truncated";
    case Reason::BadContainer: return "bad-container";
    case Reason::DamagedXmp: return "damaged-xmp";
    case Reason::DamagedStore: return "damaged-store";
    case Reason::BadValue: return "bad-value";
    case Reason::BadImage: return "bad-image";
    case Reason::TooLarge: return "too-large";
    case Reason::OutOfMemory: return "out-of-memory";
    case Reason::IoError: return "io-error";
    case Reason::Unsupported: return "unsupported";
    case Reason::Internal: return "internal";
    case Reason::TimedOut: return "timed-out";
    case Reason::NotHeld: return "not-held";
    case Reason::NotMetric: return "not-metric";
  }
  // The switch has no default, so a value that matches no case still gets a printable name here.
  return "internal";
}

std::string Status::message() const {
  if (isOk()) return "ok";
  if (!hasOffset()) return mDetail;
  // With a 64-bit size_t the longest text is 7 characters, 16 hex digits, a bracket and the
  // terminator: 25 bytes.
  char at[32];
  std::snprintf(at, sizeof at, " (at 0x%zx)", mOffset);
  return mDetail + at;
}

Status Status::within(const std::string& context) const {
  if (isOk()) return *this;
  // Reason and offset pass through unchanged; nested calls put the outermost context first, as in
  // "store: length: cut short".
  return Status(mReason, context + ": " + mDetail, mOffset);
}

}  // namespace stereo
