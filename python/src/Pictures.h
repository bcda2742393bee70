// The pictures a photo holds, decoded to NumPy arrays through the library's public API: the depth
// map and its distances, the confidence map, the picture, the clear image and the JPS views,
// the refocus render, and the photo's conversions (export, strip).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "ParallaxorApi.h"

namespace pxpy {

// The decoded rasters of one photo read once; the photo is shared with the records' snapshot.
class Pictures {
 public:
  Pictures(std::shared_ptr<const stereo::Photo> photo, std::string shown)
      : mPhoto(std::move(photo)), mShown(std::move(shown)) {}

  const stereo::Photo& photo() const { return *mPhoto; }
  // The photo's name in messages, and its path for the exceptions (empty for bytes).
  const std::string& shown() const { return mShown; }
  const std::string& path() const { return mPhoto->path(); }

 private:
  std::shared_ptr<const stereo::Photo> mPhoto;
  std::string mShown;
};

// The class Pictures and the module functions over whole files (strip in place).
void registerPictures(pybind11::module_& m);

}  // namespace pxpy
