// The log tag of these lines predates the split from Utils; tests and log readers know it.
#define LOG_TAG "Parallaxor/Utils"

#include "bytes/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "bytes/BufferManager.h"
#include "platform/ForkSafety.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

// Files from this size on are mapped by readFileToBuffer instead of read into the pool.
constexpr uint64_t kMapFromBytes = 256 * 1024;

// Distinguishes the temporaries of concurrent writers within this process.
std::atomic<unsigned long> gTempCounter{0};

// A temporary's name ".NAME.HOST.PID-N.tmp" must fit a file name (255 bytes): the photo's name
// and the host's are cut to these lengths, the process id and counter take at most 10 and 20
// digits.
constexpr size_t kTempNameFromPhoto = 150;
constexpr size_t kTempNameFromHost = 64;
static_assert(1 + kTempNameFromPhoto + 1 + kTempNameFromHost + 1 + 10 + 1 + 20 + 4 <= 255,
              "a temporary's name fits a file name");
// The folders dueForScan remembers; beyond that it forgets them all (and scans each once more).
constexpr size_t kRememberedScanFolders = 256;
const uintptr_t kPageBytes = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));

std::mutex& hookMutex() {
  static parallaxor::platform::ForkHeldMutex m(parallaxor::platform::ForkRank::FileScans);
  return m.get();
}

Files::FileFaultHook& hookSlot() {
  static Files::FileFaultHook hook;
  return hook;
}

// True when an installed hook asks this step to fail; errno is set as the call would.
bool injectedFault(Files::FileStep step) {
  std::lock_guard<std::mutex> lock(hookMutex());
  if (hookSlot() && hookSlot()(step)) {
    errno = step == Files::FileStep::Write ? ENOSPC : EIO;
    return true;
  }
  return false;
}

// The temporaries that writes of this process have open, for a signal handler to remove.
// A slot goes FREE -> FILLING -> ACTIVE -> FREE; the handler only reads ACTIVE slots, whose
// path is complete and stays so until the slot is freed.
class InFlightTemporaries {
 public:
  static constexpr int FREE = 0, FILLING = 1, ACTIVE = 2;
  static constexpr int SLOTS = 32;
  static constexpr size_t PATH_BYTES = 1024;

  // The slot that now carries path, or -1 when every slot is taken or the path is too long
  // (the write goes on; only the signal handler cannot remove that temporary then).
  static int add(const std::string& path) {
    if (path.size() >= PATH_BYTES) return -1;
    for (int i = 0; i < SLOTS; ++i) {
      int expected = FREE;
      if (sSlots[i].state.compare_exchange_strong(expected, FILLING)) {
        std::memcpy(sSlots[i].path, path.c_str(), path.size() + 1);
        sSlots[i].state.store(ACTIVE);
        return i;
      }
    }
    return -1;
  }
  static void remove(int slot) {
    if (slot >= 0) sSlots[slot].state.store(FREE);
  }
  static void unlinkAll() {
    for (int i = 0; i < SLOTS; ++i) {
      if (sSlots[i].state.load() == ACTIVE) ::unlink(sSlots[i].path);
    }
  }

 private:
  struct Slot {
    std::atomic<int> state{FREE};
    char path[PATH_BYTES];
  };
  static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the states");
  static Slot sSlots[SLOTS];
};
InFlightTemporaries::Slot InFlightTemporaries::sSlots[InFlightTemporaries::SLOTS];

// Closes a descriptor and removes the temporary file unless dismissed.
class TempFileGuard {
 public:
  TempFileGuard(int fd, std::string path, int slot)
      : mFd(fd), mPath(std::move(path)), mSlot(slot) {}
  ~TempFileGuard() {
    if (mFd >= 0) ::close(mFd);
    if (!mPath.empty()) ::unlink(mPath.c_str());
    InFlightTemporaries::remove(mSlot);
  }
  int fd() const { return mFd; }
  // Closes the descriptor now; returns the close result.
  int close() {
    int rc = ::close(mFd);
    mFd = -1;
    return rc;
  }
  void keepFile() { mPath.clear(); }

 private:
  int mFd;
  std::string mPath;
  int mSlot;
};

// This host's name as it goes into temporary names: a process id means something only on the
// host that ran it (a photo folder may be shared over the network).
const std::string& hostTag() {
  static const std::string tag = [] {
    char name[256] = {0};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
      return std::string("localhost");
    }
    return std::string(name).substr(0, kTempNameFromHost);
  }();
  return tag;
}

// The process's umask, read without changing it (umask() itself would race with other threads
// that create files). 077 when the system does not tell.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  return 077;
}

// The process id of a temporary written on this host (".NAME.HOST.PID-N.tmp"), or 0.
pid_t temporaryOwner(const std::string& entry) {
  const std::string suffix = ".tmp";
  if (entry.size() < 2 || entry[0] != '.' || entry.size() <= suffix.size() ||
      entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return 0;
  }
  const std::string stem = entry.substr(0, entry.size() - suffix.size());
  const size_t dash = stem.rfind('-');
  if (dash == std::string::npos || dash + 1 == stem.size() ||
      stem.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
    return 0;
  }
  const size_t dot = stem.rfind('.', dash);
  if (dot == std::string::npos || dot + 1 == dash ||
      stem.find_first_not_of("0123456789", dot + 1) < dash) {
    return 0;
  }
  const std::string hostPart = "." + hostTag();
  // At least one character of the photo's name stands between the leading dot and the host.
  if (dot < hostPart.size() + 2 ||
      stem.compare(dot - hostPart.size(), hostPart.size(), hostPart) != 0) {
    return 0;
  }
  const std::string digits = stem.substr(dot + 1, dash - dot - 1);
  if (digits.size() > 9) return 0;
  return static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
}

// When dueForScan last said yes for each folder.
struct ScanTimes {
  parallaxor::platform::ForkHeldMutex mutex{parallaxor::platform::ForkRank::FileScans};
  std::map<std::string, std::chrono::steady_clock::time_point> last;
};

// Never destroyed: a thread may still write while the process exits.
ScanTimes& scanTimes() {
  static auto* times = new ScanTimes();
  return *times;
}

// True at most once a minute per directory: a scan of a folder of 10,000 photos costs about
// 3 ms, and leftovers appear only when some other process dies, so the first write of each
// process in a folder and one a minute after that find them.
bool dueForScan(const std::string& dir) {
  ScanTimes& times = scanTimes();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(times.mutex.get());
  std::map<std::string, std::chrono::steady_clock::time_point>& lastScan = times.last;
  if (lastScan.size() > kRememberedScanFolders) lastScan.clear();
  auto it = lastScan.find(dir);
  if (it != lastScan.end() && now - it->second < std::chrono::minutes(1)) return false;
  lastScan[dir] = now;
  return true;
}

const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  hookMutex();
  hookSlot();
  hostTag();
  scanTimes();
});

}  // namespace

// Removes the temporaries in dir that writes of this host left behind when their process died
// (killed mid-write). A live process's temporary is never touched; should a process id be
// reused, its temporary is only kept longer.
void removeStaleTemporaries(const std::string& dir) {
  if (!dueForScan(dir)) return;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  const pid_t self = ::getpid();
  while (struct dirent* e = ::readdir(stream)) {
    // Most entries are photos: a look at the first byte and the end keeps the scan cheap.
    const size_t length = std::strlen(e->d_name);
    if (e->d_name[0] != '.' || length < 8 || std::strcmp(e->d_name + length - 4, ".tmp") != 0) {
      continue;
    }
    const pid_t owner = temporaryOwner(e->d_name);
    if (owner <= 0 || owner == self) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(::dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::unlinkat(::dirfd(stream), e->d_name, 0) == 0) {
      ALOGI("<writeBufferToFile> removed %s/%s, left by process %d", dir.c_str(), e->d_name,
            static_cast<int>(owner));
    }
  }
  ::closedir(stream);
}

std::string temporaryStem(const std::string& target) {
  const size_t slash = target.rfind('/');
  // "/name" has the root as its directory, "name" the working directory.
  const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
  return dir + "/." + Files::getFileNameFromPath(target).substr(0, kTempNameFromPhoto) + "." + hostTag() + ".";
}

const char* fileKind(unsigned mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

void Files::setFileFaultHook(FileFaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex());
  hookSlot() = std::move(hook);
}

int Files::isFileExist(const char* path) {
  if (path == nullptr) return -1;
  if (::access(path, F_OK) == 0) {
    ALOGD("<isFileExist> %s existed", path);
    return 0;
  }
  return -1;
}

int Files::isDirExist(const char* path) {
  ALOGD("<isDirExist> dirPath: %s", path != nullptr ? path : "(null)");
  if (path == nullptr) {
    ALOGD("<isDirExist> error: dir path is null");
    return -1;
  }
  DIR* dir = ::opendir(path);
  if (dir == nullptr) {
    ALOGD("<isDirExist> error: %s", std::strerror(errno));
    return -1;
  }
  ::closedir(dir);
  return 0;
}

int Files::checkOrCreateDir(const char* path) {
  if (isDirExist(path) == 0) return 0;
  if (path == nullptr) return -1;
  ALOGD("folder not exist, create it, %s", path);
  return ::mkdir(path, 0700) == 0 ? 0 : -1;
}

std::string Files::getParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(0, slash);
}

std::string Files::getFileNameFromPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(slash + 1);
}

namespace {

// The E line of a failed step of a file replacement, and its status, from errno.
Status writeFailure(const char* step, Reason reason) {
  const std::string why = std::strerror(errno);
  ALOGE("<writeBufferToFile> %s, error: %s ", step, why.c_str());
  return Status(reason, std::string(step) + " (" + why + ")");
}

}  // namespace

bool Files::writeBufferToFile(const std::string& path, const StereoBuffer& buffer) {
  if (buffer.data == nullptr || buffer.size == 0) {
    ALOGD("<writeBufferToFile> file path, %s", path.c_str());
    ALOGD("<writeBufferToFile> buffer is null");
    return false;
  }
  return writePiecesToFile(path, {iovec{buffer.data, buffer.size}});
}

bool Files::writePiecesToFile(const std::string& path, const std::vector<iovec>& pieces) {
  return replaceFile(path, pieces).isOk();
}

namespace {

// Runs of pieces this long or longer are mapped in before they are written; pieces this close
// to each other count as one run (the sections a rewrite keeps lie a few bytes apart).
constexpr uintptr_t kMapInFrom = 256 * 1024;
constexpr uintptr_t kMapInGap = 64 * 1024;

// Most of a rewrite's bytes come straight from the mapped photo, whose pages are not mapped in
// yet. Written as they are, every page faults inside the write and the kernel caches the new
// file in single pages; mapped in first, in a few calls, the same 38 MB write and its fsync
// took 56 to 61 ms instead of 100 to 105 (docs/performance.md). A kernel before 5.14 refuses
// the call, and the write goes on as before; a range that is not all mapped stops it there.
void mapInPieces(const std::vector<iovec>& pieces) {
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  for (const iovec& piece : pieces) {
    if (piece.iov_len == 0) continue;
    const uintptr_t start = reinterpret_cast<uintptr_t>(piece.iov_base);
    ranges.emplace_back(start, start + piece.iov_len);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 0; i < ranges.size();) {
    uintptr_t end = ranges[i].second;
    size_t j = i + 1;
    while (j < ranges.size() && (ranges[j].first <= end || ranges[j].first - end <= kMapInGap)) {
      end = std::max(end, ranges[j].second);
      ++j;
    }
    const uintptr_t start = ranges[i].first & ~(kPageBytes - 1);
    if (end - start >= kMapInFrom &&
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ) != 0 &&
        errno == EINVAL) {
      return;
    }
    i = j;
  }
}

}  // namespace

Status Files::replaceFile(const std::string& path, const std::vector<iovec>& pieces,
                          const std::function<Status()>& beforeRename) {
  return replaceFile(path, pieces, beforeRename, WriteMode());
}

namespace {

// Renames temp to target unless a file is there by then; the link fallback is for a file system
// without the flag, where a hard link fails on an existing name as well.
Status renameNoReplace(const std::string& temp, const std::string& target, bool& linked) {
  linked = false;
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    rc = ::link(temp.c_str(), target.c_str());
    linked = rc == 0;
  }
  if (rc == 0) return Status::ok();
  if (errno == EEXIST) return Status(Reason::BadValue, "already exists");
  return Status(
      errno == EACCES || errno == EPERM || errno == EROFS ? Reason::AccessDenied : Reason::IoError,
      std::string("cannot write (") + std::strerror(errno) + ")");
}

}  // namespace

Status Files::replaceFile(const std::string& path, const std::vector<iovec>& pieces,
                          const std::function<Status()>& beforeRename, const WriteMode& writeMode) {
  ALOGD("<writeBufferToFile> file path, %s", path.c_str());
  size_t total = 0;
  for (const iovec& piece : pieces) total += piece.iov_len;
  if (total == 0) {
    ALOGD("<writeBufferToFile> buffer is null");
    return Status(Reason::BadValue, "nothing to write to " + path);
  }
  ATRACE_NAME(">>>>Utils-writeBufferToFile");

  // A symbolic link is written through, as a plain rewrite would: its target is replaced.
  std::string target = path;
  struct stat linkStat;
  if (::lstat(path.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      target = resolved;
      std::free(resolved);
    }
  }

  const bool hasDir = target.find('/') != std::string::npos;
  const std::string parent = hasDir ? getParentDir(target) : std::string(".");
  // "/name" has the root as its directory, not the working directory.
  const std::string dir = parent.empty() ? std::string("/") : parent;
  if (hasDir && checkOrCreateDir(dir.c_str()) != 0) {
    ALOGD("<writeBufferToFile> checkOrCreateDir fail, parent dir:%s, error: %s ", dir.c_str(),
          std::strerror(errno));
  }

  struct stat original;
  const bool exists = writeMode.replaceExisting && ::stat(target.c_str(), &original) == 0;
  if (exists) {
    const Status replaceable = checkReplaceable(target);
    if (!replaceable.isOk()) {
      ALOGE("<writeBufferToFile> %s", replaceable.message().c_str());
      return replaceable;
    }
  }
  removeStaleTemporaries(dir);

  // 0600 until the write is done: the bytes of a private photo are never readable by others.
  const std::string tempBase = temporaryStem(target) + std::to_string(::getpid()) + "-";
  std::string tempPath;
  int fd = -1;
  int slot = -1;
  if (!injectedFault(FileStep::CreateTemp)) {
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      tempPath = tempBase + std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
      // Known to a signal handler before it exists, so that no moment leaves it behind. The
      // name is this process's alone (a clash is a dead process's leftover).
      InFlightTemporaries::remove(slot);
      slot = InFlightTemporaries::add(tempPath);
      fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    InFlightTemporaries::remove(slot);
    return writeFailure("write fail", errno == EACCES || errno == EPERM || errno == EROFS
                                          ? Reason::AccessDenied
                                          : Reason::IoError);
  }
  TempFileGuard guard(fd, tempPath, slot);

  // Straight from the pieces, IOV_MAX of them per call: no joined copy of the whole file.
  mapInPieces(pieces);
  std::vector<iovec> left(pieces);
  size_t next = 0;
  size_t written = 0;
  while (written < total) {
    if (injectedFault(FileStep::Write)) break;
    while (left[next].iov_len == 0) ++next;
    const int count = static_cast<int>(std::min<size_t>(left.size() - next, IOV_MAX));
    const ssize_t n = ::writev(fd, &left[next], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    written += static_cast<size_t>(n);
    // A short write ends inside a piece: the next call starts where it stopped.
    for (size_t done = static_cast<size_t>(n); done > 0;) {
      const size_t step = std::min(done, left[next].iov_len);
      left[next].iov_base = static_cast<uint8_t*>(left[next].iov_base) + step;
      left[next].iov_len -= step;
      done -= step;
      if (left[next].iov_len == 0 && next + 1 < left.size()) ++next;
    }
  }
  if (written != total) {
    ALOGE("<writeBufferToFile> fwrite fail, status %d, target %lu", static_cast<int>(written),
          static_cast<unsigned long>(total));
    return Status(Reason::IoError, "wrote " + std::to_string(written) + " of " +
                                       std::to_string(total) + " bytes (" + std::strerror(errno) +
                                       ")");
  }
  if (exists) {
    // Keep the original's owner where we may (root, or a group we belong to) and its mode;
    // the owner goes first because chown clears set-id bits.
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
      ALOGD("<writeBufferToFile> owner not kept, error: %s", std::strerror(errno));
    }
  }
  const mode_t mode = exists ? (original.st_mode & 07777) : (0666 & ~currentUmask());
  if (::fchmod(fd, mode) != 0) {
    return writeFailure("cannot set permissions", Reason::IoError);
  }
  if (exists) {
    const Status kept = copyExtendedAttributes(target, fd);
    if (!kept.isOk()) {
      ALOGE("<writeBufferToFile> %s, %s not replaced", kept.message().c_str(), target.c_str());
      return kept;
    }
  }
  if (writeMode.sync && (injectedFault(FileStep::Fsync) || ::fsync(fd) != 0)) {
    return writeFailure("fsync fail", Reason::IoError);
  }
  if (guard.close() != 0) {
    ALOGE("<writeBufferToFile> fclose fail");
    return Status(Reason::IoError, std::string("close failed (") + std::strerror(errno) + ")");
  }
  if (beforeRename) {
    const Status ready = beforeRename();
    if (!ready.isOk()) return ready;
  }
  if (!writeMode.replaceExisting) {
    bool linked = false;
    PX_TRY(renameNoReplace(tempPath, target, linked));
    if (!linked) guard.keepFile();  // a link leaves the temporary's name to remove
  } else if (injectedFault(FileStep::Rename) || ::rename(tempPath.c_str(), target.c_str()) != 0) {
    return writeFailure("rename fail", Reason::IoError);
  } else {
    guard.keepFile();
  }
  if (!writeMode.sync) return Status::ok();

  // Make the rename itself durable.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return Status::ok();
}

Status Files::copyExtendedAttributes(const std::string& from, int to) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return Status::ok();
    if (size < 0) {
      return Status(Reason::IoError, std::string("can not list the extended attributes of ") +
                                         from + " (" + std::strerror(errno) + ")");
    }
    if (size == 0) return Status::ok();
    names.resize(static_cast<size_t>(size));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) {  // ERANGE: one was added meanwhile, so ask again
      return Status(Reason::IoError, std::string("can not list the extended attributes of ") +
                                         from + " (" + std::strerror(errno) + ")");
    }
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const size_t end = std::find(names.begin() + static_cast<long>(at), names.end(), '\0') -
                       names.begin();
    const std::string name(names.data() + at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    ssize_t size = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (size > 0) {
      value.resize(static_cast<size_t>(size));
      size = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    }
    if (size < 0 && errno == ENODATA) continue;  // removed meanwhile
    const bool copied =
        size >= 0 && ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(size), 0) == 0;
    if (!copied) {
      const int error = errno;
      return Status(error == EPERM || error == EACCES ? Reason::AccessDenied : Reason::IoError,
                    "can not keep the extended attribute " + name + " of " + from + " (" +
                        std::strerror(error) + ")");
    }
  }
  return Status::ok();
}

Status Files::checkReplaceable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Status::ok();
  // Replacing by rename needs only the directory's permission, and root passes every access
  // check; a photo without write bits is one its owner chose to protect.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return Status(Reason::AccessDenied,
                  path + " is read-only (it has no write permission bits), not replaced");
  }
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return Status(Reason::AccessDenied,
                  path + " is not writable (" + std::strerror(errno) + "), not replaced");
  }
  return Status::ok();
}

void Files::removeInFlightTemporaries() { InFlightTemporaries::unlinkAll(); }

void Files::writeStringToFile(const std::string& path, const std::string& text) {
  ALOGD("<writeStringToFile> file path, %s", path.c_str());
  if (text.empty()) {
    ALOGD("<writeStringToFile> value is null");
    return;
  }
  if (path.find('/') != std::string::npos) {
    const std::string parent = getParentDir(path);
    if (!parent.empty() && checkOrCreateDir(parent.c_str()) != 0) {
      ALOGD("<writeStringToFile> checkOrCreateDir fail, parent dir:%s, error: %s ",
            parent.c_str(), std::strerror(errno));
    }
  }
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

Result<int> Files::openRegular(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Status(Reason::NotFound, "no such file");
    return Status(errno == EACCES || errno == EPERM ? Reason::AccessDenied : Reason::IoError,
                  std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const Status failed(Reason::IoError, std::string("cannot stat (") + std::strerror(errno) + ")");
    ::close(fd);
    return failed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status(Reason::NotRegularFile,
                  std::string("is ") + fileKind(st.st_mode) + ", not a regular file");
  }
  // Reads of a regular file never block; the flag is dropped all the same for whoever reads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int Files::openRegularFile(const std::string& path, std::string& why) {
  const Result<int> opened = openRegular(path);
  if (opened.isOk()) return *opened;
  why = opened.status().message();
  return -1;
}

void Files::readFileToBuffer(const std::string& path, StereoBuffer& out) {
  Result<StereoBuffer> read = readFile(path);
  if (read.isOk()) out = read.value();
}

Result<StereoBuffer> Files::readFile(const std::string& path) {
  ALOGD("<readFileToBuffer> file path, %s", path.c_str());
  ATRACE_NAME(">>>>Utils-readFileToBuffer");
  const Result<int> opened = openRegular(path);
  if (!opened.isOk()) {
    const std::string why = opened.status().message();
    if (opened.status().reason() == Reason::NotFound) {
      ALOGE("<readFileToBuffer> file not exist, %s", path.c_str());
    } else {
      ALOGE("<readFileToBuffer> read fail, error: %s: %s", path.c_str(), why.c_str());
    }
    return Status(opened.status().reason(), path + ": " + why);
  }
  const int fd = *opened;
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (::close(fd) != 0) ALOGE("<readFileToBuffer> fclose fail 2");
    }
  } closer{fd};

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const std::string error = std::strerror(errno);
    ALOGE("<readFileToBuffer> cannot stat file, error: %s ", error.c_str());
    return Status(Reason::IoError, path + ": cannot stat (" + error + ")");
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > 0xFFFFFFFFull) {
    ALOGE("<readFileToBuffer> file too large, size %" PRIu64 ", %s", size, path.c_str());
    return Status(Reason::TooLarge, path + ": " + std::to_string(size) + " bytes, 4 GiB or more");
  }
  StereoBuffer buffer;
  // A photo's pages are mapped rather than copied: most of a large file (the image data) is
  // never looked at, and what is costs no fresh memory. Small files share a slab as before.
  if (size >= kMapFromBytes && BufferManager::mapFile(fd, static_cast<uint32_t>(size), buffer)) {
    return buffer;
  }
  BufferManager::createBuffer(static_cast<uint32_t>(size), buffer);
  if (size == 0) {
    ALOGE("<readFileToBuffer> nothing to read, error: %s ", std::strerror(errno));
    ALOGE("<readFileToBuffer> read fail, error: %s ", std::strerror(errno));
    return buffer;
  }
  size_t got = 0;
  while (got < buffer.size) {
    const ssize_t n = ::read(fd, buffer.data + got, buffer.size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != buffer.size) {
    // A partly read photo must never reach a rewrite: the caller sees a missing file.
    const std::string error = std::strerror(errno);
    ALOGE("<readFileToBuffer> read fail, error: %s ", error.c_str());
    return Status(Reason::IoError, path + ": read " + std::to_string(got) + " of " +
                                       std::to_string(buffer.size) + " bytes (" + error + ")");
  }
  return buffer;
}

}  // namespace stereo
