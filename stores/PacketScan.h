// The one pass over a packet before the XMP toolkit parses it: an Expat well-formedness check
// with limits that keep the toolkit's parse linear, and the cutting out of large base64 values.
//
//   PacketScan scan(text, length, true);
//   if (scan.refusal() != nullptr) ...;             // never give the text to the toolkit
//   parse(scan.data(), scan.size());                // the text, or a copy with markers
//   for (const PacketScan::Cut& cut : scan.cuts())  // what each marker stands for
//
// Cutting never changes what a packet means: a value is cut only where Expat, run over the cut
// text, meets each marker exactly once as a whole attribute value or as the whole content of a
// leaf element; otherwise the text is checked again whole and nothing is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stereo {

class PacketScan {
 public:
  // The toolkit walks and frees its tree recursively, so deep nesting exhausts the stack.
  static constexpr size_t MAX_DEPTH = 512;
  // The toolkit looks for a duplicate among the attributes and the named children of an element
  // one by one: n of them cost n * n steps (8,000 attributes took half a second). rdf:li items
  // are appended without that search and count only towards MAX_NODES.
  static constexpr size_t MAX_ATTRIBUTES_PER_ELEMENT = 512;
  static constexpr size_t MAX_CHILDREN_PER_ELEMENT = 512;
  // Elements and attributes of one packet. The toolkit spends about 400 bytes on each (26 MB
  // at the limit); a photo of ours holds under 200 properties, a busy foreign one a few
  // thousand, and a Dynamic Depth directory a little past its reader's 1,024 items still
  // reaches that reader's own refusal. With the two limits above the toolkit's duplicate
  // searches stay under MAX_NODES * 512 steps: the worst packets parse in about 0.25 s.
  static constexpr size_t MAX_NODES = 65536;
  // The toolkit keeps every namespace a packet declares in its process-wide registry for good;
  // real packets declare a few dozen.
  static constexpr size_t MAX_NAMESPACES = 1000;
  // Values from this size on are cut out when they hold only base64 characters and white space.
  static constexpr size_t MIN_CUT_SIZE = 16384;

  // A value taken out of the text. text points into the scanned text.
  struct Cut {
    const char* text;
    size_t length;
    bool attribute;      // an attribute value (white space reads as blanks), else element text
    std::string marker;  // what stands in the value's place in data()
    bool whitespace;     // the text holds white space
  };

  // Checks text[0, length); with cut, takes large base64 values out.
  PacketScan(const char* text, size_t length, bool cut);
  PacketScan(const PacketScan&) = delete;
  PacketScan& operator=(const PacketScan&) = delete;

  // Why the toolkit must not see the text, or null.
  const char* refusal() const { return mRefusal.empty() ? nullptr : mRefusal.c_str(); }
  // The text for the toolkit: the scanned text (trailing NUL padding left off), or the copy
  // with markers in the cut values' places.
  const char* data() const { return mCutText.empty() ? mText : mCutText.data(); }
  size_t size() const { return mCutText.empty() ? mLength : mCutText.size(); }
  const std::vector<Cut>& cuts() const { return mCuts; }
  // The packet starts with an xpacket header.
  bool hasWrapper() const { return mHasWrapper; }
  // The bytes between the end of the packet's root element and its xpacket trailer: the room
  // its writer left for edits in place; 0 without a trailer.
  size_t padding() const { return mPadding; }
  // A marker for a value cut from outside a scan (a large value set later), distinct from every
  // other marker.
  static std::string freshMarker();
  // The value's text as an XML parser delivers it: line ends as "\n"; in an attribute every
  // white space character as a blank.
  static std::string parsedText(const Cut& cut);

 private:
  // A walk over the markup: with cut, finds the values of at least MIN_CUT_SIZE bytes; refuses
  // a start tag of more values than any that passes the check.
  void walkMarkup(bool cut);
  // Runs Expat over data(); false when a marker was not met as a whole value exactly once.
  bool check();

  const char* mText;
  size_t mLength;
  std::string mRefusal;
  bool mHasWrapper = false;
  size_t mPadding = 0;
  std::vector<Cut> mCuts;
  std::string mCutText;
};

}  // namespace stereo
