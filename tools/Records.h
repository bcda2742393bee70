// The five records a photo holds, seen by name: reading one through the facade, its fields by
// their record names (for --json and --set), and its text form.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GoogleStereoInfo.h"
#include "ParallaxorApi.h"
#include "ParallaxorFields.h"
#include "ParallaxorFiles.h"
#include "ParallaxorFindings.h"
#include "SegmentMaskInfo.h"
#include "StereoBufferInfo.h"
#include "StereoConfigInfo.h"
#include "StereoDepthInfo.h"
#include "tools/Json.h"

namespace cli {

using Holdings = stereo::Holdings;

using RecordKind = stereo::RecordKind;
using stereo::allRecordKinds;
using stereo::recordName;

extern const char* const kRecordNames;  // "buffer, depth, segment, config, google"
bool parseRecordKind(const std::string& name, RecordKind& kind);
// The RECORD word that leads a command's positionals, into kind: -1, or usage's exit status
// having said `missing` (no word) or "unknown record 'WORD' (known)".
int leadingRecord(const char* command, const std::vector<std::string>& words,
                  const std::string& missing, const std::string& known, RecordKind& kind);

// One record of any kind; a record read from a photo keeps its buffers' bytes with it.
struct Record {
  RecordKind kind = RecordKind::Buffer;
  std::shared_ptr<stereo::StereoBufferInfo> buffer;
  std::shared_ptr<stereo::StereoDepthInfo> depth;
  std::shared_ptr<stereo::SegmentMaskInfo> segment;
  std::shared_ptr<stereo::StereoConfigInfo> config;
  std::shared_ptr<stereo::GoogleStereoInfo> google;

  std::string toString() const;
  // The record held, lent to the library's calls by name.
  stereo::RecordRef ref() const;
};

// Reads the record of the photo at path (stereo::Photo); damage is the record's damage().
stereo::Status readRecord(RecordKind kind, const std::string& path, Record& out,
                          stereo::Status* damage = nullptr);
// The same from a photo already open.
stereo::Status readRecord(const stereo::Photo& photo, RecordKind kind, Record& out,
                          stereo::Status* damage = nullptr);

// Changes the depth, segment or config record of the photo at path in one hold of its write
// lock (stereo::Photo's edits), so that no other writer's change is lost in between: change gets
// the record as the file holds it then (valid during the call) and fails to leave the file
// alone. picture is a config record's new picture (empty keeps it); wait bounds the wait for
// the lock.
stereo::Status editRecord(RecordKind kind, const std::string& path,
                          const std::function<stereo::Status(Record&)>& change,
                          const stereo::StereoBuffer& picture = stereo::StereoBuffer(),
                          const stereo::LockWait& wait = stereo::LockWait());

// --wait SECONDS of the commands that write a photo in place: how long a write waits for the
// photo's lock while another writer holds it (default: for ever). Usage's exit code for a bad
// value, -1 to go on.
class Args;
int parseLockWait(const std::string& command, const Args& args, std::chrono::milliseconds& limit);
// The wait of one file's write: up to limit, and a line on stderr once it has lasted a second.
stereo::LockWait lockWaitFor(const std::string& file, std::chrono::milliseconds limit);
extern const char kWaitOptionHelp[];

// A field of a record instance, addressed by its record name (the library's table).
using Field = stereo::Field;
using stereo::fieldText;
using stereo::sameValue;
using stereo::settableNames;

// The record's plain fields in the order of its table (the config's focus and face records
// excluded).
std::vector<Field> plainFields(Record& record);

// A field that --set or --buffer-field may change (stereo::settableField); false with a
// sentence in error that says which option takes it.
bool settableField(Record& record, const std::string& name, bool wantBuffer, Field& out,
                   std::string& error);
// Parses text into the field (int, float, bool).
bool setFieldFromText(const Field& field, const std::string& text, std::string& error);

using JsonWriter = PrettyJsonWriter;
// The record as one JSON object; buffers as {"size": N}. With shown, only the fields the photo
// holds, and the stores found, absent and damaged; without, every field.
void writeRecordJson(JsonWriter& writer, Record& record, const Holdings* shown = nullptr);

}  // namespace cli
