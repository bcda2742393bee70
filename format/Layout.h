// The byte layout of the JPEG container as this library reads and writes it: markers, APPn
// signatures, header lengths and the payload limits of XMP chunks and customized sections.
// Every other file takes these values from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stereo {
namespace layout {

// Markers (0xFF then the code).
constexpr int kSoi = 0xFFD8;
constexpr int kSos = 0xFFDA;
constexpr int kEoi = 0xFFD9;
constexpr int kApp1 = 0xFFE1;
constexpr int kApp2 = 0xFFE2;
constexpr int kApp15 = 0xFFEF;
constexpr int kDqt = 0xFFDB;
constexpr int kDht = 0xFFC4;
// A marker byte pair that pads: any number may stand in front of a marker.
constexpr int kFillMarker = 0xFFFF;

// A segment: 2 marker bytes, a 2-byte big-endian length that counts itself, then the payload.
constexpr size_t kMarkerBytes = 2;
constexpr size_t kLengthFieldBytes = 2;
constexpr size_t kSegmentHeaderBytes = kMarkerBytes + kLengthFieldBytes;
constexpr size_t kMaxLengthField = 0xFFFF;
constexpr size_t kMaxSegmentPayload = kMaxLengthField - kLengthFieldBytes;
static_assert(kMaxSegmentPayload == 65533, "a length field of 16 bits, counting itself");

// Length of a NUL-free C string literal, for the signatures below.
constexpr size_t textLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// APP1 signatures; XMP ones are followed by one zero byte.
constexpr const char kStandardXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr const char kExtendedXmpSignature[] = "http://ns.adobe.com/xmp/extension/";
constexpr const char kExifSignature[] = "Exif";
constexpr size_t kStandardXmpSignatureBytes = textLength(kStandardXmpSignature);
constexpr size_t kExtendedXmpSignatureBytes = textLength(kExtendedXmpSignature);
constexpr size_t kExifSignatureBytes = textLength(kExifSignature);
constexpr uint8_t kSignatureTerminator = 0;
constexpr size_t kSignatureTerminatorBytes = 1;
static_assert(kStandardXmpSignatureBytes == 28 && kExtendedXmpSignatureBytes == 34, "");

// MPF (multi-picture) APP2 payload; every offset in it counts from the MP header's first byte:
//   +---------+------------------------------------------+------------------------------+
//   | "MPF\0" | MP header: "II*\0" or "MM\0*", IFD offset | MP Index IFD, entries, ...   |
//   | 0..3    | 4..11                                    | 12..end                      |
//   +---------+------------------------------------------+------------------------------+
constexpr const char kMpfSignature[] = "MPF";
constexpr size_t kMpfSignatureBytes = textLength(kMpfSignature) + kSignatureTerminatorBytes;
static_assert(kMpfSignatureBytes == 4, "the signature drawn above");
constexpr size_t kMpfHeaderPos = kMpfSignatureBytes;
// MP Index IFD tags.
enum MpfTag : uint16_t { kMpfTagVersion = 0xB000, kMpfTagNumberOfImages, kMpfTagEntries };
// One MP Entry:
//   +------------+------+--------------------------+--------------------------+
//   | attributes | size | offset from the MP header | dependent entries 1 and 2 |
//   | 0..3       | 4..7 | 8..11 (0 for the primary) | 12..13, 14..15            |
//   +------------+------+--------------------------+--------------------------+
constexpr size_t kMpfEntryBytes = 16;
constexpr size_t kMpfEntrySizePos = 4;
constexpr size_t kMpfEntryOffsetPos = 8;
// The data format bits of an entry's attributes: 0 is JPEG.
constexpr uint32_t kMpfFormatJpeg = 0;

// Standard-XMP APP1 payload:
//   +--------------------------------+------+-----------------+
//   | "http://ns.adobe.com/xap/1.0/" | 0x00 | standard packet |
//   | bytes 0..27                    | 28   | 29..end         |
//   +--------------------------------+------+-----------------+
constexpr size_t kStandardXmpHeaderBytes = kStandardXmpSignatureBytes + kSignatureTerminatorBytes;
// The largest standard packet one segment can carry.
constexpr size_t kMaxStandardXmpPacket = kMaxSegmentPayload - kStandardXmpHeaderBytes;
static_assert(kStandardXmpHeaderBytes == 29 && kMaxStandardXmpPacket == 65504, "");

// Extended-XMP chunk header, followed by up to kExtendedChunkDataBytes of the packet:
//   +--------------------------------------+------+--------------+-------------+-------------+
//   | "http://ns.adobe.com/xmp/extension/" | 0x00 | GUID (ASCII) | full length | offset      |
//   | bytes 0..33                          | 34   | 35..66       | 67..70 (BE) | 71..74 (BE) |
//   +--------------------------------------+------+--------------+-------------+-------------+
// The GUID is the MD5 of the whole extended packet in 32 upper-case hexadecimal digits.
constexpr size_t kGuidChars = 32;
constexpr size_t kChunkFullLengthBytes = 4;
constexpr size_t kChunkOffsetBytes = 4;
constexpr size_t kChunkGuidPos = kExtendedXmpSignatureBytes + kSignatureTerminatorBytes;
constexpr size_t kChunkFullLengthPos = kChunkGuidPos + kGuidChars;
constexpr size_t kChunkOffsetPos = kChunkFullLengthPos + kChunkFullLengthBytes;
constexpr size_t kExtendedChunkHeaderBytes = kChunkOffsetPos + kChunkOffsetBytes;
static_assert(kExtendedChunkHeaderBytes == 75, "the chunk header drawn above");
// The payload of an extended chunk (and of a customized section) the writers never exceed;
// other writers use the same size, which leaves room below the segment limit.
constexpr size_t kMaxChunkPayload = 65458;
static_assert(kMaxChunkPayload <= kMaxSegmentPayload, "a chunk fits one segment");
constexpr size_t kExtendedChunkDataBytes = kMaxChunkPayload - kExtendedChunkHeaderBytes;
static_assert(kExtendedChunkDataBytes == 65383, "");

// Customized-data (APP15) section header, followed by a part of the type's buffer:
//   +--------------------+-----------------------+---------------+
//   | total length (BE)  | type name, 7 ASCII    | serial number |
//   | bytes 0..3         | 4..10                 | 11            |
//   +--------------------+-----------------------+---------------+
constexpr size_t kSectionTotalLengthBytes = 4;
constexpr size_t kTypeNameChars = 7;
constexpr size_t kSectionSerialBytes = 1;
constexpr size_t kSectionTypeNamePos = kSectionTotalLengthBytes;
constexpr size_t kSectionSerialPos = kSectionTypeNamePos + kTypeNameChars;
constexpr size_t kSectionHeaderBytes = kSectionSerialPos + kSectionSerialBytes;
static_assert(kSectionHeaderBytes == 12, "the section header drawn above");
constexpr size_t kSectionDataBytes = kMaxChunkPayload - kSectionHeaderBytes;

// The type names of the customized sections this library writes and reads; an APP15 segment of
// any other name is kept but not read.
inline constexpr char kTypeJpsData[] = "JPSDATA";
inline constexpr char kTypeJpsMask[] = "JPSMASK";
inline constexpr char kTypeDepthData[] = "DEPTHBF";
inline constexpr char kTypeDebugBuffer[] = "DEBUGBF";
inline constexpr char kTypeSegmentMask[] = "SEGMASK";
inline constexpr char kTypeClearImage[] = "CLRIMAG";
inline constexpr char kTypeLdcData[] = "LDCDATA";
inline constexpr const char* kCustomizedTypes[] = {kTypeJpsData,     kTypeJpsMask,
                                                   kTypeDepthData,   kTypeDebugBuffer,
                                                   kTypeSegmentMask, kTypeClearImage,
                                                   kTypeLdcData};
constexpr bool allTypeNamesFit() {
  for (const char* name : kCustomizedTypes) {
    if (textLength(name) != kTypeNameChars) return false;
  }
  return true;
}
static_assert(allTypeNamesFit(), "every type name fills the header's name field");

}  // namespace layout
}  // namespace stereo
