/*
 * Creates, copies and frees the records Python holds, and keeps their buffers' bytes alive.
 * Copying a record's values leaves its buffer fields viewing the source's memory, so adopt() then
 * gives each buffer storage of its own, while copyTo() hands the box's storage to the caller along
 * with the views. The config's focus and faces hang on raw pointers and are copied as new objects.
 */
#include "Box.h"

#include <stdexcept>

namespace pxpy {

namespace {

stereo::RecordRef newRecord(stereo::RecordKind kind) {
  switch (kind) {
    case stereo::RecordKind::Buffer:
      return new stereo::StereoBufferInfo();
    case stereo::RecordKind::Depth:
      return new stereo::StereoDepthInfo();
    case stereo::RecordKind::Segment:
      return new stereo::SegmentMaskInfo();
    case stereo::RecordKind::Config:
      return new stereo::StereoConfigInfo();
    case stereo::RecordKind::Google:
      break;
  }
  return new stereo::GoogleStereoInfo();
}

// Nulls each pointer after its delete, so a second call finds nothing to free.
void clearStructs(stereo::StereoConfigInfo& config) {
  delete config.focusInfo;
  config.focusInfo = nullptr;
  if (config.fdInfoArray != nullptr) {
    for (stereo::FaceDetectionInfo* face : *config.fdInfoArray) delete face;
    delete config.fdInfoArray;
    config.fdInfoArray = nullptr;
  }
}

}  // namespace

OwnedRef::OwnedRef(stereo::RecordKind kind) : mRef(newRecord(kind)) {}

OwnedRef::~OwnedRef() {
  std::visit([](auto* record) { delete record; }, mRef);
}

void Box::adopt(stereo::RecordRef read) {
  copyValues(read, ref());
  for (const stereo::Field& f : fields()) {
    if (f.kind != stereo::Field::Buffer) continue;
    const stereo::StereoBuffer& b = f.asBuffer();
    // An empty buffer is set too, so that it replaces any bytes the box held under that name.
    setBuffer(f.name, b.isEmpty() ? Bytes() : Bytes(b.data, b.data + b.size));
  }
}

// The Field refers into the record: writing through it changes the box.
stereo::Field Box::field(const std::string& name) const {
  for (const stereo::Field& f : fields()) {
    if (f.name == name) return f;
  }
  throw std::out_of_range(name);
}

Storage Box::storage(const std::string& name) const {
  auto it = mStorage.find(name);
  return it == mStorage.end() ? Storage() : it->second;
}

void Box::setBuffer(const std::string& name, Bytes bytes) {
  // Looked up first, so an unknown name throws before anything changes.
  const stereo::Field f = field(name);
  Storage s = std::make_shared<const Bytes>(std::move(bytes));
  stereo::StereoBuffer& view = f.asBuffer();
  view.data = s->empty() ? nullptr : const_cast<uint8_t*>(s->data());
  view.size = static_cast<uint32_t>(s->size());
  // Moving the pointer leaves the bytes where they are, so view.data stays valid. Views that share
  // the old storage keep it alive.
  mStorage[name] = std::move(s);
}

bool Box::shows(const std::string& name) const {
  // The folder debug dumps go to is this process's setting, never stored in a photo.
  if (!fromPhoto() || name == "debugDir" || mHeld.holds(name)) return true;
  const std::string faces = "fdInfoArray";
  // Faces are set as a whole: once "fdInfoArray" is given, "fdInfoArray[1]" shows as well.
  if (name.compare(0, faces.size(), faces) == 0 && mGiven.count(faces) != 0) return true;
  return mGiven.count(name) != 0;
}

void Box::copyTo(stereo::RecordRef to, std::vector<Storage>& keep) const {
  copyValues(ref(), to);
  for (const auto& entry : mStorage) keep.push_back(entry.second);
}

// Makes the kind's own KindBox, not a plain Box, so that Python sees the class bound for that
// kind.
std::shared_ptr<Box> newBox(stereo::RecordKind kind) {
  switch (kind) {
    case stereo::RecordKind::Buffer:
      return std::make_shared<KindBox<stereo::RecordKind::Buffer>>();
    case stereo::RecordKind::Depth:
      return std::make_shared<KindBox<stereo::RecordKind::Depth>>();
    case stereo::RecordKind::Segment:
      return std::make_shared<KindBox<stereo::RecordKind::Segment>>();
    case stereo::RecordKind::Config:
      return std::make_shared<KindBox<stereo::RecordKind::Config>>();
    case stereo::RecordKind::Google:
      break;
  }
  return std::make_shared<KindBox<stereo::RecordKind::Google>>();
}

// Fields are paired by position, so both records must be of one kind. They must also be distinct:
// a config's focus and faces are freed in the target before the source's are copied.
void copyValues(stereo::RecordRef from, stereo::RecordRef to) {
  const std::vector<stereo::Field> source = stereo::fieldsOf(from);
  const std::vector<stereo::Field> target = stereo::fieldsOf(to);
  for (size_t i = 0; i < source.size() && i < target.size(); ++i) {
    const stereo::Field& s = source[i];
    const stereo::Field& t = target[i];
    // Both records are of one kind, so each field's pointer is of the same type in both.
    std::visit([&s](auto* into) { *into = *std::get<decltype(into)>(s.ref); }, t.ref);
  }
  stereo::StereoConfigInfo* const* a = std::get_if<stereo::StereoConfigInfo*>(&from);
  stereo::StereoConfigInfo* const* b = std::get_if<stereo::StereoConfigInfo*>(&to);
  if (a == nullptr || b == nullptr) return;
  clearStructs(**b);
  if ((*a)->focusInfo != nullptr) (*b)->focusInfo = new stereo::FocusInfo(*(*a)->focusInfo);
  if ((*a)->fdInfoArray != nullptr) {
    (*b)->fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>();
    // A null face keeps its place, so indexes match: in {A, null, B}, B stays at 2.
    for (stereo::FaceDetectionInfo* face : *(*a)->fdInfoArray) {
      (*b)->fdInfoArray->push_back(face == nullptr ? nullptr
                                                   : new stereo::FaceDetectionInfo(*face));
    }
  }
}

}  // namespace pxpy
