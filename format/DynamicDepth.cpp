/*
 * Checks a photo's depth container against the bytes of its file and finds the items, cameras and
 * byte types in it. checkLayout drives the checks: it takes a Container with its directory,
 * cameras and primaryEnd already filled in, places the items behind the primary image, then checks
 * references and the depth map. The steps share the container, writing item offsets and findings
 * into it, and an error finding stops the steps after it. Separate helpers walk JPEG markers to
 * the end of the image and search a file for the container's namespaces.
 */
#include "format/DynamicDepth.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "format/JpegSegments.h"

namespace stereo {
namespace dd {

const char* const Names::ROOT = "http://ns.google.com/photos/dd/1.0/";
const char* const Names::DEVICE = "http://ns.google.com/photos/dd/1.0/device/";
const char* const Names::CONTAINER = "http://ns.google.com/photos/dd/1.0/container/";
const char* const Names::ITEM = "http://ns.google.com/photos/dd/1.0/item/";
const char* const Names::PROFILE = "http://ns.google.com/photos/dd/1.0/profile/";
const char* const Names::CAMERA = "http://ns.google.com/photos/dd/1.0/camera/";
const char* const Names::IMAGE = "http://ns.google.com/photos/dd/1.0/image/";
const char* const Names::DEPTHMAP = "http://ns.google.com/photos/dd/1.0/depthmap/";
const char* const Names::GCONTAINER = "http://ns.google.com/photos/1.0/container/";
const char* const Names::URI_PRIMARY = "primary_image";
const char* const Names::URI_DEPTH = "android/depthmap";
const char* const Names::URI_CONFIDENCE = "android/confidencemap";
const char* const Names::URI_ORIGINAL = "android/original";

namespace {

// Ignores case, so "depthphoto" and "DepthPhoto" are the same type.
bool sameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool mentions(const StereoBuffer& packet, const char* text) {
  return !packet.isEmpty() && memmem(packet.data, packet.size, text, std::strlen(text)) != nullptr;
}

// Sets every item's offset, the first one's at first.
void layOut(Container& c, uint64_t first) {
  uint64_t o = first;
  // Entry 0 is the primary image and lies before first, so it gets no offset. Padding follows its
  // item: from 1000, an item of 100 bytes with padding 8 puts the next one at 1108.
  for (size_t k = 1; k < c.items.size(); ++k) {
    Item& item = c.items[k];
    item.offset = o;
    o += item.length + item.padding;
  }
}

// Needs the offsets that layOut sets. An item outside the file yields an empty buffer, which has
// no signature and so fails for a Mime with a known one.
bool signaturesFit(const StereoBuffer& file, const Container& c) {
  for (size_t k = 1; k < c.items.size(); ++k) {
    if (!matchesMime(itemBytes(file, c.items[k]), c.items[k].mime)) return false;
  }
  return true;
}

// Places the items after E (or, when that does not end at the file's end, where their
// signatures say) and checks that each lies inside the file.
void placeItems(const StereoBuffer& file, Container& c) {
  if (c.items.empty()) {
    c.addError("the directory lists no items");
    return;
  }
  const Item& primary = c.items[0];
  if (primary.hasLength && primary.length != 0) {
    c.addError("directory entry 0 (the primary image) has Length " +
               std::to_string(primary.length) + ", not 0");
  }
  if (!primary.mime.empty() && !sameText(primary.mime, "image/jpeg")) {
    c.addError("directory entry 0 (the primary image) has Mime " + primary.mime);
  }
  if (c.items.size() < 2) {
    c.addError("the directory lists the primary image only");
    return;
  }
  bool lengthsKnown = true;
  for (size_t k = 1; k < c.items.size(); ++k) {
    if (!c.items[k].hasLength || c.items[k].length == 0) {
      c.addError("directory entry " + std::to_string(k) + " has no byte count (Length)");
      lengthsKnown = false;
    }
  }
  // Each offset depends on the lengths before it, so one unknown length leaves the layout open.
  // The loop has reported every such entry by now.
  if (!lengthsKnown) return;

  const uint64_t size = file.size;
  // The bytes the items and their paddings take, without overflow.
  uint64_t total = primary.padding;
  bool overflow = primary.padding > size;
  for (size_t k = 1; k < c.items.size() && !overflow; ++k) {
    const Item& item = c.items[k];
    // The numbers come from the directory and can be as large as 64 bits allow, so each is
    // compared by subtraction before it is added; length + padding could wrap.
    if (item.length > size || item.padding > size - item.length) {
      overflow = true;
      break;
    }
    const uint64_t step = item.length + item.padding;
    // total starts at no more than size and grows only when the step fits, so size - total can not
    // wrap.
    if (step > size - total)
      overflow = true;
    else
      total += step;
  }
  // Relies on primaryEnd lying within the file.
  const uint64_t trailer = size - c.primaryEnd;
  if (overflow || total > trailer) {
    c.addError("the items need " +
               (overflow ? std::string("more bytes than the file has")
                         : std::to_string(total) + " bytes") +
               ", the file has " + std::to_string(trailer) + " after the primary image");
    return;
  }
  if (total == trailer) {
    // With every byte accounted for, counting on from the primary image and back from the file's
    // end give the same offsets, so no signature has to decide.
    layOut(c, c.primaryEnd + primary.padding);
    return;
  }
  // Bytes that the directory does not list. Android's reader counts on from the primary's end,
  // readers of the older container count back from the file's end: the unlisted bytes lie
  // behind the last item (a video another writer appended) or in front of the first. The items'
  // signatures tell which way the directory holds; neither is a damaged container, never one
  // without items.
  const std::string unlisted = std::to_string(trailer - total);
  layOut(c, c.primaryEnd + primary.padding);
  if (signaturesFit(file, c)) {
    c.addNote(unlisted + " bytes after the last item are not listed in the directory");
    return;
  }
  // Overwrites the offsets of the first try. With primaryEnd 1000, size 1600, total 500 and no
  // primary padding, the first item was tried at 1000 and is now tried at 1100.
  layOut(c, size - total + primary.padding);
  if (signaturesFit(file, c)) {
    c.addNote(unlisted + " bytes after the primary image are not listed in the directory");
    return;
  }
  c.addError(
      "the items do not start like their Mime, counted on from the primary image's end "
      "or back from the file's end (" +
      unlisted + " bytes after the primary image are not listed)");
}

void checkReferences(const StereoBuffer& file, Container& c) {
  std::set<std::string> uris;
  for (size_t k = 0; k < c.items.size(); ++k) {
    const Item& item = c.items[k];
    if (item.dataUri.empty()) continue;
    if (!uris.insert(item.dataUri).second) {
      c.addError("DataURI \"" + item.dataUri + "\" names two directory entries");
    }
    const StereoBuffer bytes = itemBytes(file, item);
    // Still needed after placeItems: when the items fill the trailer exactly, they were placed
    // without a look at their signatures.
    if (k > 0 && item.offset != 0 && !matchesMime(bytes, item.mime)) {
      const std::string actual = sniffMime(bytes);
      c.addError("item \"" + item.dataUri + "\" does not start like " + item.mime +
                 (actual.empty() ? std::string() : " (its bytes are " + actual + ")"));
    }
  }
  auto resolve = [&](const std::string& uri, const std::string& what) {
    // A missing URI is no broken reference. Where one is required, as for the depth map's
    // DepthURI, checkDepth reports it.
    if (uri.empty()) return;
    if (c.itemByUri(uri) == nullptr) {
      c.addError(what + " \"" + uri + "\" names no directory entry");
    }
  };
  for (size_t i = 0; i < c.cameras.size(); ++i) {
    const Camera& camera = c.cameras[i];
    const std::string name = "camera " + std::to_string(i);
    if (camera.imageUri.empty() && camera.imageSemantic.empty()) {
      c.addError(name + " has no Image");
    }
    resolve(camera.imageUri, name + " image");
    resolve(camera.depthMap.depthUri, name + " DepthURI");
    resolve(camera.depthMap.confidenceUri, name + " ConfidenceURI");
  }
}

void checkDepth(Container& c) {
  bool depthProfile = false;
  for (const Profile& profile : c.profiles) {
    if (!sameText(profile.type, "DepthPhoto")) continue;
    depthProfile = true;
    // Only the first camera index of the first DepthPhoto profile is judged. The cast to size_t
    // turns a negative index into a huge one, so the one comparison below refuses it too.
    if (profile.cameraIndices.empty()) {
      c.addError("the DepthPhoto profile names no camera");
    } else if (static_cast<size_t>(profile.cameraIndices[0]) >= c.cameras.size()) {
      c.addError("the DepthPhoto profile names camera " + std::to_string(profile.cameraIndices[0]) +
                 ", the photo has " + std::to_string(c.cameras.size()));
    }
    break;
  }
  if (c.cameras.empty()) c.addError("the photo lists no camera");
  const Camera* camera = c.depthCamera();
  if (!depthProfile) {
    c.addNote(camera != nullptr ? "no DepthPhoto profile: the first camera with a depth map is used"
                                : "no DepthPhoto profile");
  }
  // Without a DepthPhoto profile, a photo that has no depth map gets the note above and no error
  // for it.
  if (camera == nullptr) {
    if (depthProfile) c.addError("the DepthPhoto profile's camera has no DepthMap");
    return;
  }
  const DepthMap& d = camera->depthMap;
  if (!d.itemSemantic.empty() && !sameText(d.itemSemantic, "Depth")) {
    c.addError("the depth map's ItemSemantic is " + d.itemSemantic + ", not Depth");
  }
  const bool inverse = sameText(d.format, "RangeInverse");
  if (!inverse && !sameText(d.format, "RangeLinear")) {
    c.addError("the depth map's Format is \"" + d.format +
               "\", neither RangeInverse nor RangeLinear");
  }
  double value = 0;
  // The texts are parsed only to learn whether they are numbers; value is not used, and the
  // comparisons below take near and far as the container holds them.
  if (!parseReal(d.nearText, value) || !parseReal(d.farText, value)) {
    c.addError("the depth map's Near \"" + d.nearText + "\" or Far \"" + d.farText +
               "\" is not a number");
  } else if (!(d.near < d.far) || d.near < 0) {
    // NaN ends here as well: strtod accepts it as a number, and the negated comparison is true for
    // it. A negative Near gets the same message.
    c.addError("the depth map's Near " + d.nearText + " is not below its Far " + d.farText);
  } else if (inverse && d.near <= 0) {
    // The inverse coding multiplies by near, so with 0 the codes below the maximum would all
    // decode to distance 0.
    c.addError("a RangeInverse depth map needs a Near above 0");
  }
  if (d.depthUri.empty()) c.addError("the depth map has no DepthURI");
  if (!d.units.empty() && !sameText(d.units, "Meters")) {
    c.addNote("the depth map's Units are " + d.units + ": its distances are not metric");
  }
}

}  // namespace

void Container::addError(const std::string& text) { findings.push_back({true, text}); }
void Container::addNote(const std::string& text) { findings.push_back({false, text}); }
// The third field marks a warning; valid() looks at the error field alone and passes it like a
// note.
void Container::addWarning(const std::string& text) { findings.push_back({false, text, true}); }

// Does nothing for a container that was not found or already has an error. After a failed
// placement the offsets can not be relied on, so the later checks, which read item bytes, are
// skipped.
void checkLayout(const StereoBuffer& file, Container& c) {
  if (!c.valid()) return;
  placeItems(file, c);
  if (!c.valid()) return;
  checkReferences(file, c);
  checkDepth(c);
}

// Worked out from the findings at each call, so an addError counts at once; checkLayout depends on
// this between its steps.
bool Container::valid() const {
  if (!found) return false;
  for (const Finding& f : findings) {
    if (f.error) return false;
  }
  return true;
}

// The comparison is exact, case included, and the first of two entries with the same URI is
// returned. The pointer leads into items and ends with any change that moves its elements.
const Item* Container::itemByUri(const std::string& uri) const {
  if (uri.empty()) return nullptr;
  for (const Item& item : items) {
    if (item.dataUri == uri) return &item;
  }
  return nullptr;
}

// The first DepthPhoto profile that names a camera decides alone: if that camera is absent or has
// no depth map, the answer is null and no other is tried. Only without such a profile does the
// search take the first depth map that is not a segmentation.
const Camera* Container::depthCamera() const {
  for (const Profile& profile : profiles) {
    if (!sameText(profile.type, "DepthPhoto") || profile.cameraIndices.empty()) continue;
    const size_t index = static_cast<size_t>(profile.cameraIndices[0]);
    if (index < cameras.size() && cameras[index].depthMap.present) return &cameras[index];
    return nullptr;
  }
  for (const Camera& camera : cameras) {
    if (camera.depthMap.present && !sameText(camera.depthMap.itemSemantic, "Segmentation")) {
      return &camera;
    }
  }
  return nullptr;
}

// A camera without an image semantic is passed over, since nothing tells its image from the
// primary one.
const Camera* Container::originalCamera() const {
  for (const Camera& camera : cameras) {
    if (!camera.imageSemantic.empty() && !sameText(camera.imageSemantic, "Primary")) return &camera;
  }
  return nullptr;
}

// Meaningful only once the items are placed. They lie in directory order, so the last entry ends
// furthest back, its padding included.
uint64_t Container::itemsEnd() const {
  if (items.size() < 2) return primaryEnd;
  const Item& last = items.back();
  return last.offset + last.length + last.padding;
}

namespace {

// The walk to the EOI from pos, inside a scan's entropy-coded data or at a marker.
bool walkToEoi(const uint8_t* data, size_t size, size_t pos, bool inScan, size_t& end) {
  while (pos < size) {
    // Inside a scan only 0xFF can begin a marker, so memchr jumps over the rest. FF 00 is a data
    // byte 0xFF with its stuffed zero and FF D0 to FF D7 are restart markers; neither ends the
    // scan.
    if (inScan) {
      const void* marker = std::memchr(data + pos, 0xFF, size - pos);
      if (marker == nullptr) return false;
      pos = static_cast<size_t>(static_cast<const uint8_t*>(marker) - data);
      if (size - pos < 2) return false;
      const uint8_t code = data[pos + 1];
      if (code == 0x00 || (code >= 0xD0 && code <= 0xD7) || code == 0xFF) {
        // After FF FF only one byte is skipped, because the second FF may itself begin the marker.
        pos += code == 0xFF ? 1 : 2;
        continue;
      }
      inScan = false;  // a marker: EOI, or the tables and header of the next scan
    }
    while (pos < size && data[pos] == 0xFF && size - pos >= 2 && data[pos + 1] == 0xFF) ++pos;
    if (size - pos < 2 || data[pos] != 0xFF) return false;
    const uint8_t code = data[pos + 1];
    // Segments are skipped whole by their length, so the FF D9 of a thumbnail embedded in an APP
    // segment is not taken for the image's end.
    if (code == 0xD9) {
      end = pos + 2;
      return true;
    }
    // These markers stand alone, with no length field to read.
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (size - pos < 4) return false;
    // The length is big-endian and counts its own two bytes but not the marker: 00 10 is 16, so
    // the next marker is 18 bytes on.
    const size_t length = (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2 || length > size - pos - 2) return false;
    pos += 2 + length;
    // Entropy-coded data follows the SOS header directly. A progressive JPEG comes through here
    // once per scan.
    if (code == 0xDA) inScan = true;
  }
  return false;
}

}  // namespace

// end is the offset just behind the EOI. The walk stops there, so appended items are not looked
// at.
bool findPrimaryEnd(const uint8_t* data, size_t size, size_t& end) {
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  return walkToEoi(data, size, 2, false, end);
}

// Spares walking the header segments again when a scan's position is known. scanData must lie in
// entropy-coded data, because the bytes there are searched for markers, not read as a segment.
bool findEndAfterScan(const uint8_t* data, size_t size, size_t scanData, size_t& end) {
  return data != nullptr && walkToEoi(data, size, scanData, true, end);
}

bool parseReal(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up: "1.5" passes, "1.5m" stops at the m and fails, leaving out as
  // it was.
  if (end == text.c_str() || *end != '\0') return false;
  out = value;
  return true;
}

// The first text is common to all the dd namespaces; GCONTAINER has no dd part and needs its own
// search. A hit shows only that the text occurs, not that a container can be parsed.
bool mayHoldContainer(const StereoBuffer& bytes) {
  return mentions(bytes, "/photos/dd/1.0/") || mentions(bytes, Names::GCONTAINER);
}

bool fileMayHoldContainer(const StereoBuffer& file, const JpegWalk* walked) {
  if (file.isEmpty()) return false;
  // Declared at function level because walked may point into it until the end.
  std::optional<Result<JpegWalk>> own;
  if (walked == nullptr) {
    own.emplace(walkJpeg(ByteSpan{file.data, file.size}, WalkMode::Lenient));
    if (own->isOk()) walked = &own->value();
  }
  const JpegWalk* const walk = walked;
  // A walk that did not reach the scan may have missed XMP segments, so the whole file is searched
  // instead.
  if (walk == nullptr || !walk->reachedSos) return mayHoldContainer(file);
  // These start values make an empty range: with no XMP segment, from stays at the file's size and
  // to at 0, and the answer is false. Otherwise one range covers the first XMP segment to the
  // last.
  size_t from = file.size;
  size_t to = 0;
  for (const JpegSegment& s : walk->segments) {
    if (s.type != SegmentType::StandardXmp && s.type != SegmentType::ExtendedXmp) continue;
    from = std::min(from, s.offset);
    to = std::max(to, s.offset + s.length + 2);
  }
  to = std::min(to, static_cast<size_t>(file.size));
  if (from >= to) return false;
  return mayHoldContainer(StereoBuffer{file.data + from, static_cast<uint32_t>(to - from)});
}

bool parseCount(const std::string& text, uint64_t& out) {
  // Nineteen digits can not overflow: the largest, just under 10^19, is below 2^64, about 1.8 *
  // 10^19. Signs and spaces are refused by the digit test.
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  out = value;
  return true;
}

StereoBuffer itemBytes(const StereoBuffer& file, const Item& item) {
  // The offset is tested first so that the subtraction can not wrap. The result is a view into
  // file, not a copy.
  if (file.isEmpty() || item.offset > file.size || item.length > file.size - item.offset) {
    return StereoBuffer();
  }
  return StereoBuffer{file.data + item.offset, static_cast<uint32_t>(item.length)};
}

namespace {

bool startsWith(const StereoBuffer& bytes, size_t at, const char* text, size_t n) {
  return !bytes.isEmpty() && bytes.size >= at && n <= bytes.size - at &&
         std::memcmp(bytes.data + at, text, n) == 0;
}

// The types whose files start with a fixed signature, and the ISO BMFF ones (an ftyp box first),
// told apart by the box's major brand.
const struct {
  const char* mime;
  const char* signature;
  // Stated apart because the TIFF signatures contain a zero byte, where strlen would stop.
  size_t bytes;
} kSignatures[] = {{"image/jpeg", "\xFF\xD8\xFF", 3},
                   {"image/png", "\x89PNG\r\n\x1A\n", 8},
                   {"image/gif", "GIF8", 4},
                   {"image/tiff", "II*\0", 4},
                   {"image/tiff", "MM\0*", 4}};
const struct {
  const char* mime;
  const char* brand;
} kIsoBrands[] = {{"image/heif", "heic"},
                  {"image/heif", "heix"},
                  {"image/heif", "mif1"},
                  {"image/avif", "avif"},
                  {"video/quicktime", "qt  "}};

bool isIsoBmffMime(const std::string& mime) {
  return strncasecmp(mime.c_str(), "video/", 6) == 0 || sameText(mime, "image/heif") ||
         sameText(mime, "image/heic") || sameText(mime, "image/avif");
}

}  // namespace

// An ISO BMFF file begins with a four-byte box size, so the box type stands at byte 4 and the
// major brand at byte 8.
bool isIsoBmff(const StereoBuffer& bytes) { return startsWith(bytes, 4, "ftyp", 4); }

std::string sniffMime(const StereoBuffer& bytes) {
  for (const auto& s : kSignatures) {
    if (startsWith(bytes, 0, s.signature, s.bytes)) return s.mime;
  }
  if (!isIsoBmff(bytes)) return std::string();
  for (const auto& b : kIsoBrands) {
    if (startsWith(bytes, 8, b.brand, 4)) return b.mime;
  }
  // An ftyp box with a brand not in the table counts as MP4.
  return "video/mp4";
}

// A type with a known signature must be found in the bytes; other types pass only if the bytes are
// of no known type. A PNG listed as "application/octet-stream" therefore fails, while unrecognised
// bytes under that name pass.
bool matchesMime(const StereoBuffer& bytes, const std::string& mime) {
  const std::string found = sniffMime(bytes);
  // "image/jpg" is what some writers say for JPEG.
  if (sameText(mime, "image/jpeg") || sameText(mime, "image/jpg")) return found == "image/jpeg";
  for (const auto& s : kSignatures) {
    if (sameText(mime, s.mime)) return found == s.mime;
  }
  // Each ISO BMFF brand has more than one name; only the box is checked.
  if (isIsoBmffMime(mime)) return isIsoBmff(bytes);
  // Any other type has no signature to check, but it is not an image we know.
  return found.empty();
}

}  // namespace dd
}  // namespace stereo
