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

  explicit XmpPacker(PackInfo* packInfo);
  ~XmpPacker() override;

  void pack() override;
  // Without a GUID reader, or when the standard packet names no GUID, the extended chunks are
  // joined in file order; otherwise only the named packet's chunks are joined, by their offsets,
  // and a packet they do not cover exactly leaves the extended packet empty and marked damaged.
  void unpack() override;
  void setExtendedGuidReader(ExtendedGuidReader reader);

  std::vector<StereoBuffer>* makeExtXmpData(StereoBuffer& extendedXmp);
  void getXmpCommonHeader(std::string guid, int fullLength, int index, StereoBuffer& header);

  // Joins the chunks whose header carries guid, each at its offset. True only when those chunks
  // cover 0 .. full length exactly (no gap, no overlap, one full length); out is empty otherwise.
  static bool joinChunksByGuid(const std::vector<StereoBuffer>& chunks, const std::string& guid,
                               StereoBuffer& out);
  // Concatenates the data of every chunk in the order given; false (out empty) when the result
  // could not be held in one buffer.
  static bool joinChunksInFileOrder(const std::vector<StereoBuffer>& chunks, StereoBuffer& out);

 private:
  static void writeXmpCommonHeader(const std::string& guid, uint32_t fullLength, uint32_t offset,
                                   uint8_t* header);

  PackInfo* pPackInfo;
  ExtendedGuidReader mExtendedGuidReader;
};

}  // namespace stereo
