/*
 * Brings a photo's bytes into the tool, as a copy in memory, a mapping or a path the library can
 * open. Files pass through openRegularFile, which refuses what is too large; standard input goes
 * through readFile, once per process. For JPEGs, probeJpeg reads just a head of the file, while
 * readJpeg takes the whole content before it looks at the start. InputPath builds on both and puts
 * standard input into a TemporaryFile, whose destructor deletes it. The readers that return bytes
 * swap them in at the end, so a failure leaves the caller's buffer as it was.
 */
#include "tools/Input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ParallaxorFiles.h"

namespace cli {

namespace {

// Nothing the tool reads is this large; the library takes files below 4 GiB.
constexpr uint64_t kMaxInput = (static_cast<uint64_t>(1) << 32) - 1;

// Set by the first read of standard input and never cleared, for a second read would find the
// stream drained.
std::atomic<bool> gStdinTaken{false};

// expected only sizes the reservation; the loop goes on until read returns 0. The caller keeps fd
// and closes it.
bool readAll(int fd, const std::string& name, uint64_t expected, Bytes& out, std::string& error) {
  Bytes bytes;
  bytes.reserve(static_cast<size_t>(expected));
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + ": read error (" + std::strerror(errno) + ")";
      return false;
    }
    if (n == 0) break;
    // Compared by subtraction, which cannot wrap as bytes.size() never exceeds kMaxInput. With
    // 4294901760 bytes held 65535 more fit, so a full chunk of 65536 is refused.
    if (static_cast<uint64_t>(n) > kMaxInput - bytes.size()) {
      error = name + ": too large (4 GiB or more)";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  out.swap(bytes);
  return true;
}

std::string temporaryDir() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; used as it is, it would put the files in the root directory.
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

}  // namespace

bool isStdStream(const std::string& path) { return path == "-"; }

bool openRegularFile(const std::string& path, int& fd, uint64_t& size, std::string& error) {
  const stereo::Result<int> opened = stereo::openRegularFile(path);
  fd = opened.isOk() ? opened.value() : -1;
  if (fd < 0) {
    error = path + ": " + opened.status().detail();
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxInput) {
    error = path + ": too large (4 GiB or more)";
    ::close(fd);
    fd = -1;
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool readFile(const std::string& path, Bytes& out, std::string& error) {
  Bytes bytes;
  if (isStdStream(path)) {
    if (gStdinTaken.exchange(true)) {
      error = "standard input can be read only once";
      return false;
    }
    if (!readAll(0, "standard input", 0, bytes, error)) return false;
    if (bytes.empty()) {
      error = "standard input is empty";
      return false;
    }
  } else {
    int fd = -1;
    uint64_t size = 0;
    if (!openRegularFile(path, fd, size, error)) return false;
    const bool ok = readAll(fd, path, size, bytes, error);
    ::close(fd);
    if (!ok) return false;
    if (bytes.empty()) {
      error = path + ": is empty";
      return false;
    }
  }
  out.swap(bytes);
  return true;
}

bool readJpeg(const std::string& path, Bytes& out, std::string& error) {
  Bytes bytes;
  if (!readFile(path, bytes, error)) return false;
  if (!startsWithSoi(bytes)) {
    error = (isStdStream(path) ? std::string("standard input") : path) +
            ": not a JPEG file (it looks like " + describeContent(bytes) + ")";
    return false;
  }
  out.swap(bytes);
  return true;
}

bool probeJpeg(const std::string& path, std::string& error) {
  int fd = -1;
  uint64_t size = 0;
  if (!openRegularFile(path, fd, size, error)) return false;
  // The head is enough to tell a JPEG from other files; the library reads the rest itself.
  Bytes head(64);
  ssize_t n;
  do {
    n = ::pread(fd, head.data(), head.size(), 0);
  } while (n < 0 && errno == EINTR);
  // Saved first, because close may change errno.
  const int readErrno = errno;
  ::close(fd);
  if (n < 0) {
    error = path + ": read error (" + std::strerror(readErrno) + ")";
    return false;
  }
  // Cut to what was read, so that the zeros behind a short file's bytes are not taken for content.
  head.resize(static_cast<size_t>(n));
  if (head.empty()) {
    error = path + ": is empty";
    return false;
  }
  if (!startsWithSoi(head)) {
    error = path + ": not a JPEG file (it looks like " + describeContent(head) + ")";
    return false;
  }
  return true;
}

FileView::~FileView() {
  if (mMapped != nullptr) ::munmap(mMapped, mMappedSize);
}

stereo::ByteSpan FileView::bytes() const {
  if (mMapped != nullptr) return stereo::ByteSpan{static_cast<const uint8_t*>(mMapped), mMappedSize};
  return spanOf(mHeld);
}

bool FileView::open(const std::string& path, std::string& error) {
  int fd = -1;
  uint64_t size = 0;
  if (!openRegularFile(path, fd, size, error)) return false;
  // mmap refuses a length of 0, so an empty file takes the reading path and succeeds with no
  // bytes.
  void* pages = size == 0 ? MAP_FAILED
                          : ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  bool ok = true;
  if (pages != MAP_FAILED) {
    // The mapping stays valid after fd is closed, until the destructor unmaps it.
    mMapped = pages;
    mMappedSize = static_cast<size_t>(size);
  } else {
    // Some file systems map nothing; the file is read instead.
    ok = readAll(fd, path, size, mHeld, error);
  }
  ::close(fd);
  return ok;
}

bool viewJpeg(const std::string& path, FileView& view, std::string& error) {
  if (isStdStream(path)) {
    Bytes bytes;
    if (!readJpeg(path, bytes, error)) return false;
    view.hold(bytes);
    return true;
  }
  return probeJpeg(path, error) && view.open(path, error);
}

InputPath::~InputPath() = default;

bool InputPath::openJpeg(const std::string& path, std::string& error, FileView* view) {
  if (!isStdStream(path)) {
    if (view != nullptr ? !viewJpeg(path, *view, error) : !probeJpeg(path, error)) return false;
    mPath = path;
    mName = path;
    return true;
  }
  Bytes read;
  if (!readJpeg(path, read, error)) return false;
  // Held locally until it is complete: on a failed create its destructor removes the partial file,
  // and mPath stays unchanged.
  std::unique_ptr<TemporaryFile> temporary(new TemporaryFile());
  if (!temporary->create(read.data(), read.size(), error)) return false;
  mPath = temporary->path();
  mName = "-";
  mTemporary = std::move(temporary);
  // hold swaps the bytes out of read, so this has to follow create, which needs them.
  if (view != nullptr) view->hold(read);
  return true;
}

TemporaryFile::~TemporaryFile() {
  if (!mPath.empty()) ::unlink(mPath.c_str());
  mMark.reset();
}

bool TemporaryFile::create(const uint8_t* data, size_t size, std::string& error) {
  const int fd = createMarkedFile(temporaryDir() + "/parallaxor-", ".jpg", mPath, mMark);
  if (fd < 0) {
    error = "cannot make a temporary file in " + temporaryDir() + " (" + std::strerror(errno) +
            ")";
    return false;
  }
  size_t done = 0;
  // write may take part of the data: if 65536 of 100000 bytes go out, the next call starts there
  // with 34464 left.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write a temporary file in " + temporaryDir() + " (" +
              std::strerror(errno) + ")";
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) {
    error = "cannot write a temporary file in " + temporaryDir();
    return false;
  }
  return true;
}

}  // namespace cli
