// One type for every failure inside the library: a reason code for callers that branch on it, a
// detail for the person who reads it, and the byte offset in the input where it was found. The
// types are the public ones (include/ParallaxorStatus.h); this header adds the macros that pass a
// failure up.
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

#include "ParallaxorStatus.h"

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
