// What a photo holds of one record, as the library finds it (stereo::Holdings), in the words
// the tool shows.
#pragma once

#include <string>

#include "ParallaxorInspect.h"
#include "tools/Cli.h"
#include "tools/Records.h"

namespace cli {

using Holdings = stereo::Holdings;
using StoreStatus = stereo::StoreState;

// The library's holdings of the record read from file.
Holdings findHoldings(stereo::ByteSpan file, Record& record);
// "photo.jpg: depth record found in standard XMP, DEPTHBF; absent: DEBUGBF; damaged: ..."
std::string holdingsSummary(const Holdings& holdings, const std::string& path, RecordKind kind);

}  // namespace cli
