#include "Calls.h"

namespace pxpy {

Failure failureOf(const stereo::Status& status, bool writing, const std::string& context,
                  const std::string& path) {
  using stereo::Reason;
  Failure::Kind kind = writing ? Failure::Write : Failure::Library;
  switch (status.reason()) {
    case Reason::NotFound:
      kind = Failure::NotFound;
      break;
    case Reason::AccessDenied:
      kind = Failure::AccessDenied;
      break;
    case Reason::TimedOut:
      kind = Failure::TimedOut;
      break;
    case Reason::NotAJpeg:
    case Reason::EmptyFile:
      kind = Failure::NotAJpeg;
      break;
    case Reason::Truncated:
    case Reason::BadContainer:
    case Reason::DamagedXmp:
    case Reason::DamagedStore:
      kind = Failure::DamagedMetadata;
      break;
    default:
      break;
  }
  return Failure{kind, context + ": " + status.message(), stereo::reasonName(status.reason()),
                 path};
}

}  // namespace pxpy
