#include "tools/Segments.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "buffer/BufferTypeInputStream.h"
#include "format/Layout.h"
#include "packer/JpgPacker.h"
#include "packer/PackInfo.h"
#include "packer/Section.h"

namespace cli {

const char* const kXmpNoteNamespace = "http://ns.adobe.com/xmp/note/";
const char* const kHasExtendedXmp = "HasExtendedXMP";
const char* const kFixedExtendedGuid = stereo::PackInfo::DEFAULT_EXTENDED_XMP_GUID;

namespace {

namespace layout = stereo::layout;
constexpr size_t kStandardHeader = layout::kStandardXmpHeaderBytes;
constexpr size_t kChunkHeader = layout::kExtendedChunkHeaderBytes;
constexpr size_t kSectionHeader = layout::kSectionHeaderBytes;

uint32_t bigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void deleteSections(std::vector<stereo::Section*>* sections) {
  if (sections == nullptr) return;
  for (stereo::Section* section : *sections) delete section;
  delete sections;
}

bool isStandalone(int code) {
  return code == 0x01 || (code >= 0xD0 && code <= 0xD9);
}

}  // namespace

std::string markerName(int marker) {
  const int code = marker & 0xFF;
  if ((marker & 0xFF00) != 0xFF00) return "?";
  char text[16];
  if (code >= 0xE0 && code <= 0xEF) {
    std::snprintf(text, sizeof(text), "APP%d", code - 0xE0);
    return text;
  }
  if (code >= 0xD0 && code <= 0xD7) {
    std::snprintf(text, sizeof(text), "RST%d", code - 0xD0);
    return text;
  }
  switch (code) {
    case 0xC4: return "DHT";
    case 0xC8: return "JPG";
    case 0xCC: return "DAC";
    case 0xD8: return "SOI";
    case 0xD9: return "EOI";
    case 0xDA: return "SOS";
    case 0xDB: return "DQT";
    case 0xDC: return "DNL";
    case 0xDD: return "DRI";
    case 0xDE: return "DHP";
    case 0xDF: return "EXP";
    case 0xFE: return "COM";
    case 0x01: return "TEM";
    default: break;
  }
  if (code >= 0xC0 && code <= 0xCF) {
    std::snprintf(text, sizeof(text), "SOF%d", code - 0xC0);
    return text;
  }
  if (code >= 0xF0 && code <= 0xFD) {
    std::snprintf(text, sizeof(text), "JPG%d", code - 0xF0);
    return text;
  }
  return "?";
}

std::vector<Segment> libraryWalk(Bytes& file) {
  std::vector<Segment> result;
  if (file.empty()) return result;
  stereo::PackInfo packInfo;
  stereo::JpgPacker packer(&packInfo);
  stereo::BufferTypeInputStream stream(view(file));
  std::vector<stereo::Section*>* sections = packer.parseAppInfoFromStream(stream);
  if (sections == nullptr) return result;
  for (const stereo::Section* section : *sections) {
    if (section == nullptr) continue;
    Segment segment;
    segment.marker = section->marker;
    segment.offset = section->offset;
    segment.length = section->length;
    segment.type = section->type;
    result.push_back(segment);
  }
  deleteSections(sections);
  return result;
}

void classify(Bytes& file, std::vector<Segment>& segments) {
  if (file.empty()) return;
  stereo::PackInfo packInfo;
  stereo::JpgPacker packer(&packInfo);
  stereo::BufferTypeInputStream stream(view(file));
  for (Segment& segment : segments) {
    stereo::Section section;
    section.marker = segment.marker;
    section.offset = static_cast<int>(segment.offset);
    section.length = static_cast<int>(segment.length);
    packer.checkAppSectionTypeInStream(stream, &section);
    segment.type = section.type;
  }
}

StrictWalk strictWalk(Bytes& file) {
  StrictWalk walk;
  const long n = static_cast<long>(file.size());
  if (!startsWithSoi(file)) {
    walk.faults.push_back({0, "the file does not start with the JPEG start-of-image marker"});
    return walk;
  }
  long pos = 2;
  while (true) {
    const long start = pos;
    while (pos + 1 < n && file[pos] == 0xFF && file[pos + 1] == 0xFF) ++pos;
    if (pos > start) walk.fill.emplace_back(start, static_cast<int>(pos - start));
    if (pos >= n) {
      walk.faults.push_back({pos, "the file ends at " + hex(pos) + ", before any image data (no SOS)"});
      break;
    }
    if (file[pos] != 0xFF) {
      char text[96];
      std::snprintf(text, sizeof(text), "byte 0x%02X where a marker should start", file[pos]);
      walk.faults.push_back({pos, std::string(text) + " (stray bytes between segments)"});
      break;
    }
    if (n - pos < 2) {
      walk.faults.push_back({pos, "the file ends inside a marker"});
      break;
    }
    const int code = file[pos + 1];
    const int marker = 0xFF00 | code;
    if (code == 0x00 || isStandalone(code)) {
      walk.faults.push_back(
          {pos, "marker " + hex(marker) + " (" + markerName(marker) + ") has no place in front of SOS"});
      break;
    }
    if (n - (pos + 2) < 2) {
      walk.faults.push_back({pos, markerName(marker) + " segment is cut off inside its length field"});
      break;
    }
    const long length = (static_cast<long>(file[pos + 2]) << 8) | file[pos + 3];
    if (length < 2) {
      walk.faults.push_back({pos, markerName(marker) + " segment has length " +
                                      std::to_string(length) + ", below the minimum of 2"});
      break;
    }
    const long left = n - (pos + 4);
    if (length - 2 > left) {
      walk.faults.push_back({pos, markerName(marker) + " segment of length " + hex(length) +
                                      " runs past the end of the file (" + std::to_string(left) +
                                      " of " + std::to_string(length - 2) +
                                      " payload bytes present): truncated"});
      break;
    }
    if (code == 0xDA) {
      walk.reachedSos = true;
      walk.sosOffset = pos;
      break;
    }
    Segment segment;
    segment.marker = marker;
    segment.offset = pos;
    segment.length = length;
    walk.segments.push_back(segment);
    pos += 2 + length;
  }
  classify(file, walk.segments);
  return walk;
}

Span payloadOf(const Bytes& file, const Segment& segment) {
  Span span;
  const long n = static_cast<long>(file.size());
  const long start = segment.offset + 4;
  if (segment.offset < 0 || start > n || segment.length < 2) return span;
  const long wanted = segment.length - 2;
  const long left = n - start;
  span.data = file.data() + start;
  span.size = static_cast<size_t>(wanted <= left ? wanted : left);
  return span;
}

StereoLayout describeLayout(const Bytes& file, const std::vector<Segment>& segments) {
  StereoLayout layout;
  for (const Segment& segment : segments) {
    const Span payload = payloadOf(file, segment);
    if (segment.type == "standardXmp") {
      layout.standardOffsets.push_back(segment.offset);
      layout.standardPayload = payload;
      layout.standardPacket = Span();
      layout.standardSignatureTerminated = payload.size >= kStandardHeader &&
                                           payload.data[kStandardHeader - 1] == 0;
      if (payload.size >= kStandardHeader) {
        layout.standardPacket.data = payload.data + kStandardHeader;
        layout.standardPacket.size = payload.size - kStandardHeader;
      }
    } else if (segment.type == "extendedXmp") {
      ExtendedChunk chunk;
      chunk.segmentOffset = segment.offset;
      chunk.headerComplete = payload.size >= kChunkHeader;
      if (chunk.headerComplete) {
        const uint8_t* p = payload.data;
        chunk.signatureTerminated = p[layout::kExtendedXmpSignatureBytes] == 0;
        chunk.guid.assign(reinterpret_cast<const char*>(p + layout::kChunkGuidPos),
                          layout::kGuidChars);
        chunk.fullLength = bigEndian32(p + layout::kChunkFullLengthPos);
        chunk.offset = bigEndian32(p + layout::kChunkOffsetPos);
        chunk.data.data = p + kChunkHeader;
        chunk.data.size = payload.size - kChunkHeader;
      }
      layout.chunks.push_back(chunk);
    } else if (segment.type == "unknownApp15") {
      layout.unknownApp15.push_back(segment);
    } else if (segment.marker == layout::kApp15 && !segment.type.empty()) {
      CustomSection section;
      section.segmentOffset = segment.offset;
      section.name = segment.type;
      section.headerComplete = payload.size >= kSectionHeader;
      section.payload = payload;
      if (section.headerComplete) {
        section.total = bigEndian32(payload.data);
        section.serial = payload.data[layout::kSectionSerialPos];
        section.data.data = payload.data + kSectionHeader;
        section.data.size = payload.size - kSectionHeader;
      }
      layout.sections.push_back(section);
    }
  }
  return layout;
}

std::vector<const ExtendedChunk*> chunksOf(const StereoLayout& layout, const std::string& guid) {
  std::vector<const ExtendedChunk*> result;
  for (const ExtendedChunk& chunk : layout.chunks) {
    if (chunk.headerComplete && chunk.guid == guid) result.push_back(&chunk);
  }
  return result;
}

std::vector<std::string> chunkGuids(const StereoLayout& layout) {
  std::vector<std::string> result;
  for (const ExtendedChunk& chunk : layout.chunks) {
    if (!chunk.headerComplete) continue;
    if (std::find(result.begin(), result.end(), chunk.guid) == result.end()) {
      result.push_back(chunk.guid);
    }
  }
  return result;
}

bool joinChunks(const std::vector<const ExtendedChunk*>& chunks, Bytes& packet) {
  if (chunks.empty()) return false;
  const uint32_t full = chunks.front()->fullLength;
  std::vector<const ExtendedChunk*> sorted(chunks);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ExtendedChunk* a, const ExtendedChunk* b) { return a->offset < b->offset; });
  uint64_t cursor = 0;
  for (const ExtendedChunk* chunk : sorted) {
    if (chunk->fullLength != full || chunk->offset != cursor) return false;
    if (chunk->data.size > full - cursor) return false;
    cursor += chunk->data.size;
  }
  if (cursor != full) return false;
  Bytes joined;
  joined.reserve(full);
  for (const ExtendedChunk* chunk : sorted) {
    joined.insert(joined.end(), chunk->data.data, chunk->data.data + chunk->data.size);
  }
  packet.swap(joined);
  return true;
}

std::vector<CustomGroup> customGroups(const StereoLayout& layout) {
  std::vector<CustomGroup> groups;
  for (const CustomSection& section : layout.sections) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&section](const CustomGroup& g) { return g.name == section.name; });
    if (it == groups.end()) {
      groups.push_back(CustomGroup());
      groups.back().name = section.name;
      it = groups.end() - 1;
    }
    it->sections.push_back(&section);
    it->carried += section.data.size;
  }
  return groups;
}

std::string md5Hex(const uint8_t* data, size_t size) {
  struct md5_ctx context;
  md5_init(&context);
  if (size > 0) md5_update(&context, size, data);
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&context, MD5_DIGEST_SIZE, digest);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace cli
