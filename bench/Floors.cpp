/*
 * Does the bare reads, copies and writes for a set of bytes and times them with a monotonic clock.
 * The file-based floors load a file through readWhole, and those that write hand the block to
 * writeFloor; the capture floor touches memory only. A file-based floor returns -1 on failure, so
 * callers test the sign before they sum. No state is kept between calls.
 */
#include "Floors.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Moves all size bytes through io (::read or ::write); false on a short transfer.
template <class Byte, class Io>
bool moveAll(int fd, Byte* data, size_t size, Io io) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = io(fd, data + done, size - done);
    // An interrupted call moved nothing, so it is repeated from the same position.
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for instance because it shrank after fstat; looping on
    // would never finish.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, uint8_t* data, size_t size) { return moveAll(fd, data, size, ::read); }

bool writeAll(int fd, const uint8_t* data, size_t size) { return moveAll(fd, data, size, ::write); }

// Opens, sizes and reads path into a new block; null on failure.
std::unique_ptr<uint8_t[]> readWhole(const std::string& path, size_t* size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::unique_ptr<uint8_t[]> data;
  // An empty file gives null just as an unreadable one does, and *size is then left as it was.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    *size = static_cast<size_t>(st.st_size);
    // Plain new[] leaves the bytes unset, so their pages are first touched by the read itself.
    data.reset(new uint8_t[*size]);
    if (!readAll(fd, data.get(), *size)) data.reset();
  }
  ::close(fd);
  return data;
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

double readFloorSeconds(const std::string& path) {
  // Both blocks are declared outside the timed span: the return value is computed before locals
  // are destroyed, so the frees are not counted.
  std::unique_ptr<uint8_t[]> file;
  std::unique_ptr<uint8_t[]> copy;
  const Clock::time_point start = Clock::now();
  size_t size = 0;
  file = readWhole(path, &size);
  if (file == nullptr) return -1;
  copy.reset(new uint8_t[size]);
  std::memcpy(copy.get(), file.get(), size);
  // Nothing reads the copy, so without these two calls the compiler could drop the memcpy.
  benchmark::DoNotOptimize(copy.get());
  benchmark::ClobberMemory();
  return secondsSince(start);
}

double captureFloorSeconds(const std::vector<stereo::StereoBuffer>& inputs, uint64_t outputSize) {
  std::vector<std::unique_ptr<uint8_t[]>> copies;
  // Reserved before the clock starts, so that the vector does not grow while timed.
  copies.reserve(inputs.size());
  std::unique_ptr<uint8_t[]> out;
  const Clock::time_point start = Clock::now();
  for (const stereo::StereoBuffer& in : inputs) {
    if (in.isEmpty()) continue;
    copies.emplace_back(new uint8_t[in.size]);
    std::memcpy(copies.back().get(), in.data, in.size);
    benchmark::DoNotOptimize(copies.back().get());
  }
  out.reset(new uint8_t[outputSize]);
  std::memset(out.get(), 0xA5, outputSize);
  benchmark::DoNotOptimize(out.get());
  benchmark::ClobberMemory();
  return secondsSince(start);
}

namespace {

// Writes size bytes, data's repeated, to scratchPath (synced: temporary, fsync, rename, fsync
// of the directory); false on failure.
bool writeFloor(const uint8_t* data, size_t dataSize, uint64_t size, const std::string& scratchPath,
                bool synced) {
  const std::string target = synced ? scratchPath + ".tmp" : scratchPath;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Without this test an empty source with bytes to write would loop forever, as done would never
  // advance.
  bool ok = dataSize > 0 || size == 0;
  // The last round is cut to fit: 100 source bytes for an output of 250 are written as 100, 100
  // and 50.
  for (uint64_t done = 0; ok && done < size; done += dataSize) {
    ok = writeAll(fd, data, static_cast<size_t>(std::min<uint64_t>(dataSize, size - done)));
  }
  if (synced) ok = ok && ::fsync(fd) == 0;
  // close comes first in the expression so that it also runs after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (synced && ok) {
    ok = ::rename(target.c_str(), scratchPath.c_str()) == 0;
    const int dirFd = ::open(parentOf(scratchPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  }
  return ok;
}

}  // namespace

namespace {

// Reads path and writes outputSize bytes of it (none given: its own size) to scratchPath.
double readThenWriteSeconds(const std::string& path, const std::string& scratchPath, bool synced,
                            std::optional<uint64_t> outputSize) {
  const Clock::time_point start = Clock::now();
  size_t size = 0;
  std::unique_ptr<uint8_t[]> file = readWhole(path, &size);
  if (file == nullptr) return -1;
  // The source is fully in memory and closed by now, so scratchPath may be the same file as path.
  const bool ok = writeFloor(file.get(), size, outputSize.value_or(size), scratchPath, synced);
  const double seconds = secondsSince(start);
  return ok ? seconds : -1;
}

}  // namespace

double rewriteFloorSeconds(const std::string& path, const std::string& scratchPath, bool synced) {
  return readThenWriteSeconds(path, scratchPath, synced, std::nullopt);
}

double exportFloorSeconds(const std::string& path, const std::string& scratchPath,
                          uint64_t outputSize) {
  return readThenWriteSeconds(path, scratchPath, true, outputSize);
}

}  // namespace bench
