/*
 * Backs a metadata record with byte storage held by shared ownership. The record's buffers are
 * plain views, so buffer changes go through setBuffer(), which keeps view and storage in step;
 * adopt() takes values in from another record and copy() hands a snapshot out. copyValues() does
 * the field transfer for both.
 */
#include "Box.h"

#include <stdexcept>

namespace pxpy {

const char* const kFocusMembers[5] = {"focusType", "focusTop", "focusLeft", "focusRight",
                                      "focusBottom"};
const char* const kFaceMembers[5] = {"faceLeft", "faceTop", "faceRight", "faceBottom", "faceRip"};

// Allocates only the part that matches kind; the other pointers stay empty, so code has to branch
// on kind before it dereferences one.
cli::Record makeRecord(cli::RecordKind kind) {
  cli::Record record;
  record.kind = kind;
  switch (kind) {
    case cli::RecordKind::Buffer:
      record.buffer.reset(new stereo::StereoBufferInfo());
      break;
    case cli::RecordKind::Depth:
      record.depth.reset(new stereo::StereoDepthInfo());
      break;
    case cli::RecordKind::Segment:
      record.segment.reset(new stereo::SegmentMaskInfo());
      break;
    case cli::RecordKind::Config:
      record.config.reset(new stereo::StereoConfigInfo());
      break;
    case cli::RecordKind::Google:
      record.google.reset(new stereo::GoogleStereoInfo());
      break;
  }
  return record;
}

Box::Box(cli::RecordKind kind) : mRecord(makeRecord(kind)) {}

void Box::adopt(cli::Record& record) {
  // Copies the buffer views too, which still point at the source's memory; the loop below replaces
  // each with a private copy so that the source can go away.
  copyValues(record, mRecord);
  for (const cli::Field& f : fields()) {
    if (f.kind != cli::Field::Buffer) continue;
    const stereo::StereoBuffer& b = f.asBuffer();
    setBuffer(f.name, b.isEmpty() ? Bytes() : Bytes(b.data, b.data + b.size));
  }
}

cli::Field Box::field(const std::string& name) {
  for (const cli::Field& f : fields()) {
    if (f.name == name) return f;
  }
  throw std::out_of_range(name);
}

Storage Box::storage(const std::string& name) const {
  auto it = mStorage.find(name);
  return it == mStorage.end() ? Storage() : it->second;
}

void Box::setBuffer(const std::string& name, Bytes bytes) {
  // Looked up first, so an unknown name throws before any state changes.
  cli::Field f = field(name);
  Storage s = std::make_shared<const Bytes>(std::move(bytes));
  stereo::StereoBuffer& view = f.asBuffer();
  // The pointer stays valid after the move below, because the shared Bytes object itself does not
  // move.
  view.data = s->empty() ? nullptr : const_cast<uint8_t*>(s->data());
  view.size = static_cast<uint32_t>(s->size());
  mStorage[name] = std::move(s);
}

cli::Record Box::copy(std::vector<Storage>& keep) {
  cli::Record out = makeRecord(kind());
  copyValues(mRecord, out);
  // Shared ownership keeps the snapshot's views valid even if setBuffer() later swaps the storage
  // in this box.
  for (const auto& entry : mStorage) keep.push_back(entry.second);
  return out;
}

std::shared_ptr<Box> newBox(cli::RecordKind kind) {
  switch (kind) {
    case cli::RecordKind::Buffer:
      return std::make_shared<KindBox<cli::RecordKind::Buffer>>();
    case cli::RecordKind::Depth:
      return std::make_shared<KindBox<cli::RecordKind::Depth>>();
    case cli::RecordKind::Segment:
      return std::make_shared<KindBox<cli::RecordKind::Segment>>();
    case cli::RecordKind::Config:
      return std::make_shared<KindBox<cli::RecordKind::Config>>();
    case cli::RecordKind::Google:
      return std::make_shared<KindBox<cli::RecordKind::Google>>();
  }
  return nullptr;
}

void copyValues(cli::Record& from, cli::Record& to) {
  std::vector<cli::Field> source = cli::plainFields(from);
  std::vector<cli::Field> target = cli::plainFields(to);
  // Fields are paired by position, so both records must be of the same kind.
  for (size_t i = 0; i < source.size() && i < target.size(); ++i) {
    const cli::Field& s = source[i];
    const cli::Field& t = target[i];
    switch (s.kind) {
      case cli::Field::Int:
        t.asInt() = s.asInt();
        break;
      case cli::Field::Float:
        t.asFloat() = s.asFloat();
        break;
      case cli::Field::Double:
        t.asDouble() = s.asDouble();
        break;
      case cli::Field::Bool:
        t.asBool() = s.asBool();
        break;
      case cli::Field::String:
        t.asString() = s.asString();
        break;
      case cli::Field::Buffer:
        t.asBuffer() = s.asBuffer();
        break;
    }
  }
  if (from.kind != cli::RecordKind::Config) return;
  stereo::StereoConfigInfo& a = *from.config;
  stereo::StereoConfigInfo& b = *to.config;
  // These objects are held by raw pointers, so they are cloned rather than shared; otherwise a
  // later delete would free one that the other record still uses. from and to must be different
  // records, since the old target objects are deleted first.
  delete b.focusInfo;
  b.focusInfo = a.focusInfo == nullptr ? nullptr : new stereo::FocusInfo(*a.focusInfo);
  if (b.fdInfoArray != nullptr) {
    for (stereo::FaceDetectionInfo* face : *b.fdInfoArray) delete face;
    delete b.fdInfoArray;
    b.fdInfoArray = nullptr;
  }
  if (a.fdInfoArray != nullptr) {
    b.fdInfoArray = new std::vector<stereo::FaceDetectionInfo*>();
    for (stereo::FaceDetectionInfo* face : *a.fdInfoArray) {
      // Null entries are kept, so positions match the source.
      b.fdInfoArray->push_back(face == nullptr ? nullptr : new stereo::FaceDetectionInfo(*face));
    }
  }
}

}  // namespace pxpy
