/*
 * Turns the library's walk over a JPEG's marker segments into the tool's own records and sorts the
 * stereo payloads in them. A walk, lenient or strict, gives the segment list; describeLayout takes
 * that list with the same file bytes and splits it into XMP packets, extended chunks and APP15
 * sections; the other functions select, join or group what it found. Payload bytes are not copied
 * on that path: spans view the file, and selected chunks and grouped sections are pointers into
 * the layout, so both have to outlive the results.
 */
#include "tools/Segments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "format/ExtendedXmp.h"
#include "format/JpegSegments.h"
#include "format/Namespaces.h"
#include "format/Layout.h"
#include "format/PackInfo.h"

namespace cli {

const char* const kFixedExtendedGuid = stereo::PackInfo::DEFAULT_EXTENDED_XMP_GUID;

namespace {

namespace layout = stereo::layout;
constexpr size_t kStandardHeader = layout::kStandardXmpHeaderBytes;
constexpr size_t kSectionHeader = layout::kSectionHeaderBytes;

// Reads four bytes with the high one first, whatever the host's byte order: 00 00 01 2C gives 1 *
// 256 + 44 = 300. The casts come before the shifts because a uint8_t promotes to int, where a
// first byte of 0x80 or more shifted by 24 does not fit. The caller makes sure that four bytes are
// there.
uint32_t bigEndian32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

std::vector<Segment> toSegments(const std::vector<stereo::JpegSegment>& walked) {
  std::vector<Segment> result;
  result.reserve(walked.size());
  for (const stereo::JpegSegment& s : walked) {
    Segment segment;
    segment.marker = s.marker;
    segment.offset = static_cast<long>(s.offset);
    segment.length = static_cast<long>(s.length);
    segment.type = s.type;
    result.push_back(segment);
  }
  return result;
}

}  // namespace

LibraryWalk walkAsLibrary(stereo::ByteSpan file) {
  // These defaults are the answer for a file the library cannot walk; the reason is dropped here,
  // while strictWalk reports it.
  LibraryWalk result;
  const stereo::Result<stereo::JpegWalk> walk =
      stereo::walkJpeg(file, stereo::WalkMode::Lenient);
  if (!walk.isOk()) return result;
  result.segments = toSegments(walk->segments);
  if (walk->reachedSos) result.sosOffset = static_cast<long>(walk->sosOffset);
  return result;
}

std::vector<Segment> libraryWalk(stereo::ByteSpan file) { return walkAsLibrary(file).segments; }

StrictWalk strictWalk(stereo::ByteSpan file) {
  StrictWalk walk;
  const stereo::Result<stereo::JpegWalk> walked =
      stereo::walkJpeg(file, stereo::WalkMode::Strict);
  // A walk that yields nothing is reported at offset 0 without segments. One that stops midway
  // (walked->stop below) keeps the segments and fill runs it returned and adds the offset of the
  // stop.
  if (!walked.isOk()) {
    walk.faults.push_back({0, walked.status().detail()});
    return walk;
  }
  walk.segments = toSegments(walked->segments);
  walk.reachedSos = walked->reachedSos;
  walk.sosOffset = walked->reachedSos ? static_cast<long>(walked->sosOffset) : -1;
  for (const stereo::FillRun& run : walked->fill) {
    walk.fill.emplace_back(static_cast<long>(run.offset), static_cast<int>(run.count));
  }
  if (!walked->stop.isOk()) {
    walk.faults.push_back({static_cast<long>(walked->stop.offset()), walked->stop.detail()});
  }
  return walk;
}

StereoLayout describeLayout(stereo::ByteSpan file, const std::vector<Segment>& segments) {
  StereoLayout layout;
  for (const Segment& segment : segments) {
    // A Segment keeps no payload pointer, so a library segment is rebuilt from offset and length
    // to find the bytes again.
    stereo::JpegSegment walked;
    walked.offset = static_cast<size_t>(segment.offset);
    walked.length = static_cast<size_t>(segment.length);
    const stereo::ByteSpan in = walked.payloadIn(file);
    const Span payload{in.data, in.size};
    if (segment.type == stereo::SegmentType::StandardXmp) {
      layout.standardOffsets.push_back(segment.offset);
      layout.standardPayload = payload;
      // Reset for each standard segment: a 28-byte payload after a complete one must leave the
      // packet empty, not pointing into the earlier segment. With 29 bytes the header is complete
      // and the packet has size 0.
      layout.standardPacket = Span();
      layout.standardSignatureTerminated = payload.size >= kStandardHeader &&
                                           payload.data[kStandardHeader - 1] == 0;
      if (payload.size >= kStandardHeader) {
        layout.standardPacket.data = payload.data + kStandardHeader;
        layout.standardPacket.size = payload.size - kStandardHeader;
      }
    } else if (segment.type == stereo::SegmentType::ExtendedXmp) {
      ExtendedChunk chunk;
      chunk.segmentOffset = segment.offset;
      const stereo::Result<stereo::extended_xmp::Chunk> parsed =
          stereo::extended_xmp::parseChunk(stereo::ByteSpan{payload.data, payload.size});
      // The reads below depend on this flag. A chunk whose header does not parse is still listed
      // by its segment offset, with the other fields at their defaults.
      chunk.headerComplete = parsed.isOk();
      if (chunk.headerComplete) {
        chunk.signatureTerminated = payload.data[layout::kExtendedXmpSignatureBytes] == 0;
        chunk.guid = parsed->guid;
        chunk.fullLength = parsed->fullLength;
        chunk.offset = parsed->offset;
        chunk.data.data = parsed->data.data;
        chunk.data.size = parsed->data.size;
      }
      layout.chunks.push_back(chunk);
    } else if (segment.type == stereo::SegmentType::UnknownApp15) {
      layout.unknownApp15.push_back(segment);
    } else if (segment.marker == layout::kApp15 && stereo::customizedTypeOf(segment.type)) {
      CustomSection section;
      section.segmentOffset = segment.offset;
      section.name = stereo::segmentTypeName(segment.type);
      // A payload of 20 bytes carries 8 of data behind its header, one of 12 carries none; a
      // shorter one is kept by name and payload alone.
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

namespace {

stereo::Result<stereo::extended_xmp::JoinPlan> planOf(
    const std::vector<const ExtendedChunk*>& chunks) {
  // Both chunksJoin and joinChunks go through this plan, so they agree on which chunks join.
  std::vector<stereo::extended_xmp::Chunk> parsed;
  parsed.reserve(chunks.size());
  for (const ExtendedChunk* chunk : chunks) {
    parsed.push_back({chunk->guid, chunk->fullLength, chunk->offset,
                      stereo::ByteSpan{chunk->data.data, chunk->data.size}});
  }
  return stereo::extended_xmp::planJoin(std::move(parsed));
}

}  // namespace

bool chunksJoin(const std::vector<const ExtendedChunk*>& chunks, uint32_t& fullLength) {
  const stereo::Result<stereo::extended_xmp::JoinPlan> plan = planOf(chunks);
  if (!plan.isOk()) return false;
  fullLength = plan->fullLength;
  return true;
}

bool joinChunks(const std::vector<const ExtendedChunk*>& chunks, Bytes& packet) {
  const stereo::Result<stereo::extended_xmp::JoinPlan> plan = planOf(chunks);
  // A refused join returns before the swap below and leaves the caller's packet as it was.
  if (!plan.isOk()) return false;
  // The copies need no bounds test because the plan's pieces cover fullLength exactly once: for
  // 100 bytes, a piece of 60 at offset 0 and one of 40 at offset 60.
  Bytes joined(plan->fullLength);
  for (const stereo::extended_xmp::Chunk& piece : plan->pieces) {
    std::memcpy(joined.data() + piece.offset, piece.data.data, piece.data.size);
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
      // push_back may move the vector's storage and invalidate the old iterator, so a new one is
      // taken.
      it = groups.end() - 1;
    }
    it->sections.push_back(&section);
    // A section with an incomplete header adds 0, since describeLayout leaves its data empty.
    it->carried += section.data.size;
  }
  return groups;
}

std::string md5Hex(const uint8_t* data, size_t size) {
  // An extended packet's GUID is the MD5 of its bytes, so the library's GUID function serves as
  // the digest.
  return stereo::extended_xmp::guidOf(stereo::ByteSpan{data, size});
}

}  // namespace cli
