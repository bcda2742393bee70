// The benchmark's files: a temporary directory with one captured photo per size and GDepth form,
// made on first use through the facade's capture and removed at exit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "PhotoSet.h"
#include "base/Switches.h"

namespace bench {

// Sets stereo::gdepthEnabled() for a scope and restores it.
class GDepthSwitch {
 public:
  explicit GDepthSwitch(bool on);
  ~GDepthSwitch();
  GDepthSwitch(const GDepthSwitch&) = delete;
  GDepthSwitch& operator=(const GDepthSwitch&) = delete;

 private:
  bool mOld;
};

struct CapturedPhoto {
  std::string path;  // the capture's output as a file (never rewritten)
  uint64_t size = 0;
  std::string error;  // non-empty when the capture failed
};

class Workspace {
 public:
  static Workspace& get();
  ~Workspace();

  const std::string& dir() const { return mDir; }
  // The input set of a size (index into photoSizes()), built on first use.
  PhotoSet& set(int sizeIndex);
  // The set captured with ENABLE_GDEPTH as given, written to a file on first use.
  const CapturedPhoto& captured(int sizeIndex, bool gdepth);
  // A fresh copy of the captured photo under name, for operations that change the file.
  // Empty when the copy failed.
  std::string copyOfCaptured(int sizeIndex, bool gdepth, const std::string& name);
  std::string path(const std::string& name) const { return mDir + "/" + name; }

 private:
  Workspace();
  std::string mDir;
  std::map<int, std::unique_ptr<PhotoSet>> mSets;
  std::map<std::pair<int, bool>, CapturedPhoto> mCaptured;
};

}  // namespace bench
