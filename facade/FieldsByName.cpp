// A record's fields by name (include/ParallaxorFields.h), from the records' field tables.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ParallaxorFields.h"
#include "stores/Namespaces.h"
#include "records/Tables.h"

namespace stereo {

namespace {

namespace r = records;

static_assert(std::variant_size_v<r::FieldRef> == Field::Buffer + 1,
              "one Field kind per value type of a record table");
static_assert(std::is_same_v<r::FieldRef, Field::Ref>, "a Field views what a table row binds");

template <typename R>
std::vector<Field> fieldsOfTable(const r::Table<R>& table, R& record) {
  std::vector<Field> fields;
  for (const r::Bound& f : r::bind(table, record)) fields.emplace_back(f.place->field, f.ref);
  return fields;
}

// The focus or face field named name, or null.
template <typename S>
int32_t* structMember(const std::vector<r::StructRow<S>>& rows, S& value, const std::string& name) {
  for (const r::StructRow<S>& row : rows) {
    if (name == row.field) return &(value.*row.member);
  }
  return nullptr;
}

int32_t* focusMember(FocusInfo& focus, const std::string& name) {
  return structMember(r::focusFields(), focus, name);
}

int32_t* faceMember(FaceDetectionInfo& face, const std::string& name) {
  return structMember(r::faceFields(), face, name);
}

// "{a,b,c}" of the struct's field names.
template <typename S>
std::string structNames(const std::vector<r::StructRow<S>>& rows) {
  std::string names;
  for (const r::StructRow<S>& row : rows)
    names += (names.empty() ? "{" : ",") + std::string(row.field);
  return names + "}";
}

bool parseInt(const std::string& text, int32_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// A finite number, the whole text, through strtof or strtod.
template <typename T>
bool parseNumber(const std::string& text, T& out, T (*convert)(const char*, char**)) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const T value = convert(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool parseFloat(const std::string& text, float& out) { return parseNumber(text, out, std::strtof); }

bool parseBool(const std::string& text, bool& out) {
  if (text == "1" || text == "true" || text == "yes") {
    out = true;
    return true;
  }
  if (text == "0" || text == "false" || text == "no") {
    out = false;
    return true;
  }
  return false;
}

// "fdInfoArray[1].faceTop" -> index 1, member "faceTop".
bool splitFaceName(const std::string& name, int& index, std::string& member) {
  const std::string prefix = "fdInfoArray[";
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t close = name.find("].", prefix.size());
  if (close == std::string::npos) return false;
  int32_t value = 0;
  if (!parseInt(name.substr(prefix.size(), close - prefix.size()), value)) return false;
  index = value;
  member = name.substr(close + 2);
  return true;
}

Status badValue(const std::string& detail) { return Status(Reason::BadValue, detail); }

Status unknown(const std::string& name) { return badValue("unknown config field '" + name + "'"); }

// The config's dotted names: the focus record and the stored faces; none for another name.
std::optional<Result<Field>> configStructField(StereoConfigInfo& config, const std::string& name) {
  if (name.compare(0, 10, "focusInfo.") == 0) {
    const std::string member = name.substr(10);
    if (config.focusInfo == nullptr) {
      // Probe on a scratch record first: an unknown name must not create anything.
      FocusInfo probe;
      if (focusMember(probe, member) == nullptr) return Result<Field>(unknown(name));
      config.focusInfo = new FocusInfo();
    }
    int32_t* value = focusMember(*config.focusInfo, member);
    if (value == nullptr) return Result<Field>(unknown(name));
    return Result<Field>(Field(name, value));
  }
  int index = 0;
  std::string member;
  if (!splitFaceName(name, index, member)) return std::nullopt;
  FaceDetectionInfo probe;
  if (faceMember(probe, member) == nullptr) return Result<Field>(unknown(name));
  if (index < 0 || index >= r::STORED_FACES) {
    return Result<Field>(badValue("'" + name +
                                  "': a photo stores faces fdInfoArray[0] to fdInfoArray[" +
                                  std::to_string(r::STORED_FACES - 1) + "] only"));
  }
  if (config.fdInfoArray == nullptr) config.fdInfoArray = new std::vector<FaceDetectionInfo*>();
  std::vector<FaceDetectionInfo*>& faces = *config.fdInfoArray;
  while (static_cast<int>(faces.size()) <= index) faces.push_back(new FaceDetectionInfo());
  if (faces[index] == nullptr) faces[index] = new FaceDetectionInfo();
  return Result<Field>(Field(name, faceMember(*faces[index], member)));
}

// Only whole numbers, single-precision numbers, flags and buffers are set by name.
bool settableKind(const Field& f) { return f.kind != Field::String && f.kind != Field::Double; }

// Of the Google record a gallery sets the focus (GFocus), by its table; the rest is written only
// at capture.
bool isFocusField(const std::string& name) {
  for (const r::Row<GoogleStereoInfo>& row : r::googleFields()) {
    if (name == row.place.field) return row.place.schema.uri == ns::kGFocus.uri;
  }
  return false;
}

bool settable(RecordKind kind, const Field& f) {
  return kind == RecordKind::Google ? isFocusField(f.name) : settableKind(f);
}

// What the tool's camelCase, Python's snake_case and XMP's PascalCase of one name share:
// "touchCoordXLast", "touch_coord_x_last" and "TouchCoordXLast" are all "touchcoordxlast".
std::string spellingKey(const std::string& name) {
  std::string key;
  for (const char c : name) {
    if (c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

// The field name of a row that the key spells, by its own name first, then by its XMP
// property (only where one row has it: GDepth and GImage both have a Data); empty for none.
std::string spelledRow(const std::vector<std::pair<std::string, std::string>>& rows,
                       const std::string& key) {
  std::string byProperty;
  int properties = 0;
  for (const auto& row : rows) {
    if (spellingKey(row.first) == key) return row.first;
    if (!row.second.empty() && spellingKey(row.second) == key) {
      byProperty = row.first;
      ++properties;
    }
  }
  return properties == 1 ? byProperty : std::string();
}

template <typename R>
std::vector<std::pair<std::string, std::string>> namesOf(const r::Table<R>& table) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const r::Place* place : r::placesOf(table)) {
    const bool inXmp =
        place->store == r::Store::StandardXmp || place->store == r::Store::ExtendedXmp;
    names.emplace_back(
        place->field,
        inXmp ? place->property
              : std::string(place->fallbackProperty != nullptr ? place->fallbackProperty : ""));
  }
  return names;
}

template <typename S>
std::vector<std::pair<std::string, std::string>> namesOf(const std::vector<r::StructRow<S>>& rows) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const r::StructRow<S>& row : rows) names.emplace_back(row.field, row.property);
  return names;
}

std::vector<std::pair<std::string, std::string>> namesOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::Buffer:
      return namesOf(r::bufferFields());
    case RecordKind::Depth:
      return namesOf(r::depthFields());
    case RecordKind::Segment:
      return namesOf(r::segmentFields());
    case RecordKind::Config:
      return namesOf(r::configFields());
    case RecordKind::Google:
      break;
  }
  return namesOf(r::googleFields());
}

// The record's own name for a field spelled in any of the three ways, in any case; the config's
// dotted names member by member ("focus_info.focus_left", "FDInfoArray[1].FaceTop"). A name
// that spells none is given back as it is, for the refusal to name.
std::string ownSpelling(RecordKind kind, const std::string& name) {
  std::string own = spelledRow(namesOf(kind), spellingKey(name));
  if (!own.empty() || kind != RecordKind::Config) return own.empty() ? name : own;
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return name;
  const std::string head = spellingKey(name.substr(0, dot));
  const std::string member = spellingKey(name.substr(dot + 1));
  if (head == "focusinfo") {
    own = spelledRow(namesOf(r::focusFields()), member);
    return own.empty() ? name : "focusInfo." + own;
  }
  const std::string faces = "fdinfoarray[";
  if (head.compare(0, faces.size(), faces) != 0) return name;
  own = spelledRow(namesOf(r::faceFields()), member);
  return own.empty() ? name : "fdInfoArray" + head.substr(faces.size() - 1) + "." + own;
}

}  // namespace

std::vector<Field> fieldsOf(RecordRef record) {
  struct Visit {
    std::vector<Field> operator()(StereoBufferInfo* r) {
      return fieldsOfTable(records::bufferFields(), *r);
    }
    std::vector<Field> operator()(StereoDepthInfo* r) {
      return fieldsOfTable(records::depthFields(), *r);
    }
    std::vector<Field> operator()(SegmentMaskInfo* r) {
      return fieldsOfTable(records::segmentFields(), *r);
    }
    std::vector<Field> operator()(StereoConfigInfo* r) {
      return fieldsOfTable(records::configFields(), *r);
    }
    std::vector<Field> operator()(GoogleStereoInfo* r) {
      return fieldsOfTable(records::googleFields(), *r);
    }
  };
  return std::visit(Visit(), record);
}

namespace {

template <typename S>
std::vector<Field> structFieldsOf(const std::vector<r::StructRow<S>>& rows, S& value) {
  std::vector<Field> fields;
  for (const r::StructRow<S>& row : rows) fields.emplace_back(row.field, &(value.*row.member));
  return fields;
}

}  // namespace

std::vector<Field> fieldsOf(FocusInfo& focus) { return structFieldsOf(r::focusFields(), focus); }

std::vector<Field> fieldsOf(FaceDetectionInfo& face) {
  return structFieldsOf(r::faceFields(), face);
}

FieldMisuse fieldMisuse(RecordRef record, const std::string& spelled, bool buffer) {
  const std::string name = ownSpelling(kindOf(record), spelled);
  for (const Field& f : fieldsOf(record)) {
    if (f.name != name) continue;
    const bool isBuffer = f.kind == Field::Buffer;
    if (settable(kindOf(record), f) && isBuffer == buffer) return FieldMisuse::None;
    if (isBuffer) return FieldMisuse::IsBuffer;
    return buffer ? FieldMisuse::NotBuffer : FieldMisuse::NotSettable;
  }
  return FieldMisuse::None;
}

Result<Field> settableField(RecordRef record, const std::string& spelled, bool buffer) {
  const std::string name = ownSpelling(kindOf(record), spelled);
  if (StereoConfigInfo* const* config = std::get_if<StereoConfigInfo*>(&record)) {
    if (!buffer) {
      std::optional<Result<Field>> inStruct = configStructField(**config, name);
      if (inStruct) return std::move(*inStruct);
    }
  }
  for (const Field& f : fieldsOf(record)) {
    if (f.name != name) continue;
    switch (fieldMisuse(record, name, buffer)) {
      case FieldMisuse::None:
        return f;
      case FieldMisuse::IsBuffer:
        return badValue("'" + name + "' is a buffer");
      case FieldMisuse::NotBuffer:
        return badValue("'" + name + "' is not a buffer field");
      case FieldMisuse::NotSettable:
        if (kindOf(record) == RecordKind::Google) {
          return badValue("'" + name + "' of the google record is written only at capture " +
                          "(fields: " + settableNames(RecordKind::Google, false) + ")");
        }
        return badValue("'" + name + "' can not be set");
    }
  }
  return badValue("unknown " + std::string(recordName(kindOf(record))) + " field '" + name +
                  "' (fields: " + settableNames(kindOf(record), buffer) + ")");
}

std::string settableNames(RecordKind kind, bool buffers) {
  StereoBufferInfo buffer;
  StereoDepthInfo depth;
  SegmentMaskInfo segment;
  StereoConfigInfo config;
  GoogleStereoInfo google;
  const RecordRef scratch[] = {&buffer, &depth, &segment, &config, &google};
  std::string names;
  for (const Field& f : fieldsOf(scratch[static_cast<int>(kind)])) {
    if (!settable(kind, f) || (f.kind == Field::Buffer) != buffers) continue;
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  if (kind == RecordKind::Config && !buffers) {
    names += ", focusInfo." + structNames(r::focusFields());
    names += ", fdInfoArray[0-" + std::to_string(r::STORED_FACES - 1) + "]." +
             structNames(r::faceFields());
  }
  return names;
}

Status setFieldFromText(const Field& f, const std::string& text) {
  switch (f.kind) {
    case Field::Int:
      if (parseInt(text, f.asInt())) return Status::ok();
      return badValue("'" + f.name + "' takes a 32-bit integer, not '" + text + "'");
    case Field::Float:
      if (parseFloat(text, f.asFloat())) return Status::ok();
      return badValue("'" + f.name + "' takes a number, not '" + text + "'");
    case Field::Double:
      if (parseNumber(text, f.asDouble(), std::strtod)) return Status::ok();
      return badValue("'" + f.name + "' takes a number, not '" + text + "'");
    case Field::Bool:
      if (parseBool(text, f.asBool())) return Status::ok();
      return badValue("'" + f.name + "' takes 1 or 0 (true or false), not '" + text + "'");
    default:
      return badValue("'" + f.name + "' can not be set from text");
  }
}

std::string fieldText(const Field& f) {
  std::ostringstream text;
  switch (f.kind) {
    case Field::Int:
      text << f.asInt();
      break;
    case Field::Float:
      text << f.asFloat();
      break;
    case Field::Double:
      text << f.asDouble();
      break;
    case Field::Bool:
      text << (f.asBool() ? 1 : 0);
      break;
    case Field::String:
      text << f.asString();
      break;
    case Field::Buffer:
      text << (f.asBuffer().isEmpty() ? 0u : f.asBuffer().size) << " bytes";
      break;
  }
  return text.str();
}

bool sameValue(const Field& a, const Field& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Field::Int:
      return a.asInt() == b.asInt();
    case Field::Float:
      return a.asFloat() == b.asFloat();
    case Field::Double:
      return a.asDouble() == b.asDouble();
    case Field::Bool:
      return a.asBool() == b.asBool();
    case Field::String:
      return a.asString() == b.asString();
    case Field::Buffer: {
      const StereoBuffer& x = a.asBuffer();
      const StereoBuffer& y = b.asBuffer();
      if (x.isEmpty() || y.isEmpty()) return x.isEmpty() && y.isEmpty();
      return x.size == y.size && std::memcmp(x.data, y.data, x.size) == 0;
    }
  }
  return false;
}

}  // namespace stereo
