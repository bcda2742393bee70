/*
 * Turns the library's results for one photo into NumPy arrays, tuples, dicts and bytes for Python.
 * Most bindings follow one path: a lambda releases the GIL and runs the library call into a
 * Result, the GIL comes back when the lambda ends, and valueOr then unwraps the value or raises.
 * That order matters, because building Python objects or exceptions needs the GIL. Pixel buffers
 * are handed to NumPy by moving the vector into a capsule that the array keeps alive. strip_file
 * stands apart: it takes a path rather than a Pictures object and opens the file itself.
 */
#include "Pictures.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <utility>
#include <vector>

#include "Calls.h"
#include "ParallaxorRender.h"

namespace py = pybind11;

namespace pxpy {

namespace {

// Raises the exception of a failed call: NotHeldError and NotMetricError for what the photo does
// not hold or holds in units that are no distance, ValueError for a value the caller gave,
// else the module's class for the library's reason.
[[noreturn]] void raiseFailure(const stereo::Status& status, const std::string& context,
                               const std::string& path) {
  // Stays null for all other reasons, which sends the failure on to the ValueError or failureOf
  // branches below.
  const char* own = status.reason() == stereo::Reason::NotHeld     ? "NotHeldError"
                    : status.reason() == stereo::Reason::NotMetric ? "NotMetricError"
                                                                   : nullptr;
  const std::string message = context + ": " + status.message();
  if (own != nullptr) {
    // The exception is built as a Python instance with three arguments: message, reason name and
    // path. An empty path becomes None, so Python code can test for it directly.
    const py::object error = py::module_::import("parallaxor._errors")
                                 .attr(own)(message, stereo::reasonName(status.reason()),
                                            path.empty() ? py::object(py::none()) : py::str(path));
    // The error indicator has to be set before the throw, because error_already_set fetches it in
    // its constructor. Passing the finished instance along with its type keeps the arguments given
    // above.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
  if (status.reason() == stereo::Reason::BadValue) throw py::value_error(message);
  throw failureOf(status, false, context, path);
}

// Call this with the GIL held, since the failing branch creates Python objects. The message is
// built in layers: a photo shown as "a.jpg" with what "no depth map" gives "a.jpg: no depth map: "
// followed by the status message.
template <typename T>
T valueOr(stereo::Result<T>&& result, const Pictures& p, const char* what) {
  if (!result.isOk()) raiseFailure(result.status(), p.shown() + ": " + what, p.path());
  return std::move(result).value();
}

// A writable array that owns the vector's storage (moved, not copied).
template <typename T>
py::array owning(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  // The heap vector is wrapped in a capsule straight away, so it is freed even if making the array
  // throws. With the capsule as its base the array uses this memory without copying, and the
  // vector lives until the last array or view on it is gone.
  auto* held = new std::vector<T>(std::move(values));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, held->data(), owner);
}

// Samples of 16 bits keep their storage; any other depth is copied into bytes. That copy narrows
// each sample, so it relies on values of at most 255: 300 would come out as 44. Shape is rows
// first, as NumPy expects.
py::array rasterArray(stereo::GreyRaster&& raster) {
  const std::vector<py::ssize_t> shape = {raster.height, raster.width};
  if (raster.bits == 16) return owning(std::move(raster.samples), shape);
  std::vector<uint8_t> bytes(raster.samples.begin(), raster.samples.end());
  return owning(std::move(bytes), shape);
}

py::array rgbArray(stereo::RgbImage&& image) {
  return owning(std::move(image.pixels), {image.height, image.width, 3});
}

// Both branches are spelled as py::object because the conditional operator needs a common type for
// str and None.
py::object optionalText(const std::optional<std::string>& s) {
  return s ? py::object(py::str(*s)) : py::object(py::none());
}

py::object optionalNumber(const std::optional<double>& d) {
  return d ? py::object(py::float_(*d)) : py::object(py::none());
}

// (store, format, near, far, units); None for what the photo does not state.
py::tuple codingOf(const stereo::DepthCoding& c) {
  return py::make_tuple(c.store == stereo::DepthCoding::Store::GDepth ? "GDepth" : "DynamicDepth",
                        optionalText(c.format), optionalNumber(c.near), optionalNumber(c.far),
                        optionalText(c.units));
}

stereo::Sampling samplingOf(bool atPictureSize) {
  return atPictureSize ? stereo::Sampling::PictureSize : stereo::Sampling::AsStored;
}

// The buffer is read while other Python threads may run, so whatever owns its memory must outlive
// this call. Callers keep the photo or the record in scope until it returns.
stereo::RgbImage decoded(const Pictures& p, const stereo::StereoBuffer& jpeg, int denominator,
                         const char* what) {
  stereo::Result<stereo::RgbImage> image = [&] {
    py::gil_scoped_release released;
    return stereo::decodeJpeg(jpeg.data, jpeg.size, denominator);
  }();
  return valueOr(std::move(image), p, what);
}

py::tuple depthMap(const Pictures& p, bool atPictureSize) {
  stereo::Result<stereo::DepthMap> map = [&] {
    py::gil_scoped_release released;
    return p.photo().readDepthMap(samplingOf(atPictureSize));
  }();
  stereo::DepthMap m = valueOr(std::move(map), p, "no depth map");
  // The codes are moved out without a copy; the coding is a separate member and is still intact
  // whichever argument is evaluated first.
  return py::make_tuple(rasterArray(std::move(m.codes)), codingOf(m.coding));
}

py::array distances(const Pictures& p, bool atPictureSize) {
  stereo::Result<stereo::Distances> read = [&] {
    py::gil_scoped_release released;
    return p.photo().readDistances(samplingOf(atPictureSize));
  }();
  stereo::Distances d = valueOr(std::move(read), p, "no distances");
  return owning(std::move(d.metres), {d.height, d.width});
}

py::array confidence(const Pictures& p, bool atPictureSize) {
  stereo::Result<stereo::GreyRaster> read = [&] {
    py::gil_scoped_release released;
    return p.photo().readConfidenceMap(samplingOf(atPictureSize));
  }();
  return rasterArray(valueOr(std::move(read), p, "no confidence map"));
}

py::tuple pictureSize(const Pictures& p) {
  const stereo::PictureSize size = valueOr(p.photo().readPictureSize(), p, "no picture size");
  return py::make_tuple(size.width, size.height, size.orientation);
}

py::array picture(const Pictures& p, int denominator) {
  // A view over the photo's own bytes, not a copy. The cast only satisfies the buffer's non-const
  // pointer; the decode is meant to read.
  const stereo::StereoBuffer whole{const_cast<uint8_t*>(p.photo().data()), p.photo().size()};
  return rgbArray(decoded(p, whole, denominator, "the picture"));
}

// The refocus configuration's clear image, else GImage's (the renderer's own choice).
py::array clearImage(const Pictures& p, int denominator) {
  // A failed read of the configuration raises at once. GImage is consulted only when the
  // configuration was read and its clear image is empty.
  stereo::Result<stereo::OwnedRecord<stereo::StereoConfigInfo>> config = [&] {
    py::gil_scoped_release released;
    return p.photo().readConfig();
  }();
  stereo::OwnedRecord<stereo::StereoConfigInfo> c = valueOr(std::move(config), p, "no config");
  if (!c->clearImage.isEmpty()) {
    return rgbArray(decoded(p, c->clearImage, denominator, "the clear image"));
  }
  stereo::Result<stereo::OwnedRecord<stereo::GoogleStereoInfo>> google = [&] {
    py::gil_scoped_release released;
    return p.photo().readGoogle();
  }();
  stereo::OwnedRecord<stereo::GoogleStereoInfo> g = valueOr(std::move(google), p, "no GImage");
  if (g->clearImage.isEmpty()) {
    raiseFailure(
        stereo::Status(stereo::Reason::NotHeld,
                       "the photo holds no clear image (neither the refocus configuration's "
                       "nor GImage's)"),
        p.shown(), p.path());
  }
  return rgbArray(decoded(p, g->clearImage, denominator, "GImage's clear image"));
}

// The JPS's two halves as stored, left then right: two views into one decoded picture.
py::tuple jps(const Pictures& p, int denominator) {
  stereo::Result<stereo::OwnedRecord<stereo::StereoBufferInfo>> buffer = [&] {
    py::gil_scoped_release released;
    return p.photo().readBuffer();
  }();
  stereo::OwnedRecord<stereo::StereoBufferInfo> b = valueOr(std::move(buffer), p, "no JPS");
  if (b->jpsBuffer.isEmpty()) {
    raiseFailure(stereo::Status(stereo::Reason::NotHeld, "the photo holds no JPS image"), p.shown(),
                 p.path());
  }
  const py::array whole = rgbArray(decoded(p, b->jpsBuffer, denominator, "the JPS image"));
  const py::ssize_t width = whole.shape(1);
  // With a width of 1 the half would be 0 and both views would have no columns.
  if (width < 2) {
    raiseFailure(
        stereo::Status(stereo::Reason::BadImage, "the JPS image is too narrow for two views"),
        p.shown(), p.path());
  }
  // Builds the equivalent of whole[:, 0:half] and whole[:, half:2*half]. Basic slicing gives views
  // that hold a reference to the decoded array, so the pixels survive after the local handle goes.
  const py::object slice = py::module_::import("builtins").attr("slice");
  const py::object all = slice(py::none());
  // Rounds down, so both views have equal width and an odd last column is left out: width 7 gives
  // half 3, columns 0 to 2 and 3 to 5, and column 6 is in neither.
  const py::ssize_t half = width / 2;
  return py::make_tuple(whole[py::make_tuple(all, slice(0, half))],
                        whole[py::make_tuple(all, slice(half, 2 * half))]);
}

// The renderer's parameters as the tool's --at and --aperture give them.
stereo::RefocusParams refocusParams(py::object at, bool fractions, py::object distance,
                                    const std::string& apertureUnit, double aperture) {
  stereo::RefocusParams params;
  // A distance takes precedence: when one is given, at and fractions are not looked at.
  if (!distance.is_none()) {
    params.focus = stereo::RefocusParams::Focus::Distance;
    params.distance = distance.cast<double>();
  } else {
    // Accepts any iterable, such as a list, since the tuple constructor converts it. The size is
    // checked before the elements are read.
    const py::tuple point = py::tuple(at);
    if (point.size() != 2) throw py::value_error("at takes (x, y)");
    params.focus =
        fractions ? stereo::RefocusParams::Focus::Fraction : stereo::RefocusParams::Focus::Pixel;
    params.x = point[0].cast<double>();
    params.y = point[1].cast<double>();
  }
  using A = stereo::RefocusParams::Aperture;
  // Anything other than "px" or "dof" selects FractionOfWidth.
  params.apertureUnit = apertureUnit == "px"    ? A::Pixels
                        : apertureUnit == "dof" ? A::DofLevel
                                                : A::FractionOfWidth;
  params.aperture = aperture;
  return params;
}

py::tuple refocus(const Pictures& p, py::object at, bool fractions, py::object distance,
                  const std::string& apertureUnit, double aperture) {
  // Python arguments are turned into plain C++ values here, while the GIL is still held, so the
  // rendering below touches no Python object.
  const stereo::RefocusParams params =
      refocusParams(std::move(at), fractions, std::move(distance), apertureUnit, aperture);
  stereo::Result<stereo::Refocused> rendered = [&] {
    py::gil_scoped_release released;
    return stereo::renderRefocus(p.photo(), params);
  }();
  stereo::Refocused r = valueOr(std::move(rendered), p, "nothing rendered");
  py::dict focus;
  focus["focal_distance"] = r.focalDistance;
  focus["blur_at_infinity"] = r.blurAtInfinity;
  focus["focal_point"] = py::make_tuple(r.focalPointX, r.focalPointY);
  focus["pixel"] = py::make_tuple(r.pixelX, r.pixelY);
  return py::make_tuple(rgbArray(std::move(r.image)), focus);
}

py::tuple converted(const Pictures& p, stereo::Result<stereo::Converted>&& result) {
  stereo::Converted c = valueOr(std::move(result), p, "not exported");
  // py::bytes copies the buffer, so the result does not depend on c, which ends with this
  // function.
  return py::make_tuple(py::bytes(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size()),
                        c.notes);
}

py::tuple toDynamicDepth(const Pictures& p, const std::string& profile, bool legacy,
                         bool keepPrivate) {
  stereo::ExportOptions options;
  // Checked before any work starts, so the choice below only has to tell two known values apart.
  if (profile != "android" && profile != "lossless") {
    throw py::value_error("profile is \"android\" or \"lossless\", not \"" + profile + "\"");
  }
  options.profile = profile == "android" ? stereo::ExportOptions::Profile::Android
                                         : stereo::ExportOptions::Profile::Lossless;
  options.keepLegacy = legacy;
  options.keepPrivate = keepPrivate;
  stereo::Result<stereo::Converted> out = [&] {
    py::gil_scoped_release released;
    return p.photo().toDynamicDepth(options);
  }();
  return converted(p, std::move(out));
}

py::tuple toGDepth(const Pictures& p, bool keepPrivate) {
  stereo::Result<stereo::Converted> out = [&] {
    py::gil_scoped_release released;
    return p.photo().toGDepth(keepPrivate);
  }();
  return converted(p, std::move(out));
}

py::tuple stripped(const Pictures& p) {
  stereo::Result<stereo::Stripped> out = [&] {
    py::gil_scoped_release released;
    return p.photo().strip();
  }();
  stereo::Stripped s = valueOr(std::move(out), p, "not stripped");
  return py::make_tuple(py::bytes(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size()),
                        s.removed);
}

// Strips the file at path in place, under its write lock; the count of what went.
int stripFile(const std::string& path) {
  // Declared outside the block so the outcome survives it; the 0 is a placeholder that both
  // branches overwrite.
  stereo::Result<int> removed(0);
  {
    // The inner block closes before the check below, so the photo is destroyed and the GIL is held
    // again by the time an exception is made. A failed open passes its status on and nothing is
    // stripped.
    py::gil_scoped_release released;
    stereo::Result<stereo::Photo> photo = stereo::Photo::open(path);
    removed = photo.isOk() ? photo->stripFile() : stereo::Result<int>(photo.status());
  }
  if (!removed.isOk()) throw failureOf(removed.status(), true, path + ": left unchanged", path);
  return removed.value();
}

}  // namespace

void registerPictures(py::module_& m) {
  // No constructor is bound, so Python code cannot create a Pictures itself and has to receive one
  // from the module. Each method is a free function whose first parameter takes self. No argument
  // has a default, so callers must pass every one, with None for whichever of at and distance is
  // not used.
  py::class_<Pictures, std::shared_ptr<Pictures>>(m, "Pictures")
      .def("depth_map", &depthMap, py::arg("at_picture_size"))
      .def("distances", &distances, py::arg("at_picture_size"))
      .def("confidence", &confidence, py::arg("at_picture_size"))
      .def("picture_size", &pictureSize)
      .def("picture", &picture, py::arg("denominator"))
      .def("clear_image", &clearImage, py::arg("denominator"))
      .def("jps", &jps, py::arg("denominator"))
      .def("refocus", &refocus, py::arg("at"), py::arg("fractions"), py::arg("distance"),
           py::arg("aperture_unit"), py::arg("aperture"))
      .def("to_dynamic_depth", &toDynamicDepth, py::arg("profile"), py::arg("legacy"),
           py::arg("keep_private"))
      .def("to_gdepth", &toGDepth, py::arg("keep_private"))
      .def("strip", &stripped);
  m.def("strip_file", &stripFile, py::arg("path"));
}

}  // namespace pxpy
