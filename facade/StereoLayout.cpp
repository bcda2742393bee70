/*
 * Sorts the segments of a walked JPEG into standard XMP, extended XMP chunks and APP15 sections,
 * and answers queries on the result. scanPhoto walks the bytes and passes the segments to
 * describeLayout, whose StereoLayout the grouping functions then read. Spans view the file's bytes
 * and returned pointers lead into the layout's vectors, so both must outlive the results, with
 * those vectors unchanged. Chunks are picked by GUID before they are joined.
 */
#include "facade/StereoLayout.h"

#include <algorithm>
#include <cstring>

#include "bytes/BufferManager.h"
#include "format/CustomizedSections.h"
#include "format/ExtendedXmp.h"
#include "format/Layout.h"

namespace stereo {
namespace inspect {

namespace {

constexpr size_t kStandardHeader = layout::kStandardXmpHeaderBytes;

}  // namespace

std::shared_ptr<const PhotoScan> scanPhoto(ByteSpan file) {
  auto scan = std::make_shared<PhotoScan>();
  Result<JpegWalk> walk = walkJpeg(file, WalkMode::Lenient);
  if (walk.isOk()) scan->walk = std::move(walk).value();
  // A failed walk leaves no segments, so the layout comes out empty and the caller still gets a
  // scan, not null.
  scan->layout =
      describeLayout(file, scan->walk ? scan->walk->segments : std::vector<JpegSegment>());
  return scan;
}

StereoLayout describeLayout(ByteSpan file, const std::vector<JpegSegment>& segments) {
  StereoLayout out;
  for (const JpegSegment& segment : segments) {
    const ByteSpan payload = segment.payloadIn(file);
    if (segment.type == SegmentType::StandardXmp) {
      out.standardOffsets.push_back(segment.offset);
      // Packet and signature flag describe the last standard segment. Without this reset, one too
      // short for the signature would leave an earlier segment's packet standing.
      out.standardPacket = ByteSpan();
      // The size test must come first: it guards the read of the signature's last byte. A 29-byte
      // payload passes it and yields an empty packet.
      out.standardSignatureTerminated =
          payload.size >= kStandardHeader && payload.data[kStandardHeader - 1] == 0;
      if (payload.size >= kStandardHeader) {
        out.standardPacket =
            ByteSpan{payload.data + kStandardHeader, payload.size - kStandardHeader};
      }
    } else if (segment.type == SegmentType::ExtendedXmp) {
      ExtendedChunk chunk;
      chunk.segmentOffset = segment.offset;
      const Result<extended_xmp::Chunk> parsed = extended_xmp::parseChunk(payload);
      // A chunk whose header does not parse is still recorded, with its segment offset and default
      // fields; the GUID queries skip it.
      chunk.headerComplete = parsed.isOk();
      if (chunk.headerComplete) {
        chunk.signatureTerminated = payload.data[layout::kExtendedXmpSignatureBytes] == 0;
        chunk.guid = parsed->guid;
        chunk.fullLength = parsed->fullLength;
        chunk.offset = parsed->offset;
        chunk.data = parsed->data;
      }
      out.chunks.push_back(chunk);
    } else if (segment.type == SegmentType::UnknownApp15) {
      out.unknownApp15.push_back(segment);
    } else if (segment.marker == layout::kApp15 && customizedTypeOf(segment.type)) {
      CustomSection section;
      section.segmentOffset = segment.offset;
      section.name = segmentTypeName(segment.type);
      section.payload = payload;
      const Result<SectionHeader> header = readSectionHeader(BufferManager::viewOf(payload));
      section.headerComplete = header.isOk();
      if (section.headerComplete) {
        section.total = header->total;
        section.serial = header->serial;
        section.data = ByteSpan{header->data.data, header->data.size};
      }
      out.sections.push_back(section);
    }
  }
  return out;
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

// Copies the chunk descriptions, not their data, because planJoin takes its own vector.
Result<extended_xmp::JoinPlan> planOf(const std::vector<const ExtendedChunk*>& chunks) {
  std::vector<extended_xmp::Chunk> parsed;
  parsed.reserve(chunks.size());
  for (const ExtendedChunk* chunk : chunks) {
    parsed.push_back({chunk->guid, chunk->fullLength, chunk->offset, chunk->data});
  }
  return extended_xmp::planJoin(std::move(parsed));
}

}  // namespace

// fullLength is written only on success.
bool chunksJoin(const std::vector<const ExtendedChunk*>& chunks, uint32_t& fullLength) {
  const Result<extended_xmp::JoinPlan> plan = planOf(chunks);
  if (!plan.isOk()) return false;
  fullLength = plan->fullLength;
  return true;
}

bool joinChunks(const std::vector<const ExtendedChunk*>& chunks, std::vector<uint8_t>& packet) {
  const Result<extended_xmp::JoinPlan> plan = planOf(chunks);
  if (!plan.isOk()) return false;
  // The copies below have no bounds checks; they rely on the plan's pieces covering the full
  // length exactly once. With length 10, pieces of 6 bytes at 0 and 4 at 6 fill it.
  std::vector<uint8_t> joined(plan->fullLength);
  for (const extended_xmp::Chunk& piece : plan->pieces) {
    std::memcpy(joined.data() + piece.offset, piece.data.data, piece.data.size);
  }
  // Swapped in last, so a failed join leaves the caller's packet as it was.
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
      // push_back may have moved the groups, so the old iterator can't be used.
      it = groups.end() - 1;
    }
    it->sections.push_back(&section);
    // A section with an incomplete header is listed in its group but adds no data bytes.
    it->carried += section.data.size;
  }
  return groups;
}

}  // namespace inspect
}  // namespace stereo
