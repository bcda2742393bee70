// What `parallaxor inspect --json` shows, for other callers of the tool's code.
#pragma once

#include <string>

#include "tools/Cli.h"

namespace cli {

// The segments, both XMP packets with their properties and the customized sections of a photo
// as one JSON object. The walk's scratch buffers come from the calling thread's pool.
std::string inspectJson(const std::string& path, stereo::ByteSpan file);

}  // namespace cli
