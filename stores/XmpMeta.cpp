// Holds one XMP packet as a toolkit tree and keeps its large base64 values outside that tree.
// Parsing runs the text through a scan, gives the toolkit the scan's text with markers, and keeps
// the list of what the markers stand for. Getters compare a value they read with those markers and
// return or decode the kept text instead, and setting a large base64 value adds a marker of its
// own. Serialising first joins base64 that was broken into lines, lets the toolkit write its text,
// and then splices the kept values in at their markers. A tree has to be created before a packet
// is parsed into it.
#define LOG_TAG "Parallaxor/XmpMeta"

#include "stores/XmpMeta.h"

#include <exempi/xmperrors.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes/Base64.h"
#include "bytes/BufferManager.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "stores/XmpParses.h"
#include "stores/XmpToolkit.h"

namespace stereo {

namespace {

// Walks a toolkit iterator to its end, handing each node to visit (which returns false to stop),
// and frees it. The toolkit's C API lets an exception of the iterator through: a tree that a
// refused setter left half-built (an index applied to a simple property, say) throws from Next.
// The walk then stops there and says so instead of ending the process; false when it did.
template <typename Visit>
bool walkIterator(XmpIteratorPtr iterator, const char* op, Visit visit) {
  ToolkitCall call;
  XmpString schema;
  XmpString path;
  XmpString value;
  uint32_t options = 0;
  bool complete = true;
  try {
    // The same strings and options are refilled for each node, so visit has to copy whatever it
    // wants to keep.
    while (xmp_iterator_next(iterator, schema.get(), path.get(), value.get(), &options)) {
      if (!visit(schema, path, value, options)) break;
    }
  } catch (...) {
    // An exception thrown by visit itself, such as a failed allocation, lands here too and ends
    // the walk the same way.
    ALOGE("<%s> the toolkit failed walking the packet's tree", op);
    complete = false;
  }
  // Reached after a full walk, an early stop and an exception alike, so the iterator taken over
  // from the caller is freed once. A stop asked for by visit still counts as complete.
  xmp_iterator_free(iterator);
  return complete;
}

// For packets that came without an xpacket header: none is added on the way out.
constexpr uint32_t SERIALIZE_OPTIONS = XMP_SERIAL_OMITPACKETWRAPPER | XMP_SERIAL_USECOMPACTFORMAT;

// For packets that came with a header. The toolkit writes the wrapper, and only then does the
// padding passed to it matter.
constexpr uint32_t WRAPPED_OPTIONS = XMP_SERIAL_USECOMPACTFORMAT;

// Base64 broken into lines by another writer: the plain line it stands for, else false.
// Lines of one width (a multiple of 4, at least 40: ExifTool breaks at 60, MIME at 76) with
// only the last one shorter, or one long run with white space around it. Text of words never
// takes that shape, so no sentence is ever joined. plain is left as it was on false.
bool plainBase64(const char* text, size_t length, std::string* plain) {
  // A line here is a run between white space of any kind, blanks included. Several lines need a
  // width of 40 or more; a single run needs 1,024 characters, so a long identifier with a newline
  // after it stays as it is.
  constexpr size_t MIN_WIDTH = 40;
  constexpr size_t MIN_SINGLE = 1024;
  size_t width = 0;
  size_t last = 0;
  size_t lines = 0;
  size_t symbols = 0;
  bool whitespace = false;
  // This first pass only measures, so a value that does not qualify costs no allocation.
  size_t i = 0;
  while (i < length) {
    if (Base64::isWhitespace(text[i])) {
      whitespace = true;
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < length && !Base64::isWhitespace(text[i])) {
      if (!Base64::isTextCharacter(text[i])) return false;
      ++i;
    }
    // The previous line is checked when the next one starts, which leaves the last line unchecked
    // here. Widths 76, 76, 20 pass; with 76, 20, 76 the third line finds last = 20 and the value
    // is rejected.
    if (lines > 0 && last != width) return false;  // every line but the last is full
    last = i - start;
    if (lines == 0) width = last;
    ++lines;
    symbols += last;
  }
  // Without white space the value is already one line and there is nothing to change. The symbols
  // must form whole groups of four: 76 + 76 + 20 = 172 is 43 groups.
  if (!whitespace || lines == 0 || symbols % 4 != 0) return false;
  // A last line longer than the others is only caught here: 60, 60, 64 passes the loop and fails
  // on last > width.
  if (lines == 1 ? last < MIN_SINGLE : (width < MIN_WIDTH || width % 4 != 0 || last > width)) {
    return false;
  }
  std::string joined;
  joined.reserve(symbols);
  for (size_t k = 0; k < length; ++k) {
    if (!Base64::isWhitespace(text[k])) joined.push_back(text[k]);
  }
  // Padding only at the very end, at most two.
  const size_t firstPad = joined.find('=');
  // With 172 symbols a first '=' at 170 or 171 is accepted if only '=' follows; at 169 it would
  // mean three symbols from the first pad on, and 169 + 2 < 172 rejects it.
  if (firstPad != std::string::npos &&
      (firstPad + 2 < joined.size() ||
       joined.find_first_not_of('=', firstPad) != std::string::npos)) {
    return false;
  }
  *plain = std::move(joined);
  return true;
}

// The text the toolkit writes for a value: the escapes it uses for white space.
void appendEscaped(const std::string& value, std::string* out) {
  // Cut values hold only base64 characters and white space, so no '&' or '<' reaches this loop and
  // newline and tab are the only characters it has to escape.
  for (char c : value) {
    if (c == '\n') {
      out->append("&#xA;");
    } else if (c == '\t') {
      out->append("&#x9;");
    } else {
      out->push_back(c);
    }
  }
}

// The toolkit path of a struct field: "structName/fieldPrefix:fieldName". Returns the toolkit
// error the toolkit's own struct-field calls would raise, or 0.
int composeFieldPath(const std::string& structName, const std::string& fieldNS,
                     const std::string& fieldName, std::string* path) {
  // These characters have a meaning in a toolkit path: a field name "a/b" would address a field
  // inside another struct. structName is not checked, so it may itself be a path to a nested
  // struct.
  if (fieldName.empty() || fieldName.find_first_of("/[]:?@*\"' ") != std::string::npos) {
    return XMPErr_BadXPath;
  }
  std::string prefix;
  // The prefix comes with its colon, so nothing is put between it and the name: struct "S", prefix
  // "p:" and field "f" give "S/p:f".
  if (!XmpToolkit::prefixOf(fieldNS, &prefix)) return XMPErr_BadSchema;
  *path = structName + "/" + prefix + fieldName;
  return 0;
}

}  // namespace

namespace {

// What the toolkit refused, as a Status of reason: "<op> XMPErr_... (id), names".
Status toolkitStatus(Reason reason, const char* op, int id, const std::string& names) {
  return Status(reason, std::string("<") + op + "> " + XmpToolkit::errorName(id) + " (" +
                            std::to_string(id) + ")" + (names.empty() ? "" : ", " + names));
}

// The toolkit's last error after a call that returned false: its refusal, or NotFound when it
// raised none (the property is not there).
Status missingOrRefused(const char* op, const std::string& names) {
  ToolkitCall call;
  // A getter returns false both for a refusal and for an absent property, and only this id tells
  // them apart. No other toolkit call may come between the failed getter and this function.
  const int id = xmp_get_error();
  if (id != 0) return toolkitStatus(Reason::DamagedXmp, op, id, names);
  // A property the packet does not hold is not a fault of the packet or the call.
  ALOGD("<%s> not in the packet: %s", op, names.c_str());
  return Status(Reason::NotFound, std::string("<") + op + "> not in the packet, " + names);
}

std::string propertyNames(const std::string& nameSpace, const std::string& propName) {
  return "nameSpace = " + nameSpace + ", propName = " + propName;
}

std::string fieldNames(const std::string& nameSpace, const std::string& structName,
                       const std::string& fieldNS, const std::string& fieldName) {
  return "nameSpace = " + nameSpace + ", structName = " + structName + ", fieldNS = " + fieldNS +
         ", fieldName = " + fieldName;
}

}  // namespace

XmpMeta::XmpMeta(XmpMeta&& other) noexcept
    : pMeta(other.pMeta),
      mHasWrapper(other.mHasWrapper),
      mPadding(other.mPadding),
      mCuts(std::move(other.mCuts)),
      mOwnedCuts(std::move(other.mOwnedCuts)) {
  // The source gives up the tree, so only one of the two destructors frees it.
  other.pMeta = nullptr;
}

XmpMeta& XmpMeta::operator=(XmpMeta&& other) noexcept {
  ToolkitCall call;
  // Without this test a self-assignment would free the tree and then keep the dangling pointer.
  if (this != &other) {
    if (pMeta != nullptr) xmp_free(pMeta);
    pMeta = other.pMeta;
    other.pMeta = nullptr;
    mHasWrapper = other.mHasWrapper;
    mPadding = other.mPadding;
    // The cuts' texts live in mOwnedCuts' heap blocks (or the caller's packet): moving the
    // vectors keeps every view valid.
    mCuts = std::move(other.mCuts);
    mOwnedCuts = std::move(other.mOwnedCuts);
  }
  return *this;
}

Result<XmpMeta> XmpMeta::empty() {
  XmpMeta meta;
  PX_TRY(meta.newEmpty());
  return meta;
}

Result<XmpMeta> XmpMeta::parse(const StereoBuffer& packet) {
  // The D lines keep their published spelling: log filters match them as they stand.
  ALOGD("consutruct XmpMeta by StereoBuffer");
  XmpMeta meta;
  PX_TRY(meta.newEmpty());
  // A null or zero-length packet is no error: the result is an empty tree.
  if (packet.data != nullptr && packet.size != 0) {
    ALOGD("<XmpMeta> ParseFromBuffer");
    ATRACE_NAME("XmpMeta-ParseFromBuffer1");
    // With false the cuts remain views into the packet's bytes, which must stay in place and
    // unchanged for as long as values are read from or serialised by the result.
    PX_TRY(meta.parseInto(reinterpret_cast<const char*>(packet.data), packet.size, false));
  }
  return meta;
}

Result<XmpMeta> XmpMeta::parseText(const char* text, int length) {
  ALOGD("consutruct XmpMeta by XMP_StringPtr");
  XmpMeta meta;
  PX_TRY(meta.newEmpty());
  if (text != nullptr) {
    ALOGD("<XmpMeta> ParseFromBuffer");
    ATRACE_NAME("XmpMeta-ParseFromBuffer2");
    // Checked before the cast below, which would turn -1 into the largest size_t. A null text is
    // accepted before this test, whatever its length.
    if (length < 0) {
      return Status(Reason::BadValue, std::string("<XmpMeta> ") +
                                          XmpToolkit::errorName(XMPErr_BadParam) + " (length " +
                                          std::to_string(length) + ")");
    }
    // With true the cuts' texts are copied, so the caller may release the text as soon as this
    // returns.
    PX_TRY(meta.parseInto(text, static_cast<size_t>(length), true));
  }
  return meta;
}

Status XmpMeta::newEmpty() {
  ToolkitCall call;
  // The toolkit has to be initialised before the first object is made from it.
  if (!XmpToolkit::acquire()) return Status(Reason::Internal, "could not initialize the toolkit");
  ALOGD("<XmpMeta> new XMPMeta");
  pMeta = xmp_new_empty();
  if (pMeta == nullptr) return toolkitStatus(Reason::Internal, "XmpMeta", xmp_get_error(), "");
  return Status::ok();
}

XmpMeta::~XmpMeta() {
  ToolkitCall call;
  if (pMeta == nullptr) return;  // moved from
  ALOGD("~XmpMeta");
  xmp_free(pMeta);
}

bool XmpMeta::toolkitParse(const PacketScan& scan, const char* data, size_t length) {
  ToolkitCall call;
  // This call gets the packet as it came, while the parser below reads the scan's text, in which
  // markers may stand for large values.
  xmp_parses::note(data, length);
  return xmp_parse(pMeta, scan.data(), scan.size());
}

Status XmpMeta::parseInto(const char* data, size_t length, bool fromText) {
  ToolkitCall call;
  // The scan comes before the toolkit sees a single byte; a refusal returns with the tree still
  // empty.
  PacketScan scan(data, length, true);
  if (const char* refusal = scan.refusal()) {
    return Status(
        Reason::DamagedXmp,
        std::string("<XmpMeta> ") + XmpToolkit::errorName(XMPErr_BadXML) + " (" + refusal + ")");
  }
  // A text of which the scan leaves nothing, and which it did not refuse, keeps the tree empty and
  // counts as parsed.
  if (scan.size() != 0 && !toolkitParse(scan, data, length)) {
    return toolkitStatus(Reason::DamagedXmp, "XmpMeta", xmp_get_error(), "");
  }
  // Taken over only after the parse succeeded. The list of cuts is copied because scan ends with
  // this function; the texts it points to belong to the caller.
  mHasWrapper = scan.hasWrapper();
  mPadding = scan.padding();
  mCuts = scan.cuts();
  if (fromText) {
    for (PacketScan::Cut& cut : mCuts) {
      // Each cut gets its own heap block and is then pointed at it. The marker stays the same,
      // since it is what the tree holds. The copy has no terminating NUL, so it has to be used
      // with cut.length.
      mOwnedCuts.emplace_back(new char[cut.length]);
      std::memcpy(mOwnedCuts.back().get(), cut.text, cut.length);
      cut.text = mOwnedCuts.back().get();
    }
  }
  return Status::ok();
}

Result<std::string> XmpMeta::getPropertyString(const std::string& nameSpace,
                                               const std::string& propName) const {
  ToolkitCall call;
  ALOGD("getPropertyString, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  XmpString value;
  if (xmp_get_property(pMeta, nameSpace.c_str(), propName.c_str(), value.get(), nullptr)) {
    // The tree may hold only a marker here; valueOf turns it back into the text the property had.
    return valueOf(value);
  }
  return missingOrRefused("getPropertyString", propertyNames(nameSpace, propName));
}

Status XmpMeta::setPropertyString(const std::string& nameSpace, const std::string& propName,
                                  const std::string& propValue) {
  ToolkitCall call;
  ALOGD("setPropertyString, nameSpace = %s, propName = %s, propValue = %s", nameSpace.c_str(),
        propName.c_str(), propValue.c_str());
  // If the property held a cut value, its entry stays in mCuts. The marker is gone from the tree,
  // so serialising does not find it and skips the entry.
  if (xmp_set_property(pMeta, nameSpace.c_str(), propName.c_str(), propValue.c_str(), 0)) {
    return Status::ok();
  }
  return toolkitStatus(Reason::BadValue, "setPropertyString", xmp_get_error(),
                       propertyNames(nameSpace, propName) + ", propValue = " + propValue);
}

Result<StereoBuffer> XmpMeta::getPropertyBase64(const std::string& nameSpace,
                                                const std::string& propName) const {
  ToolkitCall call;
  ALOGD("getPropertyBase64, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  ATRACE_NAME("XmpMeta-getPropertyBase64");
  XmpString text;
  if (!xmp_get_property(pMeta, nameSpace.c_str(), propName.c_str(), text.get(), nullptr)) {
    return missingOrRefused("getPropertyBase64", propertyNames(nameSpace, propName));
  }
  // A cut value decodes straight from the packet into the pool.
  const PacketScan::Cut* cut = cutOf(text.data(), text.size());
  // From here on a cut value and one held by the toolkit are treated alike, as a pointer and a
  // length.
  const char* encoded = cut != nullptr ? cut->text : text.data();
  const size_t length = cut != nullptr ? cut->length : text.size();
  // Only a cut known to hold no white space can take the plain length: 16,384 characters without
  // padding give 12,288 bytes. A value held by the toolkit may contain line breaks and goes
  // through the general function.
  const size_t size = cut != nullptr && !cut->whitespace
                          ? Base64::plainDecodedLength(encoded, length)
                          : Base64::decodedLength(encoded, length);
  StereoBuffer decoded;
  // A decoded length of 0 allocates nothing, but the text still goes through decodeInto below and
  // can be refused there.
  if (size != 0 && !BufferManager::createBufferChecked(size, decoded)) {
    return Status(Reason::OutOfMemory, "<getPropertyBase64> no room for " + std::to_string(size) +
                                           " bytes, " + propertyNames(nameSpace, propName));
  }
  size_t produced = 0;
  // The count is compared as well, so a buffer filled only in part is not handed out.
  if (!Base64::decodeInto(encoded, length, decoded.data, size, &produced) || produced != size) {
    return Status(Reason::DamagedXmp,
                  "<getPropertyBase64> XMPErr_BadValue (invalid base64 text), " +
                      propertyNames(nameSpace, propName));
  }
  return size == 0 ? StereoBuffer() : decoded;
}

Status XmpMeta::setPropertyBase64(const std::string& nameSpace, const std::string& propName,
                                  const StereoBuffer& value) {
  ToolkitCall call;
  ALOGD("setPropertyBase64, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  if (value.isEmpty()) {
    return Status(Reason::BadValue,
                  "<setPropertyBase64> buffer is empty, " + propertyNames(nameSpace, propName));
  }
  ATRACE_NAME("XmpMeta-setPropertyBase64");
  std::unique_ptr<char[]> encoded = Base64::encodeToText(value.data, value.size);
  const size_t length = Base64::encodedLength(value.size);
  const char* text = encoded.get();
  std::string marker;
  // The limit applies to the encoded length: 12,285 bytes encode to 16,380 characters and go into
  // the tree, 12,286 bytes to 16,384 with padding and are kept outside.
  if (length >= PacketScan::MIN_CUT_SIZE) {
    // A large value stays out of the toolkit, as a cut value does: serialising writes it in.
    marker = PacketScan::freshMarker();
    text = marker.c_str();
  }
  // The marker is set first and the cut recorded only once the toolkit has accepted it, so a
  // refused call leaves the list as it was.
  if (!xmp_set_property(pMeta, nameSpace.c_str(), propName.c_str(), text, 0)) {
    return toolkitStatus(Reason::BadValue, "setPropertyBase64", xmp_get_error(),
                         propertyNames(nameSpace, propName));
  }
  if (!marker.empty()) {
    // The pointer has to be taken before encoded is moved on the next line, after which
    // encoded.get() is null. Moving the owner leaves the heap block where it is. The last false
    // says there is no white space, so the text goes out unchanged.
    mCuts.push_back(PacketScan::Cut{encoded.get(), length, false, marker, false});
    mOwnedCuts.push_back(std::move(encoded));
  }
  return Status::ok();
}

Result<std::string> XmpMeta::getStructField(const std::string& nameSpace,
                                            const std::string& structName,
                                            const std::string& fieldNS,
                                            const std::string& fieldName) const {
  ToolkitCall call;
  ALOGD("getStructField, nameSpace = %s, structName = %s, fieldNS = %s, fieldName = %s",
        nameSpace.c_str(), structName.c_str(), fieldNS.c_str(), fieldName.c_str());
  const std::string names = fieldNames(nameSpace, structName, fieldNS, fieldName);
  std::string path;
  // A field name or namespace that can form no path is the caller's mistake and gives BadValue; a
  // field that is merely absent gives NotFound further down.
  if (const int id = composeFieldPath(structName, fieldNS, fieldName, &path)) {
    return toolkitStatus(Reason::BadValue, "getStructField", id, names);
  }
  XmpString value;
  if (xmp_get_property(pMeta, nameSpace.c_str(), path.c_str(), value.get(), nullptr)) {
    return valueOf(value);
  }
  return missingOrRefused("getStructField", names);
}

Status XmpMeta::setStructField(const std::string& nameSpace, const std::string& structName,
                               const std::string& fieldNS, const std::string& fieldName,
                               const std::string& fieldValue) {
  ToolkitCall call;
  ALOGD(
      "setStructField, nameSpace = %s, structName = %s, fieldNS = %s,fieldName = %s, "
      "fieldValue = %s",
      nameSpace.c_str(), structName.c_str(), fieldNS.c_str(), fieldName.c_str(),
      fieldValue.c_str());
  std::string path;
  int id = composeFieldPath(structName, fieldNS, fieldName, &path);
  if (id == 0) {
    if (xmp_set_property(pMeta, nameSpace.c_str(), path.c_str(), fieldValue.c_str(), 0)) {
      return Status::ok();
    }
    // From here a refusal by the toolkit and a path that could not be composed share the same
    // error return through id.
    id = xmp_get_error();
  }
  return toolkitStatus(
      Reason::BadValue, "setStructField", id,
      fieldNames(nameSpace, structName, fieldNS, fieldName) + ", fieldValue = " + fieldValue);
}

Result<std::string> XmpMeta::getArrayItem(const std::string& nameSpace,
                                          const std::string& arrayName, int index) const {
  ToolkitCall call;
  ALOGD("getArrayItem, nameSpace = %s, arrayName = %s, index = %d", nameSpace.c_str(),
        arrayName.c_str(), index);
  XmpString value;
  // The toolkit counts array items from 1, and the index is passed on as it is.
  if (xmp_get_array_item(pMeta, nameSpace.c_str(), arrayName.c_str(), index, value.get(),
                         nullptr)) {
    return valueOf(value);
  }
  return missingOrRefused("getArrayItem", "nameSpace = " + nameSpace + ", arrayName = " +
                                              arrayName + ", index = " + std::to_string(index));
}

Status XmpMeta::setArrayItem(const std::string& nameSpace, const std::string& arrayName, int index,
                             const std::string& itemValue) {
  ToolkitCall call;
  ALOGD("setArrayItem, nameSpace = %s, arrayName = %s, index = %d, itemValue = %s",
        nameSpace.c_str(), arrayName.c_str(), index, itemValue.c_str());
  if (xmp_set_array_item(pMeta, nameSpace.c_str(), arrayName.c_str(), index, itemValue.c_str(),
                         0)) {
    return Status::ok();
  }
  return toolkitStatus(Reason::BadValue, "setArrayItem", xmp_get_error(),
                       "nameSpace = " + nameSpace + ", arrayName = " + arrayName +
                           ", index = " + std::to_string(index) + ", itemValue = " + itemValue);
}

Result<std::string> XmpMeta::registerNamespace(const std::string& nameSpace,
                                               const std::string& prefix) const {
  ToolkitCall call;
  ALOGD("registerNamespace, nameSpace = %s, prefix = %s", nameSpace.c_str(), prefix.c_str());
  XmpString registered;
  // False without an error means that the toolkit uses another prefix than the suggested one;
  // registered then holds the one in use. The registry belongs to the process, so this packet does
  // not change.
  if (!xmp_register_namespace(nameSpace.c_str(), prefix.c_str(), registered.get())) {
    const int id = xmp_get_error();
    if (id != 0) {
      return toolkitStatus(Reason::BadValue, "registerNamespace", id,
                           "nameSpace = " + nameSpace + ", prefix = " + prefix);
    }
  }
  ALOGD("registered prefix = %s", registered.data());
  // The toolkit gives the prefix with its colon.
  std::string inUse = registered.str();
  if (!inUse.empty() && inUse.back() == ':') inUse.pop_back();
  return inUse;
}

Status XmpMeta::serializeText(XmpString& text) const {
  ToolkitCall call;
  ALOGD("serialize");
  ATRACE_NAME("XmpMeta-serialize");
  // Has to run before the toolkit writes its text. It changes values in the tree even though this
  // method is const, but only by taking the line breaks out of base64. A tree that can not be
  // walked to its end is not serialised.
  if (!flattenBase64Lines()) {
    return Status(Reason::Internal, "<serialize> the packet's tree is broken, can not serialize");
  }
  // Empty newline and indent strings select the toolkit's defaults; padding 0 its default
  // padding when the packet keeps its wrapper.
  const uint32_t options = mHasWrapper ? WRAPPED_OPTIONS : SERIALIZE_OPTIONS;
  // The minimum is taken before the cast, so a huge size can not wrap in 32 bits. A packet with
  // 2,048 spare bytes asks for 2,048 again, one with 100,000 for 65,536.
  const uint32_t padding =
      mHasWrapper ? static_cast<uint32_t>(std::min<size_t>(mPadding, 65536)) : 0;
  if (!xmp_serialize_and_format(pMeta, text.get(), options, padding, "", "", 0)) {
    return toolkitStatus(Reason::Internal, "serialize", xmp_get_error(), "");
  }
  return Status::ok();
}

namespace {

// One marker in the toolkit's text and what goes in its place: the cut text itself, or the
// form made of it in storage.
struct Expansion {
  // Counted in the toolkit's text as it stands before any marker is replaced.
  size_t at;
  size_t markerLength;
  // Points at the cut's own text or into storage. push_back and sort move these objects; data
  // survives that because a stored value is too long to sit inside the string object, so its heap
  // block is handed over.
  const char* data;
  size_t size;
  std::string storage;
};

}  // namespace

// The toolkit's text with the cut values back in the markers' places, written by put(offset,
// bytes, count) into a destination of the size it returns first through reserve(size).
template <typename Reserve, typename Put>
static bool expandInto(const XmpString& text, const std::vector<PacketScan::Cut>& cuts,
                       Reserve reserve, Put put) {
  std::vector<Expansion> expansions;
  size_t size = text.size();
  for (const PacketScan::Cut& cut : cuts) {
    // Cuts are looked up by marker, not by property, so a value is found wherever the toolkit
    // wrote it.
    const char* at = static_cast<const char*>(
        memmem(text.data(), text.size(), cut.marker.data(), cut.marker.size()));
    if (at == nullptr) continue;  // the value was replaced or removed
    Expansion e{static_cast<size_t>(at - text.data()), cut.marker.size(), cut.text, cut.length,
                std::string()};
    // Base64 in lines goes out as one plain line; any other value as the toolkit writes it.
    if (cut.whitespace) {
      if (!plainBase64(cut.text, cut.length, &e.storage)) {
        appendEscaped(PacketScan::parsedText(cut), &e.storage);
      }
      e.data = e.storage.data();
      e.size = e.storage.size();
    }
    // The marker lies inside the text, so the subtraction can not go below zero. A text of 1,000
    // bytes with a 40-byte marker for 20,000 bytes comes to 20,960.
    size = size - e.markerLength + e.size;
    expansions.push_back(std::move(e));
  }
  // The list follows the scan and later setter calls, not the toolkit's output. The copying below
  // needs ascending offsets, or e.at - from would wrap around.
  std::sort(expansions.begin(), expansions.end(),
            [](const Expansion& a, const Expansion& b) { return a.at < b.at; });
  // The final size is known before anything is written, so the destination is allocated once; when
  // that fails nothing has been put.
  if (!reserve(size)) return false;
  size_t from = 0;
  size_t written = 0;
  // from runs through the toolkit's text and written through the destination. With the 40-byte
  // marker at 300 of 1,000, the steps copy 300 bytes, then the 20,000 of the value, go on from
  // 340, and leave 660 for the tail.
  for (const Expansion& e : expansions) {
    put(written, text.data() + from, e.at - from);
    written += e.at - from;
    put(written, e.data, e.size);
    written += e.size;
    from = e.at + e.markerLength;
  }
  // Copies what follows the last marker, or the whole text when there was none to replace.
  put(written, text.data() + from, text.size() - from);
  return true;
}

Result<std::string> XmpMeta::serialize() const {
  ToolkitCall call;
  XmpString text;
  PX_TRY(serializeText(text));
  std::string result;
  // The result is not looked at because this reserve does not return false.
  expandInto(
      text, mCuts,
      [&result](size_t size) {
        result.resize(size);
        return true;
      },
      [&result](size_t at, const char* bytes, size_t n) { std::memcpy(&result[at], bytes, n); });
  return result;
}

Result<StereoBuffer> XmpMeta::serializeToBuffer() const {
  ToolkitCall call;
  XmpString text;
  PX_TRY(serializeText(text));
  StereoBuffer packet;
  // An empty text returns an empty buffer without asking the pool for zero bytes.
  if (text.size() == 0) return packet;
  if (!expandInto(
          text, mCuts,
          [&packet](size_t size) { return BufferManager::createBufferChecked(size, packet); },
          [&packet](size_t at, const char* bytes, size_t n) {
            std::memcpy(packet.data + at, bytes, n);
          })) {
    return Status(Reason::OutOfMemory, "<serialize> no room for the packet's text");
  }
  return packet;
}

const PacketScan::Cut* XmpMeta::cutOf(const char* text, size_t length) const {
  for (const PacketScan::Cut& cut : mCuts) {
    // Only a value that is a marker from end to end matches; one that merely contains a marker is
    // ordinary text. The pointer returned leads into mCuts and is good until that list changes.
    if (cut.marker.size() == length && std::memcmp(cut.marker.data(), text, length) == 0) {
      return &cut;
    }
  }
  return nullptr;
}

std::string XmpMeta::valueOf(const XmpString& text) const {
  ToolkitCall call;
  const PacketScan::Cut* cut = cutOf(text.data(), text.size());
  // Line breaks of a cut value are kept here as a parser would deliver them; they are joined only
  // when the packet is serialised.
  return cut != nullptr ? PacketScan::parsedText(*cut) : text.str();
}

bool XmpMeta::flattenBase64Lines() const {
  ToolkitCall call;
  struct Change {
    std::string schema, path, value;
  };
  std::vector<Change> changes;
  bool complete = true;
  // Values are read with their markers in place: that lets the loop recognise cuts and spares
  // copying their texts.
  const std::vector<Property> all = nodes(false, &complete);
  if (!complete) return false;
  for (const Property& p : all) {
    // Structs and arrays have no text of their own. Below 40 characters no value can pass
    // plainBase64, so the size test only saves work.
    if ((p.options & XMP_PROP_COMPOSITE_MASK) != 0 || p.value.size() < 40) continue;
    if (p.path.find("/?") != std::string::npos) continue;            // qualifiers stay as they are
    if (cutOf(p.value.data(), p.value.size()) != nullptr) continue;  // expanded on the way out
    std::string plain;
    if (plainBase64(p.value.data(), p.value.size(), &plain)) {
      changes.push_back(Change{p.schema, p.path, std::move(plain)});
    }
  }
  // Applied after the walk has ended, because setting a value changes the tree the iterator runs
  // over.
  for (const Change& c : changes) {
    // A refusal here is only logged: the value keeps its line breaks and the packet is still
    // written.
    if (!xmp_set_property(pMeta, c.schema.c_str(), c.path.c_str(), c.value.c_str(), 0)) {
      const int id = xmp_get_error();
      ALOGE("<serialize> Caught XMP_Error %d : %s\n, nameSpace = %s, propName = %s", id,
            XmpToolkit::errorName(id), c.schema.c_str(), c.path.c_str());
    }
  }
  return true;
}

// A walk that breaks off is not reported here; the caller gets the nodes found up to that point.
std::vector<XmpMeta::Property> XmpMeta::properties() const { return nodes(true, nullptr); }

std::vector<XmpMeta::Property> XmpMeta::nodes(bool expandCuts, bool* complete) const {
  ToolkitCall call;
  std::vector<Property> found;
  // Set before the early returns, so a missing tree or iterator counts as complete with no nodes.
  // Only a walk that broke off gives false.
  if (complete != nullptr) *complete = true;
  if (pMeta == nullptr) return found;
  XmpIteratorPtr iterator = xmp_iterator_new(pMeta, "", "", XMP_ITER_PROPERTIES);
  if (iterator == nullptr) return found;
  const bool whole =
      walkIterator(iterator, "nodes",
                   [&](const XmpString& schema, const XmpString& path, const XmpString& value,
                       uint32_t options) {
                     if (path.size() == 0) return true;  // a schema node
                     found.push_back(Property{schema.str(), path.str(),
                                              expandCuts ? valueOf(value) : value.str(), options});
                     return true;
                   });
  if (complete != nullptr) *complete = whole;
  return found;
}

bool XmpMeta::hasAnyProperty() const {
  ToolkitCall call;
  ALOGD("hasAnyProperty");
  XmpIteratorPtr iterator = xmp_iterator_new(pMeta, "", "", XMP_ITER_PROPERTIES);
  if (iterator == nullptr) {
    const int id = xmp_get_error();
    ALOGE("<hasAnyProperty> Caught XMP_Error %d : %s\n", id, XmpToolkit::errorName(id));
    return false;
  }
  // Stays false when the walk fails before it meets a property.
  bool found = false;
  // Schema nodes come with an empty path; any other node is a property.
  walkIterator(iterator, "hasAnyProperty",
               [&](const XmpString&, const XmpString& path, const XmpString&, uint32_t) {
                 found = path.size() > 0;
                 return !found;
               });
  return found;
}

std::vector<XmpMeta::Leaf> XmpMeta::leafProperties() const {
  ToolkitCall call;
  std::vector<Leaf> leaves;
  if (pMeta == nullptr) return leaves;
  // Structs and arrays do not appear themselves, only the simple values inside them, each under
  // its full path.
  XmpIteratorPtr iterator = xmp_iterator_new(pMeta, nullptr, nullptr, XMP_ITER_JUSTLEAFNODES);
  if (iterator == nullptr) {
    const int id = xmp_get_error();
    ALOGE("<leafProperties> Caught XMP_Error %d : %s\n", id, XmpToolkit::errorName(id));
    return leaves;
  }
  // Schema nodes come with an empty path.
  walkIterator(iterator, "leafProperties",
               [&](const XmpString&, const XmpString& path, const XmpString& value, uint32_t) {
                 if (path.size() > 0) leaves.push_back({path.str(), valueOf(value)});
                 return true;
               });
  return leaves;
}

bool XmpMeta::hasProperty(const std::string& nameSpace, const std::string& propName) const {
  ToolkitCall call;
  if (pMeta == nullptr) return false;
  // A cut value counts as present, since its marker stands in the tree as the property's value.
  return xmp_has_property(pMeta, nameSpace.c_str(), propName.c_str());
}

std::vector<std::string> XmpMeta::topLevelNames(const std::string& nameSpace) const {
  ToolkitCall call;
  std::vector<std::string> names;
  if (pMeta == nullptr) return names;
  XmpIteratorPtr iterator =
      xmp_iterator_new(pMeta, nameSpace.c_str(), "",
                       static_cast<XmpIterOptions>(XMP_ITER_PROPERTIES | XMP_ITER_JUSTCHILDREN));
  if (iterator == nullptr) return names;
  walkIterator(iterator, "topLevelNames",
               [&](const XmpString&, const XmpString& path, const XmpString&, uint32_t) {
                 const std::string name = path.str();
                 if (name.empty()) return true;
                 // The path of a top-level property carries its prefix: "dc:title" becomes
                 // "title".
                 const size_t colon = name.find(':');
                 names.push_back(colon == std::string::npos ? name : name.substr(colon + 1));
                 return true;
               });
  return names;
}

Status XmpMeta::deleteProperty(const std::string& nameSpace, const std::string& propName) {
  ToolkitCall call;
  ALOGD("deleteProperty, nameSpace = %s, propName = %s", nameSpace.c_str(), propName.c_str());
  if (xmp_delete_property(pMeta, nameSpace.c_str(), propName.c_str())) return Status::ok();
  const int id = xmp_get_error();
  // False without an error counts as done. The cut of a deleted value stays in mCuts and is passed
  // over when its marker is not found.
  if (id == 0) return Status::ok();
  return toolkitStatus(Reason::BadValue, "deleteProperty", id, propertyNames(nameSpace, propName));
}

int XmpMeta::deleteNamespace(const std::string& nameSpace) {
  ToolkitCall call;
  if (pMeta == nullptr) return 0;
  // Collected first: the tree must not change under the iterator.
  std::vector<std::string> names;
  // Only the direct children are listed; deleting one takes its fields or items along, so they
  // need no delete of their own.
  XmpIteratorPtr it = xmp_iterator_new(
      pMeta, nameSpace.c_str(), nullptr,
      static_cast<XmpIterOptions>(XMP_ITER_JUSTCHILDREN | XMP_ITER_OMITQUALIFIERS));
  if (it == nullptr) return 0;
  walkIterator(it, "deleteNamespace",
               [&](const XmpString&, const XmpString& path, const XmpString&, uint32_t) {
                 if (path.size() > 0) names.push_back(path.str());
                 return true;
               });
  for (const std::string& name : names) xmp_delete_property(pMeta, nameSpace.c_str(), name.c_str());
  // Counts the properties found, not the deletes that succeeded.
  return static_cast<int>(names.size());
}

Result<std::string> XmpMeta::readProperty(const StereoBuffer& packet, const std::string& nameSpace,
                                          const std::string& name) {
  // The parsed object keeps views into packet but ends with this function, and the string returned
  // is its own copy.
  PX_ASSIGN_OR_RETURN(XmpMeta meta, parse(packet));
  return meta.getPropertyString(nameSpace, name);
}

std::vector<std::string> toolkitPrefixes(const std::vector<NamespaceUse>& namespaces) {
  XmpToolkit::acquire();
  // Serves only to reach registerNamespace. What it registers stays in the process-wide registry
  // after this object is gone.
  Result<XmpMeta> registry = XmpMeta::empty();
  if (registry.isOk()) {
    for (const NamespaceUse& use : namespaces) {
      (void)registry->registerNamespace(use.uri, use.usualPrefix);
    }
  }
  std::vector<std::string> prefixes;
  // One entry is added for each namespace in the order given, so callers can match the two lists
  // by index.
  for (const NamespaceUse& use : namespaces) {
    std::string prefix;
    // The registry is asked because it may use another prefix than the usual one. Failed
    // registrations are ignored above; such a namespace falls back to its usual prefix, with the
    // colon added so that both cases look alike.
    if (!XmpToolkit::prefixOf(use.uri, &prefix)) prefix = std::string(use.usualPrefix) + ":";
    prefixes.push_back(prefix);
  }
  return prefixes;
}

}  // namespace stereo
