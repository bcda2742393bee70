#pragma once

#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace stereo {

class PackInfo;

// Converts between the serialized XMP packets of a pack info and the APP1 payloads: the standard
// packet behind its signature, the extended packet cut into chunks with a 75-byte header.
class XmpPacker {
 public:
  explicit XmpPacker(PackInfo* packInfo);
  ~XmpPacker();

  void pack();
  // When the standard packet names no GUID (xmpNote:HasExtendedXMP), the extended chunks are
  // joined in file order; otherwise only the named packet's chunks are joined, by their offsets,
  // and a packet they do not cover exactly leaves the extended packet empty and marked damaged.
  // A file of several standard packets unpacks to their merge, which also becomes the packed
  // standard payload (so that a write that leaves the packet as it was packs the merge back,
  // not one of the packets); when the merge fails, the last packet is taken and
  // standardXmpUnmerged is set. Without joinExtended the chunks are left unjoined.
  void unpack(bool joinExtended = true);

  // The chunks of extendedXmp under the record's GUID (a new vector; the caller deletes it).
  std::vector<StereoBuffer>* makeExtXmpData(StereoBuffer& extendedXmp);
  // A new pool buffer with the header of chunk index of a packet of fullLength bytes.
  void getXmpCommonHeader(std::string guid, int fullLength, int index, StereoBuffer& header);
  // The packet behind the signature of a standard payload (a new pool buffer; empty when the
  // payload holds no more than the signature).
  static StereoBuffer unwrapStandard(const StereoBuffer& payload);

 private:
  void unpackStandards();
  // The standard-XMP APP1 payload around packet: signature, zero byte, packet; false when it
  // can not be held.
  static bool wrapStandard(const StereoBuffer& packet, StereoBuffer& payload);
  PackInfo* const pPackInfo;  // never null: the constructor throws
};

}  // namespace stereo
