#include "format/PackInfo.h"

namespace stereo {

const char* const PackInfo::DEFAULT_EXTENDED_XMP_GUID = "2CFC4BF2EC59CAA9E6B6BF5A22D8C18C";

PackInfo::PackInfo() : extendedXmpGuid(DEFAULT_EXTENDED_XMP_GUID) {}

PackInfo::~PackInfo() {
  delete unpackedCustomizedBufMap;
  delete packedExtendedXmpBufArray;
  delete packedCustomizedBufArray;
}

void PackInfo::setCustomizedBufMap(CustomizedBufferMap* map) {
  if (map != unpackedCustomizedBufMap) delete unpackedCustomizedBufMap;
  unpackedCustomizedBufMap = map;
}

void PackInfo::setPackedExtendedXmpBufArray(std::vector<StereoBuffer>* array) {
  if (array != packedExtendedXmpBufArray) delete packedExtendedXmpBufArray;
  packedExtendedXmpBufArray = array;
}

void PackInfo::setPackedCustomizedBufArray(std::vector<StereoBuffer>* array) {
  if (array != packedCustomizedBufArray) delete packedCustomizedBufArray;
  packedCustomizedBufArray = array;
}

}  // namespace stereo
