/*
 * Decides whether and where output bytes may go, then puts them there. checkOutput resolves
 * symbolic links and judges what lies at their end; writeOutput repeats that check for a file just
 * before its atomic write, so calling checkOutput earlier only serves to fail before costly work.
 * Failures come back as false with a sentence in error.
 */
#include "tools/Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ParallaxorFiles.h"
#include "tools/Input.h"

namespace cli {

namespace {

// As the kernel's own limit of links followed in one lookup.
constexpr int kMaxLinks = 40;

// The slash is kept so that a relative link target can be appended as it is; a bare name gives "",
// which stays relative to the working directory.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string notReplaced(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  return std::string("is ") + stereo::fileKind(mode) +
         ", not a regular file; it is not replaced";
}

bool writeAllTo(int fd, const uint8_t* data, size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = std::string("standard output: write failed (") + std::strerror(errno) + ")";
      return false;
    }
    // A pipe may take only part: of 100000 bytes it may accept 65536, and the next round offers
    // the remaining 34464.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // One byte more than the stated length: readlink cuts silently, so a full buffer means the
    // target may be cut and the link itself is returned. Some file systems state 0, hence 4096.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    current = !target.empty() && target[0] == '/' ? target : directoryOf(current) + target;
  }
  return current;
}

bool checkOutput(const std::string& path, bool force, std::string& error) {
  // A photo's or a buffer's bytes on a terminal garble it and are lost: as gzip does, they go
  // to standard output only when it is redirected.
  if (isStdStream(path)) {
    if (::isatty(1) != 1) return true;
    error = "standard output is a terminal: redirect it (> out.jpg) or name an output file";
    return false;
  }
  const std::string target = followLinks(path);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = path + ": " + notReplaced(st.st_mode);
      return false;
    }
    if (!force) {
      error = path + ": already exists (use --force to replace it)";
      return false;
    }
    return checkCanReplace(target, error);
  }
  return checkCanCreate(target, error);
}

bool writeOutput(const std::string& path, const uint8_t* data, size_t size, bool force,
                 std::string& error, Sync sync) {
  if (isStdStream(path)) {
    // Text still in stdio's buffer must leave first, because write on descriptor 1 bypasses it.
    std::fflush(stdout);
    return writeAllTo(1, data, size, error);
  }
  if (!checkOutput(path, force, error)) return false;
  const std::string target = followLinks(path);
  return writeFileAtomically(target, data, size, error, force, sync);
}

bool keepTimes(const std::string& path, const struct stat& from, std::string& error) {
  // utimensat takes the access time first, then the modification time.
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    error = path + ": written, but its modification time could not be kept (" +
            std::strerror(errno) + ")";
    return false;
  }
  return true;
}

}  // namespace cli
