#include "tools/Holdings.h"

#include <algorithm>
#include <memory>

#include "format/GoogleImport.h"
#include "packer/CustomizedDataPacker.h"
#include "packer/PackUtils.h"
#include "tools/Segments.h"
#include "tools/XmpView.h"

namespace cli {

namespace {

const char* const kStandard = "standard XMP";
const char* const kExtended = "extended XMP";
const char* const kContainer = "Dynamic Depth items";

const char* const NS_REFOCUS = PARALLAXOR_REFOCUS_NS;
const char* const NS_SEGMENT = PARALLAXOR_SEGMENT_NS;
const char* const NS_GDEPTH = "http://ns.google.com/photos/1.0/depthmap/";
const char* const NS_GIMAGE = "http://ns.google.com/photos/1.0/image/";
const char* const NS_GFOCUS = "http://ns.google.com/photos/1.0/focus/";

// Where a record field is stored: a simple property of the standard packet, a base64 buffer
// property (extended packet, or the standard one as other writers leave it), or a customized
// type. Fields without a place (the dump folder name, the writers' inputs) are never shown.
struct Source {
  enum Where { Simple, BufferProperty, Custom };
  const char* field;
  Where where;
  const char* ns;    // Simple, BufferProperty
  const char* name;  // property name, or the customized type name
};

std::vector<Source> sourcesOf(RecordKind kind) {
  using S = Source;
  const char* jps = stereo::PackUtils::TYPE_JPS_DATA.c_str();
  const char* jpsMask = stereo::PackUtils::TYPE_JPS_MASK.c_str();
  const char* depth = stereo::PackUtils::TYPE_DEPTH_DATA.c_str();
  const char* debug = stereo::PackUtils::TYPE_DEBUG_BUFFER.c_str();
  const char* clear = stereo::PackUtils::TYPE_CLEAR_IMAGE.c_str();
  const char* ldc = stereo::PackUtils::TYPE_LDC_DATA.c_str();
  switch (kind) {
    case RecordKind::Buffer:
      return {{"jpsBuffer", S::Custom, nullptr, jps}, {"maskBuffer", S::Custom, nullptr, jpsMask}};
    case RecordKind::Depth:
      return {{"metaBufferWidth", S::Simple, NS_REFOCUS, "MetaBufferWidth"},
              {"metaBufferHeight", S::Simple, NS_REFOCUS, "MetaBufferHeight"},
              {"touchCoordXLast", S::Simple, NS_REFOCUS, "TouchCoordXLast"},
              {"touchCoordYLast", S::Simple, NS_REFOCUS, "TouchCoordYLast"},
              {"depthOfFieldLast", S::Simple, NS_REFOCUS, "DepthOfFieldLast"},
              {"depthBufferWidth", S::Simple, NS_REFOCUS, "DepthBufferWidth"},
              {"depthBufferHeight", S::Simple, NS_REFOCUS, "DepthBufferHeight"},
              {"depthMapWidth", S::Simple, NS_REFOCUS, "XmpDepthWidth"},
              {"depthMapHeight", S::Simple, NS_REFOCUS, "XmpDepthHeight"},
              {"depthBuffer", S::Custom, nullptr, depth},
              {"depthMap", S::BufferProperty, NS_GDEPTH, "Data"},
              {"debugBuffer", S::Custom, nullptr, debug}};
    case RecordKind::Segment:
      return {{"maskWidth", S::Simple, NS_SEGMENT, "SegmentMaskWidth"},
              {"maskHeight", S::Simple, NS_SEGMENT, "SegmentMaskHeight"},
              {"segmentX", S::Simple, NS_SEGMENT, "SegmentX"},
              {"segmentY", S::Simple, NS_SEGMENT, "SegmentY"},
              {"segmentLeft", S::Simple, NS_SEGMENT, "SegmentLeft"},
              {"segmentTop", S::Simple, NS_SEGMENT, "SegmentTop"},
              {"segmentRight", S::Simple, NS_SEGMENT, "SegmentRight"},
              {"segmentBottom", S::Simple, NS_SEGMENT, "SegmentBottom"},
              {"maskBuffer", S::Custom, nullptr, jpsMask}};
    case RecordKind::Config:
      return {{"jpsWidth", S::Simple, NS_REFOCUS, "JpsWidth"},
              {"jpsHeight", S::Simple, NS_REFOCUS, "JpsHeight"},
              {"maskWidth", S::Simple, NS_REFOCUS, "MaskWidth"},
              {"maskHeight", S::Simple, NS_REFOCUS, "MaskHeight"},
              {"posX", S::Simple, NS_REFOCUS, "PosX"},
              {"posY", S::Simple, NS_REFOCUS, "PosY"},
              {"viewWidth", S::Simple, NS_REFOCUS, "ViewWidth"},
              {"viewHeight", S::Simple, NS_REFOCUS, "ViewHeight"},
              {"imageOrientation", S::Simple, NS_REFOCUS, "Orientation"},
              {"depthOrientation", S::Simple, NS_REFOCUS, "DepthRotation"},
              {"mainCamPos", S::Simple, NS_REFOCUS, "MainCamPos"},
              {"touchCoordX1st", S::Simple, NS_REFOCUS, "TouchCoordX1st"},
              {"touchCoordY1st", S::Simple, NS_REFOCUS, "TouchCoordY1st"},
              {"faceCount", S::Simple, NS_REFOCUS, "FaceCount"},
              {"dofLevel", S::Simple, NS_REFOCUS, "DOF"},
              {"convOffset", S::Simple, NS_REFOCUS, "ConvOffset"},
              {"ldcWidth", S::Simple, NS_REFOCUS, "LdcWidth"},
              {"ldcHeight", S::Simple, NS_REFOCUS, "LdcHeight"},
              {"ldcBuffer", S::Custom, nullptr, ldc},
              {"ldcBuffer", S::BufferProperty, NS_REFOCUS, "LDC"},
              {"clearImage", S::Custom, nullptr, clear},
              {"clearImage", S::BufferProperty, NS_GIMAGE, "Data"},
              {"isFace", S::Simple, NS_REFOCUS, "IsFace"},
              {"faceRatio", S::Simple, NS_REFOCUS, "FaceRatio"},
              {"curDac", S::Simple, NS_REFOCUS, "CurDac"},
              {"minDac", S::Simple, NS_REFOCUS, "MinDac"},
              {"maxDac", S::Simple, NS_REFOCUS, "MacDac"}};
    case RecordKind::Google:
      return {{"clearImage", S::BufferProperty, NS_GIMAGE, "Data"},
              {"depthMap", S::BufferProperty, NS_GDEPTH, "Data"},
              {"focusBlurAtInfinity", S::Simple, NS_GFOCUS, "BlurAtInfinity"},
              {"focusFocalDistance", S::Simple, NS_GFOCUS, "FocalDistance"},
              {"focusFocalPointX", S::Simple, NS_GFOCUS, "FocalPointX"},
              {"focusFocalPointY", S::Simple, NS_GFOCUS, "FocalPointY"},
              {"imageMime", S::Simple, NS_GIMAGE, "Mime"},
              {"depthFormat", S::Simple, NS_GDEPTH, "Format"},
              {"depthNear", S::Simple, NS_GDEPTH, "Near"},
              {"depthFar", S::Simple, NS_GDEPTH, "Far"},
              {"depthMime", S::Simple, NS_GDEPTH, "Mime"},
              {"extendedXmpGuid", S::Simple, kXmpNoteNamespace, kHasExtendedXmp}};
  }
  return {};
}

// The XMP packets as the library takes them: the standard one, and the extended one that the
// standard packet names.
struct Packets {
  StoreStatus standard{kStandard, StoreStatus::Absent, ""};
  StoreStatus extended{kExtended, StoreStatus::Absent, ""};
  std::unique_ptr<XmpView> standardXmp;
  std::unique_ptr<XmpView> extendedXmp;
  Bytes extendedBytes;
};

void findPackets(const StereoLayout& layout, Packets& p) {
  if (layout.standardOffsets.empty()) return;
  p.standardXmp.reset(new XmpView(layout.standardPacket.data, layout.standardPacket.size));
  if (!p.standardXmp->parsed()) {
    p.standard.state = StoreStatus::Damaged;
    p.standard.why = "the packet does not parse";
    return;
  }
  std::string guid;
  if (!p.standardXmp->get(kXmpNoteNamespace, kHasExtendedXmp, guid) || guid.empty()) {
    // Unnamed chunks of one packet are still joined and read by the library.
    const std::vector<std::string> guids = chunkGuids(layout);
    if (guids.size() != 1) return;
    guid = guids.front();
  }
  const std::vector<const ExtendedChunk*> chunks = chunksOf(layout, guid);
  if (chunks.empty()) {
    p.extended.state = StoreStatus::Damaged;
    p.extended.why = "no chunk carries the packet the standard XMP names";
  } else if (!joinChunks(chunks, p.extendedBytes)) {
    p.extended.state = StoreStatus::Damaged;
    p.extended.why = "its chunks are missing or cut";
  }
}

// The extended packet is parsed only when the record did not already show what it holds: it
// runs to megabytes, and the library has just parsed it.
XmpView* extendedXmp(Packets& p) {
  if (p.extendedXmp == nullptr && !p.extendedBytes.empty()) {
    p.extendedXmp.reset(new XmpView(p.extendedBytes.data(), p.extendedBytes.size()));
    if (!p.extendedXmp->parsed()) {
      p.extended.state = StoreStatus::Damaged;
      p.extended.why = "the packet does not parse";
    }
  }
  return p.extendedXmp != nullptr && p.extendedXmp->parsed() ? p.extendedXmp.get() : nullptr;
}

// The Google fields that the library takes from a Dynamic Depth container: only when the photo
// carries no GDepth values or map of its own, as the library's import decides.
std::set<std::string> importedGoogleFields(Bytes& file, const StereoLayout& layout, Packets& p) {
  std::set<std::string> fields;
  if (p.standardXmp == nullptr || !p.standardXmp->parsed()) return fields;
  std::string value;
  for (const char* name : {"Format", "Near", "Far", "Mime", "Data"}) {
    if (p.standardXmp->get(NS_GDEPTH, name, value) && !value.empty()) return fields;
  }
  const stereo::StereoBuffer photo{file.data(), static_cast<uint32_t>(file.size())};
  const stereo::StereoBuffer standard{const_cast<uint8_t*>(layout.standardPacket.data),
                                      static_cast<uint32_t>(layout.standardPacket.size)};
  const stereo::StereoBuffer extended{p.extendedBytes.data(),
                                      static_cast<uint32_t>(p.extendedBytes.size())};
  stereo::GoogleStereoInfo scratch;
  std::vector<std::string> notes;
  if (!stereo::dd::fillGoogleRecord(photo, standard, extended, scratch, notes)) return fields;
  XmpView* extendedView = extendedXmp(p);
  if (extendedView != nullptr && extendedView->get(NS_GDEPTH, "Data", value)) return fields;
  fields = {"depthMap", "depthMime", "depthFormat", "depthNear", "depthFar"};
  if (!scratch.clearImage.isEmpty()) fields.insert({"clearImage", "imageMime"});
  return fields;
}

bool bufferHeld(Record& record, const std::string& name) {
  for (const Field& f : plainFields(record)) {
    if (f.name == name && f.kind == Field::Buffer) return !f.asBuffer().isEmpty();
  }
  return false;
}

bool has(const std::unique_ptr<XmpView>& xmp, const char* ns, const char* name) {
  std::string value;
  return xmp != nullptr && xmp->parsed() && xmp->get(ns, name, value);
}

// The library's own judgement of a type's sections, as check makes it.
StoreStatus customStatus(const StereoLayout& layout, const std::string& type) {
  StoreStatus status{type, StoreStatus::Absent, ""};
  std::vector<stereo::StereoBuffer> payloads;
  for (const CustomSection& s : layout.sections) {
    if (s.name != type) continue;
    payloads.push_back(stereo::StereoBuffer{const_cast<uint8_t*>(s.payload.data),
                                            static_cast<uint32_t>(s.payload.size)});
  }
  if (payloads.empty()) return status;
  const std::vector<stereo::CustomizedDamage> damage =
      stereo::CustomizedDataPacker::findDamage(payloads);
  status.state = damage.empty() ? StoreStatus::Found : StoreStatus::Damaged;
  if (!damage.empty()) status.why = damage.front().message;
  return status;
}

void addStore(std::vector<StoreStatus>& stores, const StoreStatus& status) {
  for (const StoreStatus& s : stores) {
    if (s.store == status.store) return;
  }
  stores.push_back(status);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::vector<std::string> Holdings::named(StoreStatus::State state) const {
  std::vector<std::string> names;
  for (const StoreStatus& s : mStores) {
    if (s.state == state) names.push_back(s.store);
  }
  return names;
}

std::string Holdings::summary(const std::string& path, RecordKind kind) const {
  const std::vector<std::string> found = named(StoreStatus::Found);
  const std::vector<std::string> absent = named(StoreStatus::Absent);
  std::string text = path + ": " + recordName(kind) + " record ";
  text += found.empty() ? "not found" : "found in " + joined(found);
  if (!absent.empty()) text += "; absent: " + joined(absent);
  for (const StoreStatus& s : mStores) {
    if (s.state == StoreStatus::Damaged) text += "; damaged: " + s.store + " (" + s.why + ")";
  }
  return text;
}

Holdings findHoldings(Bytes& file, Record& record) {
  const RecordKind kind = record.kind;
  Holdings out;
  const StereoLayout layout = describeLayout(file, libraryWalk(file));
  Packets packets;
  findPackets(layout, packets);
  const std::vector<Source> sources = sourcesOf(kind);
  bool standardHeld = false;
  bool extendedHeld = false;
  std::vector<StoreStatus> custom;
  const std::set<std::string> imported = kind == RecordKind::Google
                                             ? importedGoogleFields(file, layout, packets)
                                             : std::set<std::string>();
  for (const Source& s : sources) {
    bool held = false;
    if (imported.count(s.field) != 0) {
      continue;
    } else if (s.where == Source::Custom) {
      const StoreStatus status = customStatus(layout, s.name);
      held = status.state != StoreStatus::Absent;
      addStore(custom, status);
    } else if (s.where == Source::Simple) {
      held = has(packets.standardXmp, s.ns, s.name);
      standardHeld = standardHeld || held;
    } else {
      // The library prefers the extended packet and falls back to the standard one.
      bool inExtended = false;
      if (!packets.extendedBytes.empty()) {
        if (bufferHeld(record, s.field) && !has(packets.standardXmp, s.ns, s.name)) {
          inExtended = true;
        } else {
          XmpView* extended = extendedXmp(packets);
          std::string value;
          inExtended = extended != nullptr && extended->get(s.ns, s.name, value);
        }
      }
      const bool inStandard = !inExtended && has(packets.standardXmp, s.ns, s.name);
      extendedHeld = extendedHeld || inExtended;
      standardHeld = standardHeld || inStandard;
      held = inExtended || inStandard;
    }
    if (held) out.mFields.insert(s.field);
  }
  if (kind == RecordKind::Config && packets.standardXmp != nullptr) {
    for (const XmpView::Property& p : packets.standardXmp->properties()) {
      if (p.path.find(":FocusInfo/") != std::string::npos) out.mFields.insert("focusInfo");
      const size_t face = p.path.find(":FDInfo");
      if (face != std::string::npos && face + 8 < p.path.size()) {
        out.mFields.insert("fdInfoArray[" + p.path.substr(face + 7, 1) + "]");
      }
    }
  }
  const bool usesExtended =
      std::any_of(sources.begin(), sources.end(),
                  [](const Source& s) { return s.where == Source::BufferProperty; });
  const bool usesStandard =
      usesExtended || std::any_of(sources.begin(), sources.end(),
                                  [](const Source& s) { return s.where == Source::Simple; });
  if (usesStandard) {
    if (packets.standard.state != StoreStatus::Damaged && standardHeld) {
      packets.standard.state = StoreStatus::Found;
    }
    out.mStores.push_back(packets.standard);
  }
  if (usesExtended) {
    if (packets.extended.state != StoreStatus::Damaged && extendedHeld) {
      packets.extended.state = StoreStatus::Found;
    }
    out.mStores.push_back(packets.extended);
  }
  out.mStores.insert(out.mStores.end(), custom.begin(), custom.end());
  if (!imported.empty()) {
    out.mFields.insert(imported.begin(), imported.end());
    out.mStores.push_back(StoreStatus{kContainer, StoreStatus::Found, ""});
  }
  return out;
}

namespace {

void addSource(const Source& s, stereo::StereoRemoval& out) {
  if (s.where == Source::Custom) {
    out.customTypes.push_back(s.name);
  } else if (std::string(s.ns) != kXmpNoteNamespace) {
    out.properties.push_back({s.ns, s.name});
  }
}

}  // namespace

stereo::StereoRemoval removalOf(RecordKind kind) {
  stereo::StereoRemoval out;
  for (const Source& s : sourcesOf(kind)) addSource(s, out);
  if (kind == RecordKind::Config) {
    out.properties.push_back({NS_REFOCUS, "FocusInfo"});
    for (int i = 0; i < 3; ++i) out.properties.push_back({NS_REFOCUS, "FDInfo" + std::to_string(i)});
  }
  return out;
}

bool removalOfBuffer(RecordKind kind, const std::string& field, stereo::StereoRemoval& out) {
  out = stereo::StereoRemoval();
  for (const Source& s : sourcesOf(kind)) {
    if (field == s.field && s.where != Source::Simple) addSource(s, out);
  }
  return !out.customTypes.empty() || !out.properties.empty();
}

}  // namespace cli
