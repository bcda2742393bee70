#define LOG_TAG "Parallaxor/StereoDataRemover"

#include "facade/StereoDataRemover.h"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bytes/BufferManager.h"
#include "bytes/ByteReader.h"
#include "container/DynamicDepthRead.h"
#include "container/PackerManager.h"
#include "container/XmpPacker.h"
#include "facade/LockedFile.h"
#include "facade/ReadWriteLockFileUtils.h"
#include "format/DynamicDepth.h"
#include "format/JpgPacker.h"
#include "format/Layout.h"
#include "format/Mpf.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "format/Section.h"
#include "platform/Log.h"
#include "stores/Namespaces.h"
#include "stores/StandardXmpMerge.h"
#include "stores/XmpMeta.h"

namespace stereo {

namespace {

const char* const NS_XMP_NOTE = ns::kXmpNote.uri;
const char* const PREFIX_XMP_NOTE = ns::kXmpNote.prefix;
const char* const HAS_EXTENDED_XMP = ns::kHasExtendedXmp;
constexpr int APP1 = layout::kApp1;
constexpr size_t MAX_SEGMENT_PAYLOAD = layout::kMaxSegmentPayload;
constexpr size_t CHUNK_GUID_AT = layout::kChunkGuidPos;
constexpr size_t GUID_LENGTH = layout::kGuidChars;

// Takes the removal's properties and namespaces out of a packet; how many went.
Result<int> removeFrom(XmpMeta& meta, const StereoRemoval& what) {
  int removed = 0;
  for (const StereoRemoval::Property& p : what.properties) {
    if (!meta.hasProperty(p.nameSpace, p.name)) continue;
    PX_TRY(meta.deleteProperty(p.nameSpace, p.name));
    ++removed;
  }
  for (const std::string& ns : what.namespaces) removed += meta.deleteNamespace(ns);
  return removed;
}

bool serialized(const XmpMeta& meta, StereoBuffer& out) {
  Result<StereoBuffer> packet = meta.serializeToBuffer();
  out = packet.isOk() ? *packet : StereoBuffer();
  return !out.isEmpty();
}

// Owns both the list the walk returns and the sections in it, so the early returns inside the copy
// loop free them too.
struct Sections {
  std::vector<Section*>* list = nullptr;
  ~Sections() {
    if (list == nullptr) return;
    for (Section* s : *list) delete s;
    delete list;
  }
};

void append(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  out.insert(out.end(), data, data + size);
}

// The length field counts its own two bytes but not the marker, high byte first: a payload of 10
// bytes is written with length 12 (00 0C) and takes 14 bytes in all. A payload over the limit
// returns false with out untouched.
bool appendSegment(std::vector<uint8_t>& out, int marker, const StereoBuffer& payload) {
  if (payload.size > MAX_SEGMENT_PAYLOAD) return false;
  const size_t length = payload.size + 2;
  const uint8_t head[4] = {static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  append(out, head, sizeof(head));
  append(out, payload.data, payload.size);
  return true;
}

// The section's offset is that of its marker, so the payload starts 4 bytes later and is 2 shorter
// than the length field: offset 100 and length 80 give 78 bytes from 104. Sizes are compared by
// subtraction after the offset is checked, so they can not wrap. A segment that is too short or
// runs past the file gives an empty string.
std::string chunkGuid(const StereoBuffer& jpeg, const Section& s) {
  if (s.length < 2 || s.offset > jpeg.size || 4 > jpeg.size - s.offset) return std::string();
  const size_t payload = s.offset + 4;
  const size_t size = s.length - 2;
  if (size > jpeg.size - payload || size > jpeg.size - payload || CHUNK_GUID_AT + GUID_LENGTH > size) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(jpeg.data + payload + CHUNK_GUID_AT),
                     GUID_LENGTH);
}

}  // namespace

namespace {

// Several standard packets that did not merge, because one of them does not parse: the read
// saw only the last, and the rewrite replaces them all. Those that parse are merged in its place;
// false when none does (they then go as one that does not parse).
Result<bool> mergeParseablePackets(PackInfo& unpacked, std::vector<std::string>& damagedDropped) {
  std::vector<StereoBuffer> parseable;
  for (const StereoBuffer& payload : unpacked.packedStandardXmpBufs) {
    const StereoBuffer packet = XmpPacker::unwrapStandard(payload);
    if (XmpMeta::parse(packet).isOk()) {
      parseable.push_back(packet);
    } else {
      damagedDropped.push_back("a standard XMP packet, which does not parse");
    }
  }
  if (parseable.empty()) {
    damagedDropped.clear();
    return false;
  }
  StereoBuffer merged = parseable.front();
  if (parseable.size() > 1 && !StandardXmpMerge::merge(parseable, merged)) {
    return Status(Reason::DamagedXmp, "the standard XMP packets that parse can not be merged");
  }
  unpacked.unpackedStandardXmpBuf = merged;
  return true;
}

}  // namespace

StereoRemoval StereoRemoval::everything() {
  StereoRemoval all;
  all.customTypes.assign(std::begin(layout::kCustomizedTypes), std::end(layout::kCustomizedTypes));
  all.namespaces = {ns::kRefocus.uri, ns::kSegment.uri, ns::kGDepth.uri, ns::kGFocus.uri,
                    ns::kGImage.uri,
                    dd::Names::DEVICE, dd::Names::CONTAINER, dd::Names::ITEM, dd::Names::PROFILE,
                    dd::Names::CAMERA, dd::Names::IMAGE, dd::Names::DEPTHMAP};
  all.appendedItems = true;
  return all;
}

Result<StereoRemoved> StereoDataRemover::remove(const StereoBuffer& jpeg,
                                                const StereoRemoval& what) {
  int removed = 0;
  if (jpeg.isEmpty() || jpeg.size < 4 || jpeg.data[0] != 0xFF || jpeg.data[1] != 0xD8) {
    return Status(Reason::NotAJpeg, "not a JPEG file");
  }
  StereoBuffer file = jpeg;
  PackerManager packerManager;
  std::unique_ptr<PackInfo> unpacked(packerManager.unpack(file));

  // A removal of customized types alone leaves both packets as they are, even damaged ones.
  const bool touchesXmp = !what.properties.empty() || !what.namespaces.empty();
  const StereoBuffer noPacket;
  std::vector<std::string> damagedDropped;
  bool standardMerged = false;
  if (touchesXmp && unpacked->standardXmpUnmerged) {
    const size_t count = unpacked->packedStandardXmpBufs.size();
    if (!what.damagedPackets) {
      return Status(Reason::DamagedXmp, "the " + std::to_string(count) +
                                            " standard XMP packets can not be merged: one does "
                                            "not parse");
    }
    PX_ASSIGN_OR_RETURN(standardMerged, mergeParseablePackets(*unpacked, damagedDropped));
    removed += static_cast<int>(damagedDropped.size());
  }
  Result<XmpMeta> parsedStandard =
      XmpMeta::parse(touchesXmp ? unpacked->unpackedStandardXmpBuf : noPacket);
  const bool hasStandard = touchesXmp && !unpacked->unpackedStandardXmpBuf.isEmpty();
  // A standard packet that goes whole takes the extended one it names with it: kept without its
  // link, no reader would find that one.
  bool dropStandard = false;
  bool dropExtended = false;
  if (!parsedStandard.isOk()) {
    if (!what.damagedPackets) {
      return Status(Reason::DamagedXmp, "the standard XMP can not be parsed");
    }
    dropStandard = true;
    dropExtended = !unpacked->unpackedExtendedXmpBuf.isEmpty() || unpacked->extendedXmpDamaged;
    damagedDropped.push_back("the standard XMP packet, which does not parse");
  }
  // The packet as parsed; null for one that goes whole.
  XmpMeta* standard = dropStandard ? nullptr : &*parsedStandard;
  int fromStandard = 0;
  if (hasStandard && standard != nullptr) {
    PX_ASSIGN_OR_RETURN(fromStandard, removeFrom(*standard, what));
  }

  const bool hasExtended = touchesXmp && !unpacked->unpackedExtendedXmpBuf.isEmpty();
  bool extendedChanged = false;
  StereoBuffer newExtended;
  // Chunks that can not be joined may hold what is to go; they are neither read nor kept blindly.
  if (touchesXmp && unpacked->extendedXmpDamaged && !dropExtended) {
    if (!what.damagedPackets) return Status(Reason::DamagedXmp, "the extended XMP is damaged");
    dropExtended = true;
    damagedDropped.push_back("the extended XMP chunks, which do not join");
  }
  if (hasExtended && !dropExtended) {
    Result<XmpMeta> parsedExtended = XmpMeta::parse(unpacked->unpackedExtendedXmpBuf);
    if (!parsedExtended.isOk() && !what.damagedPackets) {
      return Status(Reason::DamagedXmp, "the extended XMP can not be parsed");
    }
    if (!parsedExtended.isOk()) {
      dropExtended = true;
      damagedDropped.push_back("the extended XMP packet, which does not parse");
    } else {
      XmpMeta& extended = *parsedExtended;
      PX_ASSIGN_OR_RETURN(const int fromExtended, removeFrom(extended, what));
      extendedChanged = fromExtended > 0;
      removed += fromExtended;
      if (extendedChanged && extended.hasAnyProperty() && !serialized(extended, newExtended)) {
        return Status(Reason::Internal, "the extended XMP can not be serialised");
      }
    }
  }
  std::string namedGuid;
  if (standard != nullptr) {
    Result<std::string> guid = standard->getPropertyString(NS_XMP_NOTE, HAS_EXTENDED_XMP);
    if (guid.isOk()) namedGuid = *guid;
  }
  if (dropExtended) {
    // Every chunk under the named GUID goes (all of them when none is named); the link with them.
    extendedChanged = true;
    removed += 1;
  }
  if (dropStandard) {
    removed += 1;
  } else if (extendedChanged) {
    // The chunks are written anew under the MD5 of their packet, or go with their last property.
    if (newExtended.isEmpty()) {
      PX_TRY(standard->deleteProperty(NS_XMP_NOTE, HAS_EXTENDED_XMP));
    } else {
      PX_TRY(standard->registerNamespace(NS_XMP_NOTE, PREFIX_XMP_NOTE));
      PX_TRY(standard->setPropertyString(NS_XMP_NOTE, HAS_EXTENDED_XMP,
                                         PackUtils::getMD5(newExtended)));
    }
    ++fromStandard;
  }
  removed += fromStandard;

  PackInfo packed;
  packed.unpackedExtendedXmpBuf = newExtended;
  if (!newExtended.isEmpty()) packed.extendedXmpGuid = PackUtils::getMD5(newExtended);
  const bool standardChanged = fromStandard > 0 || dropStandard || standardMerged;
  const bool standardKept = !dropStandard && (!standardChanged || standard->hasAnyProperty());
  if (standardChanged && standardKept && !serialized(*standard, packed.unpackedStandardXmpBuf)) {
    return Status(Reason::Internal, "the standard XMP can not be serialised");
  }
  XmpPacker(&packed).pack();

  PackInfo walkInfo;
  JpgPacker walker(&walkInfo);
  ByteReader stream(file);
  Sections sections;
  sections.list = walker.parseAppInfoFromStream(stream);
  std::vector<uint8_t> bytes;
  bytes.reserve(file.size);
  append(bytes, file.data, 2);
  size_t copied = 2;
  bool chunksWritten = false;
  bool standardWritten = false;
  if (sections.list != nullptr) {
    for (const Section* s : *sections.list) {
      // The walk's end: whatever follows is copied as it is.
      if (s->length < 2) break;
      const size_t start = s->offset;
      const size_t span = s->length + 2;
      if (start < copied || start > file.size || span > file.size - start) break;
      const size_t end = start + span;
      append(bytes, file.data + copied, start - copied);  // fill bytes in front, as they were
      copied = end;
      bool keep = true;
      bool ok = true;
      if (s->type == SegmentType::StandardXmp && standardChanged) {
        // The read joined every standard packet into one: it takes the first one's place, as a
        // write leaves it, and the others go (each would repeat the whole of it).
        keep = false;
        if (standardKept && !standardWritten) {
          ok = appendSegment(bytes, APP1, packed.packedStandardXmpBuf);
        }
        standardWritten = true;
      } else if (s->type == SegmentType::ExtendedXmp && extendedChanged &&
                 (namedGuid.empty() || chunkGuid(file, *s) == namedGuid)) {
        keep = false;
        if (!chunksWritten && packed.packedExtendedXmpBufArray != nullptr) {
          for (const StereoBuffer& chunk : *packed.packedExtendedXmpBufArray) {
            ok = ok && appendSegment(bytes, APP1, chunk);
          }
        }
        chunksWritten = true;
      } else {
        const std::optional<CustomizedType> customized = customizedTypeOf(s->type);
        for (const std::string& type : what.customTypes) {
          if (customized && customizedTypeOf(type) == customized) keep = false;
        }
        if (!keep) ++removed;
      }
      if (!ok) {
        return Status(Reason::TooLarge, "a rewritten XMP packet does not fit its segment");
      }
      if (keep) append(bytes, file.data + start, end - start);
    }
  }
  // The container's items follow the picture's EOI; whatever follows them stays.
  size_t itemsFrom = file.size;
  size_t itemsTo = file.size;
  if (what.appendedItems && dd::fileMayHoldContainer(file)) {
    const dd::Container container = dd::readContainer(file);
    if (container.valid() && !container.olderGoogleContainer && container.items.size() > 1 &&
        container.primaryEnd >= copied && container.itemsEnd() <= file.size) {
      // Another writer's bytes in front of the first item stay too.
      itemsFrom = static_cast<size_t>(container.items[1].offset - container.items[0].padding);
      itemsTo = static_cast<size_t>(container.itemsEnd());
      removed += static_cast<int>(container.items.size() - 1);  // the primary image stays
    }
  }
  // From the SOS on, the photo's bytes stay whole but for the items: MP entries follow them.
  const std::vector<mpf::KeptRun> kept = {
      {copied, itemsFrom - copied, bytes.size()},
      {itemsTo, file.size - itemsTo, bytes.size() + (itemsFrom - copied)}};
  append(bytes, file.data + copied, itemsFrom - copied);
  append(bytes, file.data + itemsTo, file.size - itemsTo);
  if (removed == 0) return StereoRemoved{jpeg, 0, {}};
  PX_TRY(mpf::repointIn(ByteSpan{file.data, file.size}, bytes.data(), bytes.size(), &kept));
  StereoBuffer out;
  if (!BufferManager::createBufferChecked(bytes.size(), out)) {
    return Status(Reason::OutOfMemory, "no memory for the new photo");
  }
  std::memcpy(out.data, bytes.data(), bytes.size());
  return StereoRemoved{out, removed, damagedDropped};
}

Result<StereoRemoved> StereoDataRemover::removeFromFile(const std::string& filePath,
                                                        const StereoRemoval& what,
                                                        const LockWait& wait) {
  ScopedFileLock lock(filePath, ScopedFileLock::WRITE, wait);
  PX_TRY(lock.status());
  PX_ASSIGN_OR_RETURN(const StereoBuffer file, readLockedFile(filePath));
  if (startsWithSoi(ByteSpan{file.data, file.size})) PX_TRY(checkWholePicture(file, filePath));
  const Result<StereoRemoved> result = remove(file, what);
  if (!result.isOk()) {
    ALOGE("<removeFromFile> %s: %s, not written", filePath.c_str(),
          result.status().message().c_str());
    return result.status();
  }
  if (result->removed > 0) {
    PX_TRY(writeLockedFile(filePath, {iovec{result->photo.data, result->photo.size}}));
  }
  return result;
}

}  // namespace stereo
