#define LOG_TAG "Parallaxor/StandardXmpMerge"

#include "stores/StandardXmpMerge.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "stores/Namespaces.h"
#include "stores/XmpMeta.h"
#include "platform/Log.h"

namespace stereo {

namespace {

const char* const RDF_NS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// The namespaces whose properties mark a packet as the library's own.
const char* const OWN_NAMESPACES[] = {ns::kRefocus.uri, ns::kSegment.uri};

using PropertyName = std::pair<std::string, std::string>;  // namespace URI, local name

// The top-level properties of a packet as the toolkit serialised it, and where the content of
// its rdf:RDF element lies in the text (the descriptions that hold the properties).
struct Outline {
  std::set<PropertyName> properties;
  long rdfContentBegin = -1;
  long rdfContentEnd = -1;
};

PropertyName splitName(const XML_Char* name) {
  const std::string text(name);
  const size_t space = text.rfind(' ');
  if (space == std::string::npos) return {std::string(), text};
  return {text.substr(0, space), text.substr(space + 1)};
}

struct OutlineWalk {
  XML_Parser parser;
  Outline* outline;
  int depth = 0;
  int rdfDepth = -1;  // -1 before rdf:RDF, -2 after it: only the first one counts
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* walk = static_cast<OutlineWalk*>(data);
  ++walk->depth;
  const PropertyName element = splitName(name);
  if (walk->rdfDepth == -2) return;
  if (walk->rdfDepth == -1) {
    if (element.first == RDF_NS && element.second == "RDF") {
      walk->rdfDepth = walk->depth;
      walk->outline->rdfContentBegin =
          XML_GetCurrentByteIndex(walk->parser) + XML_GetCurrentByteCount(walk->parser);
    }
    return;
  }
  if (walk->depth == walk->rdfDepth + 1) {
    // An rdf:Description: its attributes other than rdf:about and the like are properties.
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      PropertyName attribute = splitName(a[0]);
      if (attribute.first != RDF_NS) walk->outline->properties.insert(std::move(attribute));
    }
  } else if (walk->depth == walk->rdfDepth + 2) {
    walk->outline->properties.insert(element);
  }
}

void XMLCALL onEnd(void* data, const XML_Char* /*name*/) {
  auto* walk = static_cast<OutlineWalk*>(data);
  if (walk->depth == walk->rdfDepth) {
    walk->outline->rdfContentEnd = XML_GetCurrentByteIndex(walk->parser);
    walk->rdfDepth = -2;
  }
  --walk->depth;
}

// The text comes from the toolkit's own serialisation of a packet that passed its bounds, so it
// is well formed and small; a text that is not gives false.
bool outlineOf(const std::string& text, Outline& outline) {
  outline = Outline();
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, ' '),
                                                                  XML_ParserFree);
  if (parser == nullptr) return false;
  OutlineWalk walk{parser.get(), &outline};
  XML_SetUserData(parser.get(), &walk);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    ALOGW("<merge> serialised packet does not parse as XML: %s",
          XML_ErrorString(XML_GetErrorCode(parser.get())));
    return false;
  }
  return outline.rdfContentBegin >= 0 && outline.rdfContentEnd >= outline.rdfContentBegin;
}

bool isOwn(const Outline& outline) {
  for (const PropertyName& p : outline.properties) {
    for (const char* ns : OWN_NAMESPACES) {
      if (p.first == ns) return true;
    }
  }
  return false;
}

struct Packet {
  std::optional<XmpMeta> meta;
  std::string text;
  Outline outline;
};

bool load(const StereoBuffer& buffer, Packet& packet) {
  Result<XmpMeta> parsed = XmpMeta::parse(buffer);
  if (!parsed.isOk()) return false;
  packet.meta.emplace(std::move(parsed).value());
  Result<std::string> text = packet.meta->serialize();
  if (!text.isOk()) return false;
  packet.text = std::move(text).value();
  // An empty packet serialises without any description; it adds nothing.
  return outlineOf(packet.text, packet.outline) || !packet.meta->hasAnyProperty();
}

}  // namespace

bool StandardXmpMerge::merge(const std::vector<StereoBuffer>& packets, StereoBuffer& out) {
  std::vector<Packet> loaded(packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    if (!load(packets[i], loaded[i])) {
      ALOGE("<merge> standard packet %zu of %zu does not parse, the packets can not be merged",
            i + 1, packets.size());
      return false;
    }
  }
  // Precedence: the last packet of our own, then the others from the last to the first.
  std::vector<size_t> order;
  for (size_t i = loaded.size(); i-- > 0;) {
    if (!loaded[i].outline.properties.empty()) order.push_back(i);
  }
  if (order.empty()) {
    // Nothing to join: every packet is empty.
    if (packets.empty()) return false;
    out = packets.back();
    return true;
  }
  const auto own = std::find_if(order.begin(), order.end(),
                                [&](size_t i) { return isOwn(loaded[i].outline); });
  if (own != order.end()) std::rotate(order.begin(), own, own + 1);

  Packet& first = loaded[order.front()];
  std::set<PropertyName> present = first.outline.properties;
  std::string joined;
  for (size_t k = 1; k < order.size(); ++k) {
    Packet& p = loaded[order[k]];
    bool dropped = false;
    for (const PropertyName& name : p.outline.properties) {
      if (present.count(name) == 0) continue;
      if (!p.meta->deleteProperty(name.first, name.second).isOk()) return false;
      dropped = true;
    }
    for (const PropertyName& name : p.outline.properties) present.insert(name);
    if (dropped) {
      if (!p.meta->hasAnyProperty()) continue;
      Result<std::string> text = p.meta->serialize();
      if (!text.isOk()) return false;
      p.text = std::move(text).value();
      if (!outlineOf(p.text, p.outline)) return false;
    }
    joined.append(p.text, static_cast<size_t>(p.outline.rdfContentBegin),
                  static_cast<size_t>(p.outline.rdfContentEnd - p.outline.rdfContentBegin));
  }
  // Several descriptions in one rdf:RDF are one packet to the toolkit.
  std::string text = first.text;
  text.insert(static_cast<size_t>(first.outline.rdfContentEnd), joined);
  Result<XmpMeta> merged = XmpMeta::parseText(text.data(), static_cast<int>(text.size()));
  if (!merged.isOk()) {
    ALOGE("<merge> the toolkit refuses the union of %zu standard packets: %s", packets.size(),
          merged.status().message().c_str());
    return false;
  }
  Result<StereoBuffer> result = merged->serializeToBuffer();
  if (!result.isOk() || result->isEmpty()) return false;
  out = *result;
  ALOGI("<merge> %zu standard packets merged into one", packets.size());
  return true;
}

}  // namespace stereo
