#define LOG_TAG "Parallaxor/Utils"

#include "base/Switches.h"

#include <unistd.h>

#include <atomic>

#include "platform/Log.h"

namespace stereo {

namespace {

// The switches sit below the file layer: a plain access() is all they need.
bool exists(const char* path) { return ::access(path, F_OK) == 0; }

// Evaluated at load, the dump root first; a marker made later counts only for a process that
// loads the library afterwards.
std::atomic<bool> gBufferDump{exists(PARALLAXOR_DUMP_ROOT)};
std::atomic<bool> gGdepth{exists(PARALLAXOR_GDEPTH_MARKER)};

}  // namespace

// Relaxed order keeps the flag itself whole across threads but orders no other memory; data handed
// over alongside a switch needs its own synchronisation.
bool bufferDumpEnabled() { return gBufferDump.load(std::memory_order_relaxed); }

void setBufferDumpEnabled(bool on) { gBufferDump.store(on, std::memory_order_relaxed); }

bool gdepthEnabled() { return gGdepth.load(std::memory_order_relaxed); }

void setGdepthEnabled(bool on) { gGdepth.store(on, std::memory_order_relaxed); }

const char* dumpRoot() { return PARALLAXOR_DUMP_ROOT; }

const char* gdepthMarker() { return PARALLAXOR_GDEPTH_MARKER; }

std::string dumpFolder(const std::string& debugDir) {
  std::string safe = debugDir;
  bool changed = false;
  for (char& c : safe) {
    if (c == '/') {
      c = '_';
      changed = true;
    }
  }
  // Runs after the slashes are replaced, so only the whole name matters: "../x" is already ".._x".
  if (safe == "." || safe == "..") {
    safe = "_";
    changed = true;
  }
  if (changed) {
    ALOGW("<getDumpFolder> debugDir \"%s\" would leave the dump root, using \"%s\"",
          debugDir.c_str(), safe.c_str());
  }
  return std::string(PARALLAXOR_DUMP_ROOT) + "/" + safe + "/";
}

}  // namespace stereo
