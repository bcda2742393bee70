// Whole files in and out: existence tests, the atomic replacement of a photo, reads into pool
// buffers, and the dumps' plain writes. Paths are narrow byte strings.
#pragma once

#include <sys/uio.h>

#include <functional>
#include <string>
#include <vector>

#include "ParallaxorFiles.h"
#include "StereoBuffer.h"
#include "base/Status.h"

namespace stereo {

class Files {
 public:
  static int isFileExist(const char* path);
  static int isDirExist(const char* path);
  static int checkOrCreateDir(const char* path);

  // Replaces path's content by buffer atomically: a temporary file in the same directory
  // (created 0600, so that no one else can read it while it is written) is written, synced,
  // given the original's permission bits (a new file: 0666 less the umask) and renamed over the
  // path; the directory is synced. A file the caller may not write is refused, even in a
  // writable directory. On any failure the temporary is removed, the original is left as it
  // was, an E line is logged and false is returned. An empty buffer writes nothing (false).
  // Temporaries are named ".NAME.HOST.PID-N.tmp"; a write first removes those of the directory
  // whose process on this host is gone (at a process's first write there, then once a minute).
  static bool writeBufferToFile(const std::string& path, const StereoBuffer& buffer);
  // The same replacement with the content given as pieces written one after the other
  // (writev), so that content laid out from several places needs no joined copy. Pieces of
  // zero bytes are skipped; no bytes at all write nothing (false).
  static bool writePiecesToFile(const std::string& path, const std::vector<iovec>& pieces);
  // writePiecesToFile with the reason of a failure: access-denied for a photo the caller may
  // not write, io-error for a failed step. beforeRename, when given, runs once the temporary is
  // written and synced: a failed Status from it leaves the file as it was and is returned.
  static Status replaceFile(const std::string& path, const std::vector<iovec>& pieces,
                            const std::function<Status()>& beforeRename = {});
  // The same write of a new file or an output beside the photo: without replaceExisting a file
  // that is at path by the rename is kept and the write fails (bad-value, "already exists");
  // without sync nothing waits for the disk (a derived file that can be made again: a reader
  // still sees a whole file or none).
  struct WriteMode {
    bool replaceExisting = true;
    bool sync = true;
  };
  static Status replaceFile(const std::string& path, const std::vector<iovec>& pieces,
                            const std::function<Status()>& beforeRename, const WriteMode& mode);
  // Whether the photo at path may be replaced: access-denied for a file without any write
  // permission bit (its owner chose to protect it, whoever the caller is, root included) or
  // that the caller may not write. Ok when nothing is there.
  static Status checkReplaceable(const std::string& path);
  // Copies the extended attributes of the file at from (user.*, the POSIX ACLs stored as
  // system.posix_acl_*, and the rest) onto the file open on to, as cp -a does, so that a
  // replacement keeps them. A file system without them (ENOTSUP) has none to copy; an
  // attribute that can not be read or set fails (io-error, or access-denied where the caller
  // may not set it) with its name: a replacement must not drop it without a word.
  static Status copyExtendedAttributes(const std::string& from, int to);
  // Removes every temporary that a writeBufferToFile of this process has open at the moment.
  // Async-signal-safe: meant for a handler of SIGINT, SIGTERM and the like.
  static void removeInFlightTemporaries();
  // Dumps only: create or truncate, write, close.
  static void writeStringToFile(const std::string& path, const std::string& text);
  // Reads the whole file into a new pool buffer. On any failure (missing file, failed stat,
  // short read, 4 GiB or more) out is left untouched and an E line is logged; an empty file
  // gives a zero-size buffer.
  static void readFileToBuffer(const std::string& path, StereoBuffer& out);
  // The same read with the reason of a failure (not-found, not-regular-file, access-denied,
  // too-large, io-error), logged as readFileToBuffer logs it.
  static Result<StereoBuffer> readFile(const std::string& path);
  // Opens path for reading without ever blocking (a FIFO, a device) and checks on the open
  // descriptor that it is a regular file. Returns the descriptor (close-on-exec), or -1 with
  // why set to a short reason ("no such file", "is a FIFO, not a regular file", ...).
  static int openRegularFile(const std::string& path, std::string& why);
  // The same open with the reason of a failure (not-found, not-regular-file, access-denied,
  // io-error) and that short reason as its text.
  static Result<int> openRegular(const std::string& path);
  static std::string getFileNameFromPath(const std::string& path);
  static std::string getParentDir(const std::string& path);

  // Fault injection for the atomic file replacement (tests only). The hook is asked before each
  // step; returning true makes that step fail as the system call would.
  enum class FileStep { CreateTemp, Write, Fsync, Rename };
  using FileFaultHook = std::function<bool(FileStep)>;
  static void setFileFaultHook(FileFaultHook hook);
};

// fileKind, temporaryStem and removeStaleTemporaries are public: ParallaxorFiles.h.

}  // namespace stereo
