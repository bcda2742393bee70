// The parallaxor Python module's native part: records as typed objects whose buffers are NumPy
// arrays and memoryviews of memory the record owns, and the library's reads, writes, capture,
// verify levels, check and inspect. The GIL is released around every library call; each call
// runs on one facade of its own, so the pool buffers it made are freed when it returns.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "Box.h"
#include "Calls.h"
#include "ParallaxorApi.h"
#include "bytes/Files.h"
#include "bytes/Utils.h"
#include "platform/Log.h"
#include "records/CaptureConfig.h"
#include "tools/Capture.h"
#include "tools/Cli.h"
#include "tools/Edits.h"
#include "tools/Input.h"

namespace py = pybind11;

namespace pxpy {

namespace {

// "touchCoordXLast" -> "touch_coord_x_last", "extendedXmpGuid" -> "extended_xmp_guid".
std::string snakeCase(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (std::isupper(static_cast<unsigned char>(c))) {
      const bool afterLower = i > 0 && !std::isupper(static_cast<unsigned char>(name[i - 1]));
      const bool beforeLower =
          i > 0 && i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (afterLower || beforeLower) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

const char* className(cli::RecordKind kind) {
  switch (kind) {
    case cli::RecordKind::Buffer:
      return "StereoBufferInfo";
    case cli::RecordKind::Depth:
      return "StereoDepthInfo";
    case cli::RecordKind::Segment:
      return "SegmentMaskInfo";
    case cli::RecordKind::Config:
      return "StereoConfigInfo";
    case cli::RecordKind::Google:
      return "GoogleStereoInfo";
  }
  return "?";
}

cli::RecordKind kindOf(const std::string& name) {
  cli::RecordKind kind;
  if (!cli::parseRecordKind(name, kind)) throw py::value_error("unknown record " + name);
  return kind;
}

// Rasters of one byte per pixel whose size the record states.
struct Raster {
  cli::RecordKind kind;
  const char* buffer;
  const char* width;
  const char* height;
};
const Raster kRasters[] = {
    {cli::RecordKind::Depth, "depthBuffer", "depthBufferWidth", "depthBufferHeight"},
    {cli::RecordKind::Depth, "depthMap", "depthMapWidth", "depthMapHeight"},
    {cli::RecordKind::Segment, "maskBuffer", "maskWidth", "maskHeight"},
    {cli::RecordKind::Config, "ldcBuffer", "ldcWidth", "ldcHeight"},
    {cli::RecordKind::Google, "depthBuffer", "depthBufferWidth", "depthBufferHeight"},
};

const Raster* rasterOf(cli::RecordKind kind, const std::string& buffer) {
  for (const Raster& r : kRasters) {
    if (r.kind == kind && buffer == r.buffer) return &r;
  }
  return nullptr;
}

// A read-only array over the storage; the array keeps the storage alive, not the record.
py::array arrayOf(const Storage& storage, std::vector<py::ssize_t> shape) {
  static const Bytes kEmpty;
  const Bytes& bytes = storage ? *storage : kEmpty;
  auto* held = new Storage(storage);
  py::capsule owner(held, [](void* p) { delete static_cast<Storage*>(p); });
  std::vector<py::ssize_t> strides;
  if (shape.size() == 2)
    strides = {shape[1], 1};
  else
    strides = {1};
  static const uint8_t kNothing = 0;
  const uint8_t* data = bytes.empty() ? &kNothing : bytes.data();
  py::array array(py::dtype::of<uint8_t>(), shape, strides, data, owner);
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

py::object bufferValue(Box& box, const std::string& name) {
  const Storage storage = box.storage(name);
  const py::ssize_t size = storage ? static_cast<py::ssize_t>(storage->size()) : 0;
  const Raster* raster = rasterOf(box.kind(), name);
  if (raster == nullptr) return py::memoryview(arrayOf(storage, {size}));
  const int32_t w = box.field(raster->width).asInt();
  const int32_t h = box.field(raster->height).asInt();
  if (w > 0 && h > 0 && static_cast<int64_t>(w) * h == size) return arrayOf(storage, {h, w});
  return arrayOf(storage, {size});
}

py::str text(const std::string& s) {
  // Strings come from the photo and need not be UTF-8.
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// A file name as Python shows it: decoded as os.fsdecode does, so a name that is not UTF-8 comes
// back as the bytes it was.
py::str nameText(const std::string& s) {
  PyObject* o = PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::object plainValue(const cli::Field& f) {
  switch (f.kind) {
    case cli::Field::Int:
      return py::int_(f.asInt());
    case cli::Field::Float:
      return py::float_(static_cast<double>(f.asFloat()));
    case cli::Field::Double:
      return py::float_(f.asDouble());
    case cli::Field::Bool:
      return py::bool_(f.asBool());
    case cli::Field::String:
      return text(f.asString());
    case cli::Field::Buffer:
      break;
  }
  return py::none();
}

// A uint8 dtype, however it was made: an array that went through pickle has a dtype object of
// its own, equal to NumPy's uint8 but not the same object.
bool isUint8(const py::dtype& dtype) { return dtype.kind() == 'u' && dtype.itemsize() == 1; }

// Bytes of a bytes-like object or a uint8 array, copied.
Bytes bytesOf(py::handle value, const std::string& what) {
  py::object source = py::reinterpret_borrow<py::object>(value);
  if (py::isinstance<py::array>(source)) {
    py::array array = source.cast<py::array>();
    if (!isUint8(array.dtype())) {
      throw py::type_error(what + " takes a uint8 array, not " +
                           py::str(array.dtype()).cast<std::string>());
    }
    source = py::module_::import("numpy").attr("ascontiguousarray")(array);
  }
  if (!PyObject_CheckBuffer(source.ptr())) {
    throw py::type_error(what + " takes bytes or a uint8 array, not " +
                         py::str(py::type::of(source).attr("__name__")).cast<std::string>());
  }
  Py_buffer view;
  if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
    throw py::error_already_set();
  }
  const auto* data = static_cast<const uint8_t*>(view.buf);
  Bytes out(data, data + view.len);
  PyBuffer_Release(&view);
  if (out.size() > std::numeric_limits<uint32_t>::max()) {
    throw py::value_error(what + " is too large (4 GiB or more)");
  }
  return out;
}

std::string shapeText(const py::array& array) {
  std::string out = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    out += (i > 0 ? ", " : "") + std::to_string(array.shape(i));
  }
  return out + (array.ndim() == 1 ? ",)" : ")");
}

// A wrong dtype is a ValueError, as every array the module refuses is; the class is also a
// TypeError, which a wrong dtype has always raised here.
[[noreturn]] void wrongDtype(const std::string& message) {
  const py::object error = py::module_::import("parallaxor._errors").attr("DtypeError");
  PyErr_SetString(error.ptr(), message.c_str());
  throw py::error_already_set();
}

// A buffer field's value as the record will hold it.
struct BufferValue {
  Bytes bytes;
  bool shaped = false;  // a 2-D array, which brings the raster's height and width
  py::ssize_t height = 0;
  py::ssize_t width = 0;
};

// The value of the buffer field `what`: bytes and bytearray as they are; an array (or any other
// buffer, such as a memoryview) only in a form the field holds truthfully: uint8 and 1-D, or
// for a raster (height, width) with neither 0. Anything else would be stored as bytes that
// the record's sizes misdescribe.
BufferValue bufferOf(py::handle value, const std::string& what, bool raster) {
  BufferValue out;
  if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) {
    out.bytes = bytesOf(value, what);
    return out;
  }
  if (!py::isinstance<py::array>(value) && !PyObject_CheckBuffer(value.ptr())) {
    throw py::type_error(what + " takes bytes or a uint8 array, not " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
  }
  const py::array array = py::module_::import("numpy").attr("asarray")(value);
  const py::dtype dtype = array.dtype();
  if (!isUint8(dtype)) {
    std::string why = what + " takes a uint8 array, not " +
                      py::str(static_cast<const py::handle&>(dtype)).cast<std::string>();
    if (what == "depth_map" && dtype.kind() == 'u' && dtype.itemsize() == 2) {
      why +=
          ": the library stores a depth map as an 8-bit grey PNG (the bytes of a 16-bit "
          "grey PNG are stored as they are)";
    }
    wrongDtype(why);
  }
  if (raster && array.ndim() == 2) {
    if (array.shape(0) == 0 || array.shape(1) == 0) {
      throw py::value_error(what + " takes a raster of at least one pixel, not shape " +
                            shapeText(array));
    }
    out.shaped = true;
    out.height = array.shape(0);
    out.width = array.shape(1);
  } else if (array.ndim() != 1) {
    throw py::value_error(what + " takes " +
                          (raster ? "a 2-D uint8 array (height, width), a 1-D one or bytes"
                                  : "bytes or a 1-D uint8 array") +
                          ", not shape " + shapeText(array));
  }
  out.bytes = bytesOf(array, what);
  return out;
}

Bytes optionalBytes(py::handle value, const std::string& what) {
  return value.is_none() ? Bytes() : bufferOf(value, what, false).bytes;
}

// Integers include NumPy's (anything with __index__), but not True and False.
int32_t intOf(py::handle value, const std::string& what) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(what + " takes an int");
  }
  const py::int_ index = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  const long long v = PyLong_AsLongLong(index.ptr());
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error(what + " takes a 32-bit integer");
  }
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw py::value_error(what + " takes a 32-bit integer, not " + std::to_string(v));
  }
  return static_cast<int32_t>(v);
}

// Numbers include NumPy's; text does not count, though it converts.
double numberOf(py::handle value, const std::string& what) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      (!PyFloat_Check(value.ptr()) && !PyIndex_Check(value.ptr()) &&
       !PyObject_HasAttrString(value.ptr(), "__float__"))) {
    throw py::type_error(what + " takes a number");
  }
  const double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// True and False, NumPy's included.
bool flagOf(py::handle value, const std::string& what) {
  const bool numpyBool = py::isinstance(value, py::module_::import("numpy").attr("bool_"));
  if (!PyBool_Check(value.ptr()) && !numpyBool) throw py::type_error(what + " takes True or False");
  return PyObject_IsTrue(value.ptr()) == 1;
}

void setPlain(const cli::Field& f, py::handle value, const std::string& what) {
  switch (f.kind) {
    case cli::Field::Int:
      f.asInt() = intOf(value, what);
      return;
    case cli::Field::Float:
      f.asFloat() = static_cast<float>(numberOf(value, what));
      return;
    case cli::Field::Double:
      f.asDouble() = numberOf(value, what);
      return;
    case cli::Field::Bool:
      f.asBool() = flagOf(value, what);
      return;
    case cli::Field::String:
      f.asString() = value.cast<std::string>();
      return;
    case cli::Field::Buffer:
      break;
  }
}

py::object focusValue(stereo::StereoConfigInfo& config) {
  if (config.focusInfo == nullptr) return py::none();
  py::dict out;
  const stereo::FocusInfo& f = *config.focusInfo;
  const int32_t values[] = {f.focusType, f.focusTop, f.focusLeft, f.focusRight, f.focusBottom};
  for (size_t i = 0; i < 5; ++i) out[py::str(snakeCase(kFocusMembers[i]))] = values[i];
  return out;
}

py::object facesValue(stereo::StereoConfigInfo& config) {
  if (config.fdInfoArray == nullptr) return py::none();
  py::list out;
  for (stereo::FaceDetectionInfo* face : *config.fdInfoArray) {
    if (face == nullptr) {
      out.append(py::none());
      continue;
    }
    py::dict d;
    const int32_t values[] = {face->faceLeft, face->faceTop, face->faceRight, face->faceBottom,
                              face->faceRip};
    for (size_t i = 0; i < 5; ++i) d[py::str(snakeCase(kFaceMembers[i]))] = values[i];
    out.append(d);
  }
  return out;
}

bool isBufferField(cli::Record& record, const std::string& name) {
  for (const cli::Field& f : cli::plainFields(record)) {
    if (f.name == name) return f.kind == cli::Field::Buffer;
  }
  return false;
}

// A write's change of one value, by the record's field name, ready for use without the GIL.
struct Assignment {
  std::string name;
  cli::Field::Kind kind = cli::Field::Int;
  int32_t i = 0;
  double d = 0;
  bool b = false;
  Bytes bytes;
  BufferValue shape;  // for a buffer: whether a 2-D array gave it, and its size (no bytes)
};

// Expands focus_info={...} and fd_info_array=[{...}] into the record's member names.
void addAssignment(cli::Record& scratch, const std::string& name, py::handle value,
                   std::vector<Assignment>& out);

void addNested(cli::Record& scratch, const std::string& prefix, py::handle value,
               const char* const* members, size_t count, std::vector<Assignment>& out) {
  if (!py::isinstance<py::dict>(value)) throw py::type_error(prefix + " takes a dict");
  for (auto item : value.cast<py::dict>()) {
    const std::string key = py::str(item.first).cast<std::string>();
    std::string member;
    for (size_t i = 0; i < count; ++i) {
      if (snakeCase(members[i]) == key) member = members[i];
    }
    if (member.empty()) throw py::type_error(prefix + " has no member '" + key + "'");
    addAssignment(scratch, prefix + "." + member, item.second, out);
  }
}

void addAssignment(cli::Record& scratch, const std::string& name, py::handle value,
                   std::vector<Assignment>& out) {
  if (scratch.kind == cli::RecordKind::Config && name == "focusInfo") {
    addNested(scratch, "focusInfo", value, kFocusMembers, 5, out);
    return;
  }
  if (scratch.kind == cli::RecordKind::Config && name == "fdInfoArray") {
    if (!py::isinstance<py::sequence>(value)) throw py::type_error("fd_info_array takes a list");
    py::sequence faces = value.cast<py::sequence>();
    for (size_t i = 0; i < faces.size(); ++i) {
      if (faces[i].is_none()) continue;
      addNested(scratch, "fdInfoArray[" + std::to_string(i) + "]", faces[i], kFaceMembers, 5, out);
    }
    return;
  }
  cli::Field field{};
  std::string error;
  const std::string shown = snakeCase(name);
  if (!cli::settableField(scratch, name, isBufferField(scratch, name), field, error)) {
    throw py::type_error("'" + shown + "' can not be written: " + error);
  }
  Assignment a;
  a.name = name;
  a.kind = field.kind;
  switch (field.kind) {
    case cli::Field::Int:
      a.i = intOf(value, shown);
      break;
    case cli::Field::Float:
      a.d = numberOf(value, shown);
      break;
    case cli::Field::Bool:
      a.b = flagOf(value, shown);
      break;
    case cli::Field::Buffer: {
      BufferValue buffer = bufferOf(value, shown, rasterOf(scratch.kind, name) != nullptr);
      if (buffer.bytes.empty()) {
        // The library keeps a buffer that a write leaves empty.
        throw py::value_error(shown + ": an empty value would leave the photo's " + shown +
                              " as it is (the tool's --clear-buffer removes a buffer)");
      }
      a.bytes.swap(buffer.bytes);
      a.shape = buffer;
      break;
    }
    default:
      throw py::type_error("'" + shown + "' can not be written");
  }
  out.push_back(std::move(a));
}

void apply(cli::Record& record, std::vector<Assignment>& assignments) {
  for (Assignment& a : assignments) {
    cli::Field f{};
    std::string error;
    if (!cli::settableField(record, a.name, a.kind == cli::Field::Buffer, f, error)) continue;
    switch (a.kind) {
      case cli::Field::Int:
        f.asInt() = a.i;
        break;
      case cli::Field::Float:
        f.asFloat() = static_cast<float>(a.d);
        break;
      case cli::Field::Bool:
        f.asBool() = a.b;
        break;
      case cli::Field::Buffer:
        f.asBuffer() = cli::view(a.bytes);
        break;
      default:
        break;
    }
  }
}

[[noreturn]] void fail(Failure::Kind kind, const std::string& message, const std::string& reason,
                       const std::string& path) {
  throw Failure{kind, message, reason, path};
}

// The checks the tool's write makes of what an edit changes: a raw buffer and its sizes agree,
// and a depth map is stored as the PNG that GDepth's Mime names (raw depth is encoded). What
// the edit leaves as the photo holds it is not judged.
class EditChecks {
 public:
  // Notes the record as the photo holds it, before the edit.
  explicit EditChecks(cli::Record& before) {
    for (const cli::SizedBuffer& sized : cli::sizedBuffers())
      mBefore.push_back(stateOf(before, sized));
    mDepthMapBefore = bytesOf(before, "depthMap");
  }

  // False with a sentence when the edited record can not be stored truthfully.
  bool pass(cli::Record& after, std::string& error) {
    const cli::FieldNamer shown = [](const std::string& name) { return snakeCase(name); };
    for (size_t i = 0; i < cli::sizedBuffers().size(); ++i) {
      const cli::SizedBuffer& sized = cli::sizedBuffers()[i];
      if (stateOf(after, sized) == mBefore[i]) continue;
      if (!cli::checkBufferSize(after, sized, shown, error)) return false;
    }
    cli::Field map;
    std::string ignored;
    if (after.kind != cli::RecordKind::Depth ||
        !cli::settableField(after, "depthMap", true, map, ignored) || map.asBuffer().isEmpty()) {
      return true;
    }
    mDepthMap = bytesOf(after, "depthMap");
    if (mDepthMap == mDepthMapBefore) return true;
    bool encoded = false;
    if (!cli::prepareDepthMapBytes(*after.depth, "depth_map", mDepthMap, encoded, error)) {
      return false;
    }
    map.asBuffer() = cli::view(mDepthMap);
    return true;
  }

 private:
  struct State {
    Bytes bytes;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const State& o) const {
      return width == o.width && height == o.height && bytes == o.bytes;
    }
  };

  static Bytes bytesOf(cli::Record& record, const char* name) {
    cli::Field f;
    std::string ignored;
    if (!cli::settableField(record, name, true, f, ignored) || f.asBuffer().isEmpty()) return {};
    return Bytes(f.asBuffer().data, f.asBuffer().data + f.asBuffer().size);
  }

  static State stateOf(cli::Record& record, const cli::SizedBuffer& sized) {
    State state;
    cli::Field f;
    std::string ignored;
    state.bytes = bytesOf(record, sized.buffer);
    if (cli::settableField(record, sized.width, false, f, ignored)) state.width = f.asInt();
    if (cli::settableField(record, sized.height, false, f, ignored)) state.height = f.asInt();
    return state;
  }

  std::vector<State> mBefore;
  Bytes mDepthMapBefore;
  Bytes mDepthMap;  // the depth map as stored, viewed by the edited record
};

template <typename R>
std::shared_ptr<R> cli::Record::*slotOf();
template <>
std::shared_ptr<stereo::StereoBufferInfo> cli::Record::*slotOf() {
  return &cli::Record::buffer;
}
template <>
std::shared_ptr<stereo::StereoDepthInfo> cli::Record::*slotOf() {
  return &cli::Record::depth;
}
template <>
std::shared_ptr<stereo::SegmentMaskInfo> cli::Record::*slotOf() {
  return &cli::Record::segment;
}
template <>
std::shared_ptr<stereo::StereoConfigInfo> cli::Record::*slotOf() {
  return &cli::Record::config;
}
template <>
std::shared_ptr<stereo::GoogleStereoInfo> cli::Record::*slotOf() {
  return &cli::Record::google;
}

// The box takes the values and bytes of a record the photo's bytes gave, and what the photo
// holds of it; a damaged store fails the read. The record is lent to the field walk only.
template <typename R>
void adoptRead(Box& box, stereo::Result<stereo::OwnedRecord<R>> read, const stereo::Photo& photo,
               const std::string& shown) {
  const std::string name = cli::recordName(box.kind());
  if (!read.isOk()) {
    throw failureOf(read.status(), false, shown + ": the library read no " + name + " record",
                    shown);
  }
  cli::Record lent;
  lent.kind = box.kind();
  lent.*slotOf<R>() = std::shared_ptr<R>(std::shared_ptr<R>(), &read.value().get());  // not owned
  stereo::Status damage = read.value().damage();
  stereo::Holdings holdings = photo.holdings(box.kind());
  for (const stereo::StoreState& store : holdings.stores) {
    if (damage.isOk() && store.state == stereo::StoreState::State::Damaged) {
      damage = stereo::Status(stereo::Reason::DamagedStore, store.store + ": " + store.why);
    }
  }
  if (!damage.isOk()) {
    throw failureOf(
        damage, false,
        shown + ": the " + name + " record can not be read, the photo's stereo data is damaged",
        shown);
  }
  box.setHeld(std::move(holdings));
  box.adopt(lent);
}

// The whole file at path, read as the library reads every file: opened without blocking, a
// regular file only (a FIFO or a device is refused at once), below 4 GiB; refused with the
// library's reason. Only the first `keep` bytes are copied out.
Bytes fileBytes(const std::string& path, size_t keep = std::numeric_limits<size_t>::max()) {
  Bytes out;
  stereo::Status failed;
  {
    py::gil_scoped_release released;
    LibraryCall call;  // frees the pool buffer the read takes
    const stereo::Result<stereo::StereoBuffer> read = stereo::Files::readFile(path);
    if (!read.isOk()) {
      failed = read.status();
    } else if (!read.value().isEmpty()) {
      const stereo::StereoBuffer& file = read.value();
      out.assign(file.data, file.data + std::min<size_t>(file.size, keep));
    }
  }
  if (!failed.isOk()) throw failureOf(failed, false, "", path);
  return out;
}

constexpr size_t kHeadBytes = 64;

// A photo starts like a JPEG; where names it.
void checkJpegHead(stereo::ByteSpan photo, const std::string& where) {
  if (photo.size == 0) fail(Failure::NotAJpeg, where + ": is empty", "empty-file", where);
  // The head is enough to tell a JPEG from other files.
  const Bytes head(photo.data, photo.data + std::min(photo.size, kHeadBytes));
  if (!cli::startsWithSoi(head)) {
    fail(Failure::NotAJpeg,
         where + ": not a JPEG file (it looks like " + cli::describeContent(head) + ")",
         "not-a-jpeg", where);
  }
}

// The photo at path opens as the library will open it and starts like a JPEG.
void probePhoto(const std::string& path) {
  const Bytes head = fileBytes(path, kHeadBytes);
  checkJpegHead(cli::spanOf(head), path);
}

py::list findingsOf(const std::vector<stereo::Finding>& findings) {
  py::list out;
  for (const stereo::Finding& f : findings) {
    out.append(py::make_tuple(stereo::severityName(f.severity),
                              f.offset >= 0 ? py::object(py::int_(f.offset)) : py::none(),
                              text(f.message)));
  }
  return out;
}

py::list propertiesOf(const std::vector<stereo::XmpProperty>& properties) {
  // Longer values (base64 buffers) are given by their length only, as the tool's --json does.
  constexpr size_t kShownValue = 1024;
  py::list out;
  for (const stereo::XmpProperty& p : properties) {
    py::dict d;
    d["name"] = text(p.path);
    if (p.value.size() > kShownValue) {
      d["value_length"] = p.value.size();
    } else {
      d["value"] = text(p.value);
    }
    out.append(d);
  }
  return out;
}

py::object dynamicDepthOf(const std::optional<stereo::PhotoLayout::DynamicDepth>& container) {
  if (!container) return py::none();
  using Container = stereo::PhotoLayout::DynamicDepth;
  py::dict out;
  out["valid"] = container->valid;
  out["primary_end"] = container->primaryEnd;
  py::list items;
  for (const Container::Item& item : container->items) {
    py::dict d;
    d["data_uri"] = text(item.dataUri);
    d["mime"] = text(item.mime);
    d["length"] = item.length;
    d["offset"] = item.offset;
    items.append(d);
  }
  out["items"] = items;
  py::object depthMap = py::none();
  if (container->depthMap) {
    const Container::DepthMap& m = *container->depthMap;
    py::dict d;
    const std::pair<const char*, const std::string*> fields[] = {
        {"format", &m.format},
        {"units", &m.units},
        {"near", &m.nearText},
        {"far", &m.farText},
        {"measure_type", &m.measureType},
        {"depth_uri", &m.depthUri},
        {"confidence_uri", &m.confidenceUri}};
    for (const auto& f : fields) d[f.first] = text(*f.second);
    depthMap = d;
  }
  out["depth_map"] = depthMap;
  py::list findings;
  for (const Container::Remark& r : container->findings) {
    py::dict d;
    d["error"] = r.error;
    d["message"] = text(r.message);
    findings.append(d);
  }
  out["findings"] = findings;
  return out;
}

// The photo's layout as the tool's inspect --json shows it, with snake_case keys.
py::dict layoutOf(const std::string& name, const stereo::PhotoLayout& layout) {
  py::dict out;
  out["file"] = nameText(name);
  out["size"] = layout.fileSize;
  py::list segments;
  for (const stereo::PhotoLayout::Segment& s : layout.segments) {
    char marker[16];
    std::snprintf(marker, sizeof(marker), "0x%X", static_cast<unsigned>(s.marker));
    py::dict d;
    d["offset"] = s.offset;
    d["marker"] = marker;
    d["name"] = text(s.markerName);
    d["length"] = s.length;
    d["type"] = text(s.type);
    segments.append(d);
  }
  out["segments"] = segments;
  out["sos_offset"] = layout.sosOffset;
  const stereo::PhotoLayout::Packet& standard = layout.standardXmp;
  py::object standardXmp = py::none();
  if (standard.present) {
    py::dict d;
    d["segments"] = standard.chunks;
    d["size"] = standard.size;
    d["parses"] = standard.parsed;
    d["properties"] = propertiesOf(standard.properties);
    standardXmp = d;
  }
  out["standard_xmp"] = standardXmp;
  py::list extended;
  for (const stereo::PhotoLayout::Packet& p : layout.extendedXmp) {
    py::dict d;
    d["guid"] = text(p.guid);
    d["chunks"] = p.chunks;
    d["size"] = p.size;
    d["complete"] = p.complete;
    d["parses"] = p.parsed;
    d["properties"] = propertiesOf(p.properties);
    extended.append(d);
  }
  out["extended_xmp"] = extended;
  py::list customized;
  for (const stereo::PhotoLayout::Customized& c : layout.customized) {
    py::dict d;
    d["type"] = text(c.type);
    d["sections"] = c.sections;
    d["size"] = c.size;
    d["declared_total"] = c.declaredTotal;
    customized.append(d);
  }
  out["customized"] = customized;
  out["dynamic_depth"] = dynamicDepthOf(layout.dynamicDepth);
  return out;
}

// A photo read once: the library's handle holds the photo's bytes as they were when it was
// opened (or handed in), and every record comes from those bytes. Closing drops them; a read
// running on another thread keeps them until it ends.
class Snapshot {
 public:
  static std::shared_ptr<Snapshot> open(const std::string& path) {
    std::unique_ptr<stereo::Result<stereo::Photo>> opened;
    {
      py::gil_scoped_release released;
      opened.reset(new stereo::Result<stereo::Photo>(stereo::Photo::open(path)));
    }
    if (!opened->isOk()) throw failureOf(opened->status(), false, "", path);
    const stereo::Photo& photo = opened->value();
    checkJpegHead(stereo::ByteSpan{photo.data(), photo.size()}, path);
    return std::make_shared<Snapshot>(std::move(*opened).value(), path);
  }

  static std::shared_ptr<Snapshot> fromBytes(py::object data, const std::string& shown) {
    Bytes bytes = bytesOf(data, "the photo");
    checkJpegHead(cli::spanOf(bytes), shown);
    stereo::Result<stereo::Photo> held = stereo::Photo::fromBytes(std::move(bytes));
    if (!held.isOk()) throw failureOf(held.status(), false, "", shown);
    return std::make_shared<Snapshot>(std::move(held).value(), shown);
  }

  Snapshot(stereo::Photo photo, std::string shown)
      : mPhoto(std::make_shared<const stereo::Photo>(std::move(photo))), mShown(std::move(shown)) {}

  std::shared_ptr<Box> read(const std::string& kindName) const {
    const cli::RecordKind kind = kindOf(kindName);
    const std::shared_ptr<const stereo::Photo> photo = held();
    std::shared_ptr<Box> box = newBox(kind);
    py::gil_scoped_release released;
    switch (kind) {
      case cli::RecordKind::Buffer:
        adoptRead(*box, photo->readBuffer(), *photo, mShown);
        break;
      case cli::RecordKind::Depth:
        adoptRead(*box, photo->readDepth(), *photo, mShown);
        break;
      case cli::RecordKind::Segment:
        adoptRead(*box, photo->readSegment(), *photo, mShown);
        break;
      case cli::RecordKind::Config:
        adoptRead(*box, photo->readConfig(), *photo, mShown);
        break;
      case cli::RecordKind::Google:
        adoptRead(*box, photo->readGoogle(), *photo, mShown);
        break;
    }
    return box;
  }

  py::list check() const {
    const std::shared_ptr<const stereo::Photo> photo = held();
    std::vector<stereo::Finding> findings;
    {
      py::gil_scoped_release released;
      findings = photo->check();
    }
    return findingsOf(findings);
  }

  py::dict inspect() const {
    const std::shared_ptr<const stereo::Photo> photo = held();
    std::unique_ptr<stereo::PhotoLayout> layout;
    {
      py::gil_scoped_release released;
      layout.reset(new stereo::PhotoLayout(photo->layout()));
    }
    return layoutOf(mShown, *layout);
  }

  void close() { mPhoto.reset(); }
  bool closed() const { return !mPhoto; }
  size_t size() const { return mPhoto ? mPhoto->size() : 0; }

 private:
  // The bytes, kept for the call even when another thread closes the photo meanwhile.
  std::shared_ptr<const stereo::Photo> held() const {
    if (!mPhoto) throw py::value_error("the photo is closed: its records can no longer be read");
    return mPhoto;
  }

  std::shared_ptr<const stereo::Photo> mPhoto;
  std::string mShown;
};

void writeRecordOf(const std::string& kindName, const std::string& path, py::object source,
                   py::dict fields, py::object image, py::object timeout) {
  const cli::RecordKind kind = kindOf(kindName);
  // Everything Python gives is taken in before the GIL goes.
  cli::Record scratch = makeRecord(kind);
  std::vector<Assignment> assignments;
  std::map<std::string, std::string> camel;
  for (const cli::Field& f : cli::plainFields(scratch)) camel[snakeCase(f.name)] = f.name;
  camel["focus_info"] = "focusInfo";
  camel["fd_info_array"] = "fdInfoArray";
  for (auto item : fields) {
    const std::string key = py::str(item.first).cast<std::string>();
    auto it = camel.find(key);
    if (it == camel.end()) {
      throw py::type_error("a " + std::string(cli::recordName(kind)) + " record has no field '" +
                           key + "'");
    }
    addAssignment(scratch, it->second, item.second, assignments);
  }
  // A raster given as a 2-D array brings its size; a size named as well must be the array's.
  const size_t fromFields = assignments.size();
  for (size_t i = 0; i < fromFields; ++i) {
    // Copies: adding assignments may move them.
    const std::string name = assignments[i].name;
    const BufferValue shape = assignments[i].shape;
    const Raster* raster = rasterOf(kind, name);
    if (raster == nullptr || !shape.shaped) continue;
    const py::ssize_t height = shape.height;
    const py::ssize_t width = shape.width;
    for (const auto& dim :
         {std::make_pair(raster->height, height), std::make_pair(raster->width, width)}) {
      const std::string named = snakeCase(dim.first);
      if (!fields.contains(named)) {
        addAssignment(scratch, dim.first, py::int_(dim.second), assignments);
      } else if (intOf(fields[named.c_str()], named) != dim.second) {
        throw py::value_error(snakeCase(name) + " is an array of shape (" + std::to_string(height) +
                              ", " + std::to_string(width) +
                              "), which gives its height and width, but " + named + "=" +
                              py::str(fields[named.c_str()]).cast<std::string>() + " is given too");
      }
    }
  }
  std::vector<Storage> keep;
  cli::Record given;
  const bool hasSource = !source.is_none();
  if (hasSource) {
    Box& box = source.cast<Box&>();
    if (box.kind() != kind) {
      throw py::type_error(std::string("a ") + className(kind) + " is needed, not a " +
                           className(box.kind()));
    }
    given = box.copy(keep);
  }
  stereo::LockWait wait;
  if (!timeout.is_none()) {
    wait.limit = std::chrono::milliseconds(
        static_cast<long long>(std::llround(std::min(timeout.cast<double>(), 1e9) * 1000.0)));
  }
  Bytes picture = optionalBytes(image, "image");
  if (!image.is_none() && !cli::startsWithSoi(picture)) {
    fail(Failure::NotAJpeg,
         "image: not a JPEG (it looks like " + cli::describeContent(picture) + ")", "", path);
  }

  // A photo whose stereo data is damaged is refused with the reason a read gives.
  Snapshot::open(path)->read(kindName);
  py::gil_scoped_release released;
  LibraryCall call;
  if (kind != cli::RecordKind::Depth && kind != cli::RecordKind::Segment &&
      kind != cli::RecordKind::Config) {
    fail(Failure::BadValue,
         "a " + std::string(cli::recordName(kind)) + " record can not be written", "", path);
  }
  // The named values change the record as the file holds it under the write lock, so a change
  // another writer made meanwhile to other fields stays.
  std::unique_ptr<EditChecks> checks;
  std::string refused;
  const auto change = [&](cli::Record& current) {
    checks.reset(new EditChecks(current));
    if (hasSource) copyValues(given, current);
    apply(current, assignments);
    if (!checks->pass(current, refused)) return stereo::Status(stereo::Reason::BadValue, refused);
    return stereo::Status::ok();
  };
  const stereo::Status written = cli::editRecord(kind, path, change, cli::view(picture), wait);
  // What the record can not hold truthfully is the caller's value, refused as such.
  if (!refused.empty()) fail(Failure::BadValue, path + ": " + refused, "", path);
  if (!written.isOk()) {
    throw failureOf(
        written, true,
        path + ": the " + std::string(cli::recordName(kind)) + " record was not written", path);
  }
}

py::bytes capture(py::object jpeg, py::object config, py::object jps, py::object depthBuffer,
                  py::object depthMap, py::object clearImage, py::object ldc,
                  py::object debugBuffer, bool gdepth) {
  cli::CaptureSet set;
  set.jpeg = bufferOf(jpeg, "jpeg", false).bytes;
  if (py::isinstance<py::str>(config)) {
    const std::string t = config.cast<std::string>();
    set.config.assign(t.begin(), t.end());
  } else {
    set.config = bytesOf(config, "config");
  }
  set.jps = optionalBytes(jps, "jps");
  set.clearImage = optionalBytes(clearImage, "clear_image");
  set.debugBuffer = optionalBytes(debugBuffer, "debug_buffer");
  // A raster given as a 2-D array must have the size the configuration declares for it: the
  // capture stores the bytes under that size.
  struct Sized {
    const char* name;
    py::object value;
    Bytes& bytes;
    const char* declaredAs;
    int32_t stereo::CaptureConfig::*width;
    int32_t stereo::CaptureConfig::*height;
  };
  for (const Sized& sized :
       {Sized{"depth_buffer", depthBuffer, set.depthBuffer, "depth_buffer_size",
              &stereo::CaptureConfig::depthWidth, &stereo::CaptureConfig::depthHeight},
        Sized{"depth_map", depthMap, set.depthMap, "depth_buffer_size",
              &stereo::CaptureConfig::depthWidth, &stereo::CaptureConfig::depthHeight},
        Sized{"ldc", ldc, set.ldc, "ldc_size", &stereo::CaptureConfig::ldcWidth,
              &stereo::CaptureConfig::ldcHeight}}) {
    if (sized.value.is_none()) continue;
    BufferValue buffer = bufferOf(sized.value, sized.name, true);
    if (buffer.shaped) {
      const stereo::Result<stereo::CaptureConfig> parsed =
          stereo::parseCaptureConfig(cli::view(set.config));
      const int32_t width = parsed.isOk() ? parsed.value().*sized.width : -1;
      const int32_t height = parsed.isOk() ? parsed.value().*sized.height : -1;
      if (width != buffer.width || height != buffer.height) {
        throw py::value_error(
            std::string(sized.name) + " is an array of shape (" + std::to_string(buffer.height) +
            ", " + std::to_string(buffer.width) + "), but the configuration's " + sized.declaredAs +
            (width > 0 && height > 0
                 ? " is width " + std::to_string(width) + ", height " + std::to_string(height)
                 : " gives no size for it"));
      }
    }
    sized.bytes.swap(buffer.bytes);
  }
  if (!cli::startsWithSoi(set.jpeg)) {
    fail(Failure::NotAJpeg,
         "jpeg: not a JPEG (it looks like " + cli::describeContent(set.jpeg) + ")", "", "");
  }
  std::string error;
  if (!cli::parseConfigJson("config", set.config, error)) fail(Failure::BadValue, error, "", "");
  // Each input must be what it claims to be: the library stores it under that label. The
  // tool's capture checks them the same way.
  struct Image {
    const char* name;
    const Bytes& bytes;
  };
  for (const Image& image : {Image{"jps", set.jps}, Image{"clear-image", set.clearImage}}) {
    if (!image.bytes.empty() && !cli::checkJpegInput(image.name, image.name, image.bytes, error)) {
      fail(Failure::NotAJpeg, error, "", "");
    }
  }
  struct Depth {
    const char* name;
    Bytes& bytes;
    bool pngAllowed;
  };
  for (const Depth& depth :
       {Depth{"depth_buffer", set.depthBuffer, false}, Depth{"depth_map", set.depthMap, true}}) {
    if (!depth.bytes.empty() && !cli::checkDepthInput("config", set.config, depth.name, depth.bytes,
                                                      depth.pngAllowed, error)) {
      fail(Failure::BadValue, error, "", "");
    }
  }
  stereo::StereoCaptureInfo info;
  info.jpgBuffer = cli::view(set.jpeg);
  info.configBuffer = cli::view(set.config);
  info.jpsBuffer = cli::view(set.jps);
  info.depthBuffer = cli::view(set.depthBuffer);
  info.depthMap = cli::view(set.depthMap);
  info.clearImage = cli::view(set.clearImage);
  info.ldcBuffer = cli::view(set.ldc);
  info.debugBuffer = cli::view(set.debugBuffer);
  std::unique_ptr<stereo::Result<Bytes>> captured;
  {
    py::gil_scoped_release released;
    stereo::CaptureOptions options;
    options.gdepth = gdepth;
    captured.reset(new stereo::Result<Bytes>(stereo::capture(info, options)));
  }
  if (!captured->isOk()) {
    throw failureOf(captured->status(), false, "the capture made no photo", "");
  }
  const Bytes& photo = captured->value();
  return py::bytes(reinterpret_cast<const char*>(photo.data()), photo.size());
}

py::tuple verifyLevels(py::object config) {
  Bytes bytes;
  if (py::isinstance<py::str>(config)) {
    const std::string t = config.cast<std::string>();
    bytes.assign(t.begin(), t.end());
  } else {
    bytes = bytesOf(config, "config");
  }
  std::unique_ptr<stereo::Result<stereo::VerifyLevels>> read;
  {
    py::gil_scoped_release released;
    read.reset(new stereo::Result<stereo::VerifyLevels>(
        stereo::readVerifyLevels(bytes.data(), bytes.size())));
  }
  if (!read->isOk()) fail(Failure::BadValue, "config: " + read->status().message(), "", "");
  const stereo::VerifyLevels& levels = read->value();
  return py::make_tuple(levels.geo, levels.pho, levels.qavCha);
}

py::str describeContent(py::object head) {
  return text(cli::describeContent(bytesOf(head, "head")));
}

// ---- records ----

// Every field by its Python name; buffers as bytes, or as the arrays and memoryviews the
// record's attributes give.
py::dict valuesOf(Box& box, const std::string& buffers) {
  if (buffers != "bytes" && buffers != "arrays") throw py::value_error("buffers: bytes or arrays");
  py::dict out;
  for (const cli::Field& f : box.fields()) {
    if (f.kind != cli::Field::Buffer) {
      out[py::str(snakeCase(f.name))] = plainValue(f);
    } else if (buffers == "arrays") {
      out[py::str(snakeCase(f.name))] = bufferValue(box, f.name);
    } else {
      const Storage s = box.storage(f.name);
      out[py::str(snakeCase(f.name))] =
          s ? py::bytes(reinterpret_cast<const char*>(s->data()), s->size()) : py::bytes();
    }
    if (box.kind() == cli::RecordKind::Config && f.name == "faceCount") {
      out["focus_info"] = focusValue(*box.record().config);
      out["fd_info_array"] = facesValue(*box.record().config);
    }
  }
  return out;
}

const char* const kStates[] = {"found", "absent", "damaged"};

// What the photo held of the record, as plain values a pickle carries.
py::tuple heldValue(Box& box) {
  py::list stores;
  for (const stereo::StoreState& s : box.held().stores) {
    stores.append(py::make_tuple(text(s.store), kStates[static_cast<int>(s.state)], text(s.why)));
  }
  return py::make_tuple(stores, box.held().fields);
}

void setHeldValue(Box& box, py::list stores, std::vector<std::string> fields) {
  stereo::Holdings held;
  for (py::handle item : stores) {
    const py::tuple t = item.cast<py::tuple>();
    stereo::StoreState s;
    s.store = t[0].cast<std::string>();
    const std::string state = t[1].cast<std::string>();
    const auto* at = std::find(std::begin(kStates), std::end(kStates), state);
    if (at == std::end(kStates)) throw py::value_error("no store state " + state);
    s.state = static_cast<stereo::StoreState::State>(at - std::begin(kStates));
    s.why = t[2].cast<std::string>();
    held.stores.push_back(std::move(s));
  }
  std::sort(fields.begin(), fields.end());
  held.fields = std::move(fields);
  box.setHeld(std::move(held));
}

std::string repr(Box& box) {
  std::string out = std::string(className(box.kind())) + "(";
  bool first = true;
  for (const cli::Field& f : box.fields()) {
    out += first ? "" : ", ";
    first = false;
    out += snakeCase(f.name) + "=";
    if (f.kind == cli::Field::Buffer) {
      const Storage s = box.storage(f.name);
      out += "<" + std::to_string(s ? s->size() : 0) + " bytes>";
    } else {
      out += py::repr(plainValue(f)).cast<std::string>();
    }
    if (box.kind() == cli::RecordKind::Config && f.name == "faceCount") {
      out += ", focus_info=" + py::repr(focusValue(*box.record().config)).cast<std::string>();
      out += ", fd_info_array=" + py::repr(facesValue(*box.record().config)).cast<std::string>();
    }
  }
  return out + ")";
}

bool holds(Box& box, const std::string& field) {
  const std::string faces = "fd_info_array[";
  if (field.compare(0, faces.size(), faces) == 0) {
    return box.held().holds("fdInfoArray[" + field.substr(faces.size()));
  }
  if (field == "focus_info") return box.held().holds("focusInfo");
  if (field == "fd_info_array") {
    for (int i = 0; i < kStoredFaces; ++i) {
      if (box.held().holds("fdInfoArray[" + std::to_string(i) + "]")) return true;
    }
    return false;
  }
  for (const cli::Field& f : box.fields()) {
    if (snakeCase(f.name) == field) return box.held().holds(f.name);
  }
  throw py::value_error(std::string("a ") + className(box.kind()) + " has no field '" + field +
                        "'");
}

void setFocus(Box& box, py::object value) {
  stereo::StereoConfigInfo& config = *box.record().config;
  if (value.is_none()) {
    delete config.focusInfo;
    config.focusInfo = nullptr;
    return;
  }
  cli::Record& record = box.record();
  std::vector<Assignment> assignments;
  addNested(record, "focusInfo", value, kFocusMembers, 5, assignments);
  apply(record, assignments);
}

void setFaces(Box& box, py::object value) {
  stereo::StereoConfigInfo& config = *box.record().config;
  if (config.fdInfoArray != nullptr) {
    for (stereo::FaceDetectionInfo* face : *config.fdInfoArray) delete face;
    delete config.fdInfoArray;
    config.fdInfoArray = nullptr;
  }
  if (value.is_none()) return;
  cli::Record& record = box.record();
  std::vector<Assignment> assignments;
  addAssignment(record, "fdInfoArray", value, assignments);
  apply(record, assignments);
}

std::string fieldDoc(cli::Field::Kind kind) {
  switch (kind) {
    case cli::Field::Int:
      return "int (32 bits)";
    case cli::Field::Float:
      return "float (stored in 32 bits)";
    case cli::Field::Double:
      return "float";
    case cli::Field::Bool:
      return "bool";
    case cli::Field::String:
      return "str";
    case cli::Field::Buffer:
      break;
  }
  return std::string();
}

template <cli::RecordKind K>
void bindRecord(py::module_& m) {
  py::class_<KindBox<K>, Box, std::shared_ptr<KindBox<K>>> cls(m, className(K));
  cls.def(py::init<>());
  cli::Record scratch = makeRecord(K);
  for (const cli::Field& f : cli::plainFields(scratch)) {
    const std::string name = f.name;
    const Raster* raster = rasterOf(K, name);
    const std::string doc =
        f.kind != cli::Field::Buffer ? fieldDoc(f.kind)
        : raster == nullptr
            ? std::string("read-only memoryview of the bytes; set from bytes or a uint8 array")
            : "read-only uint8 array (" + snakeCase(raster->height) + ", " +
                  snakeCase(raster->width) +
                  "), 1-D when they do not give its size; set "
                  "from bytes or a uint8 array (a 2-D one brings its size)";
    if (f.kind == cli::Field::Buffer) {
      cls.def_property(
          snakeCase(name).c_str(), [name](Box& self) { return bufferValue(self, name); },
          [name](Box& self, py::object value) {
            const Raster* raster = rasterOf(K, name);
            BufferValue buffer = bufferOf(value, snakeCase(name), raster != nullptr);
            self.setBuffer(name, std::move(buffer.bytes));
            if (buffer.shaped) {
              setPlain(self.field(raster->height), py::int_(buffer.height), raster->height);
              setPlain(self.field(raster->width), py::int_(buffer.width), raster->width);
            }
          },
          doc.c_str());
    } else {
      cls.def_property(
          snakeCase(name).c_str(), [name](Box& self) { return plainValue(self.field(name)); },
          [name](Box& self, py::object value) {
            setPlain(self.field(name), value, snakeCase(name));
          },
          doc.c_str());
    }
  }
  if (K == cli::RecordKind::Config) {
    cls.def_property(
        "focus_info", [](Box& self) { return focusValue(*self.record().config); }, &setFocus,
        "dict of focus_type, focus_top, focus_left, focus_right, focus_bottom, or None");
    cls.def_property(
        "fd_info_array", [](Box& self) { return facesValue(*self.record().config); }, &setFaces,
        "list of dicts of face_left, face_top, face_right, face_bottom, face_rip, or None");
  }
}

py::object translateFailure(const Failure& f) {
  py::module_ errors = py::module_::import("parallaxor._errors");
  const char* name = "ParallaxorError";
  switch (f.kind) {
    case Failure::Library:
      name = "ParallaxorError";
      break;
    case Failure::NotAJpeg:
      name = "NotAJpegError";
      break;
    case Failure::DamagedMetadata:
      name = "DamagedMetadataError";
      break;
    case Failure::Write:
      name = "WriteError";
      break;
    case Failure::BadValue:
      return py::reinterpret_borrow<py::object>(PyExc_ValueError)(text(f.message));
    case Failure::TimedOut: {
      py::object error = py::reinterpret_borrow<py::object>(PyExc_TimeoutError)(
          ETIMEDOUT, text(f.message), nameText(f.path));
      error.attr("reason") = text(f.reason);
      return error;
    }
    case Failure::NotFound:
    case Failure::AccessDenied:
    case Failure::IsADirectory: {
      PyObject* type = f.kind == Failure::NotFound       ? PyExc_FileNotFoundError
                       : f.kind == Failure::AccessDenied ? PyExc_PermissionError
                                                         : PyExc_IsADirectoryError;
      const int code = f.kind == Failure::NotFound       ? ENOENT
                       : f.kind == Failure::AccessDenied ? EACCES
                                                         : EISDIR;
      py::object error =
          py::reinterpret_borrow<py::object>(type)(code, text(f.message), nameText(f.path));
      error.attr("reason") = text(f.reason);
      return error;
    }
  }
  return errors.attr(name)(
      text(f.message),
      py::arg("reason") = f.reason.empty() ? py::object(py::none()) : py::object(text(f.reason)),
      py::arg("path") = f.path.empty() ? py::object(py::none()) : py::object(nameText(f.path)));
}

}  // namespace

}  // namespace pxpy

PYBIND11_MODULE(_core, m) {
  using namespace pxpy;
  m.doc() = "Native part of the parallaxor module; use the parallaxor package.";
  m.attr("__version__") = PARALLAXOR_VERSION;
  // The reasons travel in the exceptions; the library's log stays quiet unless asked for.
  if (std::getenv("PARALLAXOR_LOG_LEVEL") == nullptr) {
    parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  }
  // pybind11 sets up its NumPy access in a function-local static on first use; done on a
  // worker thread, that start waits for the GIL while other threads wait for the static.
  py::module_::import("numpy");
  (void)py::isinstance<py::array>(py::none());
  (void)py::dtype::of<uint8_t>();

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure& f) {
      py::object error = translateFailure(f);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    }
  });

  py::class_<Box, std::shared_ptr<Box>> base(m, "Record");
  base.def("_values", &valuesOf, py::arg("buffers"))
      .def("_held", &heldValue)
      .def("_set_held", &setHeldValue, py::arg("stores"), py::arg("fields"))
      .def("__repr__", &repr)
      .def_property_readonly("kind", [](Box& self) { return cli::recordName(self.kind()); })
      .def_property_readonly(
          "found", [](Box& self) { return self.held().named(stereo::StoreState::State::Found); },
          "the stores the record was read from: \"standard XMP\", \"extended XMP\", "
          "\"DEPTHBF\", ...; empty when the photo holds none of it")
      .def_property_readonly(
          "absent", [](Box& self) { return self.held().named(stereo::StoreState::State::Absent); },
          "the record's stores the photo does not have")
      .def_property_readonly(
          "damaged",
          [](Box& self) { return self.held().named(stereo::StoreState::State::Damaged); },
          "the record's stores that are damaged (a read raises then; always empty)")
      .def("holds", &holds, py::arg("field"),
           "Whether the photo carries this field (\"depth_buffer\", \"focus_info\", "
           "\"fd_info_array[1]\"), rather than the record showing its default.");
  bindRecord<cli::RecordKind::Buffer>(m);
  bindRecord<cli::RecordKind::Depth>(m);
  bindRecord<cli::RecordKind::Segment>(m);
  bindRecord<cli::RecordKind::Config>(m);
  bindRecord<cli::RecordKind::Google>(m);

  py::class_<Snapshot, std::shared_ptr<Snapshot>>(m, "Snapshot")
      .def_static("open", &Snapshot::open, py::arg("path"))
      .def_static("from_bytes", &Snapshot::fromBytes, py::arg("data"), py::arg("shown"))
      .def("read", &Snapshot::read, py::arg("kind"))
      .def("check", &Snapshot::check)
      .def("inspect", &Snapshot::inspect)
      .def("close", &Snapshot::close)
      .def_property_readonly("closed", &Snapshot::closed)
      .def_property_readonly("size", &Snapshot::size);
  m.def("write", &writeRecordOf, py::arg("kind"), py::arg("path"), py::arg("record"),
        py::arg("fields"), py::arg("image") = py::none(), py::arg("timeout") = py::none());
  m.def("capture", &capture, py::arg("jpeg"), py::arg("config"), py::arg("jps"),
        py::arg("depth_buffer"), py::arg("depth_map"), py::arg("clear_image"), py::arg("ldc"),
        py::arg("debug_buffer"), py::arg("gdepth"));
  m.def(
      "check_replaceable",
      [](const std::string& path) {
        const stereo::Status replaceable = stereo::Files::checkReplaceable(path);
        if (!replaceable.isOk()) throw failureOf(replaceable, true, path + ": not written", path);
      },
      py::arg("path"));
  m.def("verify_levels", &verifyLevels, py::arg("config"));
  m.def(
      "read_file",
      [](const std::string& path) {
        const Bytes bytes = fileBytes(path);
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      py::arg("path"));
  m.def("probe", &probePhoto, py::arg("path"));
  m.def(
      "check_jpeg_head",
      [](py::object data, const std::string& where) {
        const Bytes bytes = bytesOf(data, "the photo");
        checkJpegHead(cli::spanOf(bytes), where);
      },
      py::arg("data"), py::arg("where"));
  m.def("describe_content", &describeContent, py::arg("head"));
}
