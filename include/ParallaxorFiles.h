// The file handling the library's own writes use, for a caller that reads and writes photos and
// buffers beside it the same way: checked opens, the atomic replacement, and the temporaries a
// signal must not leave behind; and the level of the library's log.
//
//   stereo::Result<int> fd = stereo::openRegularFile(path);   // never blocks on a FIFO
//   stereo::Status written = stereo::writeFileAtomically(out, bytes.data(), bytes.size());
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ParallaxorExport.h"
#include "ParallaxorStatus.h"

namespace stereo {

// Opens path for reading without ever blocking (a FIFO, a device) and checks on the open
// descriptor that it is a regular file. The descriptor (close-on-exec) is the caller's to
// close. The detail of a failure is a short reason: "no such file", "is a FIFO, not a regular
// file", ...
PARALLAXOR_EXPORT Result<int> openRegularFile(const std::string& path);
// The whole file at path, opened as openRegularFile opens it: not-found, not-regular-file,
// access-denied, too-large (4 GiB or more), io-error. An empty file gives no bytes.
PARALLAXOR_EXPORT Result<std::vector<uint8_t>> readFile(const std::string& path);
// What a file of this st_mode is, for messages: "a FIFO", "a character device", "a directory"
// (static text).
PARALLAXOR_EXPORT const char* fileKind(unsigned mode);

// How long a lock of a photo may be waited for. The facade's own calls wait for ever, silently;
// the tool and the Python module bound the wait and say when it has lasted a while.
struct LockWait {
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
  // How long a wait lasts before onLongWait is told.
  static constexpr std::chrono::milliseconds kLongWait{1000};

  std::chrono::milliseconds limit = kForever;
  // Told once, on the waiting thread, when the wait has lasted kLongWait.
  std::function<void()> onLongWait;

  bool waitsForEver() const { return limit == kForever && !onLongWait; }
};

// Whether the file at path may be replaced as the library replaces a photo: access-denied for
// a file without any write permission bit (its owner chose to protect it) or that the caller
// may not write, the detail naming the file. Ok when nothing is there.
PARALLAXOR_EXPORT Status checkReplaceable(const std::string& path);

// How writeFileAtomically treats what is at the path.
struct WriteOptions {
  bool replace = true;  // false: a file that is there by the rename is kept and the write fails
  bool sync = true;     // false: no fsync (a derived file that can be made again)
};
// Writes size bytes through a temporary in the same directory (0600 until written) and renames
// it over path: a reader sees the whole old file or the whole new one. A replaced file keeps its
// permission bits, extended attributes and ACLs; a new one gets 0666 less the umask. A symbolic
// link is written through to its target. On failure nothing at path changes and the temporary
// is gone; the detail is a short sentence without the path: "already exists" (reason
// bad-value, only without replace), "cannot write (No space left on device)", ...
PARALLAXOR_EXPORT Status writeFileAtomically(const std::string& path, const uint8_t* data,
                                             size_t size, const WriteOptions& options = {});
// The start of a temporary's name for a write of target ("DIR/.NAME.HOST."), so that a
// caller's own temporaries there are found and removed by later writes when its process died.
PARALLAXOR_EXPORT std::string temporaryStem(const std::string& target);
// Removes the temporaries in dir that writes of this host left when their process died.
PARALLAXOR_EXPORT void removeStaleTemporaries(const std::string& dir);
// Removes every temporary that a write of this process has open right now. Async-signal-safe:
// for a handler of SIGINT, SIGTERM and the like.
PARALLAXOR_EXPORT void removeInFlightTemporaries();

// The library logs to stderr as "L tag: message" from this level up (PARALLAXOR_LOG_LEVEL sets
// it at load; default Warning). Process-wide.
enum class LogLevel { Debug, Info, Warning, Error, Silent };
PARALLAXOR_EXPORT void setLogLevel(LogLevel level);
PARALLAXOR_EXPORT LogLevel logLevel();

}  // namespace stereo
