#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "packer/IPacker.h"

namespace stereo {

class PackInfo;

// A fault in the sections of one customized type, found from their 12-byte headers alone.
struct CustomizedDamage {
  std::string type;
  // The section at fault, counted from 0 among the type's sections in file order.
  size_t section = 0;
  std::string message;
};

// Cuts the customized-data buffers (one per 7-character type name) into APP15 section payloads
// and joins the payloads found in a file back into one buffer per type.
class CustomizedDataPacker : public IPacker {
 public:
  explicit CustomizedDataPacker(PackInfo* packInfo);
  ~CustomizedDataPacker() override;

  // unpackedCustomizedBufMap -> packedCustomizedBufArray, types in key order. A damaged type
  // (see findDamage) whose buffer the map still holds as the unpack joined it keeps the file's
  // own sections byte for byte; new bytes for it are packed as any others.
  void pack() override;
  // packedCustomizedBufArray -> unpackedCustomizedBufMap, sections of a type in file order.
  void unpack() override;
  // The section payloads of one buffer, in serial order; the caller owns the vector. A type name
  // that is not 7 characters long yields no section.
  std::vector<StereoBuffer>* pack(StereoBuffer& buffer, std::string typeName);

  // Every fault of the sections of each type, in the order of the types' first sections. A type
  // is damaged when a section is shorter than its header, when its sections disagree on the
  // declared total, when their serial numbers do not count 0, 1, 2, ... (low 8 bits) in file
  // order (sections missing, doubled or out of order), or when they carry another number of
  // bytes than the total declares. payloads are section payloads in file order; those of one
  // type need not stand together.
  static std::vector<CustomizedDamage> findDamage(const std::vector<StereoBuffer>& payloads);

 private:
  PackInfo* pPackInfo;
};

}  // namespace stereo
