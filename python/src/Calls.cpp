/*
 * Turns a library status into the failure raised in Python: the reason picks its kind, and the
 * message, reason code and path go along.
 */
#include "Calls.h"

#include <sys/stat.h>

namespace pxpy {

Failure failureOf(const stereo::Status& status, bool writing, const std::string& context,
                  const std::string& path) {
  using stereo::Reason;
  // Kept for reasons the switch does not name; a named one wins for writes too, so a write that
  // timed out is TimedOut, not Write.
  Failure::Kind kind = writing ? Failure::Write : Failure::Library;
  switch (status.reason()) {
    case Reason::NotFound:
      kind = Failure::NotFound;
      break;
    case Reason::AccessDenied:
      kind = Failure::AccessDenied;
      break;
    case Reason::NotRegularFile: {
      // A directory is what Python's own open calls it; a FIFO or a device is the library's.
      struct stat st;
      // When stat fails or finds no directory, the default kind stands.
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) kind = Failure::IsADirectory;
      break;
    }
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
  const std::string message =
      context.empty() ? status.message() : context + ": " + status.message();
  return Failure{kind, message, stereo::reasonName(status.reason()), path};
}

}  // namespace pxpy
