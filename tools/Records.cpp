/*
 * Gives the commands one way to handle the five kinds of record. Record carries a kind and one
 * shared pointer per kind, and the functions here switch on the kind to fill, print, edit or list
 * the matching one. Reading copies nothing by hand: the library's record is shared into its slot.
 * Editing goes the other way, lending the library's own record to a callback for the length of the
 * call. Field access by name goes through Record::ref and the library's field tables.
 */
#include "tools/Records.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <variant>

#include "tools/Cli.h"
#include "tools/Console.h"
#include "tools/Holdings.h"

namespace cli {

// Written by hand for messages, so it has to be kept in step with the names that
// stereo::recordKindOf accepts. The extern declaration in the header is what makes this const
// visible to other sources.
const char* const kRecordNames = "buffer, depth, segment, config, google";

namespace {

void writeBuffer(JsonWriter& w, const stereo::StereoBuffer& buffer) {
  w.StartObject();
  w.Key("size");
  // Only the size is written, never the bytes, and an empty buffer counts as 0 whatever its size
  // member says.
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

// The caller has just written the key, so exactly one value must follow; a new kind of field needs
// its own case here or the object would be left with a key and no value.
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

// Writes the two parts of a config record that plainFields leaves out. Without shown, both keys
// appear, with null for a part that is missing; with shown, a part the photo does not hold loses
// its key altogether.
void writeFocusAndFaces(JsonWriter& w, stereo::StereoConfigInfo& config, const Holdings* shown) {
  if (shown == nullptr || shown->holds("focusInfo")) {
    w.Key("focusInfo");
    if (config.focusInfo == nullptr) {
      w.Null();
    } else {
      w.StartObject();
      for (const Field& f : stereo::fieldsOf(*config.focusInfo)) {
        w.Key(f.name.c_str());
        w.Int(f.asInt());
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
  // Gathered before the key is written, since a key can not be taken back once no face turns out
  // to be held. If the photo holds faces 0 and 2 of three, the array gets two entries and face 2
  // moves to index 1.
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
      // Keeps the entry's place in the array.
      w.Null();
      continue;
    }
    w.StartObject();
    for (const Field& f : stereo::fieldsOf(*face)) {
      w.Key(f.name.c_str());
      w.Int(f.asInt());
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
  // Assigned only for a known name; otherwise the caller's kind keeps its former value.
  if (named) kind = *named;
  return named.has_value();
}

int leadingRecord(const char* command, const std::vector<std::string>& words,
                  const std::string& missing, const std::string& known, RecordKind& kind) {
  if (words.empty()) return usage(command, missing);
  if (!parseRecordKind(words[0], kind)) {
    return usage(command, "unknown record '" + words[0] + "' (" + known + ")");
  }
  return -1;
}

// Only the slot that kind names is consulted; an empty one gives an empty text.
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
stereo::Status readInto(stereo::Result<stereo::OwnedRecord<Info>> read, std::shared_ptr<Info>& slot,
                        stereo::Status* damage) {
  if (!read.isOk()) return read.status();
  // The damage has to be taken before the next line moves the record out of read. On failure
  // neither slot nor damage is touched.
  if (damage != nullptr) *damage = read->damage();
  slot = std::move(read).value().share();
  return stereo::Status::ok();
}

// The library's record is lent to a Record for change; it stays the library's.
template <typename Info>
std::function<stereo::Status(Info&)> through(RecordKind kind, std::shared_ptr<Info> Record::*slot,
                                             const std::function<stereo::Status(Record&)>& change) {
  // change is captured by reference, so the function returned may be used only while the caller's
  // change lives; editRecord uses it up within one edit call.
  return [kind, slot, &change](Info& info) {
    Record lent;
    lent.kind = kind;
    // Sharing with an empty owner gives a pointer that reaches info but owns nothing, so dropping
    // lent does not delete the library's record. A copy of it kept past the call would dangle.
    lent.*slot = std::shared_ptr<Info>(std::shared_ptr<Info>(), &info);
    return change(lent);
  };
}

}  // namespace

stereo::Status readRecord(RecordKind kind, const std::string& path, Record& out,
                          stereo::Status* damage) {
  // Cleared before the photo is opened, so after a failed open out holds the kind asked for and no
  // data from an earlier read.
  out = Record();
  out.kind = kind;
  stereo::Result<stereo::Photo> photo = stereo::Photo::open(path);
  if (!photo.isOk()) return photo.status();
  return readRecord(photo.value(), kind, out, damage);
}

stereo::Status readRecord(const stereo::Photo& photo, RecordKind kind, Record& out,
                          stereo::Status* damage) {
  out = Record();
  out.kind = kind;
  switch (kind) {
    case RecordKind::Buffer:
      return readInto(photo.readBuffer(), out.buffer, damage);
    case RecordKind::Depth:
      return readInto(photo.readDepth(), out.depth, damage);
    case RecordKind::Segment:
      return readInto(photo.readSegment(), out.segment, damage);
    case RecordKind::Config:
      return readInto(photo.readConfig(), out.config, damage);
    case RecordKind::Google:
      return readInto(photo.readGoogle(), out.google, damage);
  }
  return stereo::Status(stereo::Reason::Internal, "no such record");
}

const char kWaitOptionHelp[] =
    "  --wait SECONDS           wait at most this long for the photo's lock while another\n"
    "                           writer holds it (default: for ever; a line on stderr after 1 s)\n";

int parseLockWait(const std::string& command, const Args& args, std::chrono::milliseconds& limit) {
  // Set ahead of the checks, so that without --wait the caller gets the unbounded wait.
  limit = stereo::LockWait::kForever;
  if (!args.has("wait")) return -1;
  float seconds = 0;
  // A day at most: past that a bounded wait is no longer what was meant.
  if (!stereo::setFieldFromText(Field("wait", &seconds), args.value("wait")).isOk() ||
      seconds < 0 || seconds > 86400) {
    return usage(command, "--wait takes a number of seconds from 0 to 86400");
  }
  // Rounded to the nearest millisecond: 0.25 gives 250, and 0.0004 gives 0.
  limit = std::chrono::milliseconds(static_cast<long long>(std::lround(seconds * 1000.0f)));
  return -1;
}

stereo::LockWait lockWaitFor(const std::string& file, std::chrono::milliseconds limit) {
  stereo::LockWait wait;
  wait.limit = limit;
  // file and limit are captured by value because the callback outlives this function's parameters.
  // The hint at --wait is added only when the wait has no bound.
  wait.onLongWait = [file, limit] {
    writeStderr("parallaxor: " + file + ": waiting for its lock, which another writer holds" +
                (limit == stereo::LockWait::kForever ? std::string(" (--wait SECONDS bounds the wait)")
                                                     : std::string()) +
                "\n");
  };
  return wait;
}

stereo::Status editRecord(RecordKind kind, const std::string& path,
                          const std::function<stereo::Status(Record&)>& change,
                          const stereo::StereoBuffer& picture, const stereo::LockWait& wait) {
  // Refuses the buffer record, which has no edit, before the file is opened.
  if (kind != RecordKind::Depth && kind != RecordKind::Segment && kind != RecordKind::Config &&
      kind != RecordKind::Google) {
    return stereo::Status(stereo::Reason::Unsupported,
                          std::string("the ") + recordName(kind) + " record can not be written");
  }
  stereo::Result<stereo::Photo> photo = stereo::Photo::open(path);
  if (!photo.isOk()) return photo.status();
  switch (kind) {
    case RecordKind::Depth:
      return photo->editDepth(through(kind, &Record::depth, change), wait);
    case RecordKind::Segment:
      return photo->editSegment(through(kind, &Record::segment, change), wait);
    case RecordKind::Config: {
      // Copied into a vector of its own; an empty one stands for keeping the present picture. The
      // other kinds ignore picture.
      const std::vector<uint8_t> replacement =
          picture.isEmpty() ? std::vector<uint8_t>()
                            : std::vector<uint8_t>(picture.data, picture.data + picture.size);
      return photo->editConfig(through(kind, &Record::config, change), replacement, wait);
    }
    case RecordKind::Google:
      return photo->editFocus(through(kind, &Record::google, change), wait);
    default:
      return stereo::Status(stereo::Reason::Unsupported,
                            std::string("the ") + recordName(kind) + " record can not be written");
  }
}

// The result does not own the record, so it must not be used after this Record lets go of it.
stereo::RecordRef Record::ref() const {
  switch (kind) {
    case RecordKind::Buffer:
      return buffer.get();
    case RecordKind::Depth:
      return depth.get();
    case RecordKind::Segment:
      return segment.get();
    case RecordKind::Config:
      return config.get();
    case RecordKind::Google:
      break;
  }
  return google.get();
}

// The fields refer into the record, which therefore has to outlive them.
std::vector<Field> plainFields(Record& record) { return stereo::fieldsOf(record.ref()); }

bool settableField(Record& record, const std::string& name, bool wantBuffer, Field& out,
                   std::string& error) {
  stereo::Result<Field> field = stereo::settableField(record.ref(), name, wantBuffer);
  if (field.isOk()) {
    out = field.value();
    return true;
  }
  error = field.status().detail();
  // The library's sentence knows nothing of the options, so the right one is added here: a buffer
  // named in --set is pointed to --buffer-field, and a plain field named in --buffer-field to
  // --set.
  switch (stereo::fieldMisuse(record.ref(), name, wantBuffer)) {
    case stereo::FieldMisuse::IsBuffer:
      error += ": give it with --buffer-field " + name + "=FILE";
      break;
    case stereo::FieldMisuse::NotBuffer:
      error += ": set it with --set " + name + "=VALUE";
      break;
    default:
      break;
  }
  return false;
}

bool setFieldFromText(const Field& field, const std::string& text, std::string& error) {
  const stereo::Status set = stereo::setFieldFromText(field, text);
  if (!set.isOk()) error = set.detail();
  return set.isOk();
}

void writeRecordJson(JsonWriter& w, Record& record, const Holdings* shown) {
  w.StartObject();
  for (const Field& f : plainFields(record)) {
    if (shown == nullptr || shown->holds(f.name)) {
      w.Key(f.name.c_str());
      writeFieldValue(w, f);
    }
    // Outside the test above on purpose of order: focus and faces follow the place of faceCount in
    // the table even when the photo does not hold faceCount itself.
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
