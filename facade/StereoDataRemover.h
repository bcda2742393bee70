// Takes the library's own data out of a photo: named customized (APP15) types, XMP properties
// and whole XMP namespaces, from the standard and the extended packet. Every segment of other
// writers, the bytes between segments and the picture stay byte for byte; a packet is rewritten
// only when something was taken out of it, and dropped when nothing is left in it.
#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "base/Status.h"
#include "facade/ReadWriteLockFileUtils.h"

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
  // A packet to change that does not parse (or extended chunks that do not join) goes whole,
  // with the extended chunks it names, instead of failing the removal: no reader can read it,
  // and the library's data in it can not be told from another writer's. Every other segment
  // stays byte for byte.
  bool damagedPackets = false;

  // Everything the library writes: the seven customized types, the refocus, segment, GDepth,
  // GFocus and GImage schemas, a Dynamic Depth container and its items (the extended packet's
  // link goes with the packet).
  static StereoRemoval everything();
};

// A photo with the removal done, and how much was taken out of it (segments and properties).
struct StereoRemoved {
  StereoBuffer photo;  // a new pool buffer; the photo as it was when nothing was taken out
  int removed = 0;
  // Packets that went whole because they did not parse (StereoRemoval::damagedPackets).
  std::vector<std::string> damagedDropped;
};

class StereoDataRemover {
 public:
  // Fails when the photo can not be rewritten: not-a-jpeg, damaged-xmp for a packet to change
  // that does not parse (unless what.damagedPackets), too-large for a packet that no longer
  // fits its segment.
  static Result<StereoRemoved> remove(const StereoBuffer& jpeg, const StereoRemoval& what);
  // The same on a file, under the file's write lock; the file is replaced atomically and only
  // when something was removed. photo holds what the file holds afterwards. wait bounds the
  // wait for the file's locks (timed-out).
  static Result<StereoRemoved> removeFromFile(const std::string& filePath,
                                              const StereoRemoval& what,
                                              const LockWait& wait = LockWait());
};

}  // namespace stereo
