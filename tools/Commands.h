// The subcommands of the tool. Each takes the words after its name and returns the exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ParallaxorFindings.h"

namespace cli {

using Words = std::vector<std::string>;

int runInspect(const Words& args);

// "picture: 1280 x 960 (4:3), Exif orientation 1 (shown as stored)" and a line for each raster
// on it (of the one record only, when given), on stdout.
void printPicture(const stereo::PhotoLayout::Picture& picture,
                  std::optional<stereo::RecordKind> only = std::nullopt);
int runRead(const Words& args);
int runCapture(const Words& args);
int runVerifyLevel(const Words& args);
int runWrite(const Words& args);
int runRefocus(const Words& args);
int runCheck(const Words& args);
int runStrip(const Words& args);
int runDemo(const Words& args);
int runExport(const Words& args);
int runView(const Words& args);
int runRender(const Words& args);

}  // namespace cli
