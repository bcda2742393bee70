// The public file calls and the log level (include/ParallaxorFiles.h) over bytes/Files and the
// platform's log.
#include <sys/uio.h>

#include <new>

#include "ParallaxorFiles.h"
#include "bytes/BufferManager.h"
#include "bytes/Files.h"
#include "platform/Log.h"

namespace stereo {

Result<int> openRegularFile(const std::string& path) { return Files::openRegular(path); }

Result<std::vector<uint8_t>> readFile(const std::string& path) {
  // Files::readFile reads into a pool buffer: it belongs to this call alone and goes with it.
  struct CallOwner {
    ~CallOwner() { BufferManager::releaseOwner(this); }
  } owner;
  try {
    BufferManager::OwnerScope scope(&owner);
    PX_ASSIGN_OR_RETURN(const StereoBuffer file, Files::readFile(path));
    if (file.isEmpty()) return std::vector<uint8_t>();
    return std::vector<uint8_t>(file.data, file.data + file.size);
  } catch (const std::bad_alloc&) {
    return Status(Reason::OutOfMemory, "out of memory, the file was not read");
  }
}

Status writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                           const WriteOptions& options) {
  Files::WriteMode mode;
  mode.replaceExisting = options.replace;
  mode.sync = options.sync;
  const std::vector<iovec> pieces = {iovec{const_cast<uint8_t*>(data), size}};
  return Files::replaceFile(path, pieces, {}, mode);
}

Status checkReplaceable(const std::string& path) { return Files::checkReplaceable(path); }

void removeInFlightTemporaries() { Files::removeInFlightTemporaries(); }

namespace {

constexpr int kPriorities[] = {ANDROID_LOG_DEBUG, ANDROID_LOG_INFO, ANDROID_LOG_WARN,
                               ANDROID_LOG_ERROR, ANDROID_LOG_SILENT};

}  // namespace

void setLogLevel(LogLevel level) {
  parallaxor::platform::setLogThreshold(kPriorities[static_cast<int>(level)]);
}

LogLevel logLevel() {
  const int threshold = parallaxor::platform::getLogThreshold();
  for (int i = 0; i < 5; ++i) {
    if (threshold <= kPriorities[i]) return static_cast<LogLevel>(i);
  }
  return LogLevel::Silent;
}

}  // namespace stereo
