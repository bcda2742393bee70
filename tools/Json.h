// The tool's JSON output, written with RapidJSON.
#pragma once

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace cli {

using JsonStringBuffer = rapidjson::StringBuffer;
using CompactJsonWriter = rapidjson::Writer<JsonStringBuffer>;
using PrettyJsonWriter = rapidjson::PrettyWriter<JsonStringBuffer>;

}  // namespace cli
