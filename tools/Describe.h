// What `parallaxor inspect --json` shows, for other callers of the tool's code.
#pragma once

#include <optional>
#include <string>

#include "ParallaxorInspect.h"
#include "tools/Cli.h"

namespace cli {

// The segments, both XMP packets with their properties and the customized sections of a photo
// as one JSON object. The walk's scratch buffers come from the calling thread's pool.
std::string inspectJson(const std::string& path, stereo::ByteSpan file);

// "picture: 1280 x 960 (4:3), Exif orientation 1 (shown as stored)" and a line for each raster
// on it (of the one record only, when given), on stdout.
void printPicture(const stereo::PhotoLayout::Picture& picture,
                  std::optional<stereo::RecordKind> only = std::nullopt);

}  // namespace cli
