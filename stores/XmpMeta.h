// One XMP packet held by the XMP toolkit (exempi). Every toolkit failure is caught here and
// comes back as a Status (or a Result) that says what and where; nothing is thrown and nothing
// is logged above D: the caller decides what a failure means.
//
//   Result<XmpMeta> parsed = XmpMeta::parse(packet);  // an empty buffer gives an empty packet
//   if (!parsed.isOk()) return parsed.status();
//   XmpMeta& meta = *parsed;
//   Result<std::string> v = meta.getPropertyString(ns, "Name");  // NotFound when absent
//   PX_TRY(meta.setPropertyString(ns, "Name", "1"));
//   Result<std::string> text = meta.serialize();      // bare x:xmpmeta, no wrapper, no padding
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
#include "base/Status.h"
#include "stores/PacketScan.h"

namespace stereo {

class XmpString;

class XmpMeta {
 public:
  // Parses the packet when it has data and a non-zero size; otherwise the packet is empty.
  // Every packet passes PacketScan first, which refuses what the toolkit must not see and takes
  // large base64 values out of the toolkit's parse: the object keeps views of them into packet,
  // which must outlive it (pool buffers do). DamagedXmp when the packet is refused.
  static Result<XmpMeta> parse(const StereoBuffer& packet);
  // The same over length bytes of text (none when text is null); the large values are copied, so
  // text may go before the object does. A negative length is refused (BadValue), never handed
  // on as a huge one.
  static Result<XmpMeta> parseText(const char* text, int length);
  // A new packet without properties.
  static Result<XmpMeta> empty();
  XmpMeta(XmpMeta&& other) noexcept;
  XmpMeta& operator=(XmpMeta&& other) noexcept;
  ~XmpMeta();
  XmpMeta(const XmpMeta&) = delete;
  XmpMeta& operator=(const XmpMeta&) = delete;

  // Getters: the value, NotFound (logged at D) when the packet does not hold the property, or
  // the toolkit's refusal (an unregistered namespace, a path it rejects, a value of another
  // shape).
  [[nodiscard]] Result<std::string> getPropertyString(const std::string& nameSpace,
                                                      const std::string& propName) const;
  [[nodiscard]] Status setPropertyString(const std::string& nameSpace, const std::string& propName,
                                         const std::string& propValue);

  // The decoded bytes in a new pool buffer (BufferManager) of exactly their count, which lives
  // as the pool's buffers do; BadValue for text that is not base64.
  [[nodiscard]] Result<StereoBuffer> getPropertyBase64(const std::string& nameSpace,
                                                       const std::string& propName) const;
  // Stores value's bytes as one line of base64 text; a large one stays out of the toolkit until
  // serialisation, as a cut value does. An empty buffer is refused (BadValue).
  [[nodiscard]] Status setPropertyBase64(const std::string& nameSpace, const std::string& propName,
                                         const StereoBuffer& value);

  // The field fieldNS:fieldName of the struct property nameSpace:structName. fieldNS must be a
  // registered namespace URI.
  [[nodiscard]] Result<std::string> getStructField(const std::string& nameSpace,
                                                   const std::string& structName,
                                                   const std::string& fieldNS,
                                                   const std::string& fieldName) const;
  [[nodiscard]] Status setStructField(const std::string& nameSpace, const std::string& structName,
                                      const std::string& fieldNS, const std::string& fieldName,
                                      const std::string& fieldValue);

  // Array items count from 1. Writing into an array that does not exist is refused.
  [[nodiscard]] Result<std::string> getArrayItem(const std::string& nameSpace,
                                                 const std::string& arrayName, int index) const;
  [[nodiscard]] Status setArrayItem(const std::string& nameSpace, const std::string& arrayName,
                                    int index, const std::string& itemValue);

  // Registers the URI with the suggested prefix and gives the prefix in use: the suggested one,
  // or the one the URI already had; the toolkit's refusal otherwise.
  [[nodiscard]] Result<std::string> registerNamespace(const std::string& nameSpace,
                                                      const std::string& prefix) const;

  // The packet as text in compact form. A packet parsed with an xpacket wrapper keeps one, with
  // as much padding as it came with (the toolkit's 2 KB when it had none): a standard packet
  // near the limit of its segment stays within it. Any other packet has neither. Every base64
  // value that came in lines (as ExifTool writes them) goes out as one plain line.
  [[nodiscard]] Result<std::string> serialize() const;
  // The same text straight into a new pool buffer of its size, without a string in between
  // (an extended packet runs to megabytes).
  [[nodiscard]] Result<StereoBuffer> serializeToBuffer() const;

  // One property found in the packet, as the toolkit's iterator gives it.
  struct Property {
    std::string schema;
    std::string path;  // "prefix:Name", "prefix:Array[2]", "prefix:Struct/prefix:Field", ...
    std::string value;
    uint32_t options;
  };
  // Every node of the packet with its value, in the toolkit's order.
  std::vector<Property> properties() const;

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
  [[nodiscard]] Status deleteProperty(const std::string& nameSpace, const std::string& propName);

  // Removes every property of the namespace; returns how many top-level properties went.
  int deleteNamespace(const std::string& nameSpace);

  // Parses packet once and reads one text property: the packet's refusal, or NotFound.
  static Result<std::string> readProperty(const StereoBuffer& packet, const std::string& nameSpace,
                                          const std::string& name);

 private:
  XmpMeta() = default;
  // The toolkit's serialisation into text.
  Status serializeText(XmpString& text) const;
  // The toolkit taken and an empty packet object made.
  Status newEmpty();
  // Parses into the empty pMeta.
  Status parseInto(const char* data, size_t length, bool fromText);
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
  bool mHasWrapper = false;
  size_t mPadding = 0;
  std::vector<PacketScan::Cut> mCuts;
  std::vector<std::unique_ptr<char[]>> mOwnedCuts;  // copies for the text constructor
};

// A namespace URI and the prefix it usually goes by.
struct NamespaceUse {
  const char* uri;
  const char* usualPrefix;
};

// Starts the toolkit, registers each namespace (a URI it knows keeps its prefix) and gives the
// prefix the toolkit uses for each, with its colon, in the same order: for paths into packets
// whichever prefixes they bind, as the toolkit maps them by URI. Where the toolkit takes a
// namespace under no prefix, its usual one stands in.
std::vector<std::string> toolkitPrefixes(const std::vector<NamespaceUse>& namespaces);

}  // namespace stereo
