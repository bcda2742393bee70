// What every edit of a stored record checks before the library writes it (the tool's write and
// refocus, the Python module's writes): raw buffers that agree with the sizes describing them,
// and a depth map stored as the PNG that GDepth's Mime names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/Cli.h"
#include "tools/Records.h"

namespace cli {

// A raw buffer and the sizes that describe it, one byte per pixel.
struct SizedBuffer {
  const char* buffer;
  const char* width;
  const char* height;
};
const std::vector<SizedBuffer>& sizedBuffers();

// How a message names a field (the tool: its record name; Python: snake_case).
using FieldNamer = std::function<std::string(const std::string&)>;

// The record's buffer agrees with its sizes (an empty buffer, or a record without these fields,
// always does): the library stores what it is given, and a reader would take the wrong rows.
bool checkBufferSize(Record& record, const SizedBuffer& sized, const FieldNamer& shown,
                     std::string& error);

// The depth map bytes for the depth record: a PNG that decodes is kept as it is; raw depth of
// the record's size (the depth map's, or else the depth buffer's) is replaced by its 8-bit grey
// PNG, and encoded says so. False with a sentence otherwise.
bool prepareDepthMapBytes(const stereo::StereoDepthInfo& depth, const std::string& shown,
                          Bytes& bytes, bool& encoded, std::string& error);

}  // namespace cli
