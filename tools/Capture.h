// The capture step shared by `capture` and `demo`.
#pragma once

#include <string>

#include "ParallaxorStatus.h"
#include "tools/Cli.h"

namespace cli {

// Everything the camera pipeline hands over for one photo.
struct CaptureSet {
  Bytes jpeg;
  Bytes config;
  Bytes jps;
  Bytes depthBuffer;
  Bytes depthMap;
  Bytes clearImage;
  Bytes ldc;
  Bytes debugBuffer;
  std::string debugDir;
};

// The configuration text parses as a JSON object.
bool parseConfigJson(const std::string& path, const Bytes& text, std::string& error);
// Depth data holds exactly the depth_buffer_size width x height bytes the configuration
// declares; with pngAllowed a grey PNG of that size is taken too and replaced by its pixels.
bool checkDepthInput(const std::string& configPath, const Bytes& config, const std::string& path,
                     Bytes& depth, bool pngAllowed, std::string& error);
// The bytes decode as a JPEG (the whole picture); error names the option and what they are.
bool checkJpegInput(const std::string& option, const std::string& path, const Bytes& bytes,
                    std::string& error);
// Runs the library's capture with GDepth output exactly when gdepth (the process-wide switch is
// neither read nor changed); out is the new photo.
stereo::Status captureToMemory(CaptureSet& set, bool gdepth, Bytes& out);
// "standard XMP 2.1 KiB, extended XMP 300 KiB in 5 chunks, DEPTHBF 48.0 KiB, ..."
std::string describeStereoData(const Bytes& photo);

}  // namespace cli
