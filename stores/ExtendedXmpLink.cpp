#define LOG_TAG "Parallaxor/ExtendedXmp"

#include "stores/ExtendedXmpLink.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "stores/Namespaces.h"
#include "stores/XmpMeta.h"

namespace stereo {
namespace extended_xmp {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// The attributes of the start tag at text[from] ('<' included), up to its '>' or "/>": name and
// value, in order. nullopt when the tag is not one a well-formed packet can hold.
using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<Attributes> attributesOf(std::string_view text, size_t from) {
  size_t pos = text.find_first_of(" \t\r\n/>", from);  // past the element name
  Attributes attributes;
  while (pos != std::string_view::npos) {
    pos = text.find_first_not_of(kBlanks, pos);
    if (pos == std::string_view::npos) return std::nullopt;
    if (text[pos] == '>' || text.compare(pos, 2, "/>") == 0) return attributes;
    const size_t equals = text.find('=', pos);
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(pos, equals - pos);
    if (name.find_first_of(" \t\r\n<>\"'/") != std::string_view::npos) return std::nullopt;
    const size_t open = equals + 1;
    if (open >= text.size() || (text[open] != '"' && text[open] != '\'')) return std::nullopt;
    const size_t close = text.find(text[open], open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    attributes.emplace_back(name, text.substr(open + 1, close - open - 1));
    pos = close + 1;
    if (pos < text.size() && kBlanks.find(text[pos]) == std::string_view::npos &&
        text[pos] != '>' && text[pos] != '/') {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string_view valueOf(const Attributes& attributes, std::string_view name) {
  for (const auto& a : attributes) {
    if (a.first == name) return a.second;
  }
  return std::string_view();
}

// The text closes what it opened after its last </rdf:RDF>: x:xmpmeta when it has one, then an
// xpacket trailer, blanks or NUL padding only. A packet cut off anywhere fails here.
bool endsWhole(std::string_view text) {
  size_t pos = text.rfind("</rdf:RDF>");
  if (pos == std::string_view::npos) return false;
  const std::string_view rest = text.substr(pos + std::string_view("</rdf:RDF>").size());
  const std::string_view meta = "</x:xmpmeta>";
  pos = rest.find_first_not_of(kBlanks);
  const bool opened = text.find("<x:xmpmeta") != std::string_view::npos;
  if (opened) {
    if (pos == std::string_view::npos || rest.compare(pos, meta.size(), meta) != 0) return false;
    pos = rest.find_first_not_of(kBlanks, pos + meta.size());
  }
  if (pos != std::string_view::npos && rest.compare(pos, 14, "<?xpacket end=") == 0) {
    const size_t close = rest.find("?>", pos);
    if (close == std::string_view::npos) return false;
    pos = rest.find_first_not_of(kBlanks, close + 2);
  }
  return pos == std::string_view::npos ||
         rest.find_first_not_of('\0', pos) == std::string_view::npos;
}

// The GUID a standard packet names, read from its text without the toolkit when the packet has
// the form the toolkit writes (and our captures keep): one rdf:Description straight inside
// rdf:RDF, declaring xmpNote itself and carrying xmpNote:HasExtendedXMP as a plain attribute.
// Empty when the name is nowhere in the text (no parse could find the property then); nullopt
// for any other form, which only the toolkit reads truthfully.
std::optional<std::string> guidInText(std::string_view text) {
  const std::string_view property = ns::kHasExtendedXmp;
  const size_t named = text.find(property);
  if (named == std::string_view::npos) return std::string();
  if (text.find(property, named + 1) != std::string_view::npos) return std::nullopt;
  // Comments, CDATA and declarations hide or change markup: the toolkit decides.
  if (text.find("<!") != std::string_view::npos) return std::nullopt;
  const size_t rdf = text.find("<rdf:RDF");
  const size_t description = text.find("<rdf:Description");
  if (rdf == std::string_view::npos || description == std::string_view::npos ||
      text.find("<rdf:Description", description + 1) != std::string_view::npos ||
      !endsWhole(text)) {
    return std::nullopt;
  }
  const std::optional<Attributes> rdfAttributes = attributesOf(text, rdf);
  const size_t rdfEnd = text.find('>', rdf);
  if (!rdfAttributes || valueOf(*rdfAttributes, "xmlns:rdf") != ns::kRdf.uri ||
      rdfEnd == std::string_view::npos ||
      text.find_first_not_of(kBlanks, rdfEnd + 1) != description) {
    return std::nullopt;
  }
  const std::optional<Attributes> attributes = attributesOf(text, description);
  if (!attributes ||
      valueOf(*attributes, std::string("xmlns:") + ns::kXmpNote.prefix) != ns::kXmpNote.uri) {
    return std::nullopt;
  }
  const std::string_view guid =
      valueOf(*attributes, std::string(ns::kXmpNote.prefix) + ":" + ns::kHasExtendedXmp);
  // Entities and white space would be read otherwise by an XML parser.
  if (guid.empty() || guid.find_first_of("&<\t\r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(guid);
}

}  // namespace

std::string namedGuid(const StereoBuffer& standardPacket) {
  std::string guid;
  if (standardPacket.isEmpty()) return guid;
  const std::string_view text(reinterpret_cast<const char*>(standardPacket.data),
                              standardPacket.size);
  if (std::optional<std::string> plain = guidInText(text)) return *plain;
  Result<std::string> named =
      XmpMeta::readProperty(standardPacket, ns::kXmpNote.uri, ns::kHasExtendedXmp);
  return named.isOk() ? std::move(named).value() : guid;
}

namespace {

// The buffer properties that the writers put into the extended packet. Another writer may have
// kept one in the standard packet (ExifTool does while everything fits its 64 kB); once the
// extended packet carries it too, the standard packet's copy is stale, and readers that merge
// the two packets show it (ExifTool shows the standard packet's value first).
struct PropertyName {
  const ns::Schema& schema;
  const char* name;
};
const PropertyName EXTENDED_BUFFER_PROPERTIES[] = {
    {ns::kGDepth, "Data"},
    {ns::kGImage, "Data"},
    {ns::kRefocus, "LDC"},
};

// Deletes from the standard packet each of those properties that the extended packet holds as
// well. The extended packet is parsed only when the standard one holds a candidate; one that
// does not parse holds none.
Result<bool> dropStaleBufferCopies(XmpMeta& standard, const StereoBuffer& extendedPacket) {
  std::optional<Result<XmpMeta>> extended;
  bool dropped = false;
  for (const PropertyName& p : EXTENDED_BUFFER_PROPERTIES) {
    if (!standard.getPropertyString(p.schema.uri, p.name).isOk()) continue;
    if (!extended.has_value()) extended.emplace(XmpMeta::parse(extendedPacket));
    if (!extended->isOk() || !(*extended)->getPropertyString(p.schema.uri, p.name).isOk()) {
      continue;
    }
    ALOGI("<linkExtendedXmp> %s%s moves to the extended packet", p.schema.uri, p.name);
    PX_TRY(standard.deleteProperty(p.schema.uri, p.name));
    dropped = true;
  }
  return dropped;
}

// The standard packet naming guid (none when empty), without the stale copies; unchanged when
// it already does.
Result<bool> linkInto(XmpMeta& meta, const std::string& guid, const StereoBuffer& extendedPacket) {
  bool changed = false;
  if (!guid.empty()) {
    PX_ASSIGN_OR_RETURN(changed, dropStaleBufferCopies(meta, extendedPacket));
  }
  Result<std::string> current = meta.getPropertyString(ns::kXmpNote.uri, ns::kHasExtendedXmp);
  if (guid.empty()) {
    if (current.isOk()) {
      PX_TRY(meta.deleteProperty(ns::kXmpNote.uri, ns::kHasExtendedXmp));
      changed = true;
    }
  } else if (!current.isOk() || *current != guid) {
    PX_TRY(meta.registerNamespace(ns::kXmpNote.uri, ns::kXmpNote.prefix));
    PX_TRY(meta.setPropertyString(ns::kXmpNote.uri, ns::kHasExtendedXmp, guid));
    changed = true;
  }
  return changed;
}

}  // namespace

StereoBuffer linkStandardPacket(const StereoBuffer& standardPacket, bool fileHasStandardPayload,
                                const std::string& guid, const StereoBuffer& extendedPacket) {
  if (standardPacket.isEmpty()) {
    if (guid.empty()) return standardPacket;
    // An empty result would leave the file's old standard packet in place; building one from
    // nothing would replace it.
    if (fileHasStandardPayload) {
      ALOGW("<linkExtendedXmp> no standard packet to name the extended packet in");
      return standardPacket;
    }
  }
  Result<XmpMeta> meta = XmpMeta::parse(standardPacket);
  if (!meta.isOk()) {
    ALOGW("<linkExtendedXmp> standard packet does not parse, left as it is: %s",
          meta.status().message().c_str());
    return standardPacket;
  }
  Result<bool> changed = linkInto(*meta, guid, extendedPacket);
  if (!changed.isOk()) {
    ALOGW("<linkExtendedXmp> can not link the standard packet, left as it is: %s",
          changed.status().message().c_str());
    return standardPacket;
  }
  if (!*changed) return standardPacket;
  Result<StereoBuffer> rewritten = meta->serializeToBuffer();
  if (!rewritten.isOk() || rewritten->isEmpty()) {
    ALOGW("<linkExtendedXmp> can not serialize the standard packet, left as it is");
    return standardPacket;
  }
  return *rewritten;
}

}  // namespace extended_xmp
}  // namespace stereo
