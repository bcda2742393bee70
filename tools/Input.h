// Every file the tool reads. "-" is standard input, read once; any other path must name a
// regular file. It is opened without blocking and checked with fstat on the open descriptor
// before a byte is read, so a FIFO or a device is refused instead of hanging or streaming
// without end.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tools/Cli.h"
#include "tools/Temporaries.h"

namespace cli {

bool isStdStream(const std::string& path);
// Opens a regular file for reading (the library's check, stereo::openRegularFile); false
// with one sentence naming the path.
bool openRegularFile(const std::string& path, int& fd, uint64_t& size, std::string& error);

// A private (0600) temporary file under $TMPDIR (or /tmp) holding bytes; removed by the
// object. path() is empty when it could not be made.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool create(const uint8_t* data, size_t size, std::string& error);
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
  std::unique_ptr<TemporaryMark> mMark;
};

// The bytes of a photo the tool only looks at. A regular file is mapped read-only, so that looking
// at its segments costs the pages they take, not a copy of the image data; the library's own
// writes and the tool's rename a new file over a photo, which leaves a mapping of the old one
// whole. Standard input, or a file that can not be mapped, is held in memory.
class FileView {
 public:
  FileView() = default;
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // A regular file (openRegularFile); false with one sentence naming the path.
  bool open(const std::string& path, std::string& error);
  // Takes bytes already read (standard input).
  void hold(Bytes& bytes) { mHeld.swap(bytes); }
  stereo::ByteSpan bytes() const;

 private:

  void* mMapped = nullptr;
  size_t mMappedSize = 0;
  Bytes mHeld;
};

// A JPEG the tool only looks at: "-" read from standard input, any other path mapped (probeJpeg
// first, so a file that is no JPEG gets the same sentence as everywhere).
bool viewJpeg(const std::string& path, FileView& view, std::string& error);

// A photo the library can open by its path: the file itself, or the bytes of standard input
// kept in a private temporary file for the object's life.
class InputPath {
 public:
  InputPath() = default;
  ~InputPath();
  InputPath(const InputPath&) = delete;
  InputPath& operator=(const InputPath&) = delete;

  // The file must look like a JPEG (probeJpeg). With view given, view then shows the whole file.
  bool openJpeg(const std::string& path, std::string& error, FileView* view = nullptr);
  // What the library opens.
  const std::string& path() const { return mPath; }
  // How messages name it.
  const std::string& name() const { return mName; }

 private:
  std::string mPath;
  std::string mName;
  std::unique_ptr<TemporaryFile> mTemporary;
};

}  // namespace cli
