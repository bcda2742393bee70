// The floor of each kind of operation: the least any implementation must spend on the same
// bytes. Each function does the work once, returns the seconds it took and frees what it
// allocated outside the timed part. Memory comes from new[] as the pool's slabs do, so both see
// the same first-touch page faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace bench {

// Reading the file into memory once plus one memcpy of it into freshly allocated memory.
// Negative when the file can not be read.
double readFloorSeconds(const std::string& path);

// One memcpy of every input buffer plus writing outputSize bytes once.
double captureFloorSeconds(const std::vector<stereo::StereoBuffer>& inputs, uint64_t outputSize);

// Reading the file once and writing it once to scratchPath (create or truncate, write, close).
// With synced, the write goes the way the library replaces a file: a temporary beside the
// target, fsync, rename over the target, fsync of the directory. Negative on failure.
double rewriteFloorSeconds(const std::string& path, const std::string& scratchPath, bool synced);

// An export's floor: reading the file once and writing outputSize bytes (its own, over again
// where the output is longer) to scratchPath the synced way above. Negative on failure.
double exportFloorSeconds(const std::string& path, const std::string& scratchPath,
                          uint64_t outputSize);

}  // namespace bench
