// Writes the Device tree of a depth photo as RDF text, and carries an existing tree and the bytes
// behind the primary image through a rewrite of the file. For a new file the path is
// deviceDescription, composeExtendedPacket, then assemble, which packs both XMP packets into the
// primary and appends the items. For a rewrite, itemsToKeep records views of the original
// beforehand and keepContainer puts back afterwards what was lost. Most results are built in a
// local and moved to the output parameter at the end. Views handed out own nothing, so the buffers
// behind them must outlive them.
#define LOG_TAG "Parallaxor/DynamicDepth"

#include "container/ContainerWriter.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "bytes/ByteReader.h"
#include "bytes/Utils.h"
#include "container/DynamicDepthRead.h"
#include "container/PackerManager.h"
#include "format/JpgLayout.h"
#include "format/JpgPacker.h"
#include "format/Layout.h"
#include "format/Mpf.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "platform/Log.h"
#include "stores/Namespaces.h"
#include "stores/XmpMeta.h"
#include "stores/XmpToolkit.h"

namespace stereo {
namespace dd {

namespace {

const char* const NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const char* const NS_XMP_NOTE = ns::kXmpNote.uri;

// The top-level Device properties; every other Device element lives below one of them.
const char* const DEVICE_PROPERTIES[] = {"Container", "Profiles", "Cameras",   "VendorInfo",
                                         "AppInfo",   "Pose",     "EarthPose", "Planes"};

// Works character by character and does not recognise existing entities, so text must be escaped
// exactly once: "a<b" gives "a&lt;b", and a second pass would give "a&amp;lt;b". The apostrophe is
// left alone because attr quotes values with double quotes.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The leading space lets calls be chained inside a tag that is still open. Only the value is
// escaped; the name must already be valid XML.
std::string attr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + escape(value) + "\"";
}

}  // namespace

// The namespaces of all prefixes used below, except rdf, are declared on this one element; rdf
// comes from the rdf:RDF tag that composeExtendedPacket writes around it.
std::string deviceDescription(const DepthPhoto& photo) {
  const DepthMap& d = photo.depthMap;
  std::string s;
  s += "  <rdf:Description rdf:about=\"\"\n";
  s += "    xmlns:Device=\"" + std::string(Names::DEVICE) + "\"\n";
  s += "    xmlns:Container=\"" + std::string(Names::CONTAINER) + "\"\n";
  s += "    xmlns:Item=\"" + std::string(Names::ITEM) + "\"\n";
  s += "    xmlns:Profile=\"" + std::string(Names::PROFILE) + "\"\n";
  s += "    xmlns:Camera=\"" + std::string(Names::CAMERA) + "\"\n";
  s += "    xmlns:Image=\"" + std::string(Names::IMAGE) + "\"\n";
  s += "    xmlns:DepthMap=\"" + std::string(Names::DEPTHMAP) + "\">\n";
  s += "   <Device:Container rdf:parseType=\"Resource\">\n";
  s += "    <Container:Directory>\n     <rdf:Seq>\n";
  auto entry = [&s](const std::string& mime, size_t length, const std::string& uri) {
    s += "      <rdf:li><Container:Item" + attr("Item:Mime", mime) +
         attr("Item:Length", std::to_string(length)) + attr("Item:DataURI", uri) + "/></rdf:li>\n";
  };
  // No offsets are written, only lengths, so the entries must stand in the order in which assemble
  // appends the bytes. With items of 100 and 50 bytes, the second starts 100 bytes after the end
  // of the primary image. The primary itself is listed with length 0.
  entry("image/jpeg", 0, Names::URI_PRIMARY);
  for (const ItemOut& item : photo.items) entry(item.mime, item.bytes.size, item.dataUri);
  s += "     </rdf:Seq>\n    </Container:Directory>\n   </Device:Container>\n";
  s += "   <Device:Profiles>\n    <rdf:Seq>\n";
  // Camera index 0 means the first entry of Device:Cameras, so the camera with the depth map has
  // to stay ahead of the optional original one.
  s += "     <rdf:li><Device:Profile Profile:Type=\"DepthPhoto\"><Profile:CameraIndices><rdf:Seq>"
       "<rdf:li>0</rdf:li></rdf:Seq></Profile:CameraIndices></Device:Profile></rdf:li>\n";
  s += "    </rdf:Seq>\n   </Device:Profiles>\n";
  s += "   <Device:Cameras>\n    <rdf:Seq>\n";
  s += "     <rdf:li>\n      <Device:Camera Camera:Trait=\"Physical\">\n";
  s += "       <Camera:Image Image:ItemSemantic=\"Primary\"" +
       attr("Image:ItemURI", Names::URI_PRIMARY) + "/>\n";
  // The tag is left open here so that the optional attributes can follow; the "/>" comes after
  // them.
  s += "       <Camera:DepthMap DepthMap:ItemSemantic=\"Depth\"" +
       attr("DepthMap:Format", d.format) + attr("DepthMap:Units", d.units) +
       attr("DepthMap:Near", Utils::d2str(d.near)) + attr("DepthMap:Far", Utils::d2str(d.far)) +
       attr("DepthMap:MeasureType", d.measureType) + attr("DepthMap:DepthURI", d.depthUri);
  if (!d.confidenceUri.empty()) s += attr("DepthMap:ConfidenceURI", d.confidenceUri);
  if (!d.software.empty()) s += attr("DepthMap:Software", d.software);
  s += "/>\n      </Device:Camera>\n     </rdf:li>\n";
  if (!photo.originalUri.empty()) {
    s += "     <rdf:li>\n      <Device:Camera Camera:Trait=\"Physical\">\n";
    s += "       <Camera:Image Image:ItemSemantic=\"Original\"" +
         attr("Image:ItemURI", photo.originalUri) + "/>\n";
    s += "      </Device:Camera>\n     </rdf:li>\n";
  }
  s += "    </rdf:Seq>\n   </Device:Cameras>\n";
  s += "  </rdf:Description>\n";
  return s;
}

std::string composeExtendedPacket(const std::string& description, const std::string& otherPacket) {
  // The toolkit writes its descriptions between the rdf:RDF tags; they are moved over as text,
  // trimmed, into the one string the packet is built in (the packet can be tens of MB).
  size_t from = 0;
  size_t to = 0;
  const size_t rdfOpen = otherPacket.find("<rdf:RDF");
  // A missing rdf:RDF tag passes npos on instead of searching from it. The search for '>' steps
  // over any attributes of the tag.
  const size_t rdfOpenEnd = rdfOpen == std::string::npos ? rdfOpen : otherPacket.find('>', rdfOpen);
  const size_t rdfClose = otherPacket.rfind("</rdf:RDF>");
  if (rdfOpenEnd != std::string::npos && rdfClose != std::string::npos && rdfClose > rdfOpenEnd) {
    const char* const space = " \n\r\t";
    const size_t first = otherPacket.find_first_not_of(space, rdfOpenEnd + 1);
    // When only white space lies between the tags, first lands on the closing tag itself and
    // equals rdfClose, so from and to stay 0 and nothing is moved over.
    if (first != std::string::npos && first < rdfClose) {
      from = first;
      // A character that is not white space is known to exist before rdfClose, so this search can
      // not return npos; the +1 makes the range half-open.
      to = otherPacket.find_last_not_of(space, rdfClose - 1) + 1;
    }
  }
  const std::string head =
      std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"") + NS_RDF +
      "\">\n";
  const std::string tail = " </rdf:RDF>\n</x:xmpmeta>";
  std::string out;
  // The 3 counts the two spaces of indentation and the newline put around the moved text.
  out.reserve(head.size() + description.size() + (to - from) + 3 + tail.size());
  out += head;
  out += description;
  if (to > from) {
    out += "  ";
    out.append(otherPacket, from, to - from);
    out += "\n";
  }
  out += tail;
  return out;
}

// True with an empty out means that no property is left and no packet is needed; false means that
// the packet could not be parsed, edited or serialised. Callers must tell the two apart by the
// return value, not by out.
bool withoutDeviceTree(const StereoBuffer& packet, std::string& out) {
  out.clear();
  if (packet.isEmpty()) return true;
  Result<XmpMeta> meta = XmpMeta::parse(packet);
  if (!meta.isOk()) return false;
  for (const char* name : DEVICE_PROPERTIES) {
    if (!meta->deleteProperty(Names::DEVICE, name).isOk()) return false;
  }
  if (!meta->hasAnyProperty()) return true;
  Result<std::string> text = meta->serialize();
  if (!text.isOk()) return false;
  out = std::move(text).value();
  return true;
}

namespace {

// Finds the first top-level rdf:Description with a Device child and remembers its byte range
// and the namespace declarations of its ancestors.
struct DescriptionFinder {
  // One frame per open element, pushed in onStart and popped in onEnd, so the size of the stack is
  // the depth of the current element.
  struct Frame {
    std::map<std::string, std::string> declared;  // prefix -> URI on this element
  };
  XML_Parser parser = nullptr;
  std::vector<Frame> stack;
  // Byte offset of the description now open, or -1 outside one. found and end are set together
  // once a description qualifies; from then on a non-negative end makes both handlers return at
  // once, so the first match wins.
  long start = -1;
  long found = -1;
  long end = -1;
  bool hasDevice = false;
  std::map<std::string, std::string> inherited;

  // Searches from the innermost element outwards, so a prefix declared again further in hides the
  // outer declaration. An undeclared prefix gives an empty string.
  std::string uriOf(const std::string& prefix) const {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      auto hit = it->declared.find(prefix);
      if (hit != it->declared.end()) return hit->second;
    }
    return std::string();
  }

  // The parser is created without namespace processing, so names arrive as written, prefix
  // included, and prefixes are resolved by uriOf. The frame is pushed before that lookup because
  // an element may declare the very prefix it uses.
  static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* f = static_cast<DescriptionFinder*>(self);
    if (f->end >= 0) return;
    Frame frame;
    for (int i = 0; atts[i] != nullptr; i += 2) {
      const std::string key = atts[i];
      if (key.compare(0, 6, "xmlns:") == 0) frame.declared[key.substr(6)] = atts[i + 1];
    }
    f->stack.push_back(frame);
    const std::string element = name;
    const size_t depth = f->stack.size();
    // Depth 3 is a description inside rdf:RDF inside an outer x:xmpmeta; a packet whose root is
    // rdf:RDF has its descriptions at depth 2 and yields no match. Device properties count only as
    // child elements at depth 4, not as attributes of the description.
    if (depth == 3 && element == "rdf:Description") {
      f->start = XML_GetCurrentByteIndex(f->parser);
      f->hasDevice = false;
    } else if (depth == 4 && f->start >= 0) {
      const size_t colon = element.find(':');
      if (colon != std::string::npos && f->uriOf(element.substr(0, colon)) == Names::DEVICE) {
        f->hasDevice = true;
      }
    }
  }

  static void onEnd(void* self, const XML_Char* name) {
    auto* f = static_cast<DescriptionFinder*>(self);
    if (f->end >= 0 || f->stack.empty()) return;
    if (f->stack.size() == 3 && f->start >= 0 && std::string(name) == "rdf:Description") {
      if (f->hasDevice) {
        f->found = f->start;
        // The event's index is where the end tag starts, and its byte count takes end one past the
        // '>'. An 18-byte "</rdf:Description>" at 500 gives 518.
        f->end = XML_GetCurrentByteIndex(f->parser) + XML_GetCurrentByteCount(f->parser);
        // Goes from the outermost ancestor inwards, so that inner declarations overwrite outer
        // ones, and stops before the last frame, which is the description itself.
        for (size_t i = 0; i + 1 < f->stack.size(); ++i) {
          for (const auto& d : f->stack[i].declared) f->inherited[d.first] = d.second;
        }
        const auto& own = f->stack.back().declared;
        // A prefix the description declares itself must not be inserted again: a repeated
        // attribute would make the tag malformed.
        for (const auto& d : own) f->inherited.erase(d.first);
      }
      // A description without a Device child is forgotten here and the search goes on with the
      // next one.
      f->start = -1;
    }
    f->stack.pop_back();
  }
};

}  // namespace

// Returns the description as its original text, ready for composeExtendedPacket, or an empty
// string when there is none. The whole packet is parsed, so a syntax error even behind the
// description gives an empty string too. The size limit comes from XML_Parse, which takes its
// length as an int.
std::string deviceDescriptionOf(const StereoBuffer& packet) {
  if (packet.isEmpty() || packet.size > static_cast<uint32_t>(INT_MAX)) return std::string();
  DescriptionFinder finder;
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                 XML_ParserFree);
  if (parser == nullptr) return std::string();
  finder.parser = parser.get();
  XML_SetUserData(parser.get(), &finder);
  XML_SetElementHandler(parser.get(), &DescriptionFinder::onStart, &DescriptionFinder::onEnd);
  if (XML_Parse(parser.get(), reinterpret_cast<const char*>(packet.data),
                static_cast<int>(packet.size), XML_TRUE) == XML_STATUS_ERROR ||
      finder.found < 0 || finder.end > static_cast<long>(packet.size)) {
    return std::string();
  }
  std::string text(reinterpret_cast<const char*>(packet.data) + finder.found,
                   static_cast<size_t>(finder.end - finder.found));
  std::string declarations;
  // Cut out of its packet, the text loses the declarations made on its ancestors, so those are
  // written into its own tag. Expat delivers attribute values decoded, hence the new escape.
  for (const auto& d : finder.inherited) {
    if (d.first == "rdf") continue;  // the composed packet declares rdf on rdf:RDF
    declarations += "\n    xmlns:" + d.first + "=\"" + escape(d.second) + "\"";
  }
  const size_t tagEnd = std::strlen("<rdf:Description");
  // onStart compared the name literally, so the text is sure to begin with these 16 characters and
  // the declarations land right behind the element name.
  text.insert(tagEnd, declarations);
  return "  " + text + "\n";
}

// The bytes EF BB BF are the UTF-8 byte order mark. No padding is added before the trailer.
std::string wrapPacket(const std::string& packet) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + packet +
         "\n<?xpacket end=\"w\"?>";
}

// The result views jpeg, or scratch when an MPF segment was cut out, so both must outlive out and
// scratch must not be changed meanwhile. False means that no end of the primary image was found.
bool primaryImage(const StereoBuffer& jpeg, Bytes& scratch, StereoBuffer& out, bool keepMpf) {
  size_t end = 0;
  if (!findPrimaryEnd(jpeg.data, jpeg.size, end)) return false;
  out = StereoBuffer{jpeg.data, static_cast<uint32_t>(end)};
  if (keepMpf) return true;
  PackInfo info;
  JpgPacker packer(&info);
  ByteReader stream(out);
  SectionList sections(packer.parseAppInfoFromStream(stream));
  std::vector<const Section*> mpfSegments;
  for (const Section* s : *sections) {
    const size_t at = static_cast<size_t>(s->offset);
    // A JPEG segment length counts its own two bytes but not the two of the marker: a length of 88
    // takes 90 bytes in the file and has 86 of payload. Testing at against end first keeps the
    // subtraction end - at from wrapping.
    const size_t size = static_cast<size_t>(s->length) + 2;
    if (s->marker != layout::kApp2 || s->length < 2 || at > end || size > end - at) continue;
    const ByteSpan payload{jpeg.data + at + layout::kSegmentHeaderBytes,
                           static_cast<size_t>(s->length) - 2};
    if (mpf::isMpfPayload(payload)) mpfSegments.push_back(s);
  }
  if (mpfSegments.empty()) return true;
  // Only an image that loses a segment needs bytes of its own; they are copied once, around
  // the segments dropped.
  scratch.clear();
  scratch.reserve(end);
  size_t from = 0;
  for (const Section* s : mpfSegments) {
    const size_t at = static_cast<size_t>(s->offset);
    // A segment that starts inside one already dropped is skipped; otherwise the copied range
    // would run backwards.
    if (at < from) continue;
    scratch.insert(scratch.end(), jpeg.data + from, jpeg.data + at);
    from = at + static_cast<size_t>(s->length) + 2;
  }
  scratch.insert(scratch.end(), jpeg.data + from, jpeg.data + end);
  out = StereoBuffer{scratch.data(), static_cast<uint32_t>(scratch.size())};
  return true;
}

namespace {

// The packer puts new XMP right behind SOI when the image has no Exif; JFIF readers want their
// APP0 first, so it moves back to the front, in place.
void jfifFirst(uint8_t* jpeg, size_t jpegSize) {
  PackInfo info;
  JpgPacker packer(&info);
  ByteReader stream(StereoBuffer{jpeg, static_cast<uint32_t>(jpegSize)});
  SectionList sections(packer.parseAppInfoFromStream(stream));
  // Nothing can move with fewer than two segments, and nothing needs to when APP0 already leads.
  if (sections->size() < 2 || sections->front()->marker == 0xFFE0) return;
  for (const Section* s : *sections) {
    const size_t at = static_cast<size_t>(s->offset);
    const size_t size = static_cast<size_t>(s->length) + 2;
    if (s->marker != 0xFFE0) {
      if (s->marker == layout::kApp1) continue;  // only our XMP may stand in front of it
      return;
    }
    // The length must cover its own two bytes and the five of the identifier, which starts 4 bytes
    // into the segment, before those bytes are compared.
    if (s->length < 7 || at < 2 || at > jpegSize || size > jpegSize - at ||
        std::memcmp(jpeg + at + 4, "JFIF\0", 5) != 0) {
      return;
    }
    // With 100 bytes of XMP at 2 and an 18-byte APP0 at 102, bytes 2 to 119 are rotated: APP0
    // lands at 2 and the XMP at 20. The total length is unchanged, so everything behind stays
    // where it was.
    std::rotate(jpeg + 2, jpeg + at, jpeg + at + size);
    return;
  }
}

}  // namespace

// Of each item only the bytes are used; its type and URI must already be in the extended packet.
// Any failure returns before the final swap and leaves out as it was.
bool assemble(const StereoBuffer& primary, const std::string& standardPacket,
              const std::string& extendedPacket, bool keepCustomized,
              const std::vector<ItemOut>& items, Bytes& out) {
  StereoBuffer baseView = primary;
  PackerManager manager;
  // The primary's own extended chunks are replaced whole: joining them would copy a packet
  // that is thrown away.
  std::unique_ptr<PackInfo> info(manager.unpack(baseView, std::nullopt, false));
  if (info == nullptr) return false;
  info->unpackedJpgBuf = baseView;

  // Viewed where it is: the packer only reads it, and the layout copies it once, into out.
  info->unpackedExtendedXmpBuf =
      StereoBuffer{reinterpret_cast<uint8_t*>(const_cast<char*>(extendedPacket.data())),
                   static_cast<uint32_t>(extendedPacket.size())};
  // The digest ties the two packets together: the standard packet names it as HasExtendedXMP, and
  // a reader matches the extended chunks by it. It must therefore be taken over the final bytes of
  // the extended packet.
  info->extendedXmpGuid = PackUtils::getMD5(info->unpackedExtendedXmpBuf);

  Result<XmpMeta> standard =
      XmpMeta::parseText(standardPacket.data(), static_cast<int>(standardPacket.size()));
  if (!standard.isOk() || !standard->registerNamespace(NS_XMP_NOTE, ns::kXmpNote.prefix).isOk() ||
      !standard->setPropertyString(NS_XMP_NOTE, "HasExtendedXMP", info->extendedXmpGuid).isOk()) {
    return false;
  }
  Result<std::string> bare = standard->serialize();
  if (!bare.isOk()) return false;
  // info only views this string, so it must stay alive and unmodified until the layout's runs have
  // been copied.
  std::string wrapped = wrapPacket(*bare);
  info->unpackedStandardXmpBuf = StereoBuffer{reinterpret_cast<uint8_t*>(wrapped.data()),
                                              static_cast<uint32_t>(wrapped.size())};
  // An empty map takes the place of the customized buffers, so none from the primary are packed
  // again.
  if (!keepCustomized) info->setCustomizedBufMap(new CustomizedBufferMap());

  info->packedJpgBuf = StereoBuffer();
  JpgLayout layout;
  if (!manager.packLayout(info.get(), layout) || layout.size() == 0) return false;
  // Summed in 64 bits, so that the check against UINT32_MAX sees the true size rather than a
  // wrapped one.
  uint64_t total = layout.size();
  for (const ItemOut& item : items) total += item.bytes.size;
  // What a StereoBuffer can not view, no later step can read.
  if (total > UINT32_MAX) return false;
  // Appended run by run into room reserved once: each byte is written once, none zeroed first.
  Bytes file;
  file.reserve(static_cast<size_t>(total));
  for (const iovec& run : layout.runs()) {
    const auto* data = static_cast<const uint8_t*>(run.iov_base);
    file.insert(file.end(), data, data + run.iov_len);
  }
  // Done before the items are appended, so the segment parse is given the image alone.
  jfifFirst(file.data(), file.size());
  for (const ItemOut& item : items) {
    if (item.bytes.size != 0)
      file.insert(file.end(), item.bytes.data, item.bytes.data + item.bytes.size);
  }
  // Building in a separate vector keeps inputs that view the old contents of out readable up to
  // this point.
  out.swap(file);
  return true;
}

}  // namespace dd
}  // namespace stereo

namespace stereo {
namespace dd {

// Follows the convention of withoutDeviceTree: true with an empty out means that nothing remains
// of the packet, false that it could not be processed.
bool withoutNamespaces(const StereoBuffer& packet, const std::vector<std::string>& uris,
                       std::string& out) {
  out.clear();
  if (packet.isEmpty()) return true;
  Result<XmpMeta> meta = XmpMeta::parse(packet);
  if (!meta.isOk()) return false;
  for (const std::string& uri : uris) {
    // A namespace the toolkit does not know has no property in any parsed packet.
    std::string prefix;
    if (!XmpToolkit::prefixOf(uri, &prefix)) continue;
    for (const std::string& name : meta->topLevelNames(uri)) {
      if (!meta->deleteProperty(uri, name).isOk()) return false;
    }
  }
  if (!meta->hasAnyProperty()) return true;
  Result<std::string> text = meta->serialize();
  if (!text.isOk()) return false;
  out = std::move(text).value();
  return true;
}

}  // namespace dd
}  // namespace stereo

namespace stereo {
namespace dd {

// False means that there is nothing to keep. On success out only views original and extendedXmp,
// so both must stay unchanged until keepContainer has run.
bool itemsToKeep(const StereoBuffer& original, const StereoBuffer& standardXmp,
                 const StereoBuffer& extendedXmp, OriginalItems& out) {
  if (original.isEmpty()) return false;
  // Only a file that names the container's namespaces and has bytes after its image can lose
  // any; the text search is much cheaper than the scan of the image data.
  if (!fileMayHoldContainer(original)) return false;
  size_t originalEnd = 0;
  if (!findPrimaryEnd(original.data, original.size, originalEnd) || originalEnd == original.size) {
    return false;
  }
  const Container c = readContainer(original, standardXmp, extendedXmp);
  if (!c.valid()) return false;
  // Takes everything behind the primary image in one piece, whether or not an item describes it: a
  // file of 1000 bytes whose image ends at 900 gives a trailer of 100.
  out.trailer = StereoBuffer{original.data + c.primaryEnd,
                             static_cast<uint32_t>(original.size - c.primaryEnd)};
  out.extendedPacket = extendedXmp;
  return true;
}

// If the extended packet survived unchanged, or the old one had no Device tree, only the trailer
// has to be put back. Otherwise the old tree is merged into the new packet and the file is
// assembled again.
Status keepContainer(const OriginalItems& original, const StereoBuffer& rewritten,
                     const StereoBuffer& standardPacket, const StereoBuffer& extendedPacket,
                     Bytes& out) {
  const auto cannotKeep = [](const std::string& why) {
    return Status(Reason::Internal, "the Dynamic Depth items can not be kept: " + why);
  };
  if (rewritten.isEmpty()) return cannotKeep("the rewrite made no JPEG");
  const StereoBuffer& trailer = original.trailer;
  const StereoBuffer& oldExt = original.extendedPacket;
  const StereoBuffer& newExt = extendedPacket;
  // The size test keeps memcmp away from empty buffers, whose data may be null.
  const bool sameExtended =
      oldExt.size == newExt.size &&
      (oldExt.size == 0 || std::memcmp(oldExt.data, newExt.data, oldExt.size) == 0);
  const std::string description = deviceDescriptionOf(oldExt);

  Bytes result;
  if (sameExtended || description.empty()) {
    size_t end = 0;
    if (!findPrimaryEnd(rewritten.data, rewritten.size, end)) {
      return cannotKeep("the rewritten JPEG has no end of image");
    }
    if (rewritten.size - end == trailer.size &&
        std::memcmp(rewritten.data + end, trailer.data, trailer.size) == 0) {
      // Ok is returned with out untouched here, so a caller must go on using rewritten when out
      // has not been filled.
      return Status();  // nothing was lost
    }
    result.assign(rewritten.data, rewritten.data + end);
    result.insert(result.end(), trailer.data, trailer.data + trailer.size);
  } else {
    // Device properties in the new packet are removed first, so that the old description added
    // below does not define them a second time.
    std::string rest;
    if (!withoutDeviceTree(newExt, rest)) {
      return cannotKeep("the rewritten extended packet does not parse");
    }
    Bytes scratch;
    StereoBuffer primary;
    // Its MPF segment stays: the writer repoints it at the trailer kept behind.
    if (!primaryImage(rewritten, scratch, primary, true)) {
      return cannotKeep("the rewritten JPEG has no end of image");
    }
    const std::string standard(reinterpret_cast<const char*>(standardPacket.data),
                               standardPacket.size);
    // The trailer goes in as one item with no type or URI, because the old description already
    // lists its parts. Keeping it in one piece preserves their order and lengths.
    if (!assemble(primary, standard, composeExtendedPacket(description, rest), true,
                  {ItemOut{"", "", trailer}}, result)) {
      return cannotKeep("the file around the Device tree could not be assembled");
    }
  }
  ALOGI("<keepContainer> Dynamic Depth items and Device tree kept through the rewrite");
  out.swap(result);
  return Status();
}

}  // namespace dd
}  // namespace stereo
