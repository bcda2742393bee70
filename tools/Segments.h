// The marker segments of a JPEG in front of its image data, and the stereo payloads they carry:
// the standard XMP packet, the extended XMP chunks and the customized (APP15) sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/JpegSegments.h"
#include "tools/Cli.h"

namespace cli {

struct Segment {
  int marker = 0;
  long offset = 0;   // of the marker's first byte
  long length = 0;   // the length field as stored (payload + 2)
  stereo::SegmentType type = stereo::SegmentType::Other;  // as the library classifies it
};

using stereo::markerName;

// The library's own (lenient) walk from SOI to SOS, classified by the library.
struct LibraryWalk {
  std::vector<Segment> segments;
  long sosOffset = -1;  // where the image data starts; -1 when no SOS follows the segments
};
LibraryWalk walkAsLibrary(stereo::ByteSpan file);
// Its segments alone.
std::vector<Segment> libraryWalk(stereo::ByteSpan file);

// The same walk, strict: markers must start with 0xFF (fill bytes allowed), every length must
// fit in the file. Stops at SOS or at the first fault.
struct StrictWalk {
  struct Fault {
    long offset;
    std::string message;
  };
  std::vector<Segment> segments;    // in front of SOS, classified
  bool reachedSos = false;
  long sosOffset = -1;
  std::vector<Fault> faults;        // structural errors (at most one: the walk stops there)
  std::vector<std::pair<long, int>> fill;  // offset and count of 0xFF fill bytes before markers
};
StrictWalk strictWalk(stereo::ByteSpan file);

// Bytes of the file a record views.
struct Span {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct ExtendedChunk {
  long segmentOffset = 0;
  bool headerComplete = false;  // the 75-byte chunk header is there
  bool signatureTerminated = false;
  std::string guid;
  uint32_t fullLength = 0;
  uint32_t offset = 0;
  Span data;
};

struct CustomSection {
  long segmentOffset = 0;
  bool headerComplete = false;  // the 12-byte section header is there
  std::string name;
  uint32_t total = 0;
  int serial = 0;
  Span data;
  Span payload;  // the whole section payload, header included
};

// The stereo content of a walked JPEG.
struct StereoLayout {
  std::vector<long> standardOffsets;  // every standard-XMP segment
  Span standardPayload;               // the last one's payload (signature included)
  Span standardPacket;                // the packet behind the 29-byte signature
  bool standardSignatureTerminated = true;
  std::vector<ExtendedChunk> chunks;  // file order
  std::vector<CustomSection> sections;  // recognised types, file order
  std::vector<Segment> unknownApp15;
};
StereoLayout describeLayout(stereo::ByteSpan file, const std::vector<Segment>& segments);

// Chunks of one GUID in file order.
std::vector<const ExtendedChunk*> chunksOf(const StereoLayout& layout, const std::string& guid);
// GUIDs in order of first appearance.
std::vector<std::string> chunkGuids(const StereoLayout& layout);
// The packet of the chunks, joined as the library joins them (extended_xmp::planJoin); false when
// they do not cover their full length exactly once.
bool joinChunks(const std::vector<const ExtendedChunk*>& chunks, Bytes& packet);
// Whether they join, without joining them; fullLength is then the packet's.
bool chunksJoin(const std::vector<const ExtendedChunk*>& chunks, uint32_t& fullLength);

// Customized types in order of first appearance, with their sections.
struct CustomGroup {
  std::string name;
  std::vector<const CustomSection*> sections;
  uint64_t carried = 0;  // data bytes of all sections
};
std::vector<CustomGroup> customGroups(const StereoLayout& layout);

// MD5 of the bytes as 32 upper-case hexadecimal digits.
std::string md5Hex(const uint8_t* data, size_t size);

// The fixed GUID the format's own writers put into every chunk.
extern const char* const kFixedExtendedGuid;

}  // namespace cli
