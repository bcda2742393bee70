// The customized-data store in APP15 segments: each type's buffer, cut into numbered sections.
// A section's payload (the segment adds marker FF EF and the length field):
//   +-------------------+-------------+---------+------------------------------------+
//   | total size (BE)   | type name   | serial  | data                               |
//   | bytes 0..3        | 4..10 ASCII | 11      | 12..end: 65446 bytes, last: rest   |
//   +-------------------+-------------+---------+------------------------------------+
// The total is the whole buffer's size; the serial is the section's index, low 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "base/Status.h"

namespace stereo {

// The types the library stores in sections, each under a name of layout::kTypeNameChars.
enum class CustomizedType : uint8_t {
  JpsData,
  JpsMask,
  DepthData,
  DebugBuffer,
  SegmentMask,
  ClearImage,
  LdcData,
};

// "JPSDATA", "JPSMASK", "DEPTHBF", "DEBUGBF", "SEGMASK", "CLRIMAG", "LDCDATA".
const char* customizedTypeName(CustomizedType type);
// The type stored under name; none for any other text.
std::optional<CustomizedType> customizedTypeOf(const std::string& name);

// The header of one section, read from its payload.
struct SectionHeader {
  uint32_t total = 0;  // the declared size of the type's whole buffer
  std::string name;    // the type name's bytes as stored
  uint8_t serial = 0;
  StereoBuffer data;   // the bytes behind the header, a view of the payload
};

// Truncated when the payload is shorter than the header.
Result<SectionHeader> readSectionHeader(const StereoBuffer& payload);
// The type name of a payload long enough to carry one, even when its header is cut after it.
std::optional<std::string> sectionName(const StereoBuffer& payload);

// The section payloads of buffer in serial order, each a new pool buffer; none for an empty
// buffer. BadValue for a name of another length: it would shift the header and could not be
// found again on reading.
Result<std::vector<StereoBuffer>> cutSections(const StereoBuffer& buffer, const std::string& name);

// A fault of one type's sections, found from their headers alone.
struct SectionFault {
  std::string type;
  // The section at fault, counted from 0 among the type's sections in file order.
  size_t section = 0;
  // Reason::DamagedStore, and what is wrong.
  Status status;
};

// Every fault of the sections of each type, in the order of the types' first sections. A type is
// damaged when a section is shorter than its header, when its sections disagree on the declared
// total, when their serials do not count 0, 1, 2, ... (low 8 bits) in file order (sections
// missing, doubled or out of order), or when they carry another number of bytes than the total
// declares. payloads are in file order; those of one type need not stand together.
std::vector<SectionFault> findSectionFaults(const std::vector<StereoBuffer>& payloads);

// One buffer per type, joined from its sections in file order. The declared total is hostile: a
// buffer holds what the type's sections carry, and no more than its first section declares.
// A type whose buffer the pool can not give is left out.
std::map<std::string, StereoBuffer> joinSections(const std::vector<StereoBuffer>& payloads);

// The file's own sections of name, in file order, when they are exactly what cutting buffer
// anew writes (the same data, totals, serials and section sizes), so that a write which leaves
// the type as it was may copy them as they stand. Empty otherwise.
std::vector<StereoBuffer> sectionsAsCut(const std::vector<StereoBuffer>& payloads,
                                        const std::string& name, const StereoBuffer& buffer);

// The payloads of name, in file order.
std::vector<StereoBuffer> sectionsOf(const std::vector<StereoBuffer>& payloads,
                                     const std::string& name);

}  // namespace stereo
