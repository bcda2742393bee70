/*
 * Turns the Device tree of a Dynamic Depth photo into a Container of items, cameras and profiles,
 * with the problems met on the way recorded in it as errors, warnings and notes. Control starts in
 * one of the two readContainer overloads; the one given just the file unpacks it for its XMP
 * packets and hands them to the other. That one picks the packet holding the tree, wraps it in a
 * TreeReader, and passes this to readItems, readCameras and readProfiles, which fill the same
 * Container. The layout check comes last, because it works on the finished lists and the end of
 * the primary image. The prefix table behind the paths is built once and shared by every reader.
 */
#include "container/DynamicDepthRead.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>

#include "container/PackerManager.h"
#include "format/PackInfo.h"
#include "platform/ForkSafety.h"
#include "stores/PacketScan.h"
#include "stores/XmpMeta.h"
#include "stores/XmpToolkit.h"

namespace stereo {
namespace dd {

namespace {

// The toolkit paths of the Device tree, with the prefixes the toolkit uses for its URIs (a file
// may bind other prefixes; the toolkit maps them by URI).
struct Paths {
  // Each prefix has to carry its own colon, because callers put the local name straight after it,
  // as in p.item + "Mime".
  std::string container, item, profile, camera, image, depthMap, device;

  // The table is a function-local static, so it is built on the first call and the references
  // handed out stay valid, which TreeReader relies on when it stores one.
  static const Paths& get() {
    static const Paths paths = make();
    return paths;
  }

 private:
  static Paths make() {
    // GContainer is known too, so that asking a packet about it is a plain "not found".
    const std::vector<std::string> prefixes = toolkitPrefixes({{Names::DEVICE, "Device"},
                                                               {Names::CONTAINER, "Container"},
                                                               {Names::ITEM, "Item"},
                                                               {Names::PROFILE, "Profile"},
                                                               {Names::CAMERA, "Camera"},
                                                               {Names::IMAGE, "Image"},
                                                               {Names::DEPTHMAP, "DepthMap"},
                                                               {Names::GCONTAINER, "GContainer"}});
    Paths p;
    // The indexes follow the order of the list passed above, so an entry inserted there shifts
    // every prefix after it. The last one, for GCONTAINER, is requested but not copied.
    p.device = prefixes[0];
    p.container = prefixes[1];
    p.item = prefixes[2];
    p.profile = prefixes[3];
    p.camera = prefixes[4];
    p.image = prefixes[5];
    p.depthMap = prefixes[6];
    return p;
  }
};

// Reads the Device tree out of whichever packet holds it.
class TreeReader {
 public:
  // Keeps references, so the packet's XmpMeta must outlive the reader.
  explicit TreeReader(const XmpMeta& meta) : mMeta(meta), mP(Paths::get()) {}

  bool has(const std::string& path) const { return mMeta.hasProperty(Names::DEVICE, path); }

  // On false, out is left as it was, whether the property is absent or could not be read as a
  // string.
  bool get(const std::string& path, std::string& out) const {
    if (!has(path)) return false;
    Result<std::string> value = mMeta.getPropertyString(Names::DEVICE, path);
    if (!value.isOk()) return false;
    out = std::move(value).value();
    return true;
  }

  // A field of list entry `entry`, written directly in the entry or inside its wrapper element
  // (Container:Item, Device:Profile, Device:Camera).
  std::string field(const std::string& entry, const std::string& wrapper,
                    const std::string& rest) const {
    // The direct form wins, even when its value is empty; the wrapped form is tried when the
    // direct one can not be read. Callers get the same empty string for an absent field and an
    // empty one.
    std::string value;
    if (get(entry + "/" + rest, value)) return value;
    if (get(entry + "/" + wrapper + "/" + rest, value)) return value;
    return std::string();
  }

  bool entryHas(const std::string& entry, const std::string& wrapper,
                const std::string& rest) const {
    return has(entry + "/" + rest) || has(entry + "/" + wrapper + "/" + rest);
  }

  // Number of entries of a list, counting at most limit + 1.
  size_t count(const std::string& list, size_t limit) const {
    // Toolkit arrays count from 1, so the probe asks for n + 1 and stops at the first missing
    // entry. With limit 2 and five entries it finds [1], [2] and [3], then returns 3: enough to
    // tell that the limit is passed without walking a huge list.
    size_t n = 0;
    while (n <= limit && has(list + "[" + std::to_string(n + 1) + "]")) ++n;
    return n;
  }

  // The entries "list[1]", "list[2]", ... of a list; none, with an error in c that says what
  // lists too many of what, past MAX_ITEMS.
  std::vector<std::string> entries(const std::string& list, const char* lister, const char* what,
                                   Container& c) const {
    const size_t n = count(list, MAX_ITEMS);
    if (n > MAX_ITEMS) {
      c.addError(std::string(lister) + " lists more than " + std::to_string(MAX_ITEMS) + " " +
                 what);
      // A list that is too long yields nothing rather than its first part, so callers loop over
      // zero entries and the error tells why.
      return {};
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(list + "[" + std::to_string(i + 1) + "]");
    return out;
  }

  const Paths& p() const { return mP; }

 private:
  const XmpMeta& mMeta;
  const Paths& mP;
};

// The prefix Android's reader matches for each namespace of the format: it finds elements and
// properties by their literal names.
const std::pair<const char*, const char*> kLiteralPrefixes[] = {
    {"device/", "Device"},
    {"container/", "Container"},
    {"item/", "Item"},
    {"profile/", "Profile"},
    {"camera/", "Camera"},
    {"image/", "Image"},
    {"depthmap/", "DepthMap"},
    {"imagingmodel/", "ImagingModel"},
    {"pose/", "Pose"},
    {"earthpose/", "EarthPose"},
    {"vendorinfo/", "VendorInfo"},
    {"appinfo/", "AppInfo"},
    {"plane/", "Plane"},
    {"pointcloud/", "PointCloud"},
    {"lightestimate/", "LightEstimate"}};

// Every prefix the packet binds to a namespace of the format other than the one Android's
// reader matches, as "prefix -> URI" texts.
std::vector<std::string> unmatchedPrefixes(const StereoBuffer& packet) {
  // Expat calls back through a plain function pointer, hence the static member that gets its Scan
  // through the user data pointer.
  struct Scan {
    std::vector<std::string> found;
    static void onDeclaration(void* self, const XML_Char* prefix, const XML_Char* uri) {
      // Expat passes a null URI when a declaration is undone, as by xmlns="", which binds nothing.
      if (uri == nullptr) return;
      const std::string u = uri;
      const size_t rootLength = std::strlen(Names::ROOT);
      if (u.compare(0, rootLength, Names::ROOT) != 0) return;
      const std::string name = u.substr(rootLength);
      // A null prefix means the default namespace. It becomes an empty string, which differs from
      // every literal prefix, so a format namespace bound by default is reported too.
      const std::string given = prefix == nullptr ? std::string() : prefix;
      for (const auto& p : kLiteralPrefixes) {
        if (name == p.first && given != p.second) {
          static_cast<Scan*>(self)->found.push_back(
              (given.empty() ? std::string("the default namespace") : given + ":") + " for " + u +
              " (Android's reader matches only " + p.second + ":)");
        }
      }
    }
  } scan;
  // XML_Parse takes its length as an int, so a larger packet is not scanned and gives no warnings.
  if (packet.isEmpty() || packet.size > static_cast<uint32_t>(INT_MAX)) return scan.found;
  // Large base64 values declare nothing: expat reads the packet with them cut out, as the
  // toolkit does (a clear image kept as GImage Data is most of a packet's bytes).
  const char* const whole = reinterpret_cast<const char*>(packet.data);
  const PacketScan cut(whole, packet.size, true);
  // When the scan refuses the packet, expat gets the whole of it instead. cut has to stay alive
  // until XML_Parse returns, since its data is parsed in place.
  const bool useCut = cut.refusal() == nullptr;
  // The namespace-aware constructor is needed: a parser made without it does not call the
  // declaration handler.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
      XML_ParserCreateNS("UTF-8", '\x01'), XML_ParserFree);
  if (parser == nullptr) return scan.found;
  XML_SetUserData(parser.get(), &scan);
  XML_SetStartNamespaceDeclHandler(parser.get(), &Scan::onDeclaration);
  // The result is not looked at: if the parse stops early, the declarations reported up to that
  // point are still returned.
  XML_Parse(parser.get(), useCut ? cut.data() : whole,
            static_cast<int>(useCut ? cut.size() : packet.size), XML_TRUE);
  return scan.found;
}

void readItems(const TreeReader& r, Container& c) {
  const Paths& p = r.p();
  const std::string list = "Container/" + p.container + "Directory";
  const std::vector<std::string> entries = r.entries(list, "the directory", "items", c);
  const std::string wrapper = p.container + "Item";
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    Item item;
    item.mime = r.field(entry, wrapper, p.item + "Mime");
    item.dataUri = r.field(entry, wrapper, p.item + "DataURI");
    const std::string length = r.field(entry, wrapper, p.item + "Length");
    const std::string padding = r.field(entry, wrapper, p.item + "Padding");
    // Messages count from 0, with the primary as entry 0, while toolkit paths count from 1:
    // "directory entry 0" is the one read at [1].
    const std::string name = "directory entry " + std::to_string(i);
    if (!length.empty()) {
      // hasLength separates a length that was read from one that is absent or refused; just the
      // refused one adds an error here.
      item.hasLength = parseCount(length, item.length);
      if (!item.hasLength) c.addError(name + " has Length \"" + length + "\", not a byte count");
    }
    if (!padding.empty() && !parseCount(padding, item.padding)) {
      c.addError(name + " has Padding \"" + padding + "\", not a byte count");
    }
    if (item.mime.empty()) c.addError(name + " has no Mime");
    // A faulty entry is kept as well, so that positions in c.items still match the directory and
    // the numbers in the messages.
    c.items.push_back(item);
  }
}

void readCameras(const TreeReader& r, Container& c) {
  const Paths& p = r.p();
  const std::string wrapper = p.device + "Camera";
  for (const std::string& entry : r.entries("Cameras", "the photo", "cameras", c)) {
    Camera camera;
    camera.trait = r.field(entry, wrapper, p.camera + "Trait");
    camera.imageSemantic = r.field(entry, wrapper, p.camera + "Image/" + p.image + "ItemSemantic");
    camera.imageUri = r.field(entry, wrapper, p.camera + "Image/" + p.image + "ItemURI");
    const std::string dm = p.camera + "DepthMap";
    DepthMap& d = camera.depthMap;
    // A depth map counts as present when its element exists in either form, even if none of the
    // fields below can be read; those then stay empty.
    d.present = r.entryHas(entry, wrapper, dm);
    if (d.present) {
      const std::string base = dm + "/" + p.depthMap;
      d.itemSemantic = r.field(entry, wrapper, base + "ItemSemantic");
      d.format = r.field(entry, wrapper, base + "Format");
      d.units = r.field(entry, wrapper, base + "Units");
      d.measureType = r.field(entry, wrapper, base + "MeasureType");
      d.depthUri = r.field(entry, wrapper, base + "DepthURI");
      d.confidenceUri = r.field(entry, wrapper, base + "ConfidenceURI");
      d.software = r.field(entry, wrapper, base + "Software");
      // Near and Far are kept as written beside the parsed numbers, so the original text remains
      // available.
      d.nearText = r.field(entry, wrapper, base + "Near");
      d.farText = r.field(entry, wrapper, base + "Far");
      parseReal(d.nearText, d.near);
      parseReal(d.farText, d.far);
    }
    c.cameras.push_back(camera);
  }
}

void readProfiles(const TreeReader& r, Container& c) {
  const Paths& p = r.p();
  const std::vector<std::string> entries = r.entries("Profiles", "the photo", "profiles", c);
  const std::string wrapper = p.device + "Profile";
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    Profile profile;
    profile.type = r.field(entry, wrapper, p.profile + "Type");
    // The index list may sit directly in the entry or inside the wrapper, as with single fields,
    // but a list needs its own probe because field() returns one value.
    for (const std::string& base : {entry + "/" + p.profile + "CameraIndices",
                                    entry + "/" + wrapper + "/" + p.profile + "CameraIndices"}) {
      const size_t m = r.count(base, MAX_ITEMS);
      // count can return MAX_ITEMS + 1, so the second bound stops the loop at MAX_ITEMS. Unlike
      // entries(), a longer list is read up to that point.
      for (size_t j = 0; j < m && j < MAX_ITEMS; ++j) {
        std::string text;
        uint64_t index = 0;
        r.get(base + "[" + std::to_string(j + 1) + "]", text);
        // MAX_ITEMS is the most cameras readCameras accepts, not the number this photo has, so an
        // index that passes here may still exceed c.cameras.
        if (parseCount(text, index) && index < MAX_ITEMS) {
          profile.cameraIndices.push_back(static_cast<long>(index));
        } else {
          c.addError("profile " + std::to_string(i) + " has camera index \"" + text +
                     "\", not a camera of the photo");
        }
      }
      // The first form that has entries wins; reading both would list the indices twice if a
      // packet held both.
      if (m > 0) break;
    }
    c.profiles.push_back(profile);
  }
}

// Runs during static initialisation. If a process forked while another thread was still building
// the static table, the child could wait forever for a thread it does not have.
const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] { Paths::get(); });

}  // namespace

// A default Container, with found not set here, means there is no Device tree to read. Once a tree
// is seen, found is true even if errors follow, so callers have to look at the errors as well.
Container readContainer(const StereoBuffer& file, const StereoBuffer& standardXmp,
                        const StereoBuffer& extendedXmp) {
  Container c;
  if (file.isEmpty()) return c;
  if (!mayHoldContainer(standardXmp) && !mayHoldContainer(extendedXmp)) return c;
  // The prefixes are requested before the packets are queried: the hasProperty calls below run
  // before any TreeReader exists, and they include the GCONTAINER one.
  Paths::get();
  // A packet that does not parse holds no tree.
  Result<XmpMeta> standard = XmpMeta::parse(standardXmp);
  Result<XmpMeta> extended = XmpMeta::parse(extendedXmp);
  const XmpMeta* holder = nullptr;
  bool olderContainer = false;
  // The extended packet comes first and so wins when both hold a tree. The loop does not stop
  // there, because the older container may be in either packet.
  for (const Result<XmpMeta>* meta : {&extended, &standard}) {
    if (!meta->isOk()) continue;
    olderContainer = olderContainer || (*meta)->hasProperty(Names::GCONTAINER, "Directory");
    if (holder == nullptr && ((*meta)->hasProperty(Names::DEVICE, "Container") ||
                              (*meta)->hasProperty(Names::DEVICE, "Cameras"))) {
      holder = &**meta;
    }
  }
  if (holder == nullptr) {
    c.olderGoogleContainer = olderContainer;
    return c;
  }
  c.found = true;
  // Comparing addresses tells which packet the tree came from; isOk is tested first because a
  // failed Result has no value to dereference.
  const bool inStandard = standard.isOk() && holder == &*standard;
  for (const std::string& prefix : unmatchedPrefixes(inStandard ? standardXmp : extendedXmp)) {
    c.addWarning("the packet binds " + prefix);
  }
  if (inStandard) {
    c.addNote(
        "the Device tree is in the standard XMP packet: Android's reader looks only in "
        "the extended one");
  }
  size_t end = 0;
  // The items follow the primary image, so without its end they can not be located. The lists are
  // then left unread, and the result has found set with this error.
  if (!findPrimaryEnd(file.data, file.size, end)) {
    c.addError("the primary image does not end (no EOI) before the file does");
    return c;
  }
  c.primaryEnd = end;
  TreeReader reader(*holder);
  // A tree with just Cameras gets this far too. Reading goes on after the error, so its cameras
  // and profiles are still reported.
  if (!reader.has("Container")) c.addError("the Device tree has no Container");
  readItems(reader, c);
  readCameras(reader, c);
  readProfiles(reader, c);
  checkLayout(file, c);
  return c;
}

Container readContainer(const StereoBuffer& file, const JpegWalk* walked) {
  if (!fileMayHoldContainer(file, walked)) return Container();
  StereoBuffer bytes = file;
  PackerManager manager;
  // packInfo holds the two packet buffers passed on below, so it has to live until that call
  // returns. A failed unpack gives the same empty Container as a file without a tree.
  std::unique_ptr<PackInfo> packInfo(manager.unpack(bytes, std::nullopt, true, walked));
  if (packInfo == nullptr) return Container();
  return readContainer(file, packInfo->unpackedStandardXmpBuf, packInfo->unpackedExtendedXmpBuf);
}

}  // namespace dd
}  // namespace stereo
