#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "format/PackInfo.h"

namespace stereo {

// Moves the customized-data buffers of a pack info between its map (one buffer per 7-character
// type name) and its APP15 section payloads; the sections themselves are format/CustomizedSections.
class CustomizedDataPacker {
 public:
  explicit CustomizedDataPacker(PackInfo* packInfo);
  ~CustomizedDataPacker();

  // unpackedCustomizedBufMap -> packedCustomizedBufArray, types in key order. A damaged type
  // (see findSectionFaults) whose buffer the map still holds as the unpack joined it keeps the
  // file's own sections byte for byte; new bytes for it are packed as any others.
  void pack();
  // packedCustomizedBufArray -> unpackedCustomizedBufMap, sections of a type in file order.
  // With types, only their sections are joined and judged (a read or write of one record
  // touches no more); the payload array stays whole, and pack keeps the other types' sections.
  void unpack(const CustomizedTypeFilter& types = std::nullopt);
  // The section payloads of one buffer, in serial order; the caller owns the vector. A type name
  // that is not 7 characters long yields no section.
  std::vector<StereoBuffer>* pack(StereoBuffer& buffer, std::string typeName);

 private:
  PackInfo* const pPackInfo;  // never null: the constructor throws
};

}  // namespace stereo
