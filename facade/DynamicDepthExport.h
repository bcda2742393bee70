// Conversion between our photos' GDepth/GImage data and Dynamic Depth 1.0 photos, beside the
// facade: the whole file in, the new file out, with what was decided along the way. Scratch
// buffers come from the calling thread's pool, as the facade's do: they are freed when a
// Parallaxor object is destroyed on that thread. The result owns its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace stereo {

struct DynamicDepthOptions {
  // android: grey JPEG depth and confidence maps, RangeInverse, metres (what Android's
  // validator accepts). lossless: the depth map's bytes as stored (PNG), its own range coding.
  enum class Profile { Android, Lossless };
  Profile profile = Profile::Android;
  bool keepLegacy = true;   // GDepth and GImage properties stay for older readers
  bool keepPrivate = true;  // our own XMP schemas and APP15 stores stay
  // For a photo without a GDepth map, whose depth comes from its depth buffer: the distances
  // (metres) that the buffer's largest and smallest disparity stand for, as the capture
  // configuration's GDepth Near and Far state them. Unset: the range a capture writes without
  // one (kDefaultDepthNear, kDefaultDepthFar).
  std::optional<double> bufferNear;
  std::optional<double> bufferFar;
};

struct ConversionResult {
  bool ok = false;
  std::string error;               // why nothing was made
  std::vector<std::string> notes;  // choices made and things dropped
  std::vector<uint8_t> bytes;      // the new file
};

// A photo with GDepth values (or our depth record's GDepth map) -> a Dynamic Depth JPEG. A photo
// without a GDepth map exports its depth record's buffer (APP15 DEPTHBF), taken as disparity:
// RangeInverse codes 255 - value over bufferNear..bufferFar, a value of 0 (no match) at Far with
// no confidence; the notes say so.
ConversionResult exportDynamicDepth(const StereoBuffer& file, const DynamicDepthOptions& options);

// A Dynamic Depth photo -> a photo with GDepth/GImage values and no appended items.
ConversionResult exportGDepth(const StereoBuffer& file, bool keepPrivate);

}  // namespace stereo
