#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "packer/IPacker.h"

namespace stereo {

class PackInfo;

// Cuts the customized-data buffers (one per 7-character type name) into APP15 section payloads
// and joins the payloads found in a file back into one buffer per type.
class CustomizedDataPacker : public IPacker {
 public:
  explicit CustomizedDataPacker(PackInfo* packInfo);
  ~CustomizedDataPacker() override;

  // unpackedCustomizedBufMap -> packedCustomizedBufArray, types in key order.
  void pack() override;
  // packedCustomizedBufArray -> unpackedCustomizedBufMap, sections of a type in file order.
  void unpack() override;
  // The section payloads of one buffer, in serial order; the caller owns the vector. A type name
  // that is not 7 characters long yields no section.
  std::vector<StereoBuffer>* pack(StereoBuffer& buffer, std::string typeName);

 private:
  PackInfo* pPackInfo;
};

}  // namespace stereo
