// A record as Python holds it: the library's record with every buffer copied into memory the
// record owns, so it outlives the pool of the thread that read it and may be used on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/Holdings.h"
#include "tools/Records.h"

namespace pxpy {

using Bytes = std::vector<uint8_t>;
// Never changed once made: views handed to Python share it, and a new value replaces it.
using Storage = std::shared_ptr<const Bytes>;

cli::Record makeRecord(cli::RecordKind kind);

// The members of the config's focus and face records, by their record names.
extern const char* const kFocusMembers[5];
extern const char* const kFaceMembers[5];
// Faces beyond this index are not stored in a photo.
constexpr int kStoredFaces = 3;

// What the photo held of a record when it was read, as plain values that a pickled record
// carries along: the stores by state, and the record names of the fields the photo carries.
struct Held {
  std::vector<std::string> found;
  std::vector<std::string> absent;
  std::vector<std::string> damaged;
  std::set<std::string> fields;

  bool holds(const std::string& field) const { return fields.count(field) != 0; }
};

class Box {
 public:
  explicit Box(cli::RecordKind kind);
  virtual ~Box() = default;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Copies the buffers of a record a read returned (pool buffers) into storage of the box.
  void adopt(cli::Record& record);

  cli::RecordKind kind() const { return mRecord.kind; }
  cli::Record& record() { return mRecord; }
  std::vector<cli::Field> fields() { return cli::plainFields(mRecord); }
  // The field of that record name; throws std::out_of_range when there is none.
  cli::Field field(const std::string& name);

  Storage storage(const std::string& name) const;
  void setBuffer(const std::string& name, Bytes bytes);

  // The same values in a new record whose buffers view this box's storage; `keep` holds that
  // storage as long as the copy is used.
  cli::Record copy(std::vector<Storage>& keep);

  // What the photo held of the record when it was read; a record made in Python holds nothing.
  void setHeld(Held held) { mHeld = std::move(held); }
  const Held& held() const { return mHeld; }

 private:
  cli::Record mRecord;
  Held mHeld;
  std::map<std::string, Storage> mStorage;
};

// One Python class per record kind.
template <cli::RecordKind K>
class KindBox : public Box {
 public:
  KindBox() : Box(K) {}
};

std::shared_ptr<Box> newBox(cli::RecordKind kind);

// Copies the plain values, the focus and the faces of one record into another of its kind;
// buffers are copied as views.
void copyValues(cli::Record& from, cli::Record& to);

}  // namespace pxpy
