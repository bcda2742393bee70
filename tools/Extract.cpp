/*
 * Turns the buffers of one record into files in a directory, or sends a single buffer to standard
 * output. extractRecord first has gather queue what the record holds in an Output, adds the
 * caller's derived files, and only then touches the disk: directories are made, the targets are
 * checked, then they are written. The queue only views bytes that stay with the record, the caller
 * and the PNGs kept in Output, so these have to outlive the writing. Made must be set up before
 * the directories are created, since it undoes just what was missing at that moment.
 */
#include "tools/Extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <list>

#include "ParallaxorImages.h"
#include "tools/Cli.h"
#include "tools/Input.h"
#include "tools/Output.h"

namespace cli {

namespace {

// The extension by content: the library stores images as they came.
std::string extensionOf(const stereo::StereoBuffer& buffer) {
  // The size test comes first, so an empty or short buffer is not read past its end.
  if (buffer.size >= 3 && buffer.data[0] == 0xFF && buffer.data[1] == 0xD8 &&
      buffer.data[2] == 0xFF) {
    return ".jpg";
  }
  if (buffer.size >= 8 && std::memcmp(buffer.data, "\x89PNG\r\n\x1a\n", 8) == 0) return ".png";
  return ".raw";
}

// The files of one extraction, gathered first so that nothing is written when one of them may
// not be.
struct Output {
  struct Pending {
    std::string name;
    stereo::StereoBuffer buffer;
    std::string what;
    bool derived;  // a grey PNG made from a raw buffer
  };
  std::vector<Pending> pending;
  // A list leaves its elements where they are as it grows, so the views taken earlier stay valid.
  std::list<Bytes> made;  // the PNGs made here, which pending views
  std::string& error;

  // Empty buffers are dropped here, so gather passes its members without testing them. The result
  // is always true, which lets the calls be chained with &&; only a failed PNG encoding breaks
  // such a chain.
  bool add(const std::string& name, const stereo::StereoBuffer& buffer, const std::string& what,
           bool derived) {
    if (!buffer.isEmpty()) pending.push_back({name, buffer, what, derived});
    return true;
  }

  bool writeBuffer(const std::string& stem, const stereo::StereoBuffer& buffer,
                   const std::string& what) {
    return add(stem + extensionOf(buffer), buffer, what, false);
  }

  // A one-byte-per-pixel raster whose size is known also as a grey PNG.
  bool writeGreyPng(const std::string& stem, const stereo::StereoBuffer& buffer, int width,
                    int height, const std::string& what) {
    if (buffer.isEmpty() || width <= 0 || height <= 0) return true;
    // Widened to 64 bits before multiplying, as 65536 x 65536 would wrap to 0 in 32. A 640 x 480
    // raster passes with 307200 bytes; with 614400, two bytes a pixel, it gets no PNG and that is
    // no error.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) != buffer.size) return true;
    // A buffer that is itself a JPEG or PNG is no raw raster, and a stored PNG has already taken
    // the name stem.png.
    if (extensionOf(buffer) != ".raw") return true;
    stereo::Result<Bytes> png = stereo::encodeGreyPng(buffer.data, buffer.size, width, height);
    if (!png.isOk()) {
      error = "cannot encode " + what + " as PNG";
      return false;
    }
    made.push_back(std::move(png).value());
    return add(stem + ".png", view(made.back()), what + " as grey PNG", true);
  }

  // A raster as stored and, where it is one byte a pixel of that size, as a grey PNG too.
  bool writeRaster(const std::string& stem, const stereo::StereoBuffer& buffer, int width,
                   int height, const std::string& what) {
    return writeBuffer(stem, buffer, what) && writeGreyPng(stem, buffer, width, height, what);
  }
};

// Queues the buffers for the record's kind; the pointer that matches the kind must be set, since
// it is dereferenced.
bool gather(Record& record, Output& out) {
  switch (record.kind) {
    case RecordKind::Buffer: {
      const stereo::StereoBufferInfo& r = *record.buffer;
      return out.writeBuffer("jps", r.jpsBuffer, "jpsBuffer") &&
             out.writeBuffer("jps-mask", r.maskBuffer, "maskBuffer");
    }
    case RecordKind::Depth: {
      const stereo::StereoDepthInfo& r = *record.depth;
      return out.writeRaster("depth-buffer", r.depthBuffer, r.depthBufferWidth, r.depthBufferHeight,
                             "depthBuffer") &&
             out.writeRaster("depth-map", r.depthMap, r.depthMapWidth, r.depthMapHeight,
                             "depthMap") &&
             out.writeBuffer("debug-buffer", r.debugBuffer, "debugBuffer");
    }
    case RecordKind::Segment: {
      const stereo::SegmentMaskInfo& r = *record.segment;
      return out.writeRaster("segment-mask", r.maskBuffer, r.maskWidth, r.maskHeight, "maskBuffer");
    }
    case RecordKind::Config: {
      const stereo::StereoConfigInfo& r = *record.config;
      return out.writeBuffer("ldc", r.ldcBuffer, "ldcBuffer") &&
             out.writeBuffer("clear-image", r.clearImage, "clearImage");
    }
    case RecordKind::Google: {
      const stereo::GoogleStereoInfo& r = *record.google;
      return out.writeBuffer("clear-image", r.clearImage, "clearImage") &&
             out.writeBuffer("depth-map", r.depthMap, "depthMap") &&
             out.writeRaster("google-depth-buffer", r.depthBuffer, r.depthBufferWidth,
                             r.depthBufferHeight, "depthBuffer");
    }
  }
  return true;
}

// What an extraction made, undone when it fails part way: the files it created and the
// directories it made for them go; a file it replaced (--force) holds its new content whole and
// is named in the error.
class Made {
 public:
  // Notes the directories of dir that do not exist yet (makeDirs creates them).
  explicit Made(const std::string& dir) {
    // With only a present, a/b/c gives a/b/c and then a/b, the order in which rmdir can take them.
    for (std::string d = dir; !d.empty() && !exists(d); d = parentDir(d)) {
      mDirs.push_back(d);
      // A path that is its own parent ends the climb, which would otherwise not stop.
      if (parentDir(d) == d) break;
    }
  }
  void wrote(const std::string& path, bool replaced) {
    (replaced ? mReplaced : mCreated).push_back(path);
  }
  // Removes what was made and adds to error what stays.
  void undo(std::string& error) {
    // Files go first because rmdir takes only empty directories; one that holds anything else
    // stays.
    for (const std::string& path : mCreated) ::unlink(path.c_str());
    for (const std::string& d : mDirs) ::rmdir(d.c_str());  // deepest first
    if (!mCreated.empty()) {
      error += "; the " + std::to_string(mCreated.size()) +
               (mCreated.size() == 1 ? " file" : " files") + " it had written are removed";
    }
    if (!mReplaced.empty()) {
      std::string names;
      for (const std::string& path : mReplaced) names += (names.empty() ? "" : ", ") + path;
      error += "; replaced and complete: " + names;
    }
  }

 private:
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing, and is not noted for removal.
  static bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  std::vector<std::string> mDirs;
  std::vector<std::string> mCreated;
  std::vector<std::string> mReplaced;
};

}  // namespace

bool checkCanExtractInto(const std::string& dir, std::string& error) {
  std::string existing = dir;
  struct stat st;
  bool found = false;
  // Climbs until something exists: for out/a/b with only out present, out is tested.
  while (!(found = ::stat(existing.c_str(), &st) == 0) && parentDir(existing) != existing) {
    existing = parentDir(existing);
  }
  if (!found || !S_ISDIR(st.st_mode)) {
    error = existing + ": exists and is not a directory";
    return false;
  }
  if (!checkCanCreate(joinPath(existing, "x"), error)) {
    error = "cannot extract into " + dir + ": not writable";
    return false;
  }
  return true;
}

bool extractRecord(Record& record, const std::string& dir, bool force,
                   std::vector<ExtractedFile>& written, std::string& error,
                   const std::vector<DerivedFile>& extra) {
  Output out{{}, {}, error};
  if (!gather(record, out)) return false;
  for (const DerivedFile& f : extra) {
    const stereo::StereoBuffer bytes{const_cast<uint8_t*>(f.bytes.data()),
                                     static_cast<uint32_t>(f.bytes.size())};
    out.add(f.name, bytes, f.what, true);
  }
  if (isStdStream(dir)) {
    std::vector<const Output::Pending*> raw;
    for (const Output::Pending& p : out.pending) {
      // Derived files do not count: a depth buffer with its grey PNG is still one buffer, while a
      // jpsBuffer with a maskBuffer makes two and is refused.
      if (!p.derived) raw.push_back(&p);
    }
    if (raw.size() != 1) {
      std::string names;
      for (const Output::Pending* p : raw) names += (names.empty() ? "" : ", ") + p->what;
      error = raw.empty() ? std::string("no buffer to write to standard output")
                          : "--extract - writes one buffer, this record holds " +
                                std::to_string(raw.size()) + " (" + names +
                                "): give a directory";
      return false;
    }
    if (!checkOutput("-", force, error)) return false;
    if (!writeOutput("-", raw[0]->buffer.data, raw[0]->buffer.size, force, error)) return false;
    written.push_back({"-", raw[0]->buffer.size, raw[0]->what});
    return true;
  }
  if (out.pending.empty()) return true;
  Made made(dir);
  const auto failed = [&made, &error] {
    made.undo(error);
    return false;
  };
  if (!makeDirs(dir, error)) return failed();
  // The targets are all checked before the first is written, so a refusal for the last file cannot
  // leave earlier ones behind.
  for (const Output::Pending& p : out.pending) {
    if (!checkOutput(joinPath(dir, p.name), force, error)) return failed();
  }
  for (const Output::Pending& p : out.pending) {
    const std::string path = joinPath(dir, p.name);
    struct stat st;
    // Asked before the write, after which the path exists either way; the answer decides whether
    // undo deletes the file or only names it.
    const bool replacing = ::stat(path.c_str(), &st) == 0;
    if (!writeOutput(path, p.buffer.data, p.buffer.size, force, error, Sync::No)) return failed();
    made.wrote(path, replacing);
    written.push_back({path, p.buffer.size, p.what});
  }
  return true;
}

}  // namespace cli
