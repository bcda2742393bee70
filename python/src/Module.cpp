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
#include <memory>

#include "Box.h"
#include "Calls.h"
#include "ParallaxorApi.h"
#include "ParallaxorEdits.h"
#include "ParallaxorFiles.h"
#include "ParallaxorImages.h"
#include "Pictures.h"

namespace py = pybind11;

namespace pxpy {

namespace {

// "touchCoordXLast" -> "touch_coord_x_last", "extendedXmpGuid" -> "extended_xmp_guid".
std::string snakeCase(const std::string& name) {
  // A run of capitals is split before its last letter when a small letter follows: "XMPGuid" gives
  // "xmp_guid", since G follows a capital but stands before "u". A capital at index 0 gets no
  // underscore.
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

const char* className(stereo::RecordKind kind) {
  // In the order of RecordKind.
  static const char* const kNames[] = {"StereoBufferInfo", "StereoDepthInfo", "SegmentMaskInfo",
                                       "StereoConfigInfo", "GoogleStereoInfo"};
  return kNames[static_cast<size_t>(kind)];
}

stereo::RecordKind kindOf(const std::string& name) {
  const std::optional<stereo::RecordKind> kind = stereo::recordKindOf(name);
  if (!kind) throw py::value_error("unknown record " + name);
  return *kind;
}

// A view of bytes the caller keeps alive while the library uses it.
stereo::StereoBuffer view(const Bytes& bytes) {
  return bytes.empty() ? stereo::StereoBuffer()
                       : stereo::StereoBuffer{const_cast<uint8_t*>(bytes.data()),
                                              static_cast<uint32_t>(bytes.size())};
}

bool looksLikeJpeg(const Bytes& bytes) { return stereo::looksLikeJpeg(bytes.data(), bytes.size()); }

std::string describeContent(const Bytes& bytes) {
  return stereo::describeContent(bytes.data(), bytes.size());
}

// The names of the config's focus record and of one face, in their tables' order.
std::vector<std::string> namesOf(const std::vector<stereo::Field>& fields) {
  std::vector<std::string> names;
  for (const stereo::Field& f : fields) names.push_back(f.name);
  return names;
}
const std::vector<std::string>& focusMembers() {
  static const std::vector<std::string> kNames = [] {
    stereo::FocusInfo probe;
    return namesOf(stereo::fieldsOf(probe));
  }();
  return kNames;
}
const std::vector<std::string>& faceMembers() {
  static const std::vector<std::string> kNames = [] {
    stereo::FaceDetectionInfo probe;
    return namesOf(stereo::fieldsOf(probe));
  }();
  return kNames;
}

// Rasters of one byte per pixel whose size the record states.
struct Raster {
  stereo::RecordKind kind;
  const char* buffer;
  const char* width;
  const char* height;
};
const Raster kRasters[] = {
    {stereo::RecordKind::Depth, "depthBuffer", "depthBufferWidth", "depthBufferHeight"},
    {stereo::RecordKind::Depth, "depthMap", "depthMapWidth", "depthMapHeight"},
    {stereo::RecordKind::Segment, "maskBuffer", "maskWidth", "maskHeight"},
    {stereo::RecordKind::Config, "ldcBuffer", "ldcWidth", "ldcHeight"},
    {stereo::RecordKind::Google, "depthBuffer", "depthBufferWidth", "depthBufferHeight"},
};

const Raster* rasterOf(stereo::RecordKind kind, const std::string& buffer) {
  for (const Raster& r : kRasters) {
    if (r.kind == kind && buffer == r.buffer) return &r;
  }
  return nullptr;
}

// Bytes of a record lent through the buffer protocol, in a shape of one or two dimensions: a
// memoryview (or an array made from one) keeps them alive, not the record.
struct Lent {
  Storage storage;
  std::vector<py::ssize_t> shape;
};

py::memoryview lentView(const Storage& storage, std::vector<py::ssize_t> shape) {
  return py::memoryview(py::cast(Lent{storage, std::move(shape)}));
}

py::buffer_info lentBuffer(const Lent& lent) {
  static const uint8_t kNothing = 0;
  const uint8_t* data = lent.storage && !lent.storage->empty() ? lent.storage->data() : &kNothing;
  std::vector<py::ssize_t> strides{1};
  if (lent.shape.size() == 2) strides = {lent.shape[1], 1};
  return py::buffer_info(const_cast<uint8_t*>(data), 1, "B",
                         static_cast<py::ssize_t>(lent.shape.size()), lent.shape, strides, true);
}

// NumPy, which `what` needs; an ImportError that says how to get it when it is not installed.
py::module_ numpyFor(const std::string& what) {
  return py::module_::import("parallaxor._errors").attr("numpy_for")(what);
}

// Whether NumPy is loaded: a value can only be a NumPy object then, and asking pybind11 about
// NumPy types would otherwise import it.
bool numpyLoaded() {
  PyObject* numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  return numpy != nullptr && numpy != Py_None;
}

bool isArray(py::handle value) { return numpyLoaded() && py::isinstance<py::array>(value); }

// A read-only uint8 array over the storage.
py::object arrayOf(const Storage& storage, std::vector<py::ssize_t> shape,
                   const std::string& what) {
  return numpyFor(what).attr("asarray")(lentView(storage, std::move(shape)));
}

// A buffer field as the record's attribute gives it: a raster of known size as its (height,
// width) array, another raster as a 1-D array, any other buffer as a memoryview; None for what
// a read photo does not hold.
py::object bufferValue(Box& box, const std::string& name, bool all = false) {
  if (!all && !box.shows(name)) return py::none();
  const Storage storage = box.storage(name);
  const py::ssize_t size = storage ? static_cast<py::ssize_t>(storage->size()) : 0;
  const Raster* raster = rasterOf(box.kind(), name);
  if (raster == nullptr) return lentView(storage, {size});
  const std::string what = snakeCase(name) + " (a uint8 array)";
  const int32_t w = box.field(raster->width).asInt();
  const int32_t h = box.field(raster->height).asInt();
  if (w > 0 && h > 0 && static_cast<int64_t>(w) * h == size) return arrayOf(storage, {h, w}, what);
  return arrayOf(storage, {size}, what);
}

py::str text(const std::string& s) {
  // Strings come from the photo and need not be UTF-8.
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  // Decoding returns a new reference, which the py::str below takes over without adding one.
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

py::object plainValue(const stereo::Field& f) {
  switch (f.kind) {
    case stereo::Field::Int:
      return py::int_(f.asInt());
    case stereo::Field::Float:
      return py::float_(static_cast<double>(f.asFloat()));
    case stereo::Field::Double:
      return py::float_(f.asDouble());
    case stereo::Field::Bool:
      return py::bool_(f.asBool());
    case stereo::Field::String:
      return text(f.asString());
    case stereo::Field::Buffer:
      break;
  }
  return py::none();
}

// A plain field as the record gives it: None for what a read photo does not hold.
py::object shownValue(const Box& box, const stereo::Field& f) {
  return box.shows(f.name) ? plainValue(f) : py::none();
}

// A uint8 dtype, however it was made: an array that went through pickle has a dtype object of
// its own, equal to NumPy's uint8 but not the same object.
bool isUint8(const py::dtype& dtype) { return dtype.kind() == 'u' && dtype.itemsize() == 1; }

// Bytes of a bytes-like object or a uint8 array, copied.
Bytes bytesOf(py::handle value, const std::string& what) {
  py::object source = py::reinterpret_borrow<py::object>(value);
  if (isArray(source)) {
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

// A buffer that is no NumPy array (a memoryview, array.array) while NumPy is not loaded, taken
// through the buffer protocol with the same rules as an array.
BufferValue unsizedBuffer(py::handle value, const std::string& what, bool raster) {
  Py_buffer view;
  if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
  const std::string format = view.format == nullptr ? "B" : view.format;
  if (view.itemsize != 1 || (format != "B" && format != "=B" && format != "<B" && format != ">B"))
    wrongDtype(what + " takes uint8 values, not the buffer format '" + format + "'");
  BufferValue out;
  if (raster && view.ndim == 2) {
    if (view.shape[0] == 0 || view.shape[1] == 0)
      throw py::value_error(what + " takes a raster of at least one pixel");
    out.shaped = true;
    out.height = view.shape[0];
    out.width = view.shape[1];
  } else if (view.ndim != 1) {
    throw py::value_error(what + " takes " +
                          (raster ? "a 2-D uint8 buffer (height, width), a 1-D one or bytes"
                                  : "bytes or a 1-D uint8 buffer"));
  }
  out.bytes.resize(static_cast<size_t>(view.len));
  if (PyBuffer_ToContiguous(out.bytes.data(), &view, view.len, 'C') != 0)
    throw py::error_already_set();
  if (out.bytes.size() > std::numeric_limits<uint32_t>::max())
    throw py::value_error(what + " is too large (4 GiB or more)");
  return out;
}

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
  if (!isArray(value) && !PyObject_CheckBuffer(value.ptr())) {
    throw py::type_error(what + " takes bytes or a uint8 array, not " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
  }
  if (!numpyLoaded()) return unsizedBuffer(value, what, raster);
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
  // bool is a subclass of int in Python and would pass the index test, so it is turned away first.
  // A float has no __index__ and is refused too, rather than cut to a whole number.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(what + " takes an int");
  }
  const py::int_ index = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  const long long v = PyLong_AsLongLong(index.ptr());
  // -1 is also a valid value, so only the pending error tells a failure. An integer beyond 64 bits
  // sets OverflowError, which is replaced to give the same ValueError as one beyond 32 bits.
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error(what + " takes a 32-bit integer");
  }
  // 2147483647 is accepted and 2147483648 is refused, so the cast below never changes the value.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw py::value_error(what + " takes a 32-bit integer, not " + std::to_string(v));
  }
  return static_cast<int32_t>(v);
}

// Numbers include NumPy's; text does not count, though it converts.
double numberOf(py::handle value, const std::string& what) {
  // True and False do pass here, as 1.0 and 0.0, because bool has __index__; only intOf turns them
  // away.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      (!PyFloat_Check(value.ptr()) && !PyIndex_Check(value.ptr()) &&
       !PyObject_HasAttrString(value.ptr(), "__float__"))) {
    throw py::type_error(what + " takes a number");
  }
  const double v = PyFloat_AsDouble(value.ptr());
  // As with integers, -1.0 can be a real result, so the error state decides.
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// True and False, NumPy's included.
bool flagOf(py::handle value, const std::string& what) {
  const bool numpyBool =
      numpyLoaded() && py::isinstance(value, py::module_::import("numpy").attr("bool_"));
  if (!PyBool_Check(value.ptr()) && !numpyBool) throw py::type_error(what + " takes True or False");
  return PyObject_IsTrue(value.ptr()) == 1;
}

void setPlain(const stereo::Field& f, py::handle value, const std::string& what) {
  switch (f.kind) {
    case stereo::Field::Int:
      f.asInt() = intOf(value, what);
      return;
    case stereo::Field::Float:
      f.asFloat() = static_cast<float>(numberOf(value, what));
      return;
    case stereo::Field::Double:
      f.asDouble() = numberOf(value, what);
      return;
    case stereo::Field::Bool:
      f.asBool() = flagOf(value, what);
      return;
    case stereo::Field::String:
      f.asString() = value.cast<std::string>();
      return;
    case stereo::Field::Buffer:
      break;
  }
}

// A focus record or a face as a dict of its members' snake_case names.
py::dict membersValue(const std::vector<stereo::Field>& members) {
  py::dict out;
  for (const stereo::Field& f : members) out[py::str(snakeCase(f.name))] = f.asInt();
  return out;
}

py::object focusValue(const Box& box, bool all = false) {
  const stereo::StereoConfigInfo& config = box.config();
  if (config.focusInfo == nullptr || !(all || box.shows("focusInfo"))) return py::none();
  return membersValue(stereo::fieldsOf(*config.focusInfo));
}

// The faces, each None where there is none or a read photo holds none; None for no face.
py::object facesValue(const Box& box, bool all = false) {
  const stereo::StereoConfigInfo& config = box.config();
  if (config.fdInfoArray == nullptr) return py::none();
  py::list out;
  bool any = false;
  for (size_t i = 0; i < config.fdInfoArray->size(); ++i) {
    stereo::FaceDetectionInfo* face = (*config.fdInfoArray)[i];
    if (face == nullptr || !(all || box.shows("fdInfoArray[" + std::to_string(i) + "]"))) {
      out.append(py::none());
      continue;
    }
    any = true;
    out.append(membersValue(stereo::fieldsOf(*face)));
  }
  return any || all || box.shows("fdInfoArray") ? py::object(out) : py::none();
}

bool isBufferField(stereo::RecordRef record, const std::string& name) {
  for (const stereo::Field& f : stereo::fieldsOf(record)) {
    if (f.name == name) return f.kind == stereo::Field::Buffer;
  }
  return false;
}

// A write's change of one value, by the record's field name, ready for use without the GIL.
struct Assignment {
  std::string name;
  stereo::Field::Kind kind = stereo::Field::Int;
  int32_t i = 0;
  double d = 0;
  bool b = false;
  Bytes bytes;
  BufferValue shape;  // for a buffer: whether a 2-D array gave it, and its size (no bytes)
};

// Expands focus_info={...} and fd_info_array=[{...}] into the record's member names.
void addAssignment(stereo::RecordRef scratch, const std::string& name, py::handle value,
                   std::vector<Assignment>& out);

void addNested(stereo::RecordRef scratch, const std::string& prefix, py::handle value,
               const std::vector<std::string>& members, std::vector<Assignment>& out) {
  if (!py::isinstance<py::dict>(value)) throw py::type_error(prefix + " takes a dict");
  for (auto item : value.cast<py::dict>()) {
    const std::string key = py::str(item.first).cast<std::string>();
    std::string member;
    for (const std::string& m : members) {
      if (snakeCase(m) == key) member = m;
    }
    if (member.empty()) throw py::type_error(prefix + " has no member '" + key + "'");
    addAssignment(scratch, prefix + "." + member, item.second, out);
  }
}

void addAssignment(stereo::RecordRef scratch, const std::string& name, py::handle value,
                   std::vector<Assignment>& out) {
  const stereo::RecordKind kind = stereo::kindOf(scratch);
  if (kind == stereo::RecordKind::Config && name == "focusInfo") {
    addNested(scratch, "focusInfo", value, focusMembers(), out);
    return;
  }
  if (kind == stereo::RecordKind::Config && name == "fdInfoArray") {
    if (!py::isinstance<py::sequence>(value)) throw py::type_error("fd_info_array takes a list");
    py::sequence faces = value.cast<py::sequence>();
    for (size_t i = 0; i < faces.size(); ++i) {
      if (faces[i].is_none()) continue;
      addNested(scratch, "fdInfoArray[" + std::to_string(i) + "]", faces[i], faceMembers(), out);
    }
    return;
  }
  const std::string shown = snakeCase(name);
  const stereo::Result<stereo::Field> field =
      stereo::settableField(scratch, name, isBufferField(scratch, name));
  if (!field.isOk()) {
    throw py::type_error("'" + shown + "' can not be written: " + field.status().detail());
  }
  Assignment a;
  a.name = name;
  a.kind = field->kind;
  switch (field->kind) {
    case stereo::Field::Int:
      a.i = intOf(value, shown);
      break;
    case stereo::Field::Float:
    case stereo::Field::Double:
      a.d = numberOf(value, shown);
      break;
    case stereo::Field::Bool:
      a.b = flagOf(value, shown);
      break;
    case stereo::Field::Buffer: {
      BufferValue buffer = bufferOf(value, shown, rasterOf(kind, name) != nullptr);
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

void apply(stereo::RecordRef record, std::vector<Assignment>& assignments) {
  for (Assignment& a : assignments) {
    const stereo::Result<stereo::Field> field =
        stereo::settableField(record, a.name, a.kind == stereo::Field::Buffer);
    if (!field.isOk()) continue;
    const stereo::Field& f = field.value();
    switch (a.kind) {
      case stereo::Field::Int:
        f.asInt() = a.i;
        break;
      case stereo::Field::Float:
        f.asFloat() = static_cast<float>(a.d);
        break;
      case stereo::Field::Double:
        f.asDouble() = a.d;
        break;
      case stereo::Field::Bool:
        f.asBool() = a.b;
        break;
      case stereo::Field::Buffer:
        f.asBuffer() = view(a.bytes);
        break;
      default:
        break;
    }
  }
}

// Throws a plain C++ value and needs no GIL, so it may be called inside a released section; the
// translator registered in the module init makes the Python exception once the GIL is held again.
[[noreturn]] void fail(Failure::Kind kind, const std::string& message, const std::string& reason,
                       const std::string& path) {
  throw Failure{kind, message, reason, path};
}

// The checks of what an edit changes (ParallaxorEdits.h): a raw buffer and its sizes agree, and
// a depth map is stored as the PNG that GDepth's Mime names (raw depth is encoded). What the
// edit leaves as the photo holds it is not judged.
class EditChecks {
 public:
  // Notes the record as the photo holds it, before the edit.
  explicit EditChecks(stereo::RecordRef before) {
    for (const stereo::SizedBuffer& sized : stereo::sizedBuffers())
      mBefore.push_back(stateOf(before, sized));
    mDepthMapBefore = bufferBytes(before, "depthMap");
  }

  // Why the edited record can not be stored truthfully, or ok; a raw depth map is replaced by
  // its PNG, which the checks keep for the write.
  stereo::Status pass(stereo::RecordRef after) {
    const stereo::FieldNamer shown = [](const std::string& name) { return snakeCase(name); };
    for (size_t i = 0; i < stereo::sizedBuffers().size(); ++i) {
      const stereo::SizedBuffer& sized = stereo::sizedBuffers()[i];
      if (stateOf(after, sized) == mBefore[i]) continue;
      const stereo::Status agrees = stereo::checkBufferSize(after, sized, shown);
      if (!agrees.isOk()) return agrees;
    }
    stereo::StereoDepthInfo* const* depth = std::get_if<stereo::StereoDepthInfo*>(&after);
    if (depth == nullptr || (*depth)->depthMap.isEmpty()) return stereo::Status::ok();
    const Bytes given = bufferBytes(after, "depthMap");
    if (given == mDepthMapBefore) return stereo::Status::ok();
    stereo::Result<stereo::StoredDepthMap> stored =
        stereo::depthMapToStore(**depth, given.data(), given.size(), "depth_map");
    if (!stored.isOk()) return stored.status();
    mDepthMap = std::move(stored.value().bytes);
    (*depth)->depthMap = view(mDepthMap);
    return stereo::Status::ok();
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

  static Bytes bufferBytes(stereo::RecordRef record, const char* name) {
    const stereo::Result<stereo::Field> f = stereo::settableField(record, name, true);
    if (!f.isOk() || f->asBuffer().isEmpty()) return {};
    return Bytes(f->asBuffer().data, f->asBuffer().data + f->asBuffer().size);
  }

  static State stateOf(stereo::RecordRef record, const stereo::SizedBuffer& sized) {
    State state;
    state.bytes = bufferBytes(record, sized.buffer);
    const stereo::Result<stereo::Field> width = stereo::settableField(record, sized.width, false);
    const stereo::Result<stereo::Field> height = stereo::settableField(record, sized.height, false);
    if (width.isOk()) state.width = width->asInt();
    if (height.isOk()) state.height = height->asInt();
    return state;
  }

  std::vector<State> mBefore;
  Bytes mDepthMapBefore;
  Bytes mDepthMap;  // the depth map as stored, viewed by the edited record
};

// The box takes the values and bytes of a record the photo's bytes gave, and what the photo
// holds of it; a damaged store fails the read.
template <typename R>
void adoptRead(Box& box, stereo::Result<stereo::OwnedRecord<R>> read, const stereo::Photo& photo,
               const std::string& shown) {
  const std::string name = stereo::recordName(box.kind());
  if (!read.isOk()) {
    throw failureOf(read.status(), false, shown + ": the library read no " + name + " record",
                    shown);
  }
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
  box.adopt(&read.value().get());
}

// The whole file at path, read as the library reads every file: opened without blocking, a
// regular file only (a FIFO or a device is refused at once), below 4 GiB; refused with the
// library's reason. Only the first `keep` bytes are kept.
Bytes fileBytes(const std::string& path, size_t keep = std::numeric_limits<size_t>::max()) {
  std::unique_ptr<stereo::Result<Bytes>> read;
  {
    py::gil_scoped_release released;
    read.reset(new stereo::Result<Bytes>(stereo::readFile(path)));
  }
  if (!read->isOk()) throw failureOf(read->status(), false, "", path);
  Bytes out = std::move(*read).value();
  if (out.size() > keep) out.resize(keep);
  return out;
}

constexpr size_t kHeadBytes = 64;

// A photo starts like a JPEG; where names it.
void checkJpegHead(stereo::ByteSpan photo, const std::string& where) {
  if (photo.size == 0) fail(Failure::NotAJpeg, where + ": is empty", "empty-file", where);
  // The head is enough to tell a JPEG from other files.
  const Bytes head(photo.data, photo.data + std::min(photo.size, kHeadBytes));
  if (!looksLikeJpeg(head)) {
    fail(Failure::NotAJpeg,
         where + ": not a JPEG file (it looks like " + describeContent(head) + ")", "not-a-jpeg",
         where);
  }
}

stereo::ByteSpan spanOf(const Bytes& bytes) { return stereo::ByteSpan{bytes.data(), bytes.size()}; }

// The photo at path opens as the library will open it and starts like a JPEG.
void probePhoto(const std::string& path) {
  checkJpegHead(spanOf(fileBytes(path, kHeadBytes)), path);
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

// The picture's grid and how each stored raster lies on it; None without a frame header.
py::object pictureOf(const stereo::PhotoLayout::Picture& picture) {
  if (!picture.known) return py::none();
  py::dict out;
  out["width"] = picture.width;
  out["height"] = picture.height;
  out["orientation"] = picture.orientation;
  py::list rasters;
  for (const stereo::PhotoLayout::Picture::Raster& r : picture.rasters) {
    py::dict d;
    d["what"] = text(r.what);
    d["width"] = r.width;
    d["height"] = r.height;
    d["fits"] = r.fits;
    d["text"] = text(r.text);
    rasters.append(d);
  }
  out["rasters"] = rasters;
  return std::move(out);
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
  out["picture"] = pictureOf(layout.picture);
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

// The photo at path as the library's handle holds it, refused unless it starts like a JPEG.
stereo::Photo openPhoto(const std::string& path) {
  std::unique_ptr<stereo::Result<stereo::Photo>> opened;
  {
    py::gil_scoped_release released;
    opened.reset(new stereo::Result<stereo::Photo>(stereo::Photo::open(path)));
  }
  if (!opened->isOk()) throw failureOf(opened->status(), false, "", path);
  const stereo::Photo& photo = opened->value();
  checkJpegHead(stereo::ByteSpan{photo.data(), photo.size()}, path);
  return std::move(*opened).value();
}

// The record of the kind as the photo's bytes hold it; shown names the photo in a failure.
std::shared_ptr<Box> readBox(const stereo::Photo& photo, stereo::RecordKind kind,
                             const std::string& shown) {
  std::shared_ptr<Box> box = newBox(kind);
  py::gil_scoped_release released;
  switch (kind) {
    case stereo::RecordKind::Buffer:
      adoptRead(*box, photo.readBuffer(), photo, shown);
      break;
    case stereo::RecordKind::Depth:
      adoptRead(*box, photo.readDepth(), photo, shown);
      break;
    case stereo::RecordKind::Segment:
      adoptRead(*box, photo.readSegment(), photo, shown);
      break;
    case stereo::RecordKind::Config:
      adoptRead(*box, photo.readConfig(), photo, shown);
      break;
    case stereo::RecordKind::Google:
      adoptRead(*box, photo.readGoogle(), photo, shown);
      break;
  }
  return box;
}

// A photo read once: the library's handle holds the photo's bytes as they were when it was
// opened (or handed in), and every record comes from those bytes. Closing drops them; a read
// running on another thread keeps them until it ends.
class Snapshot {
 public:
  static std::shared_ptr<Snapshot> open(const std::string& path) {
    return std::make_shared<Snapshot>(openPhoto(path), path);
  }

  static std::shared_ptr<Snapshot> fromBytes(py::object data, const std::string& shown) {
    Bytes bytes = bytesOf(data, "the photo");
    checkJpegHead(spanOf(bytes), shown);
    stereo::Result<stereo::Photo> held = stereo::Photo::fromBytes(std::move(bytes));
    if (!held.isOk()) throw failureOf(held.status(), false, "", shown);
    return std::make_shared<Snapshot>(std::move(held).value(), shown);
  }

  Snapshot(stereo::Photo photo, std::string shown)
      : mPhoto(std::make_shared<const stereo::Photo>(std::move(photo))), mShown(std::move(shown)) {}

  std::shared_ptr<Box> read(const std::string& kindName) const {
    const std::shared_ptr<const stereo::Photo> photo = held();
    return readBox(*photo, kindOf(kindName), mShown);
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
  std::shared_ptr<Pictures> pictures() const { return std::make_shared<Pictures>(held(), mShown); }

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
  const stereo::RecordKind kind = kindOf(kindName);
  // Everything Python gives is taken in before the GIL goes.
  const OwnedRef scratch(kind);
  std::vector<Assignment> assignments;
  std::map<std::string, std::string> camel;
  for (const stereo::Field& f : stereo::fieldsOf(scratch.ref())) camel[snakeCase(f.name)] = f.name;
  camel["focus_info"] = "focusInfo";
  camel["fd_info_array"] = "fdInfoArray";
  for (auto item : fields) {
    const std::string key = py::str(item.first).cast<std::string>();
    auto it = camel.find(key);
    if (it == camel.end()) {
      throw py::type_error("a " + std::string(stereo::recordName(kind)) + " record has no field '" +
                           key + "'");
    }
    addAssignment(scratch.ref(), it->second, item.second, assignments);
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
        addAssignment(scratch.ref(), dim.first, py::int_(dim.second), assignments);
      } else if (intOf(fields[named.c_str()], named) != dim.second) {
        throw py::value_error(snakeCase(name) + " is an array of shape (" + std::to_string(height) +
                              ", " + std::to_string(width) +
                              "), which gives its height and width, but " + named + "=" +
                              py::str(fields[named.c_str()]).cast<std::string>() + " is given too");
      }
    }
  }
  std::vector<Storage> keep;
  OwnedRef given(kind);
  const bool hasSource = !source.is_none();
  if (hasSource) {
    Box& box = source.cast<Box&>();
    if (box.kind() != kind) {
      throw py::type_error(std::string("a ") + className(kind) + " is needed, not a " +
                           className(box.kind()));
    }
    box.copyTo(given.ref(), keep);
  }
  stereo::LockWait wait;
  if (!timeout.is_none()) {
    wait.limit = std::chrono::milliseconds(
        static_cast<long long>(std::llround(std::min(timeout.cast<double>(), 1e9) * 1000.0)));
  }
  Bytes picture = optionalBytes(image, "image");
  if (!image.is_none() && !looksLikeJpeg(picture)) {
    fail(Failure::NotAJpeg, "image: not a JPEG (it looks like " + describeContent(picture) + ")",
         "", path);
  }

  // A photo whose stereo data is damaged is refused with the reason a read gives.
  stereo::Photo photo = openPhoto(path);
  readBox(photo, kind, path);
  py::gil_scoped_release released;
  // The named values change the record as the file holds it under the write lock, so a change
  // another writer made meanwhile to other fields stays.
  std::unique_ptr<EditChecks> checks;
  stereo::Status refused;
  const auto change = [&](stereo::RecordRef current) {
    checks.reset(new EditChecks(current));
    if (hasSource) copyValues(given.ref(), current);
    apply(current, assignments);
    refused = checks->pass(current);
    return refused;
  };
  stereo::Status written;
  switch (kind) {
    case stereo::RecordKind::Depth:
      written = photo.editDepth([&](stereo::StereoDepthInfo& r) { return change(&r); }, wait);
      break;
    case stereo::RecordKind::Segment:
      written = photo.editSegment([&](stereo::SegmentMaskInfo& r) { return change(&r); }, wait);
      break;
    case stereo::RecordKind::Config:
      written =
          photo.editConfig([&](stereo::StereoConfigInfo& r) { return change(&r); }, picture, wait);
      break;
    case stereo::RecordKind::Google:
      written = photo.editFocus([&](stereo::GoogleStereoInfo& r) { return change(&r); }, wait);
      break;
    default:
      fail(Failure::BadValue,
           "a " + std::string(stereo::recordName(kind)) + " record can not be written", "", path);
  }
  // What the record can not hold truthfully is the caller's value, refused as such.
  if (!refused.isOk()) fail(Failure::BadValue, path + ": " + refused.detail(), "", path);
  // The library judges the focus values a gallery sets: a refusal is the caller's value too.
  if (kind == stereo::RecordKind::Google && written.reason() == stereo::Reason::BadValue) {
    fail(Failure::BadValue, path + ": " + written.detail(), "", path);
  }
  if (!written.isOk()) {
    throw failureOf(
        written, true,
        path + ": the " + std::string(stereo::recordName(kind)) + " record was not written", path);
  }
}

py::bytes capture(py::object jpeg, py::object config, py::object jps, py::object depthBuffer,
                  py::object depthMap, py::object clearImage, py::object ldc,
                  py::object debugBuffer, bool gdepth) {
  // The inputs' bytes, owned by the call; the capture views them.
  const Bytes jpegBytes = bufferOf(jpeg, "jpeg", false).bytes;
  Bytes configBytes;
  if (py::isinstance<py::str>(config)) {
    const std::string t = config.cast<std::string>();
    configBytes.assign(t.begin(), t.end());
  } else {
    configBytes = bytesOf(config, "config");
  }
  const Bytes jpsBytes = optionalBytes(jps, "jps");
  const Bytes clearBytes = optionalBytes(clearImage, "clear_image");
  const Bytes debugBytes = optionalBytes(debugBuffer, "debug_buffer");
  Bytes depthBufferBytes;
  Bytes depthMapBytes;
  Bytes ldcBytes;
  const stereo::Result<stereo::CaptureConfigFacts> facts =
      stereo::readCaptureConfig(configBytes.data(), configBytes.size());
  // A raster given as a 2-D array must have the size the configuration declares for it: the
  // capture stores the bytes under that size.
  struct Sized {
    const char* name;
    py::object value;
    Bytes& bytes;
    const char* declaredAs;
    int stereo::CaptureConfigFacts::*width;
    int stereo::CaptureConfigFacts::*height;
  };
  for (const Sized& sized :
       {Sized{"depth_buffer", depthBuffer, depthBufferBytes, "depth_buffer_size",
              &stereo::CaptureConfigFacts::depthWidth, &stereo::CaptureConfigFacts::depthHeight},
        Sized{"depth_map", depthMap, depthMapBytes, "depth_buffer_size",
              &stereo::CaptureConfigFacts::depthWidth, &stereo::CaptureConfigFacts::depthHeight},
        Sized{"ldc", ldc, ldcBytes, "ldc_size", &stereo::CaptureConfigFacts::ldcWidth,
              &stereo::CaptureConfigFacts::ldcHeight}}) {
    if (sized.value.is_none()) continue;
    BufferValue buffer = bufferOf(sized.value, sized.name, true);
    if (buffer.shaped) {
      const int width = facts.isOk() ? facts.value().*sized.width : -1;
      const int height = facts.isOk() ? facts.value().*sized.height : -1;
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
  if (!looksLikeJpeg(jpegBytes)) {
    fail(Failure::NotAJpeg, "jpeg: not a JPEG (it looks like " + describeContent(jpegBytes) + ")",
         "", "");
  }
  if (!facts.isOk()) fail(Failure::BadValue, "config: " + facts.status().detail(), "", "");
  // Each input must be what it claims to be: the library stores it under that label. The
  // tool's capture checks them the same way.
  for (const auto& image :
       {std::make_pair("jps", &jpsBytes), std::make_pair("clear_image", &clearBytes)}) {
    if (image.second->empty()) continue;
    const stereo::Status checked =
        stereo::checkJpegInput(image.second->data(), image.second->size());
    if (!checked.isOk())
      fail(Failure::NotAJpeg, std::string(image.first) + ": " + checked.detail(), "", "");
  }
  for (const auto& depth : {std::make_pair("depth_buffer", &depthBufferBytes),
                            std::make_pair("depth_map", &depthMapBytes)}) {
    if (depth.second->empty()) continue;
    const stereo::Status checked =
        stereo::checkDepthInput(configBytes.data(), configBytes.size(), "config", *depth.second,
                                depth.second == &depthMapBytes);
    if (!checked.isOk())
      fail(Failure::BadValue, std::string(depth.first) + ": " + checked.detail(), "", "");
  }
  stereo::StereoCaptureInfo info;
  const std::pair<stereo::StereoBuffer stereo::StereoCaptureInfo::*, const Bytes*> views[] = {
      {&stereo::StereoCaptureInfo::jpgBuffer, &jpegBytes},
      {&stereo::StereoCaptureInfo::configBuffer, &configBytes},
      {&stereo::StereoCaptureInfo::jpsBuffer, &jpsBytes},
      {&stereo::StereoCaptureInfo::depthBuffer, &depthBufferBytes},
      {&stereo::StereoCaptureInfo::depthMap, &depthMapBytes},
      {&stereo::StereoCaptureInfo::clearImage, &clearBytes},
      {&stereo::StereoCaptureInfo::ldcBuffer, &ldcBytes},
      {&stereo::StereoCaptureInfo::debugBuffer, &debugBytes}};
  for (const auto& v : views) info.*v.first = view(*v.second);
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

py::str describeHead(py::object head) { return text(describeContent(bytesOf(head, "head"))); }

// ---- records ----

// Every field by its Python name, None for what a read photo does not hold (unless `all`: then
// the values the record keeps, a copy's state); buffers as bytes, or as the arrays and
// memoryviews the record's attributes give.
py::dict valuesOf(Box& box, const std::string& buffers, bool all) {
  if (buffers != "bytes" && buffers != "arrays") throw py::value_error("buffers: bytes or arrays");
  py::dict out;
  for (const stereo::Field& f : box.fields()) {
    const bool shown = all || box.shows(f.name);
    if (f.kind != stereo::Field::Buffer) {
      out[py::str(snakeCase(f.name))] = shown ? plainValue(f) : py::none();
    } else if (buffers == "arrays" || !shown) {
      out[py::str(snakeCase(f.name))] = bufferValue(box, f.name, all);
    } else {
      const Storage s = box.storage(f.name);
      out[py::str(snakeCase(f.name))] =
          s ? py::bytes(reinterpret_cast<const char*>(s->data()), s->size()) : py::bytes();
    }
    if (box.kind() == stereo::RecordKind::Config && f.name == "faceCount") {
      out["focus_info"] = focusValue(box, all);
      out["fd_info_array"] = facesValue(box, all);
    }
  }
  return out;
}

const char* const kStates[] = {"found", "absent", "damaged"};

// What the photo held of the record and what the caller set since, as plain values a pickle
// carries.
py::tuple heldValue(Box& box) {
  py::list stores;
  for (const stereo::StoreState& s : box.held().stores) {
    stores.append(py::make_tuple(text(s.store), kStates[static_cast<int>(s.state)], text(s.why)));
  }
  return py::make_tuple(stores, box.held().fields, box.givenFields());
}

void setHeldValue(Box& box, py::list stores, std::vector<std::string> fields,
                  std::vector<std::string> given) {
  box.setGiven(given);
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
  for (const stereo::Field& f : box.fields()) {
    out += first ? "" : ", ";
    first = false;
    out += snakeCase(f.name) + "=";
    if (!box.shows(f.name)) {
      out += "None";
    } else if (f.kind == stereo::Field::Buffer) {
      const Storage s = box.storage(f.name);
      out += "<" + std::to_string(s ? s->size() : 0) + " bytes>";
    } else {
      out += py::repr(plainValue(f)).cast<std::string>();
    }
    if (box.kind() == stereo::RecordKind::Config && f.name == "faceCount") {
      out += ", focus_info=" + py::repr(focusValue(box)).cast<std::string>();
      out += ", fd_info_array=" + py::repr(facesValue(box)).cast<std::string>();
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
    const std::string stored = "fdInfoArray[";
    for (const std::string& held : box.held().fields) {
      if (held.compare(0, stored.size(), stored) == 0) return true;
    }
    return false;
  }
  for (const stereo::Field& f : box.fields()) {
    if (snakeCase(f.name) == field) return box.held().holds(f.name);
  }
  throw py::value_error(std::string("a ") + className(box.kind()) + " has no field '" + field +
                        "'");
}

void setFocus(Box& box, py::object value) {
  box.given("focusInfo");
  stereo::StereoConfigInfo& config = box.config();
  if (value.is_none()) {
    delete config.focusInfo;
    config.focusInfo = nullptr;
    return;
  }
  std::vector<Assignment> assignments;
  addNested(box.ref(), "focusInfo", value, focusMembers(), assignments);
  apply(box.ref(), assignments);
}

void setFaces(Box& box, py::object value) {
  box.given("fdInfoArray");
  stereo::StereoConfigInfo& config = box.config();
  if (config.fdInfoArray != nullptr) {
    for (stereo::FaceDetectionInfo* face : *config.fdInfoArray) delete face;
    delete config.fdInfoArray;
    config.fdInfoArray = nullptr;
  }
  if (value.is_none()) return;
  std::vector<Assignment> assignments;
  addAssignment(box.ref(), "fdInfoArray", value, assignments);
  apply(box.ref(), assignments);
}

// The Python type of a plain field, in the order of Field::Kind (a buffer's is said apart).
std::string fieldDoc(stereo::Field::Kind kind) {
  static const char* const kTypes[] = {
      "int (32 bits)", "float (stored in 32 bits)", "float", "bool", "str", ""};
  return kTypes[static_cast<size_t>(kind)];
}

template <stereo::RecordKind K>
void bindRecord(py::module_& m) {
  py::class_<KindBox<K>, Box, std::shared_ptr<KindBox<K>>> cls(m, className(K));
  cls.def(py::init<>());
  const OwnedRef scratch(K);
  for (const stereo::Field& f : stereo::fieldsOf(scratch.ref())) {
    const std::string name = f.name;
    const Raster* raster = rasterOf(K, name);
    const std::string notHeld =
        name == "debugDir" ? std::string("; this process's setting, never stored in a photo")
                           : std::string("; None when the photo it was read from does not hold it");
    const std::string doc =
        (f.kind != stereo::Field::Buffer ? fieldDoc(f.kind)
         : raster == nullptr
             ? std::string("read-only memoryview of the bytes; set from bytes or a uint8 array")
             : "read-only uint8 array (" + snakeCase(raster->height) + ", " +
                   snakeCase(raster->width) +
                   "), 1-D when they do not give its size; set "
                   "from bytes or a uint8 array (a 2-D one brings its size)") +
        notHeld;
    if (f.kind == stereo::Field::Buffer) {
      cls.def_property(
          snakeCase(name).c_str(), [name](Box& self) { return bufferValue(self, name); },
          [name](Box& self, py::object value) {
            const Raster* raster = rasterOf(K, name);
            BufferValue buffer = bufferOf(value, snakeCase(name), raster != nullptr);
            self.setBuffer(name, std::move(buffer.bytes));
            self.given(name);
            if (buffer.shaped) {
              for (const auto& size : {std::make_pair(raster->height, buffer.height),
                                       std::make_pair(raster->width, buffer.width)}) {
                setPlain(self.field(size.first), py::int_(size.second), size.first);
                self.given(size.first);
              }
            }
          },
          doc.c_str());
    } else {
      cls.def_property(
          snakeCase(name).c_str(), [name](Box& self) { return shownValue(self, self.field(name)); },
          [name](Box& self, py::object value) {
            setPlain(self.field(name), value, snakeCase(name));
            self.given(name);
          },
          doc.c_str());
    }
  }
  if (K == stereo::RecordKind::Config) {
    cls.def_property(
        "focus_info", [](Box& self) { return focusValue(self); }, &setFocus,
        "dict of focus_type, focus_top, focus_left, focus_right, focus_bottom; None when there "
        "is none or the photo it was read from does not hold it");
    cls.def_property(
        "fd_info_array", [](Box& self) { return facesValue(self); }, &setFaces,
        "list of dicts of face_left, face_top, face_right, face_bottom, face_rip, each None "
        "where the photo it was read from holds no such face; None for no face");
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
    stereo::setLogLevel(stereo::LogLevel::Silent);
  }
  // pybind11 sets up its NumPy access in a function-local static on first use; done on a
  // worker thread, that start waits for the GIL while other threads wait for the static.
  // Without NumPy the records, check, strip and export still work; the arrays say what they
  // need.
  try {
    py::module_::import("numpy");
    (void)py::isinstance<py::array>(py::none());
    (void)py::dtype::of<uint8_t>();
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure& f) {
      py::object error = translateFailure(f);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    }
  });

  py::class_<Lent>(m, "_Lent", py::buffer_protocol()).def_buffer(&lentBuffer);
  py::class_<Box, std::shared_ptr<Box>> base(m, "Record");
  base.def("_values", &valuesOf, py::arg("buffers"), py::arg("all") = false)
      .def("_held", &heldValue)
      .def("_set_held", &setHeldValue, py::arg("stores"), py::arg("fields"),
           py::arg("given") = std::vector<std::string>())
      .def("__repr__", &repr)
      .def_property_readonly("kind", [](Box& self) { return stereo::recordName(self.kind()); })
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
           "\"fd_info_array[1]\"); a field it does not carry reads as None.");
  bindRecord<stereo::RecordKind::Buffer>(m);
  bindRecord<stereo::RecordKind::Depth>(m);
  bindRecord<stereo::RecordKind::Segment>(m);
  bindRecord<stereo::RecordKind::Config>(m);
  bindRecord<stereo::RecordKind::Google>(m);

  py::class_<Snapshot, std::shared_ptr<Snapshot>>(m, "Snapshot")
      .def_static("open", &Snapshot::open, py::arg("path"))
      .def_static("from_bytes", &Snapshot::fromBytes, py::arg("data"), py::arg("shown"))
      .def("read", &Snapshot::read, py::arg("kind"))
      .def("check", &Snapshot::check)
      .def("inspect", &Snapshot::inspect)
      .def("pictures", &Snapshot::pictures)
      .def("close", &Snapshot::close)
      .def_property_readonly("closed", &Snapshot::closed)
      .def_property_readonly("size", &Snapshot::size);
  registerPictures(m);
  m.def("write", &writeRecordOf, py::arg("kind"), py::arg("path"), py::arg("record"),
        py::arg("fields"), py::arg("image") = py::none(), py::arg("timeout") = py::none());
  m.def("capture", &capture, py::arg("jpeg"), py::arg("config"), py::arg("jps"),
        py::arg("depth_buffer"), py::arg("depth_map"), py::arg("clear_image"), py::arg("ldc"),
        py::arg("debug_buffer"), py::arg("gdepth"));
  m.def(
      "check_replaceable",
      [](const std::string& path) {
        const stereo::Status replaceable = stereo::checkReplaceable(path);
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
  // A new file written whole, or not at all: False when one is at the path by the rename (it
  // stays as it is).
  m.def(
      "write_new_file",
      [](const std::string& path, py::bytes data) {
        const std::string_view bytes = data;
        // An empty write is refused for the same reason a file that exists is: tell them apart.
        if (bytes.empty()) throw py::value_error(path + ": nothing to write");
        stereo::WriteOptions options;
        options.replace = false;
        stereo::Status written;
        {
          py::gil_scoped_release released;
          written = stereo::writeFileAtomically(
              path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), options);
        }
        if (written.reason() == stereo::Reason::BadValue) return false;
        if (!written.isOk()) throw failureOf(written, true, path + ": not written", path);
        return true;
      },
      py::arg("path"), py::arg("data"));
  m.def("probe", &probePhoto, py::arg("path"));
  m.def(
      "check_jpeg_head",
      [](py::object data, const std::string& where) {
        const Bytes bytes = bytesOf(data, "the photo");
        checkJpegHead(spanOf(bytes), where);
      },
      py::arg("data"), py::arg("where"));
  m.def("describe_content", &describeHead, py::arg("head"));
}
