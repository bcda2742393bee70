// The stereo payloads of a walked JPEG as check, inspect and the holdings read them: the standard
// XMP packet, the extended XMP chunks and the customized (APP15) sections, each a view of the
// file's bytes with the segment it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/JpegSegments.h"

namespace stereo {
namespace inspect {

struct ExtendedChunk {
  size_t segmentOffset = 0;
  bool headerComplete = false;  // the 75-byte chunk header is there
  bool signatureTerminated = false;
  std::string guid;
  uint32_t fullLength = 0;
  uint32_t offset = 0;
  ByteSpan data;
};

struct CustomSection {
  size_t segmentOffset = 0;
  bool headerComplete = false;  // the 12-byte section header is there
  std::string name;
  uint32_t total = 0;
  int serial = 0;
  ByteSpan data;
  ByteSpan payload;  // the whole section payload, header included
};

struct StereoLayout {
  std::vector<size_t> standardOffsets;  // every standard-XMP segment
  ByteSpan standardPacket;              // the last one's packet, behind the 29-byte signature
  bool standardSignatureTerminated = true;
  std::vector<ExtendedChunk> chunks;    // file order
  std::vector<CustomSection> sections;  // recognised types, file order
  std::vector<JpegSegment> unknownApp15;
};
StereoLayout describeLayout(ByteSpan file, const std::vector<JpegSegment>& segments);

// One lenient walk of a photo and the stereo payloads it found. A photo handle keeps it, so that
// its record reads and holdings queries do not walk the bytes again; it views the bytes walked.
struct PhotoScan {
  std::optional<JpegWalk> walk;  // none for bytes that do not start with SOI
  StereoLayout layout;
};
std::shared_ptr<const PhotoScan> scanPhoto(ByteSpan file);

// Chunks of one GUID in file order.
std::vector<const ExtendedChunk*> chunksOf(const StereoLayout& layout, const std::string& guid);
// GUIDs in order of first appearance.
std::vector<std::string> chunkGuids(const StereoLayout& layout);
// The packet of the chunks, joined as the library joins them (extended_xmp::planJoin); false when
// they do not cover their full length exactly once.
bool joinChunks(const std::vector<const ExtendedChunk*>& chunks, std::vector<uint8_t>& packet);
// Whether they join, without joining them; fullLength is then the packet's.
bool chunksJoin(const std::vector<const ExtendedChunk*>& chunks, uint32_t& fullLength);

// Customized types in order of first appearance, with their sections.
struct CustomGroup {
  std::string name;
  std::vector<const CustomSection*> sections;
  uint64_t carried = 0;  // data bytes of all sections
};
std::vector<CustomGroup> customGroups(const StereoLayout& layout);

}  // namespace inspect
}  // namespace stereo
