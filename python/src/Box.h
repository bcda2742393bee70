// A record as Python holds it: the library's record with every buffer copied into memory the
// record owns, so it outlives the pool of the thread that read it and may be used on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ParallaxorInspect.h"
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
  void setHeld(stereo::Holdings held) { mHeld = std::move(held); }
  const stereo::Holdings& held() const { return mHeld; }

 private:
  cli::Record mRecord;
  stereo::Holdings mHeld;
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
