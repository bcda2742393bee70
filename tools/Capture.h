// The capture step shared by `capture` and `demo`.
#pragma once

#include <string>

#include "Parallaxor.h"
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
// The depth map holds the depth_buffer_size width x height bytes the configuration promises.
bool checkDepthMapFits(const std::string& configPath, const Bytes& config,
                       const std::string& mapPath, const Bytes& depthMap, std::string& error);
// Runs the library's capture (GDepth on for this call when gdepth); out is a pool buffer of px's
// thread. False when no JPEG came out.
bool captureToMemory(stereo::Parallaxor& px, CaptureSet& set, bool gdepth,
                     stereo::StereoBuffer& out);
// "standard XMP 2.1 KiB, extended XMP 300 KiB in 5 chunks, DEPTHBF 48.0 KiB, ..."
std::string describeStereoData(Bytes& photo);

}  // namespace cli
