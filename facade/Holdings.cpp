#include "facade/Holdings.h"

#include <algorithm>
#include <memory>
#include <set>

#include "ParallaxorApi.h"
#include "bytes/BufferManager.h"
#include "facade/StereoLayout.h"
#include "facade/XmpView.h"
#include "format/CustomizedSections.h"
#include "records/GoogleImport.h"
#include "stores/Namespaces.h"
#include "records/Tables.h"

namespace stereo {
namespace inspect {

namespace {

using State = StoreState::State;

const char* const kStandard = "standard XMP";
const char* const kExtended = "extended XMP";
const char* const kContainer = "Dynamic Depth items";

namespace r = records;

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

std::vector<const records::Place*> placesOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::Buffer:
      return records::placesOf(records::bufferFields());
    case RecordKind::Depth:
      return records::placesOf(records::depthFields());
    case RecordKind::Segment:
      return records::placesOf(records::segmentFields());
    case RecordKind::Config:
      return records::placesOf(records::configFields());
    case RecordKind::Google:
      return records::placesOf(records::googleFields());
  }
  return {};
}

// The record's table read as sources; a section with an XMP copy is two, the section first.
std::vector<Source> sourcesOf(RecordKind kind) {
  std::vector<Source> sources;
  for (const r::Place* place : placesOf(kind)) {
    switch (place->store) {
      case r::Store::None:
        break;
      case r::Store::Section:
        sources.push_back({place->field, Source::Custom, nullptr, place->property.c_str()});
        if (place->fallbackProperty != nullptr) {
          sources.push_back({place->field, Source::BufferProperty, place->fallbackSchema.uri,
                             place->fallbackProperty});
        }
        break;
      case r::Store::StandardXmp:
      case r::Store::ExtendedXmp:
        sources.push_back({place->field, place->buffer ? Source::BufferProperty : Source::Simple,
                           place->schema.uri, place->property.c_str()});
        break;
    }
  }
  return sources;
}

// The XMP packets as the library takes them: the standard one, and the extended one that the
// standard packet names. The extended packet runs to megabytes: its chunks are joined only when
// something must look into it.
struct Packets {
  StoreState standard{kStandard, State::Absent, ""};
  StoreState extended{kExtended, State::Absent, ""};
  std::unique_ptr<XmpView> standardXmp;
  std::unique_ptr<XmpView> extendedXmp;
  std::vector<const ExtendedChunk*> extendedChunks;  // they join into a packet of some bytes
  bool extendedJoined = false;
  Bytes extendedBytes;

  bool hasExtended() const { return !extendedChunks.empty(); }
  Bytes& extendedPacket() {
    if (!extendedJoined) {
      extendedJoined = true;
      if (!joinChunks(extendedChunks, extendedBytes)) extendedBytes.clear();
    }
    return extendedBytes;
  }
};

void findPackets(const StereoLayout& layout, Packets& p) {
  if (layout.standardOffsets.empty()) return;
  p.standardXmp.reset(new XmpView(layout.standardPacket.data, layout.standardPacket.size));
  if (!p.standardXmp->parsed()) {
    p.standard.state = State::Damaged;
    p.standard.why = "the packet does not parse";
    return;
  }
  std::string guid;
  if (!p.standardXmp->get(ns::kXmpNote.uri, ns::kHasExtendedXmp, guid) || guid.empty()) {
    // Unnamed chunks of one packet are still joined and read by the library.
    const std::vector<std::string> guids = chunkGuids(layout);
    if (guids.size() != 1) return;
    guid = guids.front();
  }
  std::vector<const ExtendedChunk*> chunks = chunksOf(layout, guid);
  uint32_t fullLength = 0;
  if (chunks.empty()) {
    p.extended.state = State::Damaged;
    p.extended.why = "no chunk carries the packet the standard XMP names";
  } else if (!chunksJoin(chunks, fullLength)) {
    p.extended.state = State::Damaged;
    p.extended.why = "its chunks are missing or cut";
  } else if (fullLength > 0) {
    p.extendedChunks = std::move(chunks);
  }
}

// The extended packet is parsed only when the record did not already show what it holds: it
// runs to megabytes, and the library has just parsed it.
XmpView* extendedXmp(Packets& p) {
  if (p.extendedXmp == nullptr && p.hasExtended()) {
    Bytes& packet = p.extendedPacket();
    p.extendedXmp.reset(new XmpView(packet.data(), packet.size()));
    if (!p.extendedXmp->parsed()) {
      p.extended.state = State::Damaged;
      p.extended.why = "the packet does not parse";
    }
  }
  return p.extendedXmp != nullptr && p.extendedXmp->parsed() ? p.extendedXmp.get() : nullptr;
}

// The Google fields that the library takes from a Dynamic Depth container: only when the photo
// carries no GDepth values or map of its own, as the library's import decides. damage says why
// a container that is there gives none.
std::set<std::string> importedGoogleFields(ByteSpan file, const StereoLayout& layout, Packets& p,
                                           std::string& damage) {
  std::set<std::string> fields;
  if (p.standardXmp == nullptr || !p.standardXmp->parsed()) return fields;
  std::string value;
  for (const char* name : {"Format", "Near", "Far", "Mime", "Data"}) {
    if (p.standardXmp->get(ns::kGDepth.uri, name, value) && !value.empty()) return fields;
  }
  const StereoBuffer photo = BufferManager::viewOf(file);
  const StereoBuffer standard = BufferManager::viewOf(layout.standardPacket);
  Bytes& packet = p.extendedPacket();
  const StereoBuffer extended{packet.data(), static_cast<uint32_t>(packet.size())};
  GoogleStereoInfo scratch;
  std::vector<std::string> notes;
  if (!dd::fillGoogleRecord(photo, standard, extended, scratch, notes, &damage)) {
    return fields;
  }
  XmpView* extendedView = extendedXmp(p);
  if (extendedView != nullptr && extendedView->get(ns::kGDepth.uri, "Data", value)) return fields;
  fields = {"depthMap", "depthMime", "depthFormat", "depthNear", "depthFar"};
  if (!scratch.clearImage.isEmpty()) fields.insert({"clearImage", "imageMime"});
  return fields;
}

bool has(const std::unique_ptr<XmpView>& xmp, const char* ns, const char* name) {
  std::string value;
  return xmp != nullptr && xmp->parsed() && xmp->get(ns, name, value);
}

// The library's own judgement of a type's sections, as check makes it.
StoreState customStatus(const StereoLayout& layout, const std::string& type) {
  StoreState status{type, State::Absent, ""};
  std::vector<StereoBuffer> payloads;
  for (const CustomSection& s : layout.sections) {
    if (s.name != type) continue;
    payloads.push_back(BufferManager::viewOf(s.payload));
  }
  if (payloads.empty()) return status;
  const std::vector<SectionFault> damage = findSectionFaults(payloads);
  status.state = damage.empty() ? State::Found : State::Damaged;
  if (!damage.empty()) status.why = damage.front().status.detail();
  return status;
}

void addStore(std::vector<StoreState>& stores, const StoreState& status) {
  for (const StoreState& s : stores) {
    if (s.store == status.store) return;
  }
  stores.push_back(status);
}

}  // namespace

Holdings findHoldings(ByteSpan file, const StereoLayout& layout, RecordKind kind,
                      const BufferHeld& bufferHeld) {
  std::set<std::string> fields;
  Holdings out;
  Packets packets;
  findPackets(layout, packets);
  const std::vector<Source> sources = sourcesOf(kind);
  bool standardHeld = false;
  bool extendedHeld = false;
  std::vector<StoreState> custom;
  std::string containerDamage;
  const std::set<std::string> imported =
      kind == RecordKind::Google ? importedGoogleFields(file, layout, packets, containerDamage)
                                 : std::set<std::string>();
  for (const Source& s : sources) {
    bool held = false;
    if (imported.count(s.field) != 0) {
      continue;
    } else if (s.where == Source::Custom) {
      const StoreState status = customStatus(layout, s.name);
      held = status.state != State::Absent;
      addStore(custom, status);
    } else if (s.where == Source::Simple) {
      held = has(packets.standardXmp, s.ns, s.name);
      standardHeld = standardHeld || held;
    } else {
      // The library prefers the extended packet and falls back to the standard one.
      bool inExtended = false;
      if (packets.hasExtended()) {
        // A buffer its section already explains says nothing of the packet.
        if (bufferHeld && fields.count(s.field) == 0 && bufferHeld(s.field) &&
            !has(packets.standardXmp, s.ns, s.name)) {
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
    if (held) fields.insert(s.field);
  }
  // A depth map's size that the photo leaves at 0 the depth read takes from the map's header.
  if (kind == RecordKind::Depth && fields.count("depthMap") != 0) {
    fields.insert({"depthMapWidth", "depthMapHeight"});
  }
  if (kind == RecordKind::Config && packets.standardXmp != nullptr) {
    for (const XmpView::Property& p : packets.standardXmp->properties()) {
      if (p.path.find(":" + std::string(r::FOCUS_STRUCT) + "/") != std::string::npos) {
        fields.insert("focusInfo");
      }
      const std::string faceTag = ":" + std::string(r::FACE_STRUCT_PREFIX);
      const size_t face = p.path.find(faceTag);
      // The one digit after the tag, followed by the field's path.
      if (face != std::string::npos && faceTag.size() + 1 < p.path.size() - face) {
        fields.insert("fdInfoArray[" + p.path.substr(face + faceTag.size(), 1) + "]");
      }
    }
  }
  const bool usesExtended = std::any_of(sources.begin(), sources.end(), [](const Source& s) {
    return s.where == Source::BufferProperty;
  });
  const bool usesStandard =
      usesExtended || std::any_of(sources.begin(), sources.end(),
                                  [](const Source& s) { return s.where == Source::Simple; });
  if (usesStandard) {
    if (packets.standard.state != State::Damaged && standardHeld) {
      packets.standard.state = State::Found;
    }
    out.stores.push_back(packets.standard);
  }
  if (usesExtended) {
    if (packets.extended.state != State::Damaged && extendedHeld) {
      packets.extended.state = State::Found;
    }
    out.stores.push_back(packets.extended);
  }
  out.stores.insert(out.stores.end(), custom.begin(), custom.end());
  if (!imported.empty()) {
    fields.insert(imported.begin(), imported.end());
    out.stores.push_back(StoreState{kContainer, State::Found, ""});
  } else if (!containerDamage.empty()) {
    // A depth photo whose items can not be trusted: its record is not the defaults it shows.
    out.stores.push_back(StoreState{kContainer, State::Damaged, containerDamage});
  }
  out.fields.assign(fields.begin(), fields.end());
  return out;
}

namespace {

void addSource(const Source& s, StereoRemoval& out) {
  if (s.where == Source::Custom) {
    out.customTypes.push_back(s.name);
  } else if (std::string(s.ns) != ns::kXmpNote.uri) {
    out.properties.push_back({s.ns, s.name});
  }
}

}  // namespace

StereoRemoval removalOf(RecordKind kind) {
  StereoRemoval out;
  for (const Source& s : sourcesOf(kind)) addSource(s, out);
  if (kind == RecordKind::Config) {
    out.properties.push_back({ns::kRefocus.uri, r::FOCUS_STRUCT});
    for (int i = 0; i < r::STORED_FACES; ++i) {
      out.properties.push_back({ns::kRefocus.uri, r::FACE_STRUCT_PREFIX + std::to_string(i)});
    }
  }
  return out;
}

bool removalOfBuffer(RecordKind kind, const std::string& field, StereoRemoval& out) {
  out = StereoRemoval();
  for (const Source& s : sourcesOf(kind)) {
    if (field == s.field && s.where != Source::Simple) addSource(s, out);
  }
  return !out.customTypes.empty() || !out.properties.empty();
}

}  // namespace inspect

Holdings Photo::holdings(RecordKind record) const {
  const std::shared_ptr<const inspect::PhotoScan> scan = PhotoScanAccess::scanOf(*this);
  return inspect::findHoldings(ByteSpan{data(), size()}, scan->layout, record);
}

Holdings Photo::holdings(const RecordRef& read) const {
  const std::shared_ptr<const inspect::PhotoScan> scan = PhotoScanAccess::scanOf(*this);
  return inspect::findHoldings(ByteSpan{data(), size()}, scan->layout, kindOf(read),
                               [&read](const std::string& name) {
                                 for (const Field& f : fieldsOf(read)) {
                                   if (f.name == name && f.kind == Field::Buffer)
                                     return !f.asBuffer().isEmpty();
                                 }
                                 return false;
                               });
}

}  // namespace stereo
