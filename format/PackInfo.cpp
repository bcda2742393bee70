/*
 * Starts a default-constructed record with the default GUID and swaps containers whole, leaving
 * copies the old one.
 */
#include "format/PackInfo.h"

namespace stereo {

const char* const PackInfo::DEFAULT_EXTENDED_XMP_GUID = "2CFC4BF2EC59CAA9E6B6BF5A22D8C18C";

PackInfo::PackInfo() : extendedXmpGuid(DEFAULT_EXTENDED_XMP_GUID) {}

void PackInfo::setCustomizedBufMap(CustomizedBufferMap* map) {
  // Resetting a shared_ptr to the pointer it already owns would free the map while still holding
  // it.
  if (map != unpackedCustomizedBufMap.get()) unpackedCustomizedBufMap.reset(map);
}

void PackInfo::setPackedExtendedXmpBufArray(std::vector<StereoBuffer>* array) {
  if (array != packedExtendedXmpBufArray.get()) packedExtendedXmpBufArray.reset(array);
}

void PackInfo::setPackedCustomizedBufArray(std::vector<StereoBuffer>* array) {
  if (array != packedCustomizedBufArray.get()) packedCustomizedBufArray.reset(array);
}

}  // namespace stereo
