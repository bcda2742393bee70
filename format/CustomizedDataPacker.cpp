// Joins section payloads into one buffer per type name and cuts such buffers into payloads again,
// both kept in one PackInfo. Besides the map, unpack leaves two records there: the filter it was
// given and, for each damaged type, the buffer it joined. pack reads both to decide for each name
// whether the existing sections are copied or new ones are cut, so the records must belong to the
// payload array that is still in place.
#define LOG_TAG "Parallaxor/CustomizedDataPacker"

#include "format/CustomizedDataPacker.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "format/CustomizedSections.h"
#include "format/PackInfo.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

constexpr size_t kPackedReserve = 100;

// Two empty buffers are equal, an empty and a filled one are not. The pointer test spares the
// memcmp when the map still holds the very buffer that unpack joined.
bool sameBytes(const StereoBuffer& a, const StereoBuffer& b) {
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
  return a.size == b.size && (a.data == b.data || std::memcmp(a.data, b.data, a.size) == 0);
}

}  // namespace

CustomizedDataPacker::CustomizedDataPacker(PackInfo* packInfo) : pPackInfo(packInfo) {
  if (packInfo == nullptr) throw std::invalid_argument("pack info can not be null");
}

CustomizedDataPacker::~CustomizedDataPacker() { ALOGD("~CustomizedDataPacker"); }

void CustomizedDataPacker::pack() {
  ALOGD("<pack> begin");
  // Without a map the payload array stays as it was; an empty map goes on and replaces it.
  if (pPackInfo->unpackedCustomizedBufMap == nullptr) {
    ALOGW("<pack> unpackedCustomizedBufMap is null!");
    return;
  }
  ATRACE_NAME(">>>>CustomizedDataPacker-pack");

  auto packed = std::make_unique<std::vector<StereoBuffer>>();
  packed->reserve(kPackedReserve);
  CustomizedBufferMap& map = *pPackInfo->unpackedCustomizedBufMap;
  const std::vector<StereoBuffer> none;
  const std::vector<StereoBuffer>& file =
      pPackInfo->packedCustomizedBufArray != nullptr ? *pPackInfo->packedCustomizedBufArray : none;
  const CustomizedTypeFilter& joined = pPackInfo->customizedTypesJoined;
  // The set sorts the names and packs each once, whatever number of sources lists it. Damaged
  // names are added because a type that could not be joined has no map entry.
  std::set<std::string> names;
  for (const auto& entry : map) names.insert(entry.first);
  for (const auto& entry : pPackInfo->damagedCustomizedTypes) names.insert(entry.first);
  std::set<std::string> leftOut;
  // Only a filtered unpack leaves types unjoined. With the filter {DEPTHBF}, the file's JPSDATA is
  // left out of the cutting, unless the map has gained a JPSDATA entry since then: that one is
  // packed.
  if (joined) {
    for (const StereoBuffer& payload : file) {
      const std::optional<std::string> name = sectionName(payload);
      if (name && joined->count(*name) == 0 && map.count(*name) == 0) leftOut.insert(*name);
    }
    names.insert(leftOut.begin(), leftOut.end());
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (leftOut.count(name) != 0) {
      // Nobody unpacked it, so nobody changed it.
      const std::vector<StereoBuffer> own = sectionsOf(file, name);
      packed->insert(packed->end(), own.begin(), own.end());
      continue;
    }
    auto damaged = pPackInfo->damagedCustomizedTypes.find(name);
    auto value = map.find(name);
    // A missing entry counts as an empty buffer, which is also what unpack records for a damaged
    // type without a joined buffer, so the two compare equal.
    const StereoBuffer now = value == map.end() ? StereoBuffer() : value->second;
    if (damaged != pPackInfo->damagedCustomizedTypes.end() &&
        sameBytes(now, damaged->second.joined) && pPackInfo->packedCustomizedBufArray != nullptr) {
      // Re-cut, the part that the file holds would pass for the whole buffer: keep the file's
      // own sections as they stand.
      ALOGW("<pack> %s kept as the file's sections: %s", name.c_str(),
            damaged->second.message.c_str());
      const std::vector<StereoBuffer> own = sectionsOf(file, name);
      packed->insert(packed->end(), own.begin(), own.end());
      continue;
    }
    // A damaged type whose joined buffer was removed from the map ends here and gets no sections.
    if (value == map.end()) continue;
    if (damaged != pPackInfo->damagedCustomizedTypes.end()) {
      ALOGW("<pack> %s: new data replaces damaged sections (%s)", name.c_str(),
            damaged->second.message.c_str());
    } else {
      // A type the write leaves as the file had it is copied as it stands, not cut anew.
      const std::vector<StereoBuffer> kept = sectionsAsCut(file, name, value->second);
      if (!kept.empty()) {
        packed->insert(packed->end(), kept.begin(), kept.end());
        continue;
      }
    }
    // The overload returns an empty vector when cutting fails, so that type is left out and the
    // others go on.
    std::unique_ptr<std::vector<StereoBuffer>> sections(pack(value->second, name));
    packed->insert(packed->end(), sections->begin(), sections->end());
  }
  // file may refer to the old array, so the array is replaced only after the last copy from it.
  pPackInfo->setPackedCustomizedBufArray(packed.release());
  ALOGD("<pack> end");
}

std::vector<StereoBuffer>* CustomizedDataPacker::pack(StereoBuffer& buffer, std::string typeName) {
  ALOGD("<pack> type name is %s", typeName.c_str());
  Result<std::vector<StereoBuffer>> sections = cutSections(buffer, typeName);
  if (!sections.isOk()) {
    ALOGW("<pack> %s", sections.status().detail().c_str());
    return new std::vector<StereoBuffer>();
  }
  ALOGD("<pack> section count = %zu", sections->size());
  return new std::vector<StereoBuffer>(std::move(sections).value());
}

void CustomizedDataPacker::unpack(const CustomizedTypeFilter& types) {
  ALOGD("<unpack> begin");
  if (pPackInfo->packedCustomizedBufArray == nullptr) {
    ALOGW("<unpack> packedCustomizedBufArray is null!");
    return;
  }
  ATRACE_NAME(">>>>CustomizedDataPacker-unpack");

  std::vector<StereoBuffer> chosen;
  if (types) {
    for (const StereoBuffer& payload : *pPackInfo->packedCustomizedBufArray) {
      const std::optional<std::string> name = sectionName(payload);
      if (name && types->count(*name) != 0) chosen.push_back(payload);
    }
  }
  const std::vector<StereoBuffer>& payloads = types ? chosen : *pPackInfo->packedCustomizedBufArray;
  // pack needs the filter to tell a type that was not joined from one removed from the map.
  pPackInfo->customizedTypesJoined = types;
  auto result = std::make_unique<CustomizedBufferMap>(joinSections(payloads));
  pPackInfo->damagedCustomizedTypes.clear();
  for (const SectionFault& fault : findSectionFaults(payloads)) {
    // A type can have several faults; the message of its first one stays.
    if (pPackInfo->damagedCustomizedTypes.count(fault.type) != 0) continue;
    ALOGW("<unpack> damaged: %s", fault.status.detail().c_str());
    auto joined = result->find(fault.type);
    pPackInfo->damagedCustomizedTypes[fault.type] = {
        fault.status.detail(), joined == result->end() ? StereoBuffer() : joined->second};
  }
  pPackInfo->setCustomizedBufMap(result.release());
  ALOGD("<unpack> end");
}

}  // namespace stereo
