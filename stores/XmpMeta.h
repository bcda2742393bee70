// One XMP packet held by the XMP toolkit (exempi), with the few operations the meta operators
// need. Every toolkit failure is caught here, logged under "Parallaxor/XmpMeta" and reported by
// a false result (getters) or by the log alone (setters); nothing is thrown.
//
//   XmpMeta meta(packet);                       // an empty buffer gives an empty packet
//   std::string v;
//   if (meta.getPropertyString(ns, "Name", &v)) ...
//   meta.setPropertyString(ns, "Name", "1");
//   std::string text;
//   meta.serialize(&text);                      // bare x:xmpmeta, no wrapper, no padding
//
// Namespaces are URIs. The toolkit's registry is process-wide: a namespace registered through
// one object (or at the toolkit's start, see XmpToolkit) holds for all. One object is used by
// one thread at a time; any number of objects may live on any number of threads.
#pragma once

#include <exempi/xmp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "stores/PacketScan.h"

namespace stereo {

class XmpString;

class XmpMeta {
 public:
  // Parses the packet when it has data and a non-zero size; otherwise the packet is empty.
  // Every packet passes PacketScan first, which refuses what the toolkit must not see and takes
  // large base64 values out of the toolkit's parse: this object keeps views of them into
  // xmpBuffer, which must outlive it (pool buffers do).
  explicit XmpMeta(const StereoBuffer& xmpBuffer);
  // Parses length bytes of text whenever text is not null (length 0 gives an empty packet).
  // The large values are copied: text may go before the object does.
  XmpMeta(const char* xmpText, int length);
  virtual ~XmpMeta();
  XmpMeta(const XmpMeta&) = delete;
  XmpMeta& operator=(const XmpMeta&) = delete;

  // Getters: true only when the property was found and delivered; on false the output keeps
  // what it held.
  bool getPropertyString(const std::string& nameSpace, const std::string& propName,
                         std::string* propValue) const;
  void setPropertyString(const std::string& nameSpace, const std::string& propName,
                         const std::string& propValue);

  // out becomes a new pool buffer (BufferManager) of exactly the decoded byte count; it lives
  // as the pool's buffers do. The old content of out is not released.
  bool getPropertyBase64(const std::string& nameSpace, const std::string& propName,
                         StereoBuffer& out) const;
  // Stores value's bytes as one line of base64 text; a large one stays out of the toolkit until
  // serialisation, as a cut value does. An empty buffer is refused (logged).
  void setPropertyBase64(const std::string& nameSpace, const std::string& propName,
                         StereoBuffer& value);

  // The field fieldNS:fieldName of the struct property nameSpace:structName. fieldNS must be a
  // registered namespace URI.
  bool getStructField(const std::string& nameSpace, const std::string& structName,
                      const std::string& fieldNS, const std::string& fieldName,
                      std::string* fieldValue) const;
  void setStructField(const std::string& nameSpace, const std::string& structName,
                      const std::string& fieldNS, const std::string& fieldName,
                      const std::string& fieldValue);

  // Array items count from 1. Writing into an array that does not exist is refused.
  bool getArrayItem(const std::string& nameSpace, const std::string& arrayName, int index,
                    std::string* itemValue) const;
  void setArrayItem(const std::string& nameSpace, const std::string& arrayName, int index,
                    const std::string& itemValue);

  // true when the toolkit took the suggested prefix (also when the URI already had it); false
  // when the URI or the prefix was already in use otherwise; the prefix in use is logged.
  bool registerNamespace(const std::string& nameSpace, const std::string& prefix) const;

  // The packet as text in compact form. A packet parsed with an xpacket wrapper keeps one, with
  // as much padding as it came with (the toolkit's 2 KB when it had none): a standard packet
  // near the limit of its segment stays within it. Any other packet has neither. Every base64 value that came in lines (as
  // ExifTool writes them) goes out as one plain line. out is left as it was when serialisation
  // fails.
  void serialize(std::string* out) const;
  // The same text straight into a new pool buffer of its size, without a string in between
  // (an extended packet runs to megabytes); out is left as it was when serialisation fails or
  // gives no text.
  void serialize(StereoBuffer& out) const;

  // One property found in the packet, as the toolkit's iterator gives it.
  struct Property {
    std::string schema;
    std::string path;  // "prefix:Name", "prefix:Array[2]", "prefix:Struct/prefix:Field", ...
    std::string value;
    uint32_t options;
  };
  // Every node of the packet with its value, in the toolkit's order.
  std::vector<Property> properties() const;

  // A non-empty packet was given and refused (by the toolkit or by PacketScan). The
  // object is then empty and still usable, but writing it back would lose the file's metadata.
  bool parseFailed() const { return mParseFailed; }
  // The packet holds at least one property.
  bool hasAnyProperty() const;
  // The packet holds this property; asks the toolkit without logging a missing one.
  bool hasProperty(const std::string& nameSpace, const std::string& propName) const;
  // The names (without prefix) of the top-level properties of a namespace, in the toolkit's order.
  std::vector<std::string> topLevelNames(const std::string& nameSpace) const;
  // Every leaf property: its path as the toolkit names it ("QavRefocus:JpsWidth",
  // "QavRefocus:FDInfo0/FD:FaceLeft") and its value, in the toolkit's order. For viewers.
  struct Leaf {
    std::string path;
    std::string value;
  };
  std::vector<Leaf> leafProperties() const;
  // Removes a property (and everything below it); a missing property is not an error.
  void deleteProperty(const std::string& nameSpace, const std::string& propName);

  // Removes every property of the namespace; returns how many top-level properties went.
  int deleteNamespace(const std::string& nameSpace);

  // Parses packet once and reads one text property. false when the packet was refused or the
  // property is missing; value is then unchanged.
  static bool readProperty(const StereoBuffer& packet, const std::string& nameSpace,
                           const std::string& name, std::string* value);

 private:
  // The toolkit's serialisation into text; false (logged) when it fails.
  bool serializeText(XmpString& text) const;
  // Parses into the empty pMeta; on failure pMeta is replaced by a new, empty object.
  // The toolkit taken and an empty packet object made; false (logged under tag) otherwise.
  bool newEmpty(const char* tag);
  void parse(const char* data, size_t length, bool fromText);
  // The toolkit's parse of the scanned text, counted (xmp_parses) under the packet's bytes.
  bool toolkitParse(const PacketScan& scan, const char* data, size_t length);
  // The cut value a text from the toolkit stands for, or null.
  const PacketScan::Cut* cutOf(const char* text, size_t length) const;
  // A value as the toolkit would have given it without the cuts.
  std::string valueOf(const XmpString& text) const;
  // The packet's nodes; with expandCuts the cut values' texts, else their markers.
  // complete, when given, is false when the toolkit could not walk the whole tree.
  std::vector<Property> nodes(bool expandCuts, bool* complete) const;
  // Values that came as base64 in lines become one plain line before serialising.
  bool flattenBase64Lines() const;  // false when the tree could not be walked

  XmpPtr pMeta = nullptr;
  bool mParseFailed = false;
  bool mHasWrapper = false;
  size_t mPadding = 0;
  std::vector<PacketScan::Cut> mCuts;
  std::vector<std::unique_ptr<char[]>> mOwnedCuts;  // copies for the text constructor
};

}  // namespace stereo
