// The public file calls and the log level (include/ParallaxorFiles.h) over bytes/Files and the
// platform's log.
#include <sys/uio.h>

#include "ParallaxorFiles.h"
#include "bytes/Files.h"
#include "platform/Log.h"

namespace stereo {

Result<int> openRegularFile(const std::string& path) {
  std::string why;
  const int fd = Files::openRegularFile(path, why);
  if (fd >= 0) return fd;
  const std::string notRegular = "not a regular file";
  const bool irregular =
      why.size() >= notRegular.size() &&
      why.compare(why.size() - notRegular.size(), notRegular.size(), notRegular) == 0;
  const Reason reason = why == "no such file" ? Reason::NotFound
                        : irregular           ? Reason::NotRegularFile
                                              : Reason::IoError;
  return Status(reason, why);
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
