// Motion Photos: a video (an ISO BMFF file, MP4) appended after the primary image's EOI. The
// older form points at it with GCamera:MicroVideoOffset, the bytes from the video's start to the
// end of the file; the newer one lists it in the older Google container's directory
// (Container:Directory in http://ns.google.com/photos/1.0/container/, the item of Semantic
// MotionPhoto), whose items are counted back from the end of the file. Both count from the end,
// so they stay true while the video stays last and unchanged. This is the reading of those
// pointers and the checks that they lead to a video; nothing outside the file is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "format/DynamicDepth.h"

namespace stereo {
namespace motion {

// The GCamera namespace (MicroVideo*, MotionPhoto*) and the older container's item namespace.
extern const char* const kCameraNs;
extern const char* const kItemNs;

// One entry of the older container's directory, placed counting back from the file's end.
struct ContainerItem {
  std::string mime;
  std::string semantic;
  uint64_t length = 0;
  uint64_t padding = 0;
  uint64_t offset = 0;  // of its first byte in the file; 0 when it could not be placed
};

struct MotionPhoto {
  bool declared = false;  // a GCamera Motion Photo property or the older container's directory
  bool microVideoOffset = false;         // the older form's pointer is there
  std::vector<ContainerItem> directory;  // the newer form's, the primary first
  // The video the pointers lead to: an ISO BMFF file inside the bytes after the primary image,
  // running to the end of the file. videoLength 0: no pointer leads to one.
  uint64_t videoOffset = 0;
  uint64_t videoLength = 0;
  // Errors: a pointer that leads nowhere or to what is not a video, a directory that does not
  // match the bytes. Notes: what is worth telling.
  std::vector<dd::Finding> findings;

  bool hasVideo() const { return videoLength > 0; }
  bool valid() const;  // declared, and no error finding
};

// Reads the pointers from the standard and extended packets (phones write them in the standard
// one) of a JPEG file whose primary image ends at primaryEnd. Not declared when neither packet
// names the GCamera namespace or the older container.
MotionPhoto readMotionPhoto(const StereoBuffer& file, size_t primaryEnd,
                            const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp);

// The same from the file alone.
MotionPhoto readMotionPhoto(const StereoBuffer& file);

// The properties that point into the bytes after the primary image: what a writer that does
// not carry those bytes removes with them (namespace URI, top-level property name).
struct Pointer {
  const char* ns;
  const char* name;
};
const std::vector<Pointer>& pointerProperties();

}  // namespace motion
}  // namespace stereo
