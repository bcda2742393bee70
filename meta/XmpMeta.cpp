// Wraps one toolkit metadata tree, pMeta: a constructor builds it from a packet, the property,
// struct, array and namespace calls read and change it, serialize writes it back and the
// destructor frees it. Each packet passes refusalReason before the toolkit parses it; a refused or
// failed one sets mParseFailed and leaves an empty tree, so the setters still work. pMeta stays
// null when the toolkit or the tree cannot be set up, and the methods then decline to act. Toolkit
// errors go to the log; getters also return false, while setters return nothing.
#define LOG_TAG "Parallaxor/XmpMeta"

#include "meta/XmpMeta.h"

#include <exempi/xmperrors.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "buffer/BufferManager.h"
#include "meta/Base64.h"
#include "meta/XmpToolkit.h"
#include "platform/Log.h"
#include "platform/Trace.h"

namespace stereo {

namespace {

// The output has no xpacket processing instructions around it, and simple properties are written
// as attributes, which keeps the packet short.
constexpr uint32_t SERIALIZE_OPTIONS = XMP_SERIAL_OMITPACKETWRAPPER | XMP_SERIAL_USECOMPACTFORMAT;

// Returns the position just past the first needle, or end when there is none, so a caller's scan
// simply stops on an unterminated construct. In "a-->b" the needle "-->" gives the position of b.
const char* findText(const char* from, const char* end, const char* needle) {
  const size_t n = std::strlen(needle);
  for (const char* p = from; static_cast<size_t>(end - p) >= n; ++p) {
    p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(end - p)));
    // memchr may land so close to the end that the needle no longer fits; comparing there would
    // read past the text.
    if (p == nullptr || static_cast<size_t>(end - p) < n) return end;
    if (std::memcmp(p, needle, n) == 0) return p + n;
  }
  return end;
}

// The length is tested first because the text is bounded by end and need not be zero-terminated.
bool startsWith(const char* p, const char* end, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// Why the toolkit must not see text, or null. The toolkit walks and frees its tree
// recursively, so deep nesting exhausts the stack, and it spends about 400 bytes on every
// element and attribute, so a packet of many tiny ones exhausts memory. Comments, CDATA
// sections, processing instructions, declarations and quoted attribute values are stepped over:
// on the part of a text that an XML parser accepts the counts are exact, and past its first
// error the toolkit builds nothing more.
static_assert(XmpMeta::MAX_XML_DEPTH == 512 && XmpMeta::MAX_XML_NODES == 100000 &&
                  XmpMeta::MAX_XML_NAMESPACES == 1000,
              "the refusal texts below name the limits");

// One forward pass without allocation; the result is a string literal that nobody frees. For <a
// b="1"/> the depth goes to 1 and back to 0, and the node count becomes 2: the element and its one
// attribute.
const char* refusalReason(const char* text, size_t length) {
  const char* p = text;
  const char* const end = text + length;
  size_t depth = 0;
  size_t nodes = 0;
  size_t namespaces = 0;
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    // No further tag, or a lone "<" as the last character: nothing is left to count, and a syntax
    // error is the toolkit's to report.
    if (p == nullptr || ++p == end) return nullptr;
    if (*p == '/') {
      // The depth is unsigned, so a stray end tag at depth 0 must not wrap it to a huge value.
      if (depth > 0) --depth;
      p = findText(p, end, ">");
    } else if (*p == '?') {
      p = findText(p, end, "?>");
    } else if (startsWith(p, end, "!--")) {
      // The search starts behind the opening "!--", so that its dashes cannot count as part of the
      // closing "-->".
      p = findText(p + 3, end, "-->");
    } else if (startsWith(p, end, "![CDATA[")) {
      p = findText(p + 8, end, "]]>");
    } else if (*p == '!') {
      p = findText(p, end, ">");
    } else {
      // Depth 512 still passes; the 513th open element is refused before its attributes are read.
      if (++depth > XmpMeta::MAX_XML_DEPTH) return "elements nested deeper than 512";
      ++nodes;
      char quote = 0;
      // The toolkit writes namespace URIs back as they are, inside double quotes: a URI holding
      // a character that needs escaping would come back as a packet that does not parse.
      bool namespaceName = false;
      // The flag travels in two steps: an xmlns attribute name sets namespaceName, the opening
      // quote moves it here, and the check at the closing quote reads it. An ordinary attribute's
      // value is thus not checked.
      bool namespaceValue = false;
      for (; p < end; ++p) {
        if (quote != 0) {
          // A value can be megabytes of base64: jump to its closing quote.
          const void* close = std::memchr(p, quote, static_cast<size_t>(end - p));
          // An unterminated value ends the scan; the text then goes to the toolkit, whose parser
          // reports the error, unless the node limit is already exceeded.
          if (close == nullptr) {
            p = end;
            break;
          }
          // A URI such as "urn:a&amp;b" is refused: the parser would turn it into "urn:a&b", and
          // the bare "&" would then break the written packet.
          if (namespaceValue &&
              std::find_if(p, static_cast<const char*>(close), [](char c) {
                return c == '&' || c == '<' || c == '"';
              }) != static_cast<const char*>(close)) {
            return "a namespace URI that would be written back unescaped";
          }
          // p rests on the closing quote and the loop's increment steps over it, so it is not
          // mistaken for the opening quote of another value.
          p = static_cast<const char*>(close);
          quote = 0;
        } else if (*p == '"' || *p == '\'') {
          quote = *p;
          namespaceValue = namespaceName;
          namespaceName = false;
        } else if (*p == '=') {
          // Outside quotes each "=" stands for one attribute. Those inside values, such as base64
          // padding, were jumped over.
          ++nodes;
        } else if ((*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') &&
                   startsWith(p + 1, end, "xmlns")) {
          // The white space before it makes sure that "xmlns" starts an attribute name. Both the
          // default form xmlns="..." and the prefixed form xmlns:p="..." match.
          namespaceName = true;
          if (++namespaces > XmpMeta::MAX_XML_NAMESPACES) {
            return "more than 1000 namespace declarations";
          }
        } else if (*p == '>') {
          // A self-closing element has no end tag, so its level is given back here. The depth is
          // at least 1 from the increment above, and p[-1] is at worst the tag's own "<".
          if (p[-1] == '/') --depth;
          ++p;
          break;
        }
      }
      // Tested once per tag, after its attributes are counted. Exactly 100000 nodes still pass.
      if (nodes > XmpMeta::MAX_XML_NODES) return "more than 100000 elements and attributes";
    }
  }
  return nullptr;
}

// The toolkit path of a struct field: "structName/fieldPrefix:fieldName". Returns the toolkit
// error the toolkit's own struct-field calls would raise, or 0.
int composeFieldPath(const std::string& structName, const std::string& fieldNS,
                     const std::string& fieldName, std::string* path) {
  // These characters have a meaning in a toolkit path: a field name "a/b" would address a field
  // nested inside another one instead of a single field.
  if (fieldName.empty() || fieldName.find_first_of("/[]:?@*\"' ") != std::string::npos) {
    return XMPErr_BadXPath;
  }
  std::string prefix;
  // The prefix has to bring its own colon, since none is added below: struct "S", prefix "p:" and
  // field "F" give "S/p:F". A namespace that has no registered prefix cannot be addressed.
  if (!XmpToolkit::prefixOf(fieldNS, &prefix)) return XMPErr_BadSchema;
  *path = structName + "/" + prefix + fieldName;
  return 0;
}

}  // namespace

// A null or zero-length buffer is not an error: parsing is skipped and the object holds an empty
// tree, ready for the setters.
XmpMeta::XmpMeta(const StereoBuffer& xmpBuffer) {
  ALOGD("consutruct XmpMeta by StereoBuffer");
  // Must come before the other toolkit calls. Returning here leaves the object without a tree,
  // which the other methods detect by their test of pMeta.
  if (!XmpToolkit::acquire()) {
    ALOGE("<XmpMeta>Could not initialize toolkit!");
    return;
  }
  ALOGD("<XmpMeta> new XMPMeta");
  pMeta = xmp_new_empty();
  if (pMeta == nullptr) {
    const int id = xmp_get_error();
    ALOGE("<XmpMeta1> Caught XMP_Error %d : %s\n", id, XmpToolkit::errorName(id));
    return;
  }
  if (xmpBuffer.data != nullptr && xmpBuffer.size != 0) {
    ALOGD("<XmpMeta> ParseFromBuffer");
    ATRACE_NAME("XmpMeta-ParseFromBuffer1");
    parse(reinterpret_cast<const char*>(xmpBuffer.data), xmpBuffer.size, false);
  }
}

// Works like the buffer constructor, but the signed length needs its own check, and the log lines
// carry a different tag.
XmpMeta::XmpMeta(const char* xmpText, int length) {
  ALOGD("consutruct XmpMeta by XMP_StringPtr");
  if (!XmpToolkit::acquire()) {
    ALOGE("<XmpMeta>Could not initialize toolkit!");
    return;
  }
  ALOGD("<XmpMeta> new XMPMeta");
  pMeta = xmp_new_empty();
  if (pMeta == nullptr) {
    const int id = xmp_get_error();
    ALOGE("<XmpMeta2> Caught XMP_Error %d : %s\n", id, XmpToolkit::errorName(id));
    return;
  }
  if (xmpText != nullptr) {
    ALOGD("<XmpMeta> ParseFromBuffer");
    ATRACE_NAME("XmpMeta-ParseFromBuffer2");
    // Tested before the cast to size_t, where -1 would become the largest possible size and send
    // the scan far outside the text.
    if (length < 0) {
      const std::string reason = std::string(XmpToolkit::errorName(XMPErr_BadParam)) + " (length " +
                                 std::to_string(length) + ")";
      ALOGE("<XmpMeta2> Caught XMP_Error %d : %s\n", XMPErr_BadParam, reason.c_str());
      // Set by hand because parse is not reached. The tree just created stays in place, empty.
      mParseFailed = true;
    } else {
      parse(xmpText, static_cast<size_t>(length), true);
    }
  }
}

XmpMeta::~XmpMeta() {
  ALOGD("~XmpMeta");
  // Frees the tree only; the toolkit itself is not shut down here, as other objects may be using
  // it.
  if (pMeta != nullptr) xmp_free(pMeta);
}

// Needs a non-null pMeta. fromText only chooses the log tag, so that a failure can be traced to
// its constructor.
void XmpMeta::parse(const char* data, size_t length, bool fromText) {
  int id = 0;
  std::string reason;
  // The screening has to come first, because the limits protect the toolkit's own recursion and
  // allocations. A refusal is reported as bad XML with the reason in parentheses.
  if (const char* refusal = refusalReason(data, length)) {
    id = XMPErr_BadXML;
    reason = std::string(XmpToolkit::errorName(id)) + " (" + refusal + ")";
  } else if (xmp_parse(pMeta, data, length)) {
    return;
  } else {
    // Read straight after the failed call, since a later toolkit call may replace the stored
    // error.
    id = xmp_get_error();
    reason = XmpToolkit::errorName(id);
  }
  mParseFailed = true;
  if (fromText) {
    ALOGE("<XmpMeta2> Caught XMP_Error %d : %s\n", id, reason.c_str());
  } else {
    ALOGE("<XmpMeta1> Caught XMP_Error %d : %s\n", id, reason.c_str());
  }
  // Whatever a failed parse left behind is not the file's packet; the setters start from empty.
  XmpPtr fresh = xmp_new_empty();
  // The old tree is freed only once its replacement exists. If that allocation fails, the old one
  // stays, so pMeta does not become null or dangling.
  if (fresh != nullptr) {
    xmp_free(pMeta);
    pMeta = fresh;
  }
}

// propValue is written on success only, and may be null when the caller just wants to know whether
// the property can be read.
bool XmpMeta::getPropertyString(const std::string& nameSpace, const std::string& propName,
                                std::string* propValue) const {
  ALOGD("getPropertyString, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not get property string");
    return false;
  }
  XmpString value;
  if (xmp_get_property(pMeta, nameSpace.c_str(), propName.c_str(), value.get(), nullptr)) {
    if (propValue != nullptr) *propValue = value.str();
    return true;
  }
  const int id = xmp_get_error();
  // Error 0 after a false result means that the property is simply absent. This is a normal
  // answer, so it is returned without an error line.
  if (id != 0) {
    ALOGE("<getPropertyString> Caught XMP_Error %d : %s\n, nameSpace = %s, propName = %s", id,
          XmpToolkit::errorName(id), nameSpace.c_str(), propName.c_str());
  }
  return false;
}

// Nothing is returned, so a failure shows only in the log; a caller that depends on the value has
// to read it back.
void XmpMeta::setPropertyString(const std::string& nameSpace, const std::string& propName,
                                const std::string& propValue) {
  ALOGD("setPropertyString, nameSpace = %s, propName = %s, propValue = %s", nameSpace.c_str(),
        propName.c_str(), propValue.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not set property string");
    return;
  }
  if (!xmp_set_property(pMeta, nameSpace.c_str(), propName.c_str(), propValue.c_str(), 0)) {
    const int id = xmp_get_error();
    ALOGE(
        "<setPropertyString> Caught XMP_Error %d : %s\n, nameSpace = %s, propName = %s, "
        "propValue = %s",
        id, XmpToolkit::errorName(id), nameSpace.c_str(), propName.c_str(), propValue.c_str());
  }
}

// The value passes through three holders: the toolkit's text, a decoded vector and a pool buffer.
// out is assigned only at the end, so a failure at any stage leaves it as it was.
bool XmpMeta::getPropertyBase64(const std::string& nameSpace, const std::string& propName,
                                StereoBuffer& out) const {
  ALOGD("getPropertyBase64, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not get property base64");
    return false;
  }
  ATRACE_NAME("XmpMeta-getPropertyBase64");
  XmpString text;
  if (!xmp_get_property(pMeta, nameSpace.c_str(), propName.c_str(), text.get(), nullptr)) {
    const int id = xmp_get_error();
    if (id != 0) {
      ALOGE("<getPropertyBase64> Caught XMP_Error %d : %s\n, nameSpace = %s, propName = %s", id,
            XmpToolkit::errorName(id), nameSpace.c_str(), propName.c_str());
    } else {
      ALOGE("can not get property");
    }
    return false;
  }
  std::vector<uint8_t> bytes;
  // The toolkit sees only a string and reports no error for bad base64, so the error code in this
  // log line is supplied by hand.
  if (!Base64::decode(text.data(), text.size(), &bytes)) {
    ALOGE("<getPropertyBase64> Caught XMP_Error %d : %s\n, nameSpace = %s, propName = %s",
          XMPErr_BadValue, "XMPErr_BadValue (invalid base64 text)", nameSpace.c_str(),
          propName.c_str());
    return false;
  }
  // A property with an empty value is a success with an empty buffer, and no pool buffer of zero
  // bytes is requested.
  if (bytes.empty()) {
    out = StereoBuffer();
    return true;
  }
  StereoBuffer decoded;
  // The size is known only after decoding, which is why the vector comes first: 8 characters can
  // stand for 4, 5 or 6 bytes.
  if (!BufferManager::createBufferChecked(bytes.size(), decoded)) return false;
  std::memcpy(decoded.data, bytes.data(), bytes.size());
  out = decoded;
  return true;
}

void XmpMeta::setPropertyBase64(const std::string& nameSpace, const std::string& propName,
                                StereoBuffer& value) {
  ALOGD("setPropertyBase64, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not set property base64");
    return;
  }
  // An empty buffer is rejected before the tree is touched, so a value stored earlier under this
  // name survives.
  if (value.isEmpty()) {
    ALOGE("<setPropertyBase64> buffer is empty, nameSpace = %s, propName = %s", nameSpace.c_str(),
          propName.c_str());
    return;
  }
  ATRACE_NAME("XmpMeta-setPropertyBase64");
  // The toolkit takes a C string, hence the zero-terminated form. The text is a third longer than
  // the data, 4000 characters for 3000 bytes, and is freed when the method returns.
  const std::unique_ptr<char[]> encoded = Base64::encodeToText(value.data, value.size);
  if (!xmp_set_property(pMeta, nameSpace.c_str(), propName.c_str(), encoded.get(), 0)) {
    const int id = xmp_get_error();
    ALOGE("<setPropertyBase64> Caught XMP_Error %d : %s\n, nameSpace = %s, propName = %s", id,
          XmpToolkit::errorName(id), nameSpace.c_str(), propName.c_str());
  }
}

// Reads the field as an ordinary property through its composed path. fieldValue may be null and is
// written on success only.
bool XmpMeta::getStructField(const std::string& nameSpace, const std::string& structName,
                             const std::string& fieldNS, const std::string& fieldName,
                             std::string* fieldValue) const {
  ALOGD("getStructField, nameSpace = %s, structName = %s, fieldNS = %s, fieldName = %s",
        nameSpace.c_str(), structName.c_str(), fieldNS.c_str(), fieldName.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not get struct field");
    return false;
  }
  std::string path;
  // id collects the error of either stage: a path that cannot be composed skips the toolkit call,
  // and both cases share the log line below.
  int id = composeFieldPath(structName, fieldNS, fieldName, &path);
  if (id == 0) {
    XmpString value;
    if (xmp_get_property(pMeta, nameSpace.c_str(), path.c_str(), value.get(), nullptr)) {
      if (fieldValue != nullptr) *fieldValue = value.str();
      return true;
    }
    id = xmp_get_error();
  }
  // Still 0 when the path was valid but the field does not exist; that case returns false
  // silently.
  if (id != 0) {
    ALOGE(
        "<getStructField> Caught XMP_Error %d : %s\n, nameSpace = %s, structName = %s, fieldNS = "
        "%s, fieldName = %s",
        id, XmpToolkit::errorName(id), nameSpace.c_str(), structName.c_str(), fieldNS.c_str(),
        fieldName.c_str());
  }
  return false;
}

// Uses the same path as getStructField, so a field written here is found there under the same four
// names.
void XmpMeta::setStructField(const std::string& nameSpace, const std::string& structName,
                             const std::string& fieldNS, const std::string& fieldName,
                             const std::string& fieldValue) {
  ALOGD(
      "setStructField, nameSpace = %s, structName = %s, fieldNS = %s,fieldName = %s, "
      "fieldValue = %s",
      nameSpace.c_str(), structName.c_str(), fieldNS.c_str(), fieldName.c_str(),
      fieldValue.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not set struct field");
    return;
  }
  std::string path;
  int id = composeFieldPath(structName, fieldNS, fieldName, &path);
  if (id == 0) {
    // Success leaves at once; whatever gets past this block is a failure from the path or from the
    // toolkit.
    if (xmp_set_property(pMeta, nameSpace.c_str(), path.c_str(), fieldValue.c_str(), 0)) return;
    id = xmp_get_error();
  }
  ALOGE(
      "<setStructField> Caught XMP_Error %d : %s\n, nameSpace = %s, structName = %s, fieldNS = "
      "%s, fieldName = %s, fieldValue = %s",
      id, XmpToolkit::errorName(id), nameSpace.c_str(), structName.c_str(), fieldNS.c_str(),
      fieldName.c_str(), fieldValue.c_str());
}

// The toolkit counts array items from 1, so index 1 is the first item. A missing item returns
// false and leaves itemValue alone.
bool XmpMeta::getArrayItem(const std::string& nameSpace, const std::string& arrayName, int index,
                           std::string* itemValue) const {
  ALOGD("getArrayItem, nameSpace = %s, arrayName = %s, index = %d", nameSpace.c_str(),
        arrayName.c_str(), index);
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not get array item");
    return false;
  }
  XmpString value;
  if (xmp_get_array_item(pMeta, nameSpace.c_str(), arrayName.c_str(), index, value.get(),
                         nullptr)) {
    if (itemValue != nullptr) *itemValue = value.str();
    return true;
  }
  const int id = xmp_get_error();
  if (id != 0) {
    ALOGE("<getArrayItem> Caught XMP_Error %d : %s\n, nameSpace = %s, arrayName = %s, index = %d",
          id, XmpToolkit::errorName(id), nameSpace.c_str(), arrayName.c_str(), index);
  }
  return false;
}

// The array must already exist. An index within it replaces that item, and one past the last
// appends: with two items, 3 adds a third and 4 is an error.
void XmpMeta::setArrayItem(const std::string& nameSpace, const std::string& arrayName, int index,
                           const std::string& itemValue) {
  ALOGD("setArrayItem, nameSpace = %s, arrayName = %s, index = %d, itemValue = %s",
        nameSpace.c_str(), arrayName.c_str(), index, itemValue.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not set array item");
    return;
  }
  if (xmp_set_array_item(pMeta, nameSpace.c_str(), arrayName.c_str(), index, itemValue.c_str(),
                         0)) {
    return;
  }
  const int id = xmp_get_error();
  ALOGE(
      "<setArrayItem> Caught XMP_Error %d : %s\n, nameSpace = %s, arrayName = %s, index = %d, "
      "itemValue = %s",
      id, XmpToolkit::errorName(id), nameSpace.c_str(), arrayName.c_str(), index,
      itemValue.c_str());
}

// The registry belongs to the toolkit, not to this tree; a non-null pMeta serves here as the sign
// that the toolkit is running.
bool XmpMeta::registerNamespace(const std::string& nameSpace, const std::string& prefix) const {
  ALOGD("registerNamespace, nameSpace = %s, prefix = %s", nameSpace.c_str(), prefix.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not register namespace");
    return false;
  }
  XmpString registered;
  const bool taken = xmp_register_namespace(nameSpace.c_str(), prefix.c_str(), registered.get());
  // A false result has two meanings. With an error the registration failed; with error 0 the
  // namespace is registered, but under a prefix other than the requested one.
  const int id = taken ? 0 : xmp_get_error();
  if (id != 0) {
    ALOGE("<registerNamespace> Caught XMP_Error %d : %s\n, nameSpace = %s, prefix = %s", id,
          XmpToolkit::errorName(id), nameSpace.c_str(), prefix.c_str());
    return false;
  }
  ALOGD("registered prefix = %s", registered.data());
  // False here tells the caller that the suggested prefix is not in use; the actual one appears in
  // the log line above.
  return taken;
}

// Shared by both serialize overloads, which differ in where they copy the text. It returns false
// when there is no tree or the toolkit fails.
bool XmpMeta::serializeText(XmpString& text) const {
  ALOGD("serialize");
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not serialize");
    return false;
  }
  ATRACE_NAME("XmpMeta-serialize");
  // Empty newline and indent strings select the toolkit's defaults.
  if (!xmp_serialize_and_format(pMeta, text.get(), SERIALIZE_OPTIONS, 0, "", "", 0)) {
    const int id = xmp_get_error();
    ALOGE("<serialize> Caught XMP_Error %d : %s\n", id, XmpToolkit::errorName(id));
    return false;
  }
  return true;
}

void XmpMeta::serialize(std::string* out) const {
  XmpString text;
  // On failure *out keeps its former content, so a caller has to start from a known value to
  // notice it.
  if (serializeText(text) && out != nullptr) *out = text.str();
}

void XmpMeta::serialize(StereoBuffer& out) const {
  XmpString text;
  // Empty text counts as nothing to write, and out stays untouched, as it does when no pool buffer
  // can be had.
  if (!serializeText(text) || text.size() == 0) return;
  StereoBuffer packet;
  if (!BufferManager::createBufferChecked(text.size(), packet)) return;
  // Copies exactly size() bytes without a terminating zero: the packet is delimited by its
  // buffer's size.
  std::memcpy(packet.data, text.data(), text.size());
  out = packet;
}

// Stops at the first property found, so a tree with many properties costs no more than a small
// one. A missing tree or iterator gives false.
bool XmpMeta::hasAnyProperty() const {
  ALOGD("hasAnyProperty");
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not look for properties");
    return false;
  }
  XmpIteratorPtr iterator = xmp_iterator_new(pMeta, "", "", XMP_ITER_PROPERTIES);
  if (iterator == nullptr) {
    const int id = xmp_get_error();
    ALOGE("<hasAnyProperty> Caught XMP_Error %d : %s\n", id, XmpToolkit::errorName(id));
    return false;
  }
  XmpString schema;
  XmpString path;
  bool found = false;
  // Schema nodes come with an empty path; any other node is a property.
  while (!found && xmp_iterator_next(iterator, schema.get(), path.get(), nullptr, nullptr)) {
    found = path.size() > 0;
  }
  // Reached whether the loop ended by a find or by running out of nodes, so the iterator is freed
  // in both cases.
  xmp_iterator_free(iterator);
  return found;
}

// Walks the whole tree and copies each leaf's path and value, so the list stays valid after the
// tree changes. Structs and arrays appear through their leaves, not as entries of their own.
std::vector<XmpMeta::Leaf> XmpMeta::leafProperties() const {
  std::vector<Leaf> leaves;
  if (pMeta == nullptr) return leaves;
  XmpIteratorPtr iterator = xmp_iterator_new(pMeta, nullptr, nullptr, XMP_ITER_JUSTLEAFNODES);
  if (iterator == nullptr) {
    const int id = xmp_get_error();
    ALOGE("<leafProperties> Caught XMP_Error %d : %s\n", id, XmpToolkit::errorName(id));
    return leaves;
  }
  XmpString schema;
  XmpString path;
  XmpString value;
  uint32_t options = 0;
  // Schema nodes come with an empty path.
  while (xmp_iterator_next(iterator, schema.get(), path.get(), value.get(), &options)) {
    if (path.size() > 0) leaves.push_back({path.str(), value.str()});
  }
  xmp_iterator_free(iterator);
  return leaves;
}

// A quiet test: unlike getPropertyString it logs nothing, neither for a missing tree nor for an
// absent property.
bool XmpMeta::hasProperty(const std::string& nameSpace, const std::string& propName) const {
  if (pMeta == nullptr) return false;
  return xmp_has_property(pMeta, nameSpace.c_str(), propName.c_str());
}

// Lists the direct children of one namespace without descending into structs or arrays. The result
// is empty when there is no tree or no iterator.
std::vector<std::string> XmpMeta::topLevelNames(const std::string& nameSpace) const {
  std::vector<std::string> names;
  if (pMeta == nullptr) return names;
  XmpIteratorPtr iterator =
      xmp_iterator_new(pMeta, nameSpace.c_str(), "",
                       static_cast<XmpIterOptions>(XMP_ITER_PROPERTIES | XMP_ITER_JUSTCHILDREN));
  if (iterator == nullptr) return names;
  XmpString schema;
  XmpString path;
  while (xmp_iterator_next(iterator, schema.get(), path.get(), nullptr, nullptr)) {
    const std::string name = path.str();
    if (name.empty()) continue;
    const size_t colon = name.find(':');
    // Paths come with their prefix, which is cut here: "GDepth:Near" becomes "Near", the form in
    // which a caller passes a name together with its namespace.
    names.push_back(colon == std::string::npos ? name : name.substr(colon + 1));
  }
  xmp_iterator_free(iterator);
  return names;
}

// Removes the property with everything below it. A false result with error 0 is passed over
// without a log line.
void XmpMeta::deleteProperty(const std::string& nameSpace, const std::string& propName) {
  ALOGD("deleteProperty, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  if (pMeta == nullptr) {
    ALOGE("pMeta is nullptr, can not delete property");
    return;
  }
  if (xmp_delete_property(pMeta, nameSpace.c_str(), propName.c_str())) return;
  const int id = xmp_get_error();
  if (id != 0) {
    ALOGE("<deleteProperty> Caught XMP_Error %d : %s\n, nameSpace = %s, propName = %s", id,
          XmpToolkit::errorName(id), nameSpace.c_str(), propName.c_str());
  }
}

// Returns how many top-level properties were listed for deletion; 0 also stands for a missing tree
// or iterator.
int XmpMeta::deleteNamespace(const std::string& nameSpace) {
  if (pMeta == nullptr) return 0;
  // Collected first: the tree must not change under the iterator.
  std::vector<std::string> names;
  XmpIteratorPtr it = xmp_iterator_new(pMeta, nameSpace.c_str(), nullptr,
                                       static_cast<XmpIterOptions>(XMP_ITER_JUSTCHILDREN | XMP_ITER_OMITQUALIFIERS));
  if (it == nullptr) return 0;
  XmpString schema;
  XmpString path;
  XmpString value;
  uint32_t options = 0;
  while (xmp_iterator_next(it, schema.get(), path.get(), value.get(), &options)) {
    if (path.size() > 0) names.push_back(path.str());
  }
  xmp_iterator_free(it);
  // The names keep their prefix here, unlike those of topLevelNames; the toolkit accepts
  // "prefix:name" as long as the prefix belongs to nameSpace.
  for (const std::string& name : names) xmp_delete_property(pMeta, nameSpace.c_str(), name.c_str());
  return static_cast<int>(names.size());
}

// Builds a temporary tree for a single lookup, so reading several properties this way parses the
// packet each time. The value is copied into the caller's string and outlives the tree.
bool XmpMeta::readProperty(const StereoBuffer& packet, const std::string& nameSpace,
                           const std::string& name, std::string* value) {
  XmpMeta meta(packet);
  // A failed parse leaves an empty tree, in which the lookup would find nothing; leaving here
  // skips it.
  if (meta.parseFailed()) return false;
  return meta.getPropertyString(nameSpace, name, value);
}

}  // namespace stereo
