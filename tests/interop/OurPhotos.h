// The depth photos of this library that other programs must read: captures with and without
// GDepth, and each kind of rewrite of a capture through the facade.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "InteropSupport.h"

namespace interop {

enum class Rewrite {
  None,
  Depth,                  // new depth integers and a new GDepth "Data"
  EmptyDepth,             // a depth record without a depth map
  SegmentMask,            // segment integers and a new mask
  RefocusKeepingPicture,  // refocus configuration, no new picture
  RefocusWithNewPicture,  // refocus configuration and a new picture
};

struct PhotoCase {
  const char* name;
  bool gdepth;  // the capture ran with the GDepth switch on
  Rewrite rewrite;
};

// Test output shows the case by its name.
inline void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }

// Every case, named for test output.
const std::vector<PhotoCase>& photoCases();

struct OurPhoto {
  std::unique_ptr<testsupport::TempDir> dir;
  std::string path;
  Bytes bytes;       // the file as it is now
  Bytes picture;     // the JPEG whose pixels the photo must decode to
  Bytes depthImage;  // GDepth "Data" that the last write stored (empty: not checked)
  Bytes imageData;   // GImage "Data" the photo must carry (empty: none expected)
};

// Captures and rewrites as the case says; bytes empty when a step failed.
OurPhoto makeOurPhoto(const PhotoCase& c);

}  // namespace interop
