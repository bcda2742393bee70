#include "tools/Records.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <variant>

#include "facade/Api.h"
#include "records/Tables.h"
#include "tools/Cli.h"
#include "tools/Console.h"
#include "tools/Holdings.h"

namespace cli {

const char* const kRecordNames = "buffer, depth, segment, config, google";

namespace {

namespace r = stereo::records;

// The focus or face field named name, or null.
template <typename S>
int32_t* structMember(const std::vector<r::StructRow<S>>& rows, S& value, const std::string& name) {
  for (const r::StructRow<S>& row : rows) {
    if (name == row.field) return &(value.*row.member);
  }
  return nullptr;
}

int32_t* focusMember(stereo::FocusInfo& focus, const std::string& name) {
  return structMember(r::focusFields(), focus, name);
}

int32_t* faceMember(stereo::FaceDetectionInfo& face, const std::string& name) {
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

void writeBuffer(JsonWriter& w, const stereo::StereoBuffer& buffer) {
  w.StartObject();
  w.Key("size");
  w.Uint(buffer.isEmpty() ? 0u : buffer.size);
  w.EndObject();
}

// JSON has no NaN or infinity; a value read from a damaged text may be either.
void writeNumber(JsonWriter& w, double value) {
  if (std::isfinite(value)) {
    w.Double(value);
  } else {
    w.Null();
  }
}

void writeFieldValue(JsonWriter& w, const Field& f) {
  switch (f.kind) {
    case Field::Int:
      w.Int(f.asInt());
      break;
    case Field::Float:
      writeNumber(w, static_cast<double>(f.asFloat()));
      break;
    case Field::Double:
      writeNumber(w, f.asDouble());
      break;
    case Field::Bool:
      w.Bool(f.asBool());
      break;
    case Field::String:
      w.String(f.asString().c_str());
      break;
    case Field::Buffer:
      writeBuffer(w, f.asBuffer());
      break;
  }
}

void writeFocusAndFaces(JsonWriter& w, stereo::StereoConfigInfo& config, const Holdings* shown) {
  if (shown == nullptr || shown->holds("focusInfo")) {
    w.Key("focusInfo");
    if (config.focusInfo == nullptr) {
      w.Null();
    } else {
      w.StartObject();
      for (const r::StructRow<stereo::FocusInfo>& row : r::focusFields()) {
        w.Key(row.field);
        w.Int(config.focusInfo->*row.member);
      }
      w.EndObject();
    }
  }
  if (config.fdInfoArray == nullptr) {
    if (shown == nullptr) {
      w.Key("fdInfoArray");
      w.Null();
    }
    return;
  }
  std::vector<stereo::FaceDetectionInfo*> faces;
  for (size_t i = 0; i < config.fdInfoArray->size(); ++i) {
    if (shown == nullptr || shown->holds("fdInfoArray[" + std::to_string(i) + "]")) {
      faces.push_back((*config.fdInfoArray)[i]);
    }
  }
  if (shown != nullptr && faces.empty()) return;
  w.Key("fdInfoArray");
  w.StartArray();
  for (stereo::FaceDetectionInfo* face : faces) {
    if (face == nullptr) {
      w.Null();
      continue;
    }
    w.StartObject();
    for (const r::StructRow<stereo::FaceDetectionInfo>& row : r::faceFields()) {
      w.Key(row.field);
      w.Int(face->*row.member);
    }
    w.EndObject();
  }
  w.EndArray();
}

void writeStoreNames(JsonWriter& w, const char* key, const std::vector<std::string>& names) {
  w.Key(key);
  w.StartArray();
  for (const std::string& name : names) w.String(name.c_str());
  w.EndArray();
}

}  // namespace

bool parseRecordKind(const std::string& name, RecordKind& kind) {
  const std::optional<RecordKind> named = stereo::recordKindOf(name);
  if (named) kind = *named;
  return named.has_value();
}

std::string Record::toString() const {
  switch (kind) {
    case RecordKind::Buffer:
      return buffer ? buffer->toString() : std::string();
    case RecordKind::Depth:
      return depth ? depth->toString() : std::string();
    case RecordKind::Segment:
      return segment ? segment->toString() : std::string();
    case RecordKind::Config:
      return config ? config->toString() : std::string();
    case RecordKind::Google:
      return google ? google->toString() : std::string();
  }
  return std::string();
}

namespace {

template <typename Info>
stereo::Status readInto(stereo::Parallaxor& px, const std::string& path,
                        std::unique_ptr<Info>& slot, stereo::Status* damage) {
  stereo::Result<std::unique_ptr<Info>> read = stereo::readRecord<Info>(px, path, damage);
  if (!read.isOk()) return read.status();
  slot = std::move(read).value();
  return stereo::Status::ok();
}

// The library's record is lent to a Record for change; it stays the library's.
template <typename Info>
stereo::RecordEdit<Info> through(RecordKind kind, std::unique_ptr<Info> Record::*slot,
                                 const std::function<stereo::Status(Record&)>& change) {
  return [kind, slot, &change](Info& info) {
    Record lent;
    lent.kind = kind;
    (lent.*slot).reset(&info);
    struct GiveBack {
      std::unique_ptr<Info>& held;
      ~GiveBack() { held.release(); }
    } giveBack{lent.*slot};
    return change(lent);
  };
}

}  // namespace

stereo::Status readRecord(stereo::Parallaxor& px, RecordKind kind, const std::string& path,
                          Record& out, stereo::Status* damage) {
  out = Record();
  out.kind = kind;
  switch (kind) {
    case RecordKind::Buffer:
      return readInto(px, path, out.buffer, damage);
    case RecordKind::Depth:
      return readInto(px, path, out.depth, damage);
    case RecordKind::Segment:
      return readInto(px, path, out.segment, damage);
    case RecordKind::Config:
      return readInto(px, path, out.config, damage);
    case RecordKind::Google:
      return readInto(px, path, out.google, damage);
  }
  return stereo::Status(stereo::Reason::Internal, "no such record");
}

const char kWaitOptionHelp[] =
    "  --wait SECONDS           wait at most this long for the photo's lock while another\n"
    "                           writer holds it (default: for ever; a line on stderr after 1 s)\n";

int parseLockWait(const std::string& command, const Args& args, std::chrono::milliseconds& limit) {
  limit = stereo::LockWait::kForever;
  if (!args.has("wait")) return -1;
  float seconds = 0;
  // A day at most: past that a bounded wait is no longer what was meant.
  if (!parseFloat(args.value("wait"), seconds) || seconds < 0 || seconds > 86400) {
    return usage(command, "--wait takes a number of seconds from 0 to 86400");
  }
  limit = std::chrono::milliseconds(static_cast<long long>(std::lround(seconds * 1000.0f)));
  return -1;
}

stereo::LockWait lockWaitFor(const std::string& file, std::chrono::milliseconds limit) {
  stereo::LockWait wait;
  wait.limit = limit;
  wait.onLongWait = [file, limit] {
    writeStderr("parallaxor: " + file + ": waiting for its lock, which another writer holds" +
                (limit == stereo::LockWait::kForever ? std::string(" (--wait SECONDS bounds the wait)")
                                                     : std::string()) +
                "\n");
  };
  return wait;
}

stereo::Status editRecord(stereo::Parallaxor& px, RecordKind kind, const std::string& path,
                          const std::function<stereo::Status(Record&)>& change,
                          const stereo::StereoBuffer& picture, const stereo::LockWait& wait) {
  switch (kind) {
    case RecordKind::Depth:
      return stereo::editRecord<stereo::StereoDepthInfo>(
          px, path, through(kind, &Record::depth, change), stereo::StereoBuffer(), wait);
    case RecordKind::Segment:
      return stereo::editRecord<stereo::SegmentMaskInfo>(
          px, path, through(kind, &Record::segment, change), stereo::StereoBuffer(), wait);
    case RecordKind::Config:
      return stereo::editRecord<stereo::StereoConfigInfo>(
          px, path, through(kind, &Record::config, change), picture, wait);
    default:
      return stereo::Status(stereo::Reason::Unsupported,
                            std::string("the ") + recordName(kind) + " record can not be written");
  }
}

namespace {

// The record's fields as the tool addresses them, from the record's table: the kinds of Field
// follow the order of the table's value types.
template <typename R>
std::vector<Field> fieldsOf(const r::Table<R>& table, R& record) {
  std::vector<Field> fields;
  for (const r::Bound& f : r::bind(table, record)) {
    void* ptr = std::visit([](auto* p) { return static_cast<void*>(p); }, f.ref);
    fields.push_back(Field{f.place->field, static_cast<Field::Kind>(f.ref.index()), ptr});
  }
  return fields;
}

static_assert(std::variant_size_v<r::FieldRef> == Field::Buffer + 1,
              "one Field kind per value type of a record table");

}  // namespace

std::vector<Field> plainFields(Record& record) {
  switch (record.kind) {
    case RecordKind::Buffer:
      return fieldsOf(r::bufferFields(), *record.buffer);
    case RecordKind::Depth:
      return fieldsOf(r::depthFields(), *record.depth);
    case RecordKind::Segment:
      return fieldsOf(r::segmentFields(), *record.segment);
    case RecordKind::Config:
      return fieldsOf(r::configFields(), *record.config);
    case RecordKind::Google:
      return fieldsOf(r::googleFields(), *record.google);
  }
  return {};
}

namespace {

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

}  // namespace

bool settableField(Record& record, const std::string& name, bool wantBuffer, Field& out,
                   std::string& error) {
  const std::string kindName = recordName(record.kind);
  if (record.kind == RecordKind::Config) {
    stereo::StereoConfigInfo& config = *record.config;
    if (name.compare(0, 10, "focusInfo.") == 0 && !wantBuffer) {
      const std::string member = name.substr(10);
      if (config.focusInfo == nullptr) {
        // Probe on a scratch record first: an unknown name must not create anything.
        stereo::FocusInfo probe;
        if (focusMember(probe, member) == nullptr) {
          error = "unknown config field '" + name + "'";
          return false;
        }
        config.focusInfo = new stereo::FocusInfo();
      }
      int32_t* member_ptr = focusMember(*config.focusInfo, member);
      if (member_ptr == nullptr) {
        error = "unknown config field '" + name + "'";
        return false;
      }
      out = Field{name, Field::Int, member_ptr};
      return true;
    }
    int index = 0;
    std::string member;
    if (!wantBuffer && splitFaceName(name, index, member)) {
      stereo::FaceDetectionInfo probe;
      if (faceMember(probe, member) == nullptr) {
        error = "unknown config field '" + name + "'";
        return false;
      }
      if (index < 0 || index >= r::STORED_FACES) {
        error = "'" + name + "': a photo stores faces fdInfoArray[0] to fdInfoArray[" +
                std::to_string(r::STORED_FACES - 1) + "] only";
        return false;
      }
      if (config.fdInfoArray == nullptr) {
        config.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>();
      }
      std::vector<stereo::FaceDetectionInfo*>& faces = *config.fdInfoArray;
      while (static_cast<int>(faces.size()) <= index)
        faces.push_back(new stereo::FaceDetectionInfo());
      if (faces[index] == nullptr) faces[index] = new stereo::FaceDetectionInfo();
      out = Field{name, Field::Int, faceMember(*faces[index], member)};
      return true;
    }
  }
  for (const Field& f : plainFields(record)) {
    if (f.name != name) continue;
    const bool isBuffer = f.kind == Field::Buffer;
    if (f.kind == Field::String || f.kind == Field::Double || isBuffer != wantBuffer) {
      if (isBuffer) {
        error = "'" + name + "' is a buffer: give it with --buffer-field " + name + "=FILE";
      } else if (wantBuffer) {
        error = "'" + name + "' is not a buffer field: set it with --set " + name + "=VALUE";
      } else {
        error = "'" + name + "' can not be set";
      }
      return false;
    }
    out = f;
    return true;
  }
  error = "unknown " + kindName + " field '" + name +
          "' (fields: " + settableNames(record.kind, wantBuffer) + ")";
  return false;
}

std::string settableNames(RecordKind kind, bool buffers) {
  Record scratch;
  scratch.kind = kind;
  scratch.buffer.reset(new stereo::StereoBufferInfo());
  scratch.depth.reset(new stereo::StereoDepthInfo());
  scratch.segment.reset(new stereo::SegmentMaskInfo());
  scratch.config.reset(new stereo::StereoConfigInfo());
  scratch.google.reset(new stereo::GoogleStereoInfo());
  std::string names;
  for (const Field& f : plainFields(scratch)) {
    const bool isBuffer = f.kind == Field::Buffer;
    if (f.kind == Field::String || f.kind == Field::Double || isBuffer != buffers) continue;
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

bool setFieldFromText(const Field& f, const std::string& text, std::string& error) {
  switch (f.kind) {
    case Field::Int:
      if (parseInt(text, f.asInt())) return true;
      error = "'" + f.name + "' takes a 32-bit integer, not '" + text + "'";
      return false;
    case Field::Float:
      if (parseFloat(text, f.asFloat())) return true;
      error = "'" + f.name + "' takes a number, not '" + text + "'";
      return false;
    case Field::Bool:
      if (parseBool(text, f.asBool())) return true;
      error = "'" + f.name + "' takes 1 or 0 (true or false), not '" + text + "'";
      return false;
    default:
      error = "'" + f.name + "' can not be set from text";
      return false;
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
      const stereo::StereoBuffer& x = a.asBuffer();
      const stereo::StereoBuffer& y = b.asBuffer();
      if (x.isEmpty() || y.isEmpty()) return x.isEmpty() && y.isEmpty();
      return x.size == y.size && std::memcmp(x.data, y.data, x.size) == 0;
    }
  }
  return false;
}

void writeRecordJson(JsonWriter& w, Record& record, const Holdings* shown) {
  w.StartObject();
  for (const Field& f : plainFields(record)) {
    if (shown == nullptr || shown->holds(f.name)) {
      w.Key(f.name.c_str());
      writeFieldValue(w, f);
    }
    if (record.kind == RecordKind::Config && f.name == "faceCount") {
      writeFocusAndFaces(w, *record.config, shown);
    }
  }
  if (shown != nullptr) {
    writeStoreNames(w, "found", shown->named(stereo::StoreState::State::Found));
    writeStoreNames(w, "absent", shown->named(stereo::StoreState::State::Absent));
    writeStoreNames(w, "damaged", shown->named(stereo::StoreState::State::Damaged));
  }
  w.EndObject();
}

}  // namespace cli
