// The tool's JSON output, written with RapidJSON.
#pragma once

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace cli {

using JsonStringBuffer = rapidjson::StringBuffer;
using CompactJsonWriter = rapidjson::Writer<JsonStringBuffer>;
using PrettyJsonWriter = rapidjson::PrettyWriter<JsonStringBuffer>;

// One JSON value, its type following the C++ type: writers then name only keys and values.
template <class Writer, class V>
void jsonValue(Writer& w, const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    w.Double(v);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    w.Int64(v);
  } else if constexpr (std::is_integral_v<V>) {
    w.Uint64(v);
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    w.Null();
  } else if constexpr (std::is_same_v<V, std::string>) {
    w.String(v.c_str());
  } else {
    static_assert(std::is_convertible_v<V, const char*>, "no JSON form for this type");
    w.String(static_cast<const char*>(v));
  }
}

// "key": value for each pair in turn: jsonFields(w, "width", 640, "height", 480).
template <class Writer>
void jsonFields(Writer&) {}

template <class Writer, class V, class... Rest>
void jsonFields(Writer& w, const char* key, const V& value, const Rest&... rest) {
  w.Key(key);
  jsonValue(w, value);
  jsonFields(w, rest...);
}

// "key": {fields...}.
template <class Writer, class... Fields>
void jsonObject(Writer& w, const char* key, const Fields&... fields) {
  w.Key(key);
  w.StartObject();
  jsonFields(w, fields...);
  w.EndObject();
}

// {fields...}, as an element of an array.
template <class Writer, class... Fields>
void jsonElement(Writer& w, const Fields&... fields) {
  w.StartObject();
  jsonFields(w, fields...);
  w.EndObject();
}

}  // namespace cli
