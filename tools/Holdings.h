// What a photo holds of one record, as the library finds it (stereo::Holdings), in the words
// the tool shows.
#pragma once

#include <string>

#include "ParallaxorApi.h"
#include "tools/Cli.h"
#include "tools/Records.h"

namespace cli {

using Holdings = stereo::Holdings;
using StoreStatus = stereo::StoreState;

// The library's holdings of the record just read from the photo.
Holdings findHoldings(const stereo::Photo& photo, Record& record);
// "photo.jpg: depth record found in standard XMP, DEPTHBF; absent: DEBUGBF; damaged: ..."
std::string holdingsSummary(const Holdings& holdings, const std::string& path, RecordKind kind);

}  // namespace cli
