// Photos whose XMP ExifTool wrote, as a user of ExifTool would make them: the published depth
// schemas, and the refocus and segment schemas through our ExifTool config file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "InteropSupport.h"

namespace interop {

// What the ExifTool user writes; the numbers are fixed (see assignments()).
struct ForeignValues {
  Bytes depthImage;  // GDepth "Data": a PNG
  Bytes imageData;   // GImage "Data": a JPEG
  Bytes ldc;         // refocus "LDC"

  // The ExifTool arguments; the buffers are written into dir first.
  std::vector<std::string> assignments(const testsupport::TempDir& dir) const;
};

// Buffers big enough that ExifTool moves all three into its extended packet (each gets an
// rdf:Description of its own, and none fits the 64 kB of the standard packet).
ForeignValues largeForeignValues();
// Buffers small enough that ExifTool keeps all three in its standard packet.
ForeignValues smallForeignValues();

struct ForeignPhoto {
  testsupport::TempDir dir;
  std::string path;
  Bytes bytes;
  std::string error;  // what ExifTool said when the write failed or warned
};

// ExifTool writes the values into a plain libjpeg-turbo JPEG.
std::unique_ptr<ForeignPhoto> writtenByExifTool(const ForeignValues& values);

}  // namespace interop
