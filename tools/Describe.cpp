// inspect: what a photo holds in front of its image data, segment by segment.
#include <cstdio>
#include <string>

#include "Parallaxor.h"
#include "tools/Batch.h"
#include "tools/Cli.h"
#include "tools/Console.h"
#include "tools/Describe.h"
#include "tools/Commands.h"
#include "tools/Export.h"
#include "tools/Records.h"
#include "tools/Segments.h"
#include "tools/XmpView.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor inspect FILE... [-r DIR] [--json | --jsonl] [-j N] [-q]\n"
    "\n"
    "Lists every marker segment in front of the image data (offset, marker, length and the\n"
    "type the library gives it), the standard and extended XMP packets with their properties,\n"
    "and the customized APP15 data joined per type.\n"
    "\n"
    "  --json   one JSON object instead of text (an array of them for several files)\n"
    "%s"
    "\n"
    "example: parallaxor inspect parallaxor-demo/photo.jpg\n";

// Longer values (base64 buffers) are shown by their length only.
constexpr size_t kShownValue = 96;
constexpr size_t kJsonValue = 1024;

struct PacketInfo {
  bool present = false;
  bool complete = true;
  bool parsed = false;
  std::string guid;
  size_t chunks = 0;
  size_t size = 0;
  std::vector<XmpView::Property> properties;
};

PacketInfo standardInfo(const StereoLayout& layout) {
  PacketInfo info;
  info.present = !layout.standardOffsets.empty();
  if (!info.present) return info;
  info.chunks = layout.standardOffsets.size();
  info.size = layout.standardPacket.size;
  XmpView xmp(layout.standardPacket.data, layout.standardPacket.size);
  info.parsed = xmp.parsed();
  info.properties = xmp.properties();
  return info;
}

std::vector<PacketInfo> extendedInfos(const StereoLayout& layout) {
  std::vector<PacketInfo> infos;
  for (const std::string& guid : chunkGuids(layout)) {
    PacketInfo info;
    info.present = true;
    info.guid = guid;
    const std::vector<const ExtendedChunk*> chunks = chunksOf(layout, guid);
    info.chunks = chunks.size();
    Bytes packet;
    info.complete = joinChunks(chunks, packet);
    info.size = chunks.front()->fullLength;
    if (info.complete) {
      XmpView xmp(packet.data(), packet.size());
      info.parsed = xmp.parsed();
      info.properties = xmp.properties();
    }
    infos.push_back(info);
  }
  return infos;
}

void printProperties(const std::vector<XmpView::Property>& properties) {
  for (const XmpView::Property& p : properties) {
    if (p.value.size() > kShownValue) {
      out("    %s = %.40s... (%zu characters)\n", p.path.c_str(), p.value.c_str(),
                  p.value.size());
    } else {
      out("    %s = %s\n", p.path.c_str(), p.value.c_str());
    }
  }
}

void printText(const std::string& path, stereo::ByteSpan file, const LibraryWalk& walk,
               const StereoLayout& layout) {
  out("%s: %zu bytes\n", path.c_str(), file.size);
  out("segments in front of the image data:\n");
  out("  %-10s  %-11s %6s  %s\n", "offset", "marker", "length", "type");
  for (const Segment& s : walk.segments) {
    out("  %-10s  %s %-5s %6ld  %s\n", hex(s.offset, 8).c_str(), hex(s.marker).c_str(),
                markerName(s.marker).c_str(), s.length, stereo::segmentTypeName(s.type));
  }
  const long sos = walk.sosOffset;
  if (sos >= 0) {
    out("  %-10s  %s %-5s %6s  image data, %ld bytes to the end\n", hex(sos, 8).c_str(),
                hex(0xFFDA).c_str(), "SOS", "", static_cast<long>(file.size) - sos);
  } else {
    out("  (no SOS where the last segment ends: run 'parallaxor check %s')\n",
                path.c_str());
  }

  const PacketInfo standard = standardInfo(layout);
  if (!standard.present) {
    out("standard XMP: none\n");
  } else {
    out("standard XMP: %zu bytes%s, %zu properties%s\n", standard.size,
                standard.chunks > 1 ? " (last of several segments)" : "",
                standard.properties.size(), standard.parsed ? "" : " (does not parse)");
    printProperties(standard.properties);
  }
  const std::vector<PacketInfo> extended = extendedInfos(layout);
  if (extended.empty()) out("extended XMP: none\n");
  for (const PacketInfo& info : extended) {
    out("extended XMP: GUID %s, %zu chunks, %zu bytes", info.guid.c_str(), info.chunks,
                info.size);
    if (!info.complete) {
      out(", incomplete\n");
      continue;
    }
    out(", %zu properties%s\n", info.properties.size(),
                info.parsed ? "" : " (does not parse)");
    printProperties(info.properties);
  }

  const std::vector<CustomGroup> groups = customGroups(layout);
  if (groups.empty()) out("customized data (APP15): none\n");
  if (!groups.empty()) out("customized data (APP15):\n");
  for (const CustomGroup& g : groups) {
    out("    %s  %3zu section%s %9llu bytes", g.name.c_str(), g.sections.size(),
                g.sections.size() == 1 ? " " : "s", static_cast<unsigned long long>(g.carried));
    const CustomSection* first = g.sections.front();
    if (first->headerComplete && first->total != g.carried) {
      out(" (declared %u)", first->total);
    }
    out("\n");
  }
  for (const Segment& s : layout.unknownApp15) {
    out("    unknown APP15 at %s (not read)\n", hex(s.offset).c_str());
  }
}

void writePropertiesJson(JsonWriter& w, const std::vector<XmpView::Property>& properties) {
  w.Key("properties");
  w.StartArray();
  for (const XmpView::Property& p : properties) {
    w.StartObject();
    w.Key("name");
    w.String(p.path.c_str());
    if (p.value.size() > kJsonValue) {
      w.Key("valueLength");
      w.Uint64(p.value.size());
    } else {
      w.Key("value");
      w.String(p.value.c_str());
    }
    w.EndObject();
  }
  w.EndArray();
}

std::string layoutJson(const std::string& path, stereo::ByteSpan file,
                       const LibraryWalk& walk, const StereoLayout& layout) {
  stereo::JsonStringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("file");
  w.String(path.c_str());
  w.Key("size");
  w.Uint64(file.size);
  w.Key("segments");
  w.StartArray();
  for (const Segment& s : walk.segments) {
    w.StartObject();
    w.Key("offset");
    w.Int64(s.offset);
    w.Key("marker");
    w.String(hex(s.marker).c_str());
    w.Key("name");
    w.String(markerName(s.marker).c_str());
    w.Key("length");
    w.Int64(s.length);
    w.Key("type");
    w.String(stereo::segmentTypeName(s.type));
    w.EndObject();
  }
  w.EndArray();
  w.Key("sosOffset");
  w.Int64(walk.sosOffset);

  const PacketInfo standard = standardInfo(layout);
  w.Key("standardXmp");
  if (!standard.present) {
    w.Null();
  } else {
    w.StartObject();
    w.Key("segments");
    w.Uint64(standard.chunks);
    w.Key("size");
    w.Uint64(standard.size);
    w.Key("parses");
    w.Bool(standard.parsed);
    writePropertiesJson(w, standard.properties);
    w.EndObject();
  }
  w.Key("extendedXmp");
  w.StartArray();
  for (const PacketInfo& info : extendedInfos(layout)) {
    w.StartObject();
    w.Key("guid");
    w.String(info.guid.c_str());
    w.Key("chunks");
    w.Uint64(info.chunks);
    w.Key("size");
    w.Uint64(info.size);
    w.Key("complete");
    w.Bool(info.complete);
    w.Key("parses");
    w.Bool(info.parsed);
    writePropertiesJson(w, info.properties);
    w.EndObject();
  }
  w.EndArray();
  w.Key("customized");
  w.StartArray();
  for (const CustomGroup& g : customGroups(layout)) {
    w.StartObject();
    w.Key("type");
    w.String(g.name.c_str());
    w.Key("sections");
    w.Uint64(g.sections.size());
    w.Key("size");
    w.Uint64(g.carried);
    w.Key("declaredTotal");
    w.Uint(g.sections.front()->total);
    w.EndObject();
  }
  w.EndArray();
  writeDynamicDepthJson(w, file);
  w.EndObject();
  return out.GetString();
}

}  // namespace

std::string inspectJson(const std::string& path, stereo::ByteSpan file) {
  const LibraryWalk walk = walkAsLibrary(file);
  return layoutJson(path, file, walk, describeLayout(file, walk.segments));
}

int runInspect(const Words& argv) {
  return runOverPhotos("inspect", helpWithBatchOptions(kHelp), argv,
                       [](const std::string& path, stereo::ByteSpan file, bool json) {
                         const LibraryWalk walk = walkAsLibrary(file);
                         const StereoLayout layout = describeLayout(file, walk.segments);
                         if (json) {
                           emitJson(layoutJson(path, file, walk, layout));
                         } else {
                           printText(path, file, walk, layout);
                           printDynamicDepth(file);
                         }
                         return static_cast<int>(kExitOk);
                       });
}

}  // namespace cli
