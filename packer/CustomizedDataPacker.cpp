// Cuts the named buffers of a pack info into APP15 section payloads and joins such payloads back
// into whole buffers. unpack sizes and fills one buffer per type, then records in the pack info
// which types findDamage faults, each with the bytes that were joined. pack reads that record
// together with the file's own sections: data that has not changed can keep its sections, and
// changed data is cut anew. Damaged sections therefore survive a write only if unpack has run on
// the same pack info first.
#define LOG_TAG "Parallaxor/CustomizedDataPacker"

#include "packer/CustomizedDataPacker.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "buffer/BufferManager.h"
#include "packer/PackInfo.h"
#include "packer/PackUtils.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

constexpr size_t kPackedReserve = 100;

// Data bytes one section carries: a full payload minus the 12-byte header.
uint32_t dataPerSection() {
  return static_cast<uint32_t>(PackUtils::MAX_BYTE_PER_APP1 -
                               PackUtils::CUSTOMIZED_TOTAL_FORMAT_LENGTH);
}

const uint32_t kHeader = static_cast<uint32_t>(PackUtils::CUSTOMIZED_TOTAL_FORMAT_LENGTH);

// The type name of a payload long enough to carry one (the JPEG walk recognises only those).
std::string nameOf(const StereoBuffer& payload) {
  // Reads seven bytes from offset 4 without a length check, so callers first test hasName or a
  // size of at least 12.
  return std::string(
      reinterpret_cast<const char*>(payload.data) + PackUtils::CUSTOMIZED_TOTAL_LENGTH,
      PackUtils::TYPE_BUFFER_COUNT);
}

// An 11-byte payload passes: it has a name but no serial, and findDamage reports it as shorter
// than its header.
bool hasName(const StereoBuffer& payload) {
  return payload.data != nullptr &&
         payload.size >= static_cast<uint32_t>(PackUtils::CUSTOMIZED_TOTAL_LENGTH +
                                               PackUtils::TYPE_BUFFER_COUNT);
}

bool sameBytes(const StereoBuffer& a, const StereoBuffer& b) {
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
  return a.size == b.size && (a.data == b.data || std::memcmp(a.data, b.data, a.size) == 0);
}

// The file's own sections of type name, in file order, when they are exactly what cutting buffer
// anew writes (the same data, totals, serials and section sizes): a write that leaves the type as
// it was copies them as they stand, sparing a fresh copy of the whole buffer. Empty otherwise.
std::vector<StereoBuffer> sectionsAsCut(const std::vector<StereoBuffer>& payloads,
                                        const std::string& name, const StereoBuffer& buffer) {
  std::vector<StereoBuffer> kept;
  if (buffer.isEmpty()) return kept;
  const uint32_t c = dataPerSection();
  const uint32_t n = buffer.size;
  uint32_t placed = 0;
  for (const StereoBuffer& payload : payloads) {
    if (!hasName(payload) || nameOf(payload) != name) continue;
    // A further section of the type after the buffer is complete means the file is not what a
    // fresh cut would give.
    if (placed == n) return {};
    // For a buffer of 100000 bytes the first section must carry 65446 bytes and the second 34554.
    const uint32_t data = std::min(c, n - placed);
    // The size is tested first, since the later tests read the header and then as many data bytes
    // as expected.
    if (payload.size < kHeader || payload.size - kHeader != data ||
        PackUtils::byteBufferToUint(payload, 0, PackUtils::CUSTOMIZED_TOTAL_LENGTH) != n ||
        payload.data[kHeader - 1] != static_cast<uint8_t>(kept.size() & 0xFF) ||
        std::memcmp(payload.data + kHeader, buffer.data + placed, data) != 0) {
      return {};
    }
    kept.push_back(payload);
    placed += data;
  }
  if (placed != n) return {};
  return kept;
}

}  // namespace

// Groups the payloads by type, in order of first appearance, and checks each group by itself. With
// a total of 150000 bytes and the middle one of three sections lost, the remaining serials are 0
// and 2, so the second section is reported, and so is the sum of 84554 bytes carried. One type can
// thus have several entries, whose index counts within that type's sections.
std::vector<CustomizedDamage> CustomizedDataPacker::findDamage(
    const std::vector<StereoBuffer>& payloads) {
  struct Group {
    std::vector<const StereoBuffer*> sections;
  };
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  for (const StereoBuffer& payload : payloads) {
    if (!hasName(payload)) continue;
    const std::string name = nameOf(payload);
    auto inserted = groups.emplace(name, Group());
    if (inserted.second) order.push_back(name);
    inserted.first->second.sections.push_back(&payload);
  }

  std::vector<CustomizedDamage> damage;
  for (const std::string& name : order) {
    const std::vector<const StereoBuffer*>& sections = groups[name].sections;
    bool headersComplete = true;
    for (size_t i = 0; i < sections.size(); ++i) {
      if (sections[i]->size < kHeader) {
        damage.push_back({name, i, name + " section is shorter than its 12-byte header"});
        headersComplete = false;
      }
    }
    // The checks below read the total and the serial and subtract 12 from each size, which would
    // wrap around for a short section.
    if (!headersComplete) continue;
    auto totalOf = [](const StereoBuffer* s) {
      return PackUtils::byteBufferToUint(*s, 0, PackUtils::CUSTOMIZED_TOTAL_LENGTH);
    };
    const uint32_t total = totalOf(sections.front());
    uint64_t carried = 0;
    for (const StereoBuffer* s : sections) carried += s->size - kHeader;
    for (size_t i = 0; i < sections.size(); ++i) {
      if (totalOf(sections[i]) != total) {
        damage.push_back({name, i,
                          name + " section declares a total of " +
                              std::to_string(totalOf(sections[i])) +
                              " bytes, the type's first section " + std::to_string(total)});
        break;
      }
    }
    for (size_t i = 0; i < sections.size(); ++i) {
      const int serial = sections[i]->data[kHeader - 1];
      // The serial is one byte, so the 257th section is expected to have serial 0 again.
      const int expected = static_cast<int>(i & 0xFF);
      if (serial != expected) {
        damage.push_back({name, i,
                          name + " section " + std::to_string(i + 1) + " of " +
                              std::to_string(sections.size()) + " has serial " +
                              std::to_string(serial) + ", expected " + std::to_string(expected) +
                              " (sections missing or out of order)"});
        break;
      }
    }
    if (carried != total) {
      damage.push_back({name, 0,
                        name + " sections carry " + std::to_string(carried) +
                            " bytes, their declared total is " + std::to_string(total)});
    }
  }
  return damage;
}

CustomizedDataPacker::CustomizedDataPacker(PackInfo* packInfo) : pPackInfo(packInfo) {
  if (packInfo == nullptr) throw std::invalid_argument("pack info can not be null");
}

CustomizedDataPacker::~CustomizedDataPacker() { ALOGD("~CustomizedDataPacker"); }

void CustomizedDataPacker::pack() {
  ALOGD("<pack> begin");
  if (pPackInfo == nullptr) {
    ALOGW("<pack> pPackInfo is null!");
    return;
  }
  if (pPackInfo->unpackedCustomizedBufMap == nullptr) {
    ALOGW("<pack> unpackedCustomizedBufMap is null!");
    return;
  }
  ATRACE_NAME(">>>>CustomizedDataPacker-pack");

  auto packed = std::make_unique<std::vector<StereoBuffer>>();
  packed->reserve(kPackedReserve);
  CustomizedBufferMap& map = *pPackInfo->unpackedCustomizedBufMap;
  // The union brings in damaged types that have no joined buffer, which the map alone would miss
  // and the write would drop. The set also fixes the output order, by name, with each type's
  // sections together.
  std::set<std::string> names;
  for (const auto& entry : map) names.insert(entry.first);
  for (const auto& entry : pPackInfo->damagedCustomizedTypes) names.insert(entry.first);
  for (const std::string& name : names) {
    if (name.empty()) continue;
    auto damaged = pPackInfo->damagedCustomizedTypes.find(name);
    auto value = map.find(name);
    // A type absent from the map stands as an empty buffer in the comparison below. If its joined
    // bytes were empty too, it is kept as unchanged; if they were not, the type counts as removed
    // and is dropped.
    const StereoBuffer now = value == map.end() ? StereoBuffer() : value->second;
    if (damaged != pPackInfo->damagedCustomizedTypes.end() &&
        sameBytes(now, damaged->second.joined) && pPackInfo->packedCustomizedBufArray != nullptr) {
      // Re-cut, the part that the file holds would pass for the whole buffer: keep the file's
      // own sections as they stand.
      ALOGW("<pack> %s kept as the file's sections: %s", name.c_str(),
            damaged->second.message.c_str());
      for (const StereoBuffer& payload : *pPackInfo->packedCustomizedBufArray) {
        if (hasName(payload) && nameOf(payload) == name) packed->push_back(payload);
      }
      continue;
    }
    if (value == map.end()) continue;
    if (damaged != pPackInfo->damagedCustomizedTypes.end()) {
      ALOGW("<pack> %s: new data replaces damaged sections (%s)", name.c_str(),
            damaged->second.message.c_str());
    } else if (pPackInfo->packedCustomizedBufArray != nullptr) {
      const std::vector<StereoBuffer> kept =
          sectionsAsCut(*pPackInfo->packedCustomizedBufArray, name, value->second);
      // Nothing comes back when the data changed, when the file cut it differently or when the
      // buffer is empty; the cut below then decides, and an empty buffer yields no section.
      if (!kept.empty()) {
        packed->insert(packed->end(), kept.begin(), kept.end());
        continue;
      }
    }
    std::unique_ptr<std::vector<StereoBuffer>> sections(pack(value->second, name));
    packed->insert(packed->end(), sections->begin(), sections->end());
  }
  // The old array is read throughout the loop, so it is replaced only here.
  pPackInfo->setPackedCustomizedBufArray(packed.release());
  ALOGD("<pack> end");
}

// APP15 customized section payload (the segment adds marker FF EF and the length field):
//   +-------------------+-------------+---------+------------------------------------+
//   | total size (BE)   | type name   | serial  | data                               |
//   | bytes 0..3        | 4..10 ASCII | 11      | 12..end: 65446 bytes, last: rest   |
//   +-------------------+-------------+---------+------------------------------------+
// The total is the whole buffer's size; the serial is the section's index, low 8 bits.
std::vector<StereoBuffer>* CustomizedDataPacker::pack(StereoBuffer& buffer, std::string typeName) {
  ALOGD("<pack> type name is %s", typeName.c_str());
  auto sections = std::make_unique<std::vector<StereoBuffer>>();
  const uint32_t n = buffer.data == nullptr ? 0 : buffer.size;
  const uint32_t c = dataPerSection();
  // Dividing first and adding one for a remainder cannot overflow, as rounding n up beforehand
  // could near the 32-bit limit. 150000 bytes give two full sections and a third with 19108; an
  // empty buffer gives none.
  const uint32_t count = n / c + (n % c != 0 ? 1 : 0);
  ALOGD("<pack> section count = %u", count);
  // A name of another length would shift the header and could not be found again on reading.
  if (typeName.size() != static_cast<size_t>(PackUtils::TYPE_BUFFER_COUNT)) {
    ALOGW("<pack> type length is not %d, type = %s", PackUtils::TYPE_BUFFER_COUNT,
          typeName.c_str());
    return sections.release();
  }
  const uint32_t head = static_cast<uint32_t>(PackUtils::CUSTOMIZED_TOTAL_FORMAT_LENGTH);
  sections->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = i * c;
    const uint32_t data = std::min(c, n - offset);
    StereoBuffer section;
    BufferManager::createBuffer(head + data, section);
    // This and serial below are views into the section's own memory, so writing to them fills the
    // header in place.
    StereoBuffer total{section.data, static_cast<uint32_t>(PackUtils::CUSTOMIZED_TOTAL_LENGTH)};
    PackUtils::intToByteBuffer(static_cast<int>(n), total);
    std::memcpy(section.data + PackUtils::CUSTOMIZED_TOTAL_LENGTH, typeName.data(),
                PackUtils::TYPE_BUFFER_COUNT);
    StereoBuffer serial{
        section.data + PackUtils::CUSTOMIZED_TOTAL_LENGTH + PackUtils::TYPE_BUFFER_COUNT,
        static_cast<uint32_t>(PackUtils::CUSTOMIZED_SERIAL_NUMBER_LENGTH)};
    PackUtils::intToByteBuffer(static_cast<int>(i), serial);
    std::memcpy(section.data + head, buffer.data + offset, data);
    sections->push_back(section);
  }
  return sections.release();
}

// Joins in two passes: the first sums what each type's sections carry, the second copies their
// data in file order. Serials play no part in the placing, so swapped sections give swapped data,
// which findDamage then reports.
void CustomizedDataPacker::unpack() {
  ALOGD("<unpack> begin");
  if (pPackInfo == nullptr) {
    ALOGW("<unpack> pPackInfo is null!");
    return;
  }
  if (pPackInfo->packedCustomizedBufArray == nullptr) {
    ALOGW("<unpack> packedCustomizedBufArray is null!");
    return;
  }
  ATRACE_NAME(">>>>CustomizedDataPacker-unpack");

  struct Join {
    uint32_t declared = 0;  // total of the type's first section
    uint64_t carried = 0;   // data bytes that the type's sections hold together
    uint64_t placed = 0;
    StereoBuffer buffer;
  };
  const uint32_t head = kHeader;
  const std::vector<StereoBuffer>& payloads = *pPackInfo->packedCustomizedBufArray;

  // The declared total is hostile: a type's buffer is sized by what its sections really carry
  // (summed first), and by the declared total when that is smaller.
  std::map<std::string, Join> joins;
  for (const StereoBuffer& payload : payloads) {
    if (payload.data == nullptr || payload.size < head) continue;
    auto inserted = joins.emplace(nameOf(payload), Join());
    Join& join = inserted.first->second;
    // Only the first section's total counts; a later one that differs is left to findDamage.
    if (inserted.second) {
      join.declared = PackUtils::byteBufferToUint(payload, 0, PackUtils::CUSTOMIZED_TOTAL_LENGTH);
    }
    join.carried += payload.size - head;
  }

  auto result = std::make_unique<CustomizedBufferMap>();
  for (auto& entry : joins) {
    Join& join = entry.second;
    // With 150000 bytes declared and 84554 carried the buffer gets 84554; with 100 declared and
    // 200 carried it gets 100, and the surplus is left out.
    const uint64_t size = std::min<uint64_t>(join.declared, join.carried);
    if (size < join.declared) {
      ALOGW("<unpack> %s declares %u bytes, its sections carry %llu", entry.first.c_str(),
            join.declared, static_cast<unsigned long long>(join.carried));
    }
    // A refused size costs only this type; the others are still joined.
    if (!BufferManager::createBufferChecked(size, join.buffer)) continue;
  }
  for (const StereoBuffer& payload : payloads) {
    if (payload.data == nullptr || payload.size < head) continue;
    // The first pass used the same size test, so the entry exists and this lookup adds none.
    Join& join = joins[nameOf(payload)];
    if (join.buffer.data == nullptr || join.placed >= join.buffer.size) continue;
    const uint64_t n = std::min<uint64_t>(payload.size - head, join.buffer.size - join.placed);
    std::memcpy(join.buffer.data + join.placed, payload.data + head, static_cast<size_t>(n));
    join.placed += n;
  }
  for (auto& entry : joins) {
    Join& join = entry.second;
    if (join.buffer.data == nullptr) continue;
    // Every byte is supplied by construction; keep the guarantee explicit all the same.
    if (join.placed < join.buffer.size) {
      std::memset(join.buffer.data + join.placed, 0,
                  static_cast<size_t>(join.buffer.size - join.placed));
    }
    (*result)[entry.first] = join.buffer;
  }

  // Cleared first so that types found damaged by an earlier unpack do not linger.
  pPackInfo->damagedCustomizedTypes.clear();
  for (const CustomizedDamage& d : findDamage(payloads)) {
    if (pPackInfo->damagedCustomizedTypes.count(d.type) != 0) continue;
    ALOGW("<unpack> damaged: %s", d.message.c_str());
    auto joined = result->find(d.type);
    // pack compares these bytes with the map's to see whether the type was changed. A type whose
    // only section is 11 bytes long was skipped by the join and is recorded with an empty buffer.
    pPackInfo->damagedCustomizedTypes[d.type] = {
        d.message, joined == result->end() ? StereoBuffer() : joined->second};
  }
  // Comes last because release empties result, which the lookups above still need.
  pPackInfo->setCustomizedBufMap(result.release());
  ALOGD("<unpack> end");
}

}  // namespace stereo
