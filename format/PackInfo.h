#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace stereo {

using CustomizedBufferMap = std::map<std::string, StereoBuffer>;
// The customized types an unpack joins into the map: only those of the set (none for an empty
// one), every type without a set.
using CustomizedTypeFilter = std::optional<std::set<std::string>>;

// What one JPEG holds, by store, in every intermediate form it takes through the packers. A
// value: a copy shares the map and the two vectors (a setter replaces them, never changes them
// in place), so a repack of a copy leaves the original as it was; buffer bytes belong to the
// pool or to the caller, never to the record.
class PackInfo {
 public:
  static const char* const DEFAULT_EXTENDED_XMP_GUID;

  PackInfo();

  // Each takes ownership of what it is given (null clears).
  void setCustomizedBufMap(CustomizedBufferMap* map);
  void setPackedExtendedXmpBufArray(std::vector<StereoBuffer>* array);
  void setPackedCustomizedBufArray(std::vector<StereoBuffer>* array);

  StereoBuffer unpackedJpgBuf;
  StereoBuffer unpackedBlurImageBuf;
  StereoBuffer unpackedStandardXmpBuf;
  StereoBuffer unpackedExtendedXmpBuf;
  std::shared_ptr<CustomizedBufferMap> unpackedCustomizedBufMap;
  std::string extendedXmpGuid;
  StereoBuffer packedJpgBuf;
  StereoBuffer packedStandardXmpBuf;
  // Every standard-XMP payload of the file in file order, when it holds more than one.
  std::vector<StereoBuffer> packedStandardXmpBufs;
  std::shared_ptr<std::vector<StereoBuffer>> packedExtendedXmpBufArray;
  std::shared_ptr<std::vector<StereoBuffer>> packedCustomizedBufArray;
  // Set on unpack when the file's extended chunks could not be joined into one whole packet
  // (gaps, overlaps, chunks of another GUID); a write must then refuse.
  bool extendedXmpDamaged = false;
  // Set on unpack when the file's chunks are exactly those that packing the joined packet under
  // their GUID would write (one GUID, the standard packet names it, full chunks in offset
  // order): a write that leaves the packet unchanged can keep them byte for byte.
  bool extendedXmpAsWritten = false;
  // Set on unpack when the file's several standard packets could not be merged into one; the
  // standard packet is then only the last one, and a write must refuse.
  bool standardXmpUnmerged = false;
  // The types an unpack joined into the map when it was given a filter; every other type of the
  // file is in neither the map nor damagedCustomizedTypes, and a pack keeps its sections byte
  // for byte (unless the map has come to hold that type: its new bytes replace them).
  CustomizedTypeFilter customizedTypesJoined;
  // Customized types whose sections are damaged (findSectionFaults), set on
  // unpack: the first fault and the buffer that the unpack joined for the type (empty when it
  // joined none). A pack keeps such a type's sections byte for byte while the map holds the same
  // bytes: re-cut, the part that the file holds would pass for the whole buffer.
  struct DamagedType {
    std::string message;
    StereoBuffer joined;
  };
  std::map<std::string, DamagedType> damagedCustomizedTypes;
};

// The unpacked JPEG under the name the unpack/repack functions use.
using UnpackedJpeg = PackInfo;

}  // namespace stereo
