// A record as Python holds it: the library's record with every buffer copied into memory the
// record owns, so it outlives the photo it was read from and may be used on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ParallaxorFields.h"
#include "ParallaxorFindings.h"

namespace pxpy {

using stereo::Bytes;
// Never changed once made: views handed to Python share it, and a new value replaces it.
using Storage = std::shared_ptr<const Bytes>;

// One record of the kind, owned by the holder; the config's focus and faces go with it.
class OwnedRef {
 public:
  explicit OwnedRef(stereo::RecordKind kind);
  ~OwnedRef();
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;

  stereo::RecordKind kind() const { return stereo::kindOf(mRef); }
  const stereo::RecordRef& ref() const { return mRef; }

 private:
  stereo::RecordRef mRef;
};

class Box {
 public:
  explicit Box(stereo::RecordKind kind) : mRecord(kind) {}
  virtual ~Box() = default;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Copies the values of a record a read returned, and every byte its buffers view, into the
  // box.
  void adopt(stereo::RecordRef read);

  stereo::RecordKind kind() const { return mRecord.kind(); }
  const stereo::RecordRef& ref() const { return mRecord.ref(); }
  // The config record; only for a box of that kind.
  stereo::StereoConfigInfo& config() const {
    return *std::get<stereo::StereoConfigInfo*>(mRecord.ref());
  }
  std::vector<stereo::Field> fields() const { return stereo::fieldsOf(ref()); }
  // The plain field of that record name; throws std::out_of_range when there is none.
  stereo::Field field(const std::string& name) const;

  Storage storage(const std::string& name) const;
  void setBuffer(const std::string& name, Bytes bytes);

  // Copies the values into another record of the kind, its buffers viewing this box's storage;
  // `keep` holds that storage as long as the copy is used.
  void copyTo(stereo::RecordRef to, std::vector<Storage>& keep) const;

  // What the photo held of the record when it was read; a record made in Python holds nothing.
  void setHeld(stereo::Holdings held) { mHeld = std::move(held); }
  const stereo::Holdings& held() const { return mHeld; }

  // Whether the value of the field (a record name: "depthNear", "focusInfo", "fdInfoArray[1]")
  // is one to show: the photo held it, the caller set it, or the record was not read from a
  // photo (its defaults are then the caller's starting values). A read record's other fields
  // hold the library's defaults, which are no data.
  bool shows(const std::string& name) const;
  // The caller set the field (or the focus or faces, "focusInfo", "fdInfoArray").
  void given(const std::string& name) { mGiven.insert(name); }
  std::vector<std::string> givenFields() const { return {mGiven.begin(), mGiven.end()}; }
  void setGiven(const std::vector<std::string>& names) { mGiven = {names.begin(), names.end()}; }

 private:
  // A read record lists the stores it was looked for in, found or not.
  bool fromPhoto() const { return !mHeld.stores.empty(); }

  OwnedRef mRecord;
  stereo::Holdings mHeld;
  std::set<std::string> mGiven;
  std::map<std::string, Storage> mStorage;
};

// One Python class per record kind.
template <stereo::RecordKind K>
class KindBox : public Box {
 public:
  KindBox() : Box(K) {}
};

std::shared_ptr<Box> newBox(stereo::RecordKind kind);

// Copies the plain values, the focus and the faces of one record into another of its kind;
// buffers are copied as views.
void copyValues(stereo::RecordRef from, stereo::RecordRef to);

}  // namespace pxpy
