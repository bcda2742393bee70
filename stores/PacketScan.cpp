#include "stores/PacketScan.h"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <unordered_set>

#include "bytes/Base64.h"

namespace stereo {

namespace {

// Expat joins a namespace URI and a local name with this character, which no URI holds.
constexpr char NS_SEPARATOR = '\x01';
const std::string RDF_NS = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string XML_NS = "http://www.w3.org/XML/1998/namespace";
const std::string RDF_LI = RDF_NS + NS_SEPARATOR + "li";
const std::string RDF_RDF = RDF_NS + NS_SEPARATOR + "RDF";
const std::string RDF_DESCRIPTION = RDF_NS + NS_SEPARATOR + "Description";
const std::string RDF_BAG = RDF_NS + NS_SEPARATOR + "Bag";
const std::string RDF_SEQ = RDF_NS + NS_SEPARATOR + "Seq";
const std::string RDF_ALT = RDF_NS + NS_SEPARATOR + "Alt";
const std::string RDF_ABOUT = RDF_NS + NS_SEPARATOR + "about";
const std::string RDF_PARSE_TYPE = RDF_NS + NS_SEPARATOR + "parseType";
const std::string RDF_ID = RDF_NS + NS_SEPARATOR + "ID";
const std::string RDF_NODE_ID = RDF_NS + NS_SEPARATOR + "nodeID";
const std::string RDF_DATATYPE = RDF_NS + NS_SEPARATOR + "datatype";
const std::string XML_LANG = XML_NS + NS_SEPARATOR + "lang";
constexpr char MARKER_PREFIX[] = "parallaxorCut";
constexpr size_t MARKER_PREFIX_LENGTH = sizeof(MARKER_PREFIX) - 1;

// Past needle in [from, end), or end.
const char* after(const char* from, const char* end, const char* needle) {
  const size_t n = std::strlen(needle);
  for (const char* p = from; static_cast<size_t>(end - p) >= n; ++p) {
    p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(end - p)));
    if (p == nullptr || static_cast<size_t>(end - p) < n) return end;
    if (std::memcmp(p, needle, n) == 0) return p + n;
  }
  return end;
}

bool startsWith(const char* p, const char* end, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// A marker names its scan with a random number, so no packet or later value can hold one by
// chance, and its cut by index.
std::string markerNonce() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(generator()));
  return std::string(MARKER_PREFIX) + text + "n";
}

// Where the named children of an element become nodes of the toolkit's tree: nowhere, the
// top level (every top-level rdf:Description adds to it), or the node of an open element.
constexpr long NO_NODE = -1;
constexpr long TOP_NODE = -2;

// One open element while Expat runs.
struct Frame {
  size_t namedChildren = 0;
  // What the element is in the RDF the toolkit reads.
  enum Kind { OTHER, RDF, NODE, PROPERTY, ARRAY } kind = OTHER;
  bool isDescription = false;
  bool empty = false;       // a property element that must stay empty (rdf:resource, fields)
  bool hasElement = false;
  // Where the property elements inside it go: for a node element the node it describes, for a
  // property element of parseType Resource its own.
  long childNode = NO_NODE;
  std::unordered_set<std::string> names;  // the property and field names its node holds
  bool hasChild = false;   // an element, comment, processing instruction or CDATA inside
  std::string text;        // the start of its character data, enough to recognise a marker
  size_t textLength = 0;
};

class Checker {
 public:
  explicit Checker(const std::vector<PacketScan::Cut>& cuts) : mCuts(cuts), mSeen(cuts.size(), 0) {
    mMarkerLength = 0;
    for (const auto& cut : cuts) mMarkerLength = std::max(mMarkerLength, cut.marker.size());
  }

  // The refusal, or empty; *confirmed whether every marker was met once as a whole value.
  std::string run(const char* text, size_t length, bool* confirmed, bool* wrapper,
                  size_t* padding) {
    XML_Parser parser = XML_ParserCreateNS(nullptr, NS_SEPARATOR);
    if (parser == nullptr) return "no memory for the XML check";
    mParser = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Checker::onStart, &Checker::onEnd);
    XML_SetCharacterDataHandler(parser, &Checker::onText);
    XML_SetCommentHandler(parser, &Checker::onComment);
    XML_SetProcessingInstructionHandler(parser, &Checker::onInstruction);
    XML_SetStartCdataSectionHandler(parser, &Checker::onCdata);
    XML_SetStartDoctypeDeclHandler(parser, &Checker::onDoctype);
    XML_SetStartNamespaceDeclHandler(parser, &Checker::onNamespace);
    // One call over the whole text: Expat takes lengths as int.
    const char* p = text;
    size_t left = length;
    bool ok = true;
    while (ok && left > 0) {
      const int part = static_cast<int>(std::min<size_t>(left, 1u << 30));
      left -= static_cast<size_t>(part);
      ok = XML_Parse(parser, p, part, left == 0) == XML_STATUS_OK;
      p += part;
    }
    if (ok && length == 0) ok = XML_Parse(parser, p, 0, 1) == XML_STATUS_OK;
    if (!ok && mRefusal.empty()) {
      const XML_Error code = XML_GetErrorCode(parser);
      mRefusal = std::string("not well-formed XML: ") + XML_ErrorString(code) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(parser));
    }
    if (mRefusal.empty() && mShapeRefusal != nullptr) mRefusal = mShapeRefusal;
    XML_ParserFree(parser);
    *confirmed = mConfirmFailed == false;
    for (int seen : mSeen) *confirmed = *confirmed && seen == 1;
    *wrapper = mWrapper;
    *padding = mWrapper && mTrailerAt > mRootEnd ? static_cast<size_t>(mTrailerAt - mRootEnd) : 0;
    return mRefusal;
  }

 private:
  static Checker& self(void* data) { return *static_cast<Checker*>(data); }

  void stop(const char* reason) {
    if (mRefusal.empty()) mRefusal = reason;
    XML_StopParser(mParser, XML_FALSE);
  }

  // value is a marker: which one, or -1 (also for text that only starts like one).
  int markerIndex(const char* value, size_t length) const {
    if (mCuts.empty() || length < MARKER_PREFIX_LENGTH ||
        std::memcmp(value, MARKER_PREFIX, MARKER_PREFIX_LENGTH) != 0) {
      return -2;  // not a marker at all
    }
    for (size_t i = 0; i < mCuts.size(); ++i) {
      const std::string& m = mCuts[i].marker;
      if (m.size() == length && std::memcmp(m.data(), value, length) == 0) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  void meet(int index, bool attribute) {
    if (index == -2) return;
    if (index < 0 || mCuts[static_cast<size_t>(index)].attribute != attribute) {
      mConfirmFailed = true;
      return;
    }
    ++mSeen[static_cast<size_t>(index)];
  }

  static void onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    Checker& c = self(data);
    if (c.mFrames.size() >= PacketScan::MAX_DEPTH) return c.stop("elements nested deeper than 512");
    if (!c.mFrames.empty()) {
      Frame& parent = c.mFrames.back();
      parent.hasChild = true;
      parent.hasElement = true;
      if (RDF_LI != name && ++parent.namedChildren > PacketScan::MAX_CHILDREN_PER_ELEMENT) {
        return c.stop("more than 512 named child elements in one element");
      }
    }
    c.mFrames.emplace_back();
    c.placeNode(name, atts);
    size_t attributes = 0;
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
      ++attributes;
      const int index = c.markerIndex(a[1], std::strlen(a[1]));
      if (index == -2) continue;
      // The toolkit reads the RDF and XML attributes itself (rdf:about must agree across
      // descriptions, xml:lang is normalised): a marker there would change what they say.
      if (!isPropertyName(a[0])) c.mConfirmFailed = true;
      c.meet(index, true);
    }
    if (attributes > PacketScan::MAX_ATTRIBUTES_PER_ELEMENT) {
      return c.stop("more than 512 attributes in one element");
    }
    c.mNodes += 1 + attributes;
    if (c.mNodes > PacketScan::MAX_NODES) return c.stop("more than 65536 elements and attributes");
  }

  // A name in a namespace of its own, not one the toolkit reads itself (RDF's, XML's).
  static bool isPropertyName(const char* name) {
    return std::strchr(name, NS_SEPARATOR) != nullptr &&
           std::strncmp(name, RDF_NS.c_str(), RDF_NS.size()) != 0 &&
           std::strncmp(name, XML_NS.c_str(), XML_NS.size()) != 0;
  }

  std::unordered_set<std::string>& namesOf(long node) {
    return node == TOP_NODE ? mTopNames : mFrames[static_cast<size_t>(node)].names;
  }

  // Adds name to the node; false (the packet is refused) when the node holds it already: the
  // toolkit would print its own complaint and drop one of the two values.
  bool addName(long node, const char* name) {
    if (node == NO_NODE || namesOf(node).insert(name).second) return true;
    return refuse("a property or field given twice in one node");
  }

  // A packet the toolkit would reject as RDF. The walk goes on, so that a limit or a fault of
  // the XML, found later, is the reason given.
  bool refuse(const char* reason) {
    if (mShapeRefusal == nullptr) mShapeRefusal = reason;
    return false;
  }

  // The toolkit names the whole tree after the first top-level rdf:about that is not empty, and
  // refuses a later one that differs.
  bool sameAbout(const XML_Char** atts) {
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
      if (RDF_ABOUT != a[0] && std::strcmp(a[0], "about") != 0) continue;
      if (a[1][0] == '\0') continue;
      // Written back as it is, inside double quotes, like a namespace URI.
      if (std::strpbrk(a[1], "&<\"") != nullptr) {
        return refuse("an rdf:about that would be written back unescaped");
      }
      if (mAbout.empty()) {
        mAbout = a[1];
      } else if (mAbout != a[1]) {
        return refuse("top-level descriptions about different resources");
      }
    }
    return true;
  }

  // The element just opened (mFrames.back()) as the toolkit's RDF reading sees it: which node
  // its name joins, and where its children and property attributes go. rdf:li items repeat by
  // nature and join no name set; rdf:value and the qualifiers beside it are fields until the
  // toolkit makes them qualifiers, so they must be distinct like fields.
  // Also refuses the shapes of RDF the toolkit rejects with a message of its own on stderr:
  // rdf:li outside an array, anything else inside one, a property element without a namespace
  // or of a parseType other than Resource, content in one that rdf:resource or field attributes
  // make empty, a struct element with such attributes, a description with more than one of
  // about, ID and nodeID, top-level descriptions about different resources.
  bool placeNode(const char* name, const XML_Char** atts) {
    const long self = static_cast<long>(mFrames.size() - 1);
    Frame& frame = mFrames.back();
    const Frame* parent = self > 0 ? &mFrames[static_cast<size_t>(self - 1)] : nullptr;
    const Frame::Kind above = parent != nullptr ? parent->kind : Frame::OTHER;
    long attributeNode = NO_NODE;
    bool property = false;
    if (above == Frame::ARRAY) {
      if (RDF_LI != name) return refuse("an array item that is not rdf:li");
      property = true;  // an item: repeats, joins no name set
    } else if (above == Frame::RDF || above == Frame::PROPERTY) {
      // A node element: what the property (or the whole tree) holds.
      if (above == Frame::PROPERTY && parent->childNode != NO_NODE) {
        // A field of a struct of parseType Resource.
        if (std::strchr(name, NS_SEPARATOR) == nullptr) {
          return refuse("a property element without a namespace");
        }
        if (RDF_LI != name && !addName(parent->childNode, name)) return false;
        property = true;
      } else if (RDF_BAG == name || RDF_SEQ == name || RDF_ALT == name) {
        frame.kind = above == Frame::PROPERTY ? Frame::ARRAY : Frame::OTHER;
      } else {
        frame.kind = Frame::NODE;
        frame.isDescription = RDF_DESCRIPTION == name;
        frame.childNode = above == Frame::RDF ? TOP_NODE : self - 1;
        attributeNode = frame.childNode;
        if (frame.isDescription) {
          int names = 0;
          for (const XML_Char** a = atts; *a != nullptr; a += 2) {
            names += RDF_ABOUT == a[0] || RDF_ID == a[0] || RDF_NODE_ID == a[0];
          }
          if (names > 1) {
            return refuse("a description with more than one of about, ID and nodeID");
          }
          if (above == Frame::RDF && !sameAbout(atts)) return false;
        }
      }
    } else if (above == Frame::NODE) {
      if (RDF_LI == name && parent->isDescription) return refuse("rdf:li outside an array");
      if (std::strchr(name, NS_SEPARATOR) == nullptr) {
        return refuse("a property element without a namespace");
      }
      if (RDF_LI != name && !addName(parent->childNode, name)) return false;
      property = true;
    } else if (RDF_RDF == name) {
      frame.kind = Frame::RDF;
    }
    if (property) {
      frame.kind = Frame::PROPERTY;
      attributeNode = self;
      bool resource = false;
      bool other = false;  // an attribute that makes the element an empty one
      for (const XML_Char** a = atts; *a != nullptr; a += 2) {
        if (RDF_PARSE_TYPE == a[0]) {
          if (std::strcmp(a[1], "Resource") != 0) {
            return refuse("a property element of a parseType other than Resource");
          }
          resource = true;
        } else if (XML_LANG != a[0] && RDF_ID != a[0] && RDF_DATATYPE != a[0]) {
          other = true;
        }
      }
      if (resource && other) return refuse("a struct element with attributes of another kind");
      frame.empty = other;
      if (resource) frame.childNode = self;
    }
    if (attributeNode == NO_NODE) return true;
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
      if (isPropertyName(a[0]) && !addName(attributeNode, a[0])) return false;
    }
    return true;
  }

  static void onEnd(void* data, const XML_Char*) {
    Checker& c = self(data);
    if (c.mFrames.empty()) return;
    const Frame& frame = c.mFrames.back();
    if (frame.empty && (frame.textLength > 0 || frame.hasElement)) {
      c.refuse("content in a property element given by its attributes");
    }
    const int index = c.markerIndex(frame.text.data(), frame.text.size());
    if (index >= -1 && (frame.hasChild || frame.textLength != frame.text.size())) {
      c.mConfirmFailed = true;
    }
    c.meet(index, false);
    c.mFrames.pop_back();
    if (c.mFrames.empty()) {
      c.mRootEnd = XML_GetCurrentByteIndex(c.mParser) + XML_GetCurrentByteCount(c.mParser);
    }
  }

  static void onText(void* data, const XML_Char* text, int length) {
    Checker& c = self(data);
    if (c.mFrames.empty() || length <= 0) return;
    Frame& frame = c.mFrames.back();
    frame.textLength += static_cast<size_t>(length);
    const size_t room = c.mMarkerLength + 1 - std::min(c.mMarkerLength + 1, frame.text.size());
    frame.text.append(text, std::min(room, static_cast<size_t>(length)));
  }

  static void onComment(void* data, const XML_Char*) { self(data).markChild(); }
  static void onCdata(void* data) { self(data).markChild(); }
  static void onInstruction(void* data, const XML_Char* target, const XML_Char* body) {
    Checker& c = self(data);
    c.markChild();
    if (c.mNodes == 0 && c.mFrames.empty() && std::strcmp(target, "xpacket") == 0 &&
        std::strncmp(body, "begin", 5) == 0) {
      c.mWrapper = true;
    }
    if (c.mNodes > 0 && c.mFrames.empty() && std::strcmp(target, "xpacket") == 0 &&
        std::strncmp(body, "end", 3) == 0) {
      c.mTrailerAt = XML_GetCurrentByteIndex(c.mParser);
    }
  }
  void markChild() {
    if (!mFrames.empty()) mFrames.back().hasChild = true;
  }

  static void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    self(data).stop("a document type declaration");
  }

  static void onNamespace(void* data, const XML_Char*, const XML_Char* uri) {
    Checker& c = self(data);
    if (++c.mNamespaces > PacketScan::MAX_NAMESPACES) {
      return c.stop("more than 1000 namespace declarations");
    }
    // The toolkit writes namespace URIs back as they are, inside double quotes: a URI holding
    // a character that needs escaping would come back as a packet that does not parse.
    if (uri != nullptr && std::strpbrk(uri, "&<\"") != nullptr) {
      return c.stop("a namespace URI that would be written back unescaped");
    }
  }

  const std::vector<PacketScan::Cut>& mCuts;
  std::vector<int> mSeen;
  size_t mMarkerLength;
  XML_Parser mParser = nullptr;
  std::vector<Frame> mFrames;
  std::unordered_set<std::string> mTopNames;
  std::string mAbout;  // the first top-level rdf:about that is not empty
  const char* mShapeRefusal = nullptr;
  size_t mNodes = 0;
  size_t mNamespaces = 0;
  bool mConfirmFailed = false;
  bool mWrapper = false;
  XML_Index mRootEnd = 0;
  XML_Index mTrailerAt = 0;
  std::string mRefusal;
};

static_assert(PacketScan::MAX_DEPTH == 512 && PacketScan::MAX_NODES == 65536 &&
                  PacketScan::MAX_NAMESPACES == 1000 &&
                  PacketScan::MAX_ATTRIBUTES_PER_ELEMENT == 512 &&
                  PacketScan::MAX_CHILDREN_PER_ELEMENT == 512,
              "the refusal texts name the limits");

}  // namespace

PacketScan::PacketScan(const char* text, size_t length, bool cut) : mText(text), mLength(length) {
  if (mText == nullptr) mLength = 0;
  // Some writers pad a packet with NULs after its end; the toolkit skips them, XML does not.
  while (mLength > 0 && mText[mLength - 1] == '\0') --mLength;
  if (mLength == 0) return;  // nothing to parse: an empty packet
  walkMarkup(cut);
  if (!mRefusal.empty()) return;
  if (!mCuts.empty()) {
    if (check()) return;
    mCuts.clear();
    std::string().swap(mCutText);
    mRefusal.clear();
  }
  check();
}

void PacketScan::walkMarkup(bool cut) {
  const char* p = mText;
  const char* const end = mText + mLength;
  std::string nonce;
  auto consider = [&](const char* from, const char* to, bool attribute) {
    const size_t length = static_cast<size_t>(to - from);
    if (!cut) return;
    bool whitespace = false;
    if (length < MIN_CUT_SIZE || !Base64::isText(from, length, &whitespace)) return;
    // Base64's white space has \v and \f, which XML forbids: such a value stays in the text
    // the check reads, to be refused there as the toolkit would refuse it.
    if (whitespace && (std::memchr(from, '\v', length) != nullptr ||
                       std::memchr(from, '\f', length) != nullptr)) {
      return;
    }
    if (nonce.empty()) nonce = markerNonce();
    mCuts.push_back(
        Cut{from, length, attribute, nonce + std::to_string(mCuts.size()), whitespace});
  };
  bool afterStartTag = false;
  while (p < end) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (open == nullptr) break;
    // Text between a start tag and the next end tag is the whole content of a leaf element.
    if (afterStartTag && end - open >= 2 && open[1] == '/') consider(p, open, false);
    afterStartTag = false;
    const char* q = open + 1;
    if (q == end) break;
    if (*q == '/') {
      p = after(q, end, ">");
    } else if (*q == '?') {
      p = after(q, end, "?>");
    } else if (startsWith(q, end, "!--")) {
      p = after(q + 3, end, "-->");
    } else if (startsWith(q, end, "![CDATA[")) {
      p = after(q + 8, end, "]]>");
    } else if (*q == '!') {
      p = after(q, end, ">");  // a declaration: refused by the check in any case
    } else {
      // Expat reads a whole start tag before it reports one: a tag of a million attributes
      // would take it seconds. Past this many values the tag cannot pass the check anyway.
      size_t values = 0;
      for (; q < end; ++q) {
        if (*q == '"' || *q == '\'') {
          if (++values > MAX_ATTRIBUTES_PER_ELEMENT + MAX_NAMESPACES) {
            mCuts.clear();
            mRefusal = "more than 512 attributes in one element";
            return;
          }
          // A value can be megabytes of base64: jump to its closing quote.
          const char* close = static_cast<const char*>(
              std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1)));
          if (close == nullptr) {
            q = end;
            break;
          }
          consider(q + 1, close, true);
          q = close;
        } else if (*q == '>') {
          afterStartTag = q[-1] != '/';
          ++q;
          break;
        }
      }
      p = q;
    }
  }
  if (mCuts.empty()) return;
  size_t kept = mLength;
  for (const Cut& c : mCuts) kept = kept - c.length + c.marker.size();
  mCutText.reserve(kept);
  const char* from = mText;
  for (const Cut& c : mCuts) {
    mCutText.append(from, static_cast<size_t>(c.text - from));
    mCutText.append(c.marker);
    from = c.text + c.length;
  }
  mCutText.append(from, static_cast<size_t>(end - from));
}

bool PacketScan::check() {
  Checker checker(mCuts);
  bool confirmed = false;
  mRefusal = checker.run(data(), size(), &confirmed, &mHasWrapper, &mPadding);
  return mRefusal.empty() && confirmed;
}

std::string PacketScan::freshMarker() { return markerNonce() + "0"; }

std::string PacketScan::parsedText(const Cut& cut) {
  std::string text;
  text.reserve(cut.length);
  for (size_t i = 0; i < cut.length; ++i) {
    char c = cut.text[i];
    if (c == '\r') {
      // XML reads "\r\n" and a lone "\r" as one line end.
      if (i + 1 < cut.length && cut.text[i + 1] == '\n') ++i;
      c = '\n';
    }
    if (cut.attribute && Base64::isWhitespace(c)) c = ' ';
    text.push_back(c);
  }
  return text;
}

}  // namespace stereo
