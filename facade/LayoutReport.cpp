// inspect: what a photo holds in front of its image data, segment by segment, as data.
#include "facade/LayoutReport.h"

#include <string>
#include <utility>

#include "ParallaxorApi.h"
#include "bytes/BufferManager.h"
#include "facade/RasterFit.h"
#include "facade/StereoLayout.h"
#include "facade/XmpView.h"
#include "container/DynamicDepthRead.h"
#include "format/DynamicDepth.h"

namespace stereo {

namespace {

using inspect::StereoLayout;

std::vector<XmpProperty> propertiesOf(const inspect::XmpView& xmp) {
  std::vector<XmpProperty> properties;
  // Taken by non-const reference so that the strings can be moved out instead of copied; values
  // can be long.
  for (inspect::XmpView::Property& p : xmp.properties()) {
    properties.push_back({std::move(p.path), std::move(p.value)});
  }
  return properties;
}

// Presence is judged by the offsets found, not by the packet's size. With two standard packets
// chunks is 2, while size and properties describe the layout's one standardPacket.
PhotoLayout::Packet standardPacket(const StereoLayout& layout) {
  PhotoLayout::Packet info;
  info.present = !layout.standardOffsets.empty();
  if (!info.present) return info;
  info.chunks = layout.standardOffsets.size();
  info.size = layout.standardPacket.size;
  const inspect::XmpView xmp(layout.standardPacket.data, layout.standardPacket.size);
  info.parsed = xmp.parsed();
  info.properties = propertiesOf(xmp);
  return info;
}

// Gives one entry per GUID, so chunks of different packets are never joined. A packet whose chunks
// do not join is still listed, with complete false and no properties.
std::vector<PhotoLayout::Packet> extendedPackets(const StereoLayout& layout) {
  std::vector<PhotoLayout::Packet> infos;
  for (const std::string& guid : inspect::chunkGuids(layout)) {
    PhotoLayout::Packet info;
    info.present = true;
    info.guid = guid;
    const std::vector<const inspect::ExtendedChunk*> chunks = inspect::chunksOf(layout, guid);
    info.chunks = chunks.size();
    std::vector<uint8_t> packet;
    info.complete = inspect::joinChunks(chunks, packet);
    // The full length that the first chunk states, which is known even when the packet can not be
    // joined. front() needs chunksOf to find a chunk for each GUID that chunkGuids lists.
    info.size = chunks.front()->fullLength;
    if (info.complete) {
      const inspect::XmpView xmp(packet.data(), packet.size());
      info.parsed = xmp.parsed();
      info.properties = propertiesOf(xmp);
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

// Nothing is returned only when no container was found. One that is found but not valid is still
// reported, with valid false and its findings, so that the reader can see what is wrong with it.
std::optional<PhotoLayout::DynamicDepth> dynamicDepthOf(const dd::Container& c) {
  if (!c.found) return std::nullopt;
  PhotoLayout::DynamicDepth out;
  out.valid = c.valid();
  out.primaryEnd = c.primaryEnd;
  for (const dd::Item& item : c.items) {
    out.items.push_back({item.dataUri, item.mime, item.length, item.offset});
  }
  // Without a depth camera depthMap stays unset, which tells that case from a depth map with empty
  // fields.
  if (const dd::Camera* camera = c.depthCamera()) {
    const dd::DepthMap& d = camera->depthMap;
    out.depthMap = PhotoLayout::DynamicDepth::DepthMap{
        d.format, d.units, d.nearText, d.farText, d.measureType, d.depthUri, d.confidenceUri};
  }
  if (const dd::Camera* original = c.originalCamera()) out.originalImageUri = original->imageUri;
  for (const dd::Finding& f : c.findings) out.findings.push_back({f.error, f.text});
  return out;
}

}  // namespace

// Walks the segments once and hands that walk to the later steps. A failed walk does not end the
// report: it goes on with no segments, so file size and picture are still given.
PhotoLayout inspectLayout(ByteSpan file) {
  PhotoLayout out;
  out.fileSize = file.size;
  out.picture = pictureOf(file);
  const Result<JpegWalk> walk = walkJpeg(file, WalkMode::Lenient);
  const std::vector<JpegSegment> segments =
      walk.isOk() ? walk->segments : std::vector<JpegSegment>();
  for (const JpegSegment& s : segments) {
    out.segments.push_back({s.marker, static_cast<int64_t>(s.offset),
                            static_cast<int64_t>(s.length), markerName(s.marker),
                            segmentTypeName(s.type)});
  }
  // Set only when the walk got as far as the SOS; otherwise the field keeps its initial value.
  if (walk.isOk() && walk->reachedSos) out.sosOffset = static_cast<int64_t>(walk->sosOffset);
  const StereoLayout layout = inspect::describeLayout(file, segments);
  out.standardXmp = standardPacket(layout);
  out.extendedXmp = extendedPackets(layout);
  for (const inspect::CustomGroup& g : inspect::customGroups(layout)) {
    // The group's count and carried bytes cover all its sections, but headerComplete and total are
    // those of the first section alone. A group must hold at least one section for front() to be
    // valid.
    const inspect::CustomSection* first = g.sections.front();
    out.customized.push_back(
        {g.name, g.sections.size(), g.carried, first->headerComplete, first->total});
  }
  for (const JpegSegment& s : layout.unknownApp15) {
    out.unknownApp15.push_back(static_cast<int64_t>(s.offset));
  }
  // A failed walk is passed as null, since its value must not be taken. The pointer refers to the
  // local walk, which outlives this call.
  const dd::Container container =
      dd::readContainer(BufferManager::viewOf(file), walk.isOk() ? &walk.value() : nullptr);
  out.olderGoogleContainer = container.olderGoogleContainer;
  out.dynamicDepth = dynamicDepthOf(container);
  return out;
}

// Builds the report anew on each call, parsing the packets again; a caller that needs several
// parts should keep the result.
PhotoLayout Photo::layout() const { return inspectLayout(ByteSpan{data(), size()}); }

namespace {

// Every record kind with its name, in the order they are listed.
const std::pair<RecordKind, const char*> kNamedRecordKinds[] = {{RecordKind::Buffer, "buffer"},
                                                                {RecordKind::Depth, "depth"},
                                                                {RecordKind::Segment, "segment"},
                                                                {RecordKind::Config, "config"},
                                                                {RecordKind::Google, "google"}};

}  // namespace

// The table above is the one source of names: a kind without a row there gives "?" here and is
// left out of allRecordKinds.
const char* recordName(RecordKind kind) {
  for (const auto& named : kNamedRecordKinds) {
    if (named.first == kind) return named.second;
  }
  return "?";
}

std::vector<RecordKind> allRecordKinds() {
  std::vector<RecordKind> kinds;
  for (const auto& named : kNamedRecordKinds) kinds.push_back(named.first);
  return kinds;
}

// Matches the exact spelling: "depth" gives RecordKind::Depth, "Depth" gives nothing. "?" gives
// nothing either, as only kinds with a row are tried.
std::optional<RecordKind> recordKindOf(const std::string& name) {
  for (RecordKind kind : allRecordKinds()) {
    if (name == recordName(kind)) return kind;
  }
  return std::nullopt;
}

}  // namespace stereo
