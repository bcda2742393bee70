#pragma once

#include <functional>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "packer/IPacker.h"

namespace stereo {

class PackInfo;

// Converts between the serialized XMP packets of a pack info and the APP1 payloads: the standard
// packet behind its signature, the extended packet cut into chunks with a 75-byte header.
class XmpPacker : public IPacker {
 public:
  // Returns the GUID that a standard packet names in xmpNote:HasExtendedXMP, empty when none.
  using ExtendedGuidReader = std::function<std::string(const StereoBuffer& standardPacket)>;
  // Merges several standard packets (file order) into one new packet; false when it can not.
  using StandardMerger =
      std::function<bool(const std::vector<StereoBuffer>& packets, StereoBuffer& merged)>;

  explicit XmpPacker(PackInfo* packInfo);
  ~XmpPacker() override;

  void pack() override;
  // Without a GUID reader, or when the standard packet names no GUID, the extended chunks are
  // joined in file order; otherwise only the named packet's chunks are joined, by their offsets,
  // and a packet they do not cover exactly leaves the extended packet empty and marked damaged.
  void unpack() override;
  void setExtendedGuidReader(ExtendedGuidReader reader);
  // With a merger, a file of several standard packets unpacks to their merge, which also
  // becomes the packed standard payload (so that a write that leaves the packet as it was packs
  // the merge back, not one of the packets). Without one, or when the merge fails, the last
  // packet is taken and standardXmpUnmerged is set.
  void setStandardMerger(StandardMerger merger);

  std::vector<StereoBuffer>* makeExtXmpData(StereoBuffer& extendedXmp);
  void getXmpCommonHeader(std::string guid, int fullLength, int index, StereoBuffer& header);

  // Joins the chunks whose header carries guid, each at its offset. True only when those chunks
  // cover 0 .. full length exactly (no gap, no overlap, one full length); out is empty otherwise.
  static bool joinChunksByGuid(const std::vector<StereoBuffer>& chunks, const std::string& guid,
                               StereoBuffer& out);
  // The chunks are those that makeExtXmpData would make of their joined packet under guid.
  static bool isAsWritten(const std::vector<StereoBuffer>& chunks, const std::string& guid);
  // Concatenates the data of every chunk in the order given; false (out empty) when the result
  // could not be held in one buffer.
  static bool joinChunksInFileOrder(const std::vector<StereoBuffer>& chunks, StereoBuffer& out);

 private:
  void unpackStandards();
  // The standard-XMP APP1 payload around packet: signature, zero byte, packet; false when it
  // can not be held.
  static bool wrapStandard(const StereoBuffer& packet, StereoBuffer& payload);
  // The packet behind the signature of a standard payload (a new pool buffer; empty when the
  // payload holds no more than the signature).
  static StereoBuffer unwrapStandard(const StereoBuffer& payload);
  static void writeXmpCommonHeader(const std::string& guid, uint32_t fullLength, uint32_t offset,
                                   uint8_t* header);

  PackInfo* pPackInfo;
  ExtendedGuidReader mExtendedGuidReader;
  StandardMerger mStandardMerger;
};

}  // namespace stereo
