// What a photo holds and what is wrong with it, as data: the findings of a check, the layout of
// its segments and stores, and where each record was found. Photo (ParallaxorApi.h) returns
// them; every value here is the caller's, a plain copy that stays valid after the Photo is gone.
//
//   for (const stereo::Finding& f : photo->check())
//     if (f.severity == stereo::Finding::Severity::Error) report(f.offset, f.message);
//   stereo::Holdings held = photo->holdings(stereo::RecordKind::Depth);
//   if (held.holds("touchCoordXLast")) ...;           // not a default: the photo carries it
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParallaxorExport.h"

namespace stereo {

// The five records, by the names the tool and Python give them.
enum class RecordKind { Buffer, Depth, Segment, Config, Google };
// "buffer", "depth", "segment", "config", "google" (static text).
PARALLAXOR_EXPORT const char* recordName(RecordKind kind);
// The record of that name; none for any other text.
PARALLAXOR_EXPORT std::optional<RecordKind> recordKindOf(const std::string& name);
// Every record, in the order above.
PARALLAXOR_EXPORT std::vector<RecordKind> allRecordKinds();

// One fault or remark of a check. Errors are what is wrong with the file; warnings what some
// readers fail on; notes what is worth knowing (allowed, but unusual).
struct Finding {
  enum class Severity { Error, Warning, Note };
  Severity severity = Severity::Note;
  int64_t offset = -1;  // of the segment concerned in the file; -1 for the file as a whole
  std::string message;
};
// "error", "warning" or "note" (static text).
PARALLAXOR_EXPORT const char* severityName(Finding::Severity severity);

// One leaf property of an XMP packet, in the toolkit's order.
struct XmpProperty {
  std::string path;  // "QavRefocus:JpsWidth", "QavRefocus:FDInfo0/FD:FaceLeft", ...
  std::string value;
};

// What sits in front of a photo's image data, as the library walks and reads it.
struct PhotoLayout {
  struct Segment {
    int marker = 0;
    int64_t offset = 0;      // of the marker's first byte
    int64_t length = 0;      // the length field as stored (payload + 2)
    std::string markerName;  // "APP1", "DQT", ...
    std::string type;        // the library's name for its content: "standard XMP", "DEPTHBF", ...
  };
  struct Packet {
    bool present = false;
    bool complete = true;  // the extended packet's chunks join into it
    bool parsed = false;
    std::string guid;   // the extended packet's
    size_t chunks = 0;  // segments: several standard ones (the last is read), or the chunks
    size_t size = 0;    // bytes of the packet (the full length of an extended one)
    std::vector<XmpProperty> properties;
  };
  struct Customized {
    std::string type;  // "DEPTHBF", ...
    size_t sections = 0;
    uint64_t size = 0;            // data bytes of all sections
    bool headerComplete = false;  // the first section's header is there
    uint32_t declaredTotal = 0;   // the size the first section declares
  };
  struct DynamicDepth {
    bool valid = false;
    uint64_t primaryEnd = 0;
    struct Item {
      std::string dataUri;
      std::string mime;
      uint64_t length = 0;
      uint64_t offset = 0;
    };
    std::vector<Item> items;  // the first is the primary image
    struct DepthMap {
      std::string format, units, nearText, farText, measureType, depthUri, confidenceUri;
    };
    std::optional<DepthMap> depthMap;
    std::optional<std::string> originalImageUri;
    struct Remark {
      bool error = false;
      std::string message;
    };
    std::vector<Remark> findings;
  };

  // The picture's stored size (its frame header) and Exif orientation (1 to 8; 1 when the photo
  // states none), and each raster the photo stores beside it (depth buffer, depth map, segment
  // mask, the configuration's input image) with how it lies on that stored grid: readers scale
  // a depth map or mask onto the picture, so one of another aspect ratio is misaligned.
  struct Picture {
    bool known = false;  // the frame header was read
    int width = 0;
    int height = 0;
    int orientation = 1;
    std::string text;  // "1280 x 960 (4:3), Exif orientation 1 (shown as stored)"
    struct Raster {
      std::string what;  // "the depth buffer (DEPTHBF)", "the depth map (GDepth)", ...
      int width = 0;
      int height = 0;
      bool fits = true;
      std::string text;  // the sentence that says how it lies on the picture
      std::vector<RecordKind> records;  // the records it belongs to
    };
    std::vector<Raster> rasters;
  };

  uint64_t fileSize = 0;
  Picture picture;
  std::vector<Segment> segments;
  int64_t sosOffset = -1;  // where the image data starts; -1 when no SOS follows the segments
  Packet standardXmp;
  std::vector<Packet> extendedXmp;  // one per GUID, in order of first appearance
  std::vector<Customized> customized;
  std::vector<int64_t> unknownApp15;  // offsets of APP15 segments of no type the library knows
  bool olderGoogleContainer = false;  // a Motion Photo, Ultra HDR or portrait container
  std::optional<DynamicDepth> dynamicDepth;
};

// Where a photo keeps one record: each store its data lives in (the standard and extended XMP
// packets, the customized APP15 types, a Dynamic Depth container's items), found, absent or
// damaged, and which of the record's fields the photo actually carries, so that a default is
// never taken for data.
struct StoreState {
  enum class State { Found, Absent, Damaged };
  std::string store;  // "standard XMP", "extended XMP", "DEPTHBF", "Dynamic Depth items"
  State state = State::Absent;
  std::string why;  // for a damaged store: what is wrong
};

struct Holdings {
  std::vector<StoreState> stores;
  std::vector<std::string> fields;  // sorted: field names, "focusInfo", "fdInfoArray[1]"

  bool holds(const std::string& field) const {
    return std::binary_search(fields.begin(), fields.end(), field);
  }
  std::vector<std::string> named(StoreState::State state) const {
    std::vector<std::string> names;
    for (const StoreState& s : stores) {
      if (s.state == state) names.push_back(s.store);
    }
    return names;
  }
};

}  // namespace stereo
