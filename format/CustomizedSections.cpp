/*
 * Cuts one buffer per type into numbered section payloads, joins stored sections back into
 * buffers, and judges what was stored. cutSections is the writing side. joinSections reads
 * leniently: it skips payloads whose header does not parse and never consults the serials, while
 * findSectionFaults reports what the join passes over in silence. sectionsAsCut links the two
 * sides by testing stored sections against what cutSections would produce. No state is kept
 * between calls; the order of the payload vector is taken as the file order and nothing here sorts
 * by serial.
 */
#include "format/CustomizedSections.h"

#include <algorithm>
#include <cstring>

#include "bytes/BufferManager.h"
#include "bytes/ByteReader.h"
#include "format/Layout.h"

namespace stereo {

namespace {

struct TypeRow {
  CustomizedType type;
  const char* name;
};

// The names are the layout's; the enum gives each a value to compare instead of its text.
constexpr TypeRow kTypes[] = {
    {CustomizedType::JpsData, layout::kTypeJpsData},
    {CustomizedType::JpsMask, layout::kTypeJpsMask},
    {CustomizedType::DepthData, layout::kTypeDepthData},
    {CustomizedType::DebugBuffer, layout::kTypeDebugBuffer},
    {CustomizedType::SegmentMask, layout::kTypeSegmentMask},
    {CustomizedType::ClearImage, layout::kTypeClearImage},
    {CustomizedType::LdcData, layout::kTypeLdcData},
};
// Only the counts are compared, so a type added to the layout without a row here stops the build,
// but the pairing of value and name within a row must be checked by eye.
static_assert(sizeof(kTypes) / sizeof(kTypes[0]) ==
                  sizeof(layout::kCustomizedTypes) / sizeof(layout::kCustomizedTypes[0]),
              "one enum value for each customized type of the layout");

// The header lengths drawn above, as the writer's arithmetic needs them.
constexpr size_t kHeader = layout::kSectionHeaderBytes;
constexpr size_t kData = layout::kSectionDataBytes;
// With the 12-byte header a full payload takes 65458 bytes, within the 65533 that a JPEG segment's
// 16-bit length can cover. Another value would move the section boundaries, and sectionsAsCut
// would then refuse multi-section types cut at the old size.
static_assert(kData == 65446, "a full section carries 65446 data bytes");

Status damaged(const std::string& detail) { return Status(Reason::DamagedStore, detail); }

}  // namespace

// A value outside the table, such as one cast from a number, gives empty text and not a null
// pointer.
const char* customizedTypeName(CustomizedType type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return row.name;
  }
  return "";
}

// The whole text has to match, case included.
std::optional<CustomizedType> customizedTypeOf(const std::string& name) {
  for (const TypeRow& row : kTypes) {
    if (name == row.name) return row.type;
  }
  return std::nullopt;
}

// The fields are read in stored order because each read moves the reader on; the first read that
// fails ends the function with its status. The data view borrows the payload's bytes, so the
// header must not be used once they are released.
Result<SectionHeader> readSectionHeader(const StereoBuffer& payload) {
  ByteReader in(payload, "APP15 section");
  SectionHeader header;
  PX_ASSIGN_OR_RETURN(header.total, in.readU32("total size"));
  PX_ASSIGN_OR_RETURN(header.name, in.readText(layout::kTypeNameChars, "type name"));
  PX_ASSIGN_OR_RETURN(header.serial, in.readU8("serial"));
  PX_ASSIGN_OR_RETURN(header.data, in.readView(in.remaining(), "data"));
  return header;
}

// Needs 11 bytes where readSectionHeader needs 12. A payload cut right after its name can
// therefore still be assigned to its type, which lets findSectionFaults report it.
std::optional<std::string> sectionName(const StereoBuffer& payload) {
  ByteReader in(payload);
  if (!in.skip(layout::kSectionTypeNamePos, "total size").isOk()) return std::nullopt;
  Result<std::string> name = in.readText(layout::kTypeNameChars, "type name");
  if (!name.isOk()) return std::nullopt;
  return std::move(name).value();
}

Result<std::vector<StereoBuffer>> cutSections(const StereoBuffer& buffer, const std::string& name) {
  if (name.size() != layout::kTypeNameChars) {
    return Status(Reason::BadValue, "type length is not " + std::to_string(layout::kTypeNameChars) +
                                        ", type = " + name);
  }
  std::vector<StereoBuffer> sections;
  // A null pointer counts as an empty buffer whatever size it claims, so the loop below does not
  // run and the result is an empty vector.
  const size_t n = buffer.data == nullptr ? 0 : buffer.size;
  // An upper bound: 100000 bytes reserve two places and fill both, with 65446 and 34554 data
  // bytes. An exact multiple of kData leaves one place unused.
  sections.reserve(n / kData + 1);
  for (size_t offset = 0; offset < n; offset += kData) {
    const size_t data = std::min(kData, n - offset);
    StereoBuffer section;
    if (!BufferManager::createBufferChecked(kHeader + data, section)) {
      return Status(Reason::OutOfMemory, name + " section of " + std::to_string(kHeader + data) +
                                             " bytes can not be held");
    }
    uint8_t* p = section.data;
    for (size_t k = 0; k < layout::kSectionTotalLengthBytes; ++k) {
      // Highest byte first: n = 100000 is 0x000186A0 and is stored as 00 01 86 A0. Each section
      // repeats the size of the whole buffer, not its own.
      p[k] = static_cast<uint8_t>(n >> (8 * (layout::kSectionTotalLengthBytes - 1 - k)));
    }
    std::memcpy(p + layout::kSectionTypeNamePos, name.data(), layout::kTypeNameChars);
    // The section is not in the vector yet, so the vector's size is its index. Index 256 wraps to
    // serial 0, which the readers expect as well.
    p[layout::kSectionSerialPos] = static_cast<uint8_t>(sections.size() & 0xFF);
    std::memcpy(p + kHeader, buffer.data + offset, data);
    sections.push_back(section);
  }
  return sections;
}

std::vector<StereoBuffer> sectionsOf(const std::vector<StereoBuffer>& payloads,
                                     const std::string& name) {
  std::vector<StereoBuffer> found;
  for (const StereoBuffer& payload : payloads) {
    // An empty optional equals no string, so a payload too short to carry a name drops out here
    // without a test of its own.
    if (sectionName(payload) == name) found.push_back(payload);
  }
  return found;
}

std::vector<SectionFault> findSectionFaults(const std::vector<StereoBuffer>& payloads) {
  // The map sorts by name; this list keeps the order in which the types first appear, which is the
  // order of the reported faults.
  std::vector<std::string> order;
  std::map<std::string, std::vector<StereoBuffer>> groups;
  for (const StereoBuffer& payload : payloads) {
    std::optional<std::string> name = sectionName(payload);
    if (!name) continue;
    auto inserted = groups.emplace(*name, std::vector<StereoBuffer>());
    if (inserted.second) order.push_back(*name);
    inserted.first->second.push_back(payload);
  }

  std::vector<SectionFault> faults;
  for (const std::string& name : order) {
    const std::vector<StereoBuffer>& group = groups[name];
    std::vector<SectionHeader> headers;
    for (size_t i = 0; i < group.size(); ++i) {
      Result<SectionHeader> header = readSectionHeader(group[i]);
      if (header.isOk()) {
        headers.push_back(std::move(header).value());
      } else {
        faults.push_back({name, i,
                          damaged(name + " section is shorter than its " +
                                  std::to_string(kHeader) + "-byte header")});
      }
    }
    // With a header missing, positions in headers no longer match positions in the group, and sums
    // over them would mislead. Such a type reports its short sections only. Past this point
    // headers holds at least one entry, so front() is valid.
    if (headers.size() != group.size()) continue;

    const uint32_t total = headers.front().total;
    // 64 bits wide, so that adding up many sections can not wrap and match the 32-bit total by
    // accident.
    uint64_t carried = 0;
    for (const SectionHeader& h : headers) carried += h.data.size;
    for (size_t i = 0; i < headers.size(); ++i) {
      if (headers[i].total == total) continue;
      faults.push_back({name, i,
                        damaged(name + " section declares a total of " +
                                std::to_string(headers[i].total) +
                                " bytes, the type's first section " + std::to_string(total))});
      // One report is enough for each kind of fault in a type; later sections often differ for the
      // same reason.
      break;
    }
    for (size_t i = 0; i < headers.size(); ++i) {
      // Serials 0, 2, 3 give a single fault at index 1, "has serial 2, expected 1"; without the
      // break below, the one gap would be reported again for the section after it.
      const unsigned expected = static_cast<unsigned>(i & 0xFF);
      if (headers[i].serial == expected) continue;
      faults.push_back({name, i,
                        damaged(name + " section " + std::to_string(i + 1) + " of " +
                                std::to_string(headers.size()) + " has serial " +
                                std::to_string(headers[i].serial) + ", expected " +
                                std::to_string(expected) + " (sections missing or out of order)")});
      break;
    }
    if (carried != total) {
      // The sum concerns the type as a whole, so the fault is booked on its first section.
      faults.push_back({name, 0,
                        damaged(name + " sections carry " + std::to_string(carried) +
                                " bytes, their declared total is " + std::to_string(total))});
    }
  }
  return faults;
}

// Works in passes: collect the headers and add up each type's data, allocate one buffer per type,
// then copy in payload order. The sizes must be complete before the first allocation, since
// sections of different types may be interleaved.
std::map<std::string, StereoBuffer> joinSections(const std::vector<StereoBuffer>& payloads) {
  struct Join {
    uint32_t declared = 0;  // total of the type's first section
    uint64_t carried = 0;   // data bytes that the type's sections hold together
    // Bytes copied so far, and so the offset at which the type's next section lands.
    size_t placed = 0;
    StereoBuffer buffer;
  };
  std::vector<SectionHeader> headers;
  headers.reserve(payloads.size());
  std::map<std::string, Join> joins;
  for (const StereoBuffer& payload : payloads) {
    Result<SectionHeader> header = readSectionHeader(payload);
    // One unreadable section does not cost the type its other sections; their data closes up over
    // the gap.
    if (!header.isOk()) continue;
    headers.push_back(std::move(header).value());
    const SectionHeader& h = headers.back();
    auto inserted = joins.emplace(h.name, Join());
    if (inserted.second) inserted.first->second.declared = h.total;
    inserted.first->second.carried += h.data.size;
  }

  std::map<std::string, StereoBuffer> buffers;
  for (auto& entry : joins) {
    Join& join = entry.second;
    // A total of 4 GB over 100 carried bytes allocates 100; a total of 100 over 300 carried bytes
    // keeps the first 100. Since the buffer is no larger than what is carried, the copy below
    // fills it completely.
    if (!BufferManager::createBufferChecked(std::min<uint64_t>(join.declared, join.carried),
                                            join.buffer)) {
      // The null data pointer marks the type as failed; the copying loop and the final loop both
      // test for it.
      join.buffer = StereoBuffer();
    }
  }
  for (const SectionHeader& h : headers) {
    Join& join = joins[h.name];
    if (join.buffer.data == nullptr || join.placed >= join.buffer.size) continue;
    // The section that reaches the buffer's end is copied in part, and later ones of that type are
    // skipped by the test above.
    const size_t n = std::min<size_t>(h.data.size, join.buffer.size - join.placed);
    std::memcpy(join.buffer.data + join.placed, h.data.data, n);
    join.placed += n;
  }
  for (auto& entry : joins) {
    if (entry.second.buffer.data != nullptr) buffers[entry.first] = entry.second.buffer;
  }
  return buffers;
}

std::vector<StereoBuffer> sectionsAsCut(const std::vector<StereoBuffer>& payloads,
                                        const std::string& name, const StereoBuffer& buffer) {
  std::vector<StereoBuffer> kept;
  if (buffer.isEmpty()) return kept;
  const size_t n = buffer.size;
  size_t placed = 0;
  for (const StereoBuffer& payload : sectionsOf(payloads, name)) {
    // The buffer is already matched in full, so a further section of this name is surplus and the
    // stored set is not what a new cut would give.
    if (placed == n) return {};
    const size_t data = std::min(kData, n - placed);
    Result<SectionHeader> h = readSectionHeader(payload);
    // The order of the tests matters: the size comparison comes before memcmp, so that neither
    // side is read past its end. The name needs no test, as sectionsOf has selected by it.
    if (!h.isOk() || h->data.size != data || h->total != n ||
        h->serial != static_cast<uint8_t>(kept.size() & 0xFF) ||
        std::memcmp(h->data.data, buffer.data + placed, data) != 0) {
      return {};
    }
    kept.push_back(payload);
    placed += data;
  }
  // Each section matched, but they ended before the buffer did.
  if (placed != n) return {};
  return kept;
}

}  // namespace stereo
