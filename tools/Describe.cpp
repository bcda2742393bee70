// inspect: what a photo holds in front of its image data, segment by segment.
#include <algorithm>
#include <cstdio>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Batch.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Records.h"

namespace cli {

namespace {

// The single %s is the place for the batch options, which helpWithBatchOptions puts in when
// runInspect hands the text over.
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
// JSON keeps more of a value than the text output does: 1024 characters are still written whole,
// 1025 are given by their length only.
constexpr size_t kJsonValue = 1024;

using Layout = stereo::PhotoLayout;

// The layout with the library's log kept off the tool's output: a damaged packet is shown as one.
Layout layoutOf(stereo::ByteSpan file) {
  // Has to live until the return, since both the parse and the layout() walk run under it.
  QuietStderr quiet;
  // A file the library does not open becomes a default Layout and no error, so the callers print
  // what an empty layout shows and inspect still ends with kExitOk.
  const stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes(file.data, file.size);
  if (!photo.isOk()) return Layout();
  return photo->layout();
}

// Works for standard and extended packets alike. A value of 96 characters is printed whole; one of
// 97 shows its first 40 and the count, which keeps base64 buffers from flooding the terminal. The
// limit is compared with the full size, not with the 40 shown.
void printProperties(const std::vector<stereo::XmpProperty>& properties) {
  for (const stereo::XmpProperty& p : properties) {
    if (p.value.size() > kShownValue) {
      out("    %s = %.40s... (%zu characters)\n", p.path.c_str(), p.value.c_str(),
                  p.value.size());
    } else {
      out("    %s = %s\n", p.path.c_str(), p.value.c_str());
    }
  }
}

// Writes its own key, so it must be called while the enclosing object is open. The key is there
// even without a known picture, with null as its value, so a reader need not test for a missing
// member.
void writePictureJson(JsonWriter& w, const Layout::Picture& picture) {
  w.Key("picture");
  if (!picture.known) {
    w.Null();
    return;
  }
  w.StartObject();
  jsonFields(w, "width", picture.width, "height", picture.height, "orientation",
             picture.orientation);
  w.Key("rasters");
  w.StartArray();
  for (const Layout::Picture::Raster& raster : picture.rasters) {
    jsonElement(w, "what", raster.what, "width", raster.width, "height", raster.height, "fits",
                raster.fits, "text", raster.text);
  }
  w.EndArray();
  w.EndObject();
}

// The container line and the directory are independent: the first does not return, so a layout
// with both set prints both. Without a directory nothing more is said.
void printDynamicDepth(const Layout& layout) {
  if (layout.olderGoogleContainer) {
    out("Google container (Motion Photo, Ultra HDR or portrait): not Dynamic Depth\n");
  }
  if (!layout.dynamicDepth) return;
  const Layout::DynamicDepth& c = *layout.dynamicDepth;
  out("Dynamic Depth: primary image ends at %s, %zu directory entries%s\n",
      hex(static_cast<long>(c.primaryEnd)).c_str(), c.items.size(),
      c.valid ? "" : " (damaged: run 'parallaxor check')");
  for (size_t k = 0; k < c.items.size(); ++k) {
    const Layout::DynamicDepth::Item& item = c.items[k];
    // The first directory entry stands for the primary image, whose end the heading already gives,
    // so its length and offset are left out here; the JSON lists them for every item.
    if (k == 0) {
      out("    %-22s %-11s primary image\n", item.dataUri.c_str(), item.mime.c_str());
    } else {
      // In a directory that is not valid the offset is shown as "?", because a position taken from
      // damaged entries would mislead; the length is printed as read.
      out("    %-22s %-11s %9llu bytes at %s\n", item.dataUri.c_str(), item.mime.c_str(),
          static_cast<unsigned long long>(item.length),
          c.valid ? hex(static_cast<long>(item.offset)).c_str() : "?");
    }
  }
  if (c.depthMap) {
    const Layout::DynamicDepth::DepthMap& d = *c.depthMap;
    out("    depth map %s, %s, Near %s, Far %s, %s%s\n", d.format.c_str(), d.units.c_str(),
        d.nearText.c_str(), d.farText.c_str(), d.measureType.c_str(),
        d.confidenceUri.empty() ? "" : ", with confidence map");
  }
  if (c.originalImageUri) out("    original image %s\n", c.originalImageUri->c_str());
}

// Follows the file's order, segments first and then SOS, before it turns to what was joined from
// those segments: picture, XMP packets, APP15 data and Dynamic Depth.
void printText(const std::string& path, const Layout& layout) {
  out("%s: %llu bytes\n", path.c_str(), static_cast<unsigned long long>(layout.fileSize));
  out("segments in front of the image data:\n");
  out("  %-10s  %-11s %6s  %s\n", "offset", "marker", "length", "type");
  for (const Layout::Segment& s : layout.segments) {
    out("  %-10s  %s %-5s %6ld  %s\n", hex(static_cast<long>(s.offset), 8).c_str(),
        hex(s.marker).c_str(), s.markerName.c_str(), static_cast<long>(s.length), s.type.c_str());
  }
  // Kept signed because a negative offset means that no SOS was found. The byte count runs from
  // the marker itself to the end of the file: with 5000 bytes and SOS at 623, it prints 4377.
  const long sos = static_cast<long>(layout.sosOffset);
  if (sos >= 0) {
    out("  %-10s  %s %-5s %6s  image data, %ld bytes to the end\n", hex(sos, 8).c_str(),
        hex(0xFFDA).c_str(), "SOS", "", static_cast<long>(layout.fileSize) - sos);
  } else {
    out("  (no SOS where the last segment ends: run 'parallaxor check %s')\n", path.c_str());
  }
  printPicture(layout.picture);

  const Layout::Packet& standard = layout.standardXmp;
  if (!standard.present) {
    out("standard XMP: none\n");
  } else {
    // For the standard packet more than one chunk means repeated packets, of which the last is
    // shown, whereas the chunks of an extended packet are pieces of one.
    out("standard XMP: %zu bytes%s, %zu properties%s\n", standard.size,
        standard.chunks > 1 ? " (last of several segments)" : "", standard.properties.size(),
        standard.parsed ? "" : " (does not parse)");
    printProperties(standard.properties);
  }
  if (layout.extendedXmp.empty()) out("extended XMP: none\n");
  for (const Layout::Packet& info : layout.extendedXmp) {
    out("extended XMP: GUID %s, %zu chunks, %zu bytes", info.guid.c_str(), info.chunks,
        info.size);
    // A packet with chunks missing ends its line here, so neither a property count nor a parse
    // verdict is printed for it.
    if (!info.complete) {
      out(", incomplete\n");
      continue;
    }
    out(", %zu properties%s\n", info.properties.size(), info.parsed ? "" : " (does not parse)");
    printProperties(info.properties);
  }

  if (layout.customized.empty()) out("customized data (APP15): none\n");
  if (!layout.customized.empty()) out("customized data (APP15):\n");
  for (const Layout::Customized& g : layout.customized) {
    out("    %s  %3zu section%s %9llu bytes", g.type.c_str(), g.sections,
        g.sections == 1 ? " " : "s", static_cast<unsigned long long>(g.size));
    // The declared total is compared only when the header was complete, and is printed only when
    // it differs from the bytes found. The JSON writes declaredTotal without this test.
    if (g.headerComplete && g.declaredTotal != g.size) out(" (declared %u)", g.declaredTotal);
    out("\n");
  }
  // Printed whether or not customized data was found, so these lines can follow the "none" line.
  // The JSON object has no counterpart for them.
  for (int64_t offset : layout.unknownApp15) {
    out("    unknown APP15 at %s (not read)\n", hex(static_cast<long>(offset)).c_str());
  }
  printDynamicDepth(layout);
}

// Each property carries either "value" or "valueLength", never both, so a reader must look which
// one is there. A base64 value of 4000 characters, for example, gives valueLength 4000 and no
// text.
void writePropertiesJson(JsonWriter& w, const std::vector<stereo::XmpProperty>& properties) {
  w.Key("properties");
  w.StartArray();
  for (const stereo::XmpProperty& p : properties) {
    w.StartObject();
    jsonFields(w, "name", p.path);
    if (p.value.size() > kJsonValue) {
      jsonFields(w, "valueLength", p.value.size());
    } else {
      jsonFields(w, "value", p.value);
    }
    w.EndObject();
  }
  w.EndArray();
}

// Writes null for a photo without a directory. Offsets are written even when "valid" is false,
// where the text output shows "?", so a reader has to look at "valid" before using them. The
// findings are listed here in full; the text only points to the check command.
void writeDynamicDepthJson(JsonWriter& w, const Layout& layout) {
  w.Key("dynamicDepth");
  if (!layout.dynamicDepth) {
    w.Null();
    return;
  }
  const Layout::DynamicDepth& c = *layout.dynamicDepth;
  w.StartObject();
  jsonFields(w, "valid", c.valid, "primaryEnd", c.primaryEnd);
  w.Key("items");
  w.StartArray();
  for (const Layout::DynamicDepth::Item& item : c.items) {
    jsonElement(w, "dataUri", item.dataUri, "mime", item.mime, "length", item.length, "offset",
                item.offset);
  }
  w.EndArray();
  if (!c.depthMap) {
    jsonFields(w, "depthMap", nullptr);
  } else {
    const Layout::DynamicDepth::DepthMap& d = *c.depthMap;
    jsonObject(w, "depthMap", "format", d.format, "units", d.units, "near", d.nearText, "far",
               d.farText, "measureType", d.measureType, "depthUri", d.depthUri, "confidenceUri",
               d.confidenceUri);
  }
  w.Key("findings");
  w.StartArray();
  for (const Layout::DynamicDepth::Remark& f : c.findings) {
    jsonElement(w, "error", f.error, "message", f.message);
  }
  w.EndArray();
  w.EndObject();
}

// One writer is passed through the helpers, each of which adds a key and its value to the object
// open at that moment; every Start therefore needs its End before the next helper runs. The result
// is copied into the returned string before the buffer goes away.
std::string layoutJson(const std::string& path, const Layout& layout) {
  JsonStringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  jsonFields(w, "file", path, "size", layout.fileSize);
  w.Key("segments");
  w.StartArray();
  for (const Layout::Segment& s : layout.segments) {
    jsonElement(w, "offset", s.offset, "marker", hex(s.marker), "name", s.markerName, "length",
                s.length, "type", s.type);
  }
  w.EndArray();
  // Written as it is, so a negative number tells the reader that there is no SOS.
  jsonFields(w, "sosOffset", layout.sosOffset);
  writePictureJson(w, layout.picture);

  const Layout::Packet& standard = layout.standardXmp;
  w.Key("standardXmp");
  if (!standard.present) {
    w.Null();
  } else {
    w.StartObject();
    jsonFields(w, "segments", standard.chunks, "size", standard.size, "parses", standard.parsed);
    writePropertiesJson(w, standard.properties);
    w.EndObject();
  }
  w.Key("extendedXmp");
  w.StartArray();
  for (const Layout::Packet& info : layout.extendedXmp) {
    w.StartObject();
    jsonFields(w, "guid", info.guid, "chunks", info.chunks, "size", info.size, "complete",
               info.complete, "parses", info.parsed);
    writePropertiesJson(w, info.properties);
    w.EndObject();
  }
  w.EndArray();
  w.Key("customized");
  w.StartArray();
  for (const Layout::Customized& g : layout.customized) {
    jsonElement(w, "type", g.type, "sections", g.sections, "size", g.size, "declaredTotal",
                g.declaredTotal);
  }
  w.EndArray();
  writeDynamicDepthJson(w, layout);
  w.EndObject();
  return out.GetString();
}

}  // namespace

// The picture line comes first even when the filter then leaves no raster to list. A raster can
// belong to several records, so with a kind given it is kept if that kind is among them; printText
// gives none and gets all.
void printPicture(const stereo::PhotoLayout::Picture& picture,
                  std::optional<stereo::RecordKind> only) {
  if (!picture.known) {
    out("picture: no frame header\n");
    return;
  }
  out("picture: %s\n", picture.text.c_str());
  for (const stereo::PhotoLayout::Picture::Raster& raster : picture.rasters) {
    if (only && std::find(raster.records.begin(), raster.records.end(), *only) ==
                    raster.records.end()) {
      continue;
    }
    out("    %s%s\n", raster.text.c_str(), raster.fits ? "" : " (warning)");
  }
}

// The lambda handles one photo: it reads the layout and prints it in one of the two forms. Damage
// is part of what is shown and does not change the exit code. The cast makes the lambda return int
// instead of the enumeration's type.
int runInspect(const Words& argv) {
  return runOverPhotos("inspect", helpWithBatchOptions(kHelp), argv,
                       [](const std::string& path, stereo::ByteSpan file, bool json) {
                         const Layout layout = layoutOf(file);
                         if (json) {
                           emitJson(layoutJson(path, layout));
                         } else {
                           printText(path, layout);
                         }
                         return static_cast<int>(kExitOk);
                       });
}

}  // namespace cli
