#pragma once

#include "StereoBuffer.h"
#include "base/Status.h"
#include "format/PackInfo.h"

namespace stereo {

class JpgLayout;
struct JpegWalk;

// The one entry of the packing layer: runs the XMP, customized-data and JPEG packers in their
// fixed order in each direction.
class PackerManager {
 public:
  // Runs the writing direction and returns packInfo->packedJpgBuf: empty when the pack was
  // refused (nothing may be written then) or packInfo is null.
  StereoBuffer pack(PackInfo* packInfo);
  // The same writing direction up to the new JPEG's layout, which views packInfo's buffers
  // (write it before packInfo goes): false where pack would return empty.
  bool packLayout(PackInfo* packInfo, JpgLayout& layout);
  // A new record over jpeg (viewed, not copied) with every unpacked field filled; the caller
  // deletes it. customizedTypes, when given, limits the customized map (and its damage marks)
  // to those types, for a read or write of one record; a pack keeps the others as they are.
  // Without joinExtendedXmp the extended chunks stay as they are in the file, unjoined and not
  // judged: for a read of a record that takes nothing from the extended packet. walked, when
  // given, is the lenient walk of jpeg that the caller made already.
  PackInfo* unpack(StereoBuffer& jpeg, const CustomizedTypeFilter& customizedTypes = std::nullopt,
                   bool joinExtendedXmp = true, const JpegWalk* walked = nullptr);
  // Keeps the standard packet and the extended chunks linked the way other readers join them:
  // new chunks carry the MD5 of the extended packet as their GUID and the standard packet names
  // that GUID in xmpNote:HasExtendedXMP. An extended packet without any property is not written
  // (its buffer is empty), so the file's old chunks (if any) stay, still named by the old
  // standard packet; without chunks the standard packet names none.
  static void linkExtendedXmp(PackInfo& packInfo);
  // Whether packInfo's payloads fit their segments (TooLarge names the one that does not).
  static Status checkPayloads(const PackInfo& packInfo);

 private:
  // The XMP and customized-data packers; false (nothing packed) on a refused record.
  static bool packPayloads(PackInfo* packInfo);
};

}  // namespace stereo
