// Takes the library's own data out of a photo: named customized (APP15) types, XMP properties
// and whole XMP namespaces, from the standard and the extended packet. Every segment of other
// writers, the bytes between segments and the picture stay byte for byte; a packet is rewritten
// only when something was taken out of it, and dropped when nothing is left in it.
#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace stereo {

struct StereoRemoval {
  struct Property {
    std::string nameSpace;
    std::string name;
  };
  std::vector<std::string> customTypes;
  std::vector<Property> properties;
  std::vector<std::string> namespaces;
  // The items a Dynamic Depth container appends behind the picture (with its namespaces among
  // the ones above); an older Google container's (a motion photo's video) is never taken.
  bool appendedItems = false;

  // Everything the library writes: the seven customized types, the refocus, segment, GDepth,
  // GFocus and GImage schemas, a Dynamic Depth container and its items (the extended packet's
  // link goes with the packet).
  static StereoRemoval everything();
};

class StereoDataRemover {
 public:
  // out is a new pool buffer; removed counts what was taken out (segments and properties), 0
  // when the photo held none of it (out is then the photo as it was). false with why when the
  // photo can not be rewritten (not a JPEG, a packet to change that does not parse).
  static bool remove(const StereoBuffer& jpeg, const StereoRemoval& what, StereoBuffer& out,
                     int& removed, std::string* why);
  // The same on a file, under the file's write lock; the file is replaced atomically and only
  // when something was removed.
  static bool removeFromFile(const std::string& filePath, const StereoRemoval& what, int& removed,
                             std::string* why);
};

}  // namespace stereo
