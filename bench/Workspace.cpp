/*
 * Keeps the benchmarks' shared inputs and captured photos in a temporary directory that lives as
 * long as the process-wide Workspace. Input sets and captures are made on first request and
 * cached, so later requests skip that cost. A capture fills its info from the cached set, runs the
 * library and writes the resulting JPEG to the directory, from which further copies can be made.
 */
#include "Workspace.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Parallaxor.h"
#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "bytes/Utils.h"

namespace bench {

// Remembers the previous setting so that the destructor can restore it, even when the scope is
// left by an exception.
GDepthSwitch::GDepthSwitch(bool on) : mOld(stereo::gdepthEnabled()) {
  stereo::setGdepthEnabled(on);
}

GDepthSwitch::~GDepthSwitch() { stereo::setGdepthEnabled(mOld); }

Workspace& Workspace::get() {
  static Workspace workspace;
  return workspace;
}

Workspace::Workspace() {
  const char* base = std::getenv("PARALLAXOR_BENCH_DIR");
  // An empty variable is treated like an unset one and falls through to the next choice.
  if (base == nullptr || base[0] == '\0') base = std::getenv("TMPDIR");
  if (base == nullptr || base[0] == '\0') base = "/tmp";
  std::string pattern = std::string(base) + "/parallaxor-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot create a directory under " + std::string(base));
  }
  mDir = pattern;
}

// Removes files directly in the directory but does not descend, so what is stored here should stay
// flat for rmdir to succeed.
Workspace::~Workspace() {
  DIR* d = ::opendir(mDir.c_str());
  if (d != nullptr) {
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ::unlink(path(e->d_name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(mDir.c_str());
}

PhotoSet& Workspace::set(int sizeIndex) {
  std::unique_ptr<PhotoSet>& slot = mSets[sizeIndex];
  if (slot == nullptr) {
    // An index outside photoSizes makes at() throw, leaving the slot null.
    slot = std::make_unique<PhotoSet>(makePhotoSet(photoSizes().at(sizeIndex), sizeIndex + 1));
  }
  return *slot;
}

const CapturedPhoto& Workspace::captured(int sizeIndex, bool gdepth) {
  const auto key = std::make_pair(sizeIndex, gdepth);
  auto it = mCaptured.find(key);
  if (it != mCaptured.end()) return it->second;
  CapturedPhoto photo;
  PhotoSet& inputs = set(sizeIndex);
  photo.path = path(std::string("IMG_") + inputs.size.name + (gdepth ? "_gdepth" : "_plain") +
                    ".jpg");
  {
    // Declared before px, so the old setting returns only after the facade is destroyed.
    GDepthSwitch sw(gdepth);
    stereo::StereoCaptureInfo info;
    inputs.fill(info);
    stereo::StereoBuffer out;
    // The facade's destructor releases this thread's pool once the bytes are on disk.
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    px->parseInfoAndWriteJPGHeader(&info, out, stereo::Parallaxor::TYPE_CAPTURE);
    if (out.isEmpty()) {
      photo.error = "capture produced no JPEG";
    } else if (!writeFile(photo.path, copyOf(out))) {
      photo.error = "cannot write " + photo.path;
    } else {
      photo.size = out.size;
    }
  }
  // Failures are cached too: a later call gets the same error without another attempt.
  return mCaptured.emplace(key, photo).first->second;
}

// Returns an empty string on failure. Working on a copy leaves the cached capture's file
// untouched.
std::string Workspace::copyOfCaptured(int sizeIndex, bool gdepth, const std::string& name) {
  const CapturedPhoto& photo = captured(sizeIndex, gdepth);
  if (!photo.error.empty()) return std::string();
  Bytes bytes;
  const std::string target = path(name);
  if (!readFile(photo.path, &bytes) || !writeFile(target, bytes)) return std::string();
  return target;
}

}  // namespace bench
