/*
 * Finds the video appended behind a JPEG's primary image from the pointers in its XMP and checks
 * that the bytes there begin like a video. The overload that takes just the file locates the
 * primary image's end, unpacks the two packets and passes them on; the other overload settles on
 * the first packet that declares something. The byte offset is read before the directory, because
 * the directory pass compares its video item with the start already stored in the shared
 * MotionPhoto. Problems become error findings instead of ending the read with a failure, and
 * valid() is judged from them.
 */
#include "container/MotionPhoto.h"

#include <cstring>
#include <memory>

#include "format/PackInfo.h"
#include "container/PackerManager.h"
#include "platform/ForkSafety.h"
#include "stores/XmpMeta.h"
#include "stores/XmpToolkit.h"

namespace stereo {
namespace motion {

const char* const kCameraNs = "http://ns.google.com/photos/1.0/camera/";
const char* const kItemNs = "http://ns.google.com/photos/1.0/container/item/";

namespace {

// The toolkit's prefixes for the container's two namespaces, for paths into the directory.
struct Prefixes {
  std::string container, item;

  // Built on the first call and shared from then on, so the toolkit is asked once.
  static const Prefixes& get() {
    static const Prefixes prefixes = make();
    return prefixes;
  }

 private:
  static Prefixes make() {
    // The results are used by position, so the first two pairs must keep this order; the third
    // prefix is not kept. Paths are joined without a colon of their own, so each prefix has to
    // bring it.
    const std::vector<std::string> prefixes =
        toolkitPrefixes({{dd::Names::GCONTAINER, "GContainer"},
                         {kItemNs, "GContainerItem"},
                         {kCameraNs, "GCamera"}});
    Prefixes p;
    p.container = prefixes[0];
    p.item = prefixes[1];
    return p;
  }
};

// A byte search that spares parsing a packet without the namespace. The packet is not taken to end
// in a zero byte, hence memmem with an explicit size; a chance match costs no more than a parse.
bool mentions(const StereoBuffer& packet, const char* text) {
  return !packet.isEmpty() && memmem(packet.data, packet.size, text, std::strlen(text)) != nullptr;
}

void addError(MotionPhoto& m, const std::string& text) { m.findings.push_back({true, text}); }

// Whether bytes [at, end of file) begin like a video.
bool videoAt(const StereoBuffer& file, uint64_t at) {
  // Has to come before the subtraction below, which would wrap for a start behind the end.
  if (at >= file.size) return false;
  return dd::isIsoBmff(StereoBuffer{file.data + at, static_cast<uint32_t>(file.size - at)});
}

// Holds a reference to the parsed packet, so a reader must not outlive its XmpMeta.
class PacketReader {
 public:
  explicit PacketReader(const XmpMeta& meta) : mMeta(meta) {}

  // Absent and unreadable properties both give false, and out is then left as it was; field()
  // relies on this to return an empty string when neither path has a value.
  bool get(const char* ns, const std::string& path, std::string& out) const {
    if (!mMeta.hasProperty(ns, path)) return false;
    Result<std::string> value = mMeta.getPropertyString(ns, path);
    if (!value.isOk()) return false;
    out = std::move(value).value();
    return true;
  }

  // A field of directory entry i (from 1), in the entry or in its Container:Item wrapper.
  std::string field(size_t i, const char* name) const {
    const Prefixes& p = Prefixes::get();
    const std::string entry = "Directory[" + std::to_string(i) + "]";
    std::string value;
    // For entry 2 and "Mime" this tries Directory[2]/, the item prefix and Mime; the next attempt
    // puts the container prefix and Item/ in between.
    if (get(dd::Names::GCONTAINER, entry + "/" + p.item + name, value)) return value;
    get(dd::Names::GCONTAINER, entry + "/" + p.container + "Item/" + p.item + name, value);
    return value;
  }

  // Probes from 1 up to the first missing index. The count can reach MAX_ITEMS + 1 and no further,
  // which bounds the loop and still lets readDirectory tell a full directory from one that is too
  // long.
  size_t entries() const {
    size_t n = 0;
    while (n <= dd::MAX_ITEMS &&
           mMeta.hasProperty(dd::Names::GCONTAINER, "Directory[" + std::to_string(n + 1) + "]")) {
      ++n;
    }
    return n;
  }

 private:
  const XmpMeta& mMeta;
};

void readMicroVideo(const StereoBuffer& file, size_t primaryEnd, const std::string& text,
                    MotionPhoto& m) {
  // Set before the value is judged: it records that the pointer exists, even if it turns out to be
  // unusable.
  m.microVideoOffset = true;
  uint64_t offset = 0;
  if (!dd::parseCount(text, offset)) {
    addError(m, "GCamera:MicroVideoOffset \"" + text + "\" is not a byte count");
    return;
  }
  // Can not wrap, since readMotionPhoto turns away a primaryEnd beyond the file. With 1000 bytes
  // and the primary ending at 600 the trailer is 400: offset 300 gives start 700, offset 400 gives
  // 600, and 500 is refused.
  const uint64_t trailer = file.size - primaryEnd;
  if (offset == 0 || offset > trailer) {
    addError(m, "GCamera:MicroVideoOffset " + text + " does not point after the primary image (" +
                    std::to_string(trailer) + " bytes follow it)");
    return;
  }
  const uint64_t start = file.size - offset;
  if (!videoAt(file, start)) {
    addError(m, "GCamera:MicroVideoOffset " + text +
                    " points at bytes that are not a video (no ISO BMFF ftyp box)");
    return;
  }
  // Stored after the last check, so hasVideo() stays false on each early return above.
  m.videoOffset = start;
  m.videoLength = offset;
}

// Places the directory's items back from the file's end: the last item ends there, each
// item's Padding lies behind its data.
void readDirectory(const StereoBuffer& file, size_t primaryEnd, const PacketReader& r,
                   MotionPhoto& m) {
  const size_t n = r.entries();
  if (n > dd::MAX_ITEMS) {
    addError(
        m, "the container's directory lists more than " + std::to_string(dd::MAX_ITEMS) + " items");
    return;
  }
  // A bad count does not stop the loop, so later entries get their findings too. It does prevent
  // placing, because an item's offset depends on the lengths of those behind it.
  bool counted = true;
  for (size_t i = 1; i <= n; ++i) {
    ContainerItem item;
    item.mime = r.field(i, "Mime");
    item.semantic = r.field(i, "Semantic");
    const std::string length = r.field(i, "Length");
    const std::string padding = r.field(i, "Padding");
    // Findings number entries from 0, the primary, while XMP paths start at 1: Directory[2] is
    // entry 1.
    const std::string name = "the container's directory entry " + std::to_string(i - 1);
    // The primary (i == 1) may leave out its Length or give 0; an appended item may not, as a
    // missing Length stays 0.
    if ((!length.empty() && !dd::parseCount(length, item.length)) || (i > 1 && item.length == 0)) {
      addError(m, name + " has Length \"" + length + "\", not a byte count above 0");
      counted = false;
    }
    if (!padding.empty() && !dd::parseCount(padding, item.padding)) {
      addError(m, name + " has Padding \"" + padding + "\", not a byte count");
      counted = false;
    }
    m.directory.push_back(item);
  }
  if (!counted || m.directory.size() < 2) return;
  const uint64_t trailer = file.size - primaryEnd;
  uint64_t end = file.size;
  // Stops at 1: the primary itself is not placed, though its padding is still taken off in front
  // of item 1.
  for (size_t k = m.directory.size() - 1; k >= 1; --k) {
    ContainerItem& item = m.directory[k];
    const uint64_t before = m.directory[k - 1].padding;
    // Compares by subtraction because a sum of huge lengths could wrap; the first test keeps the
    // second one's subtraction from going below zero. Example: file 1000, primary end 600, primary
    // padding 10, items of 50 and 300 bytes without padding. The last item gets offset 700, the
    // one before it 650, and end finishes at 640, still behind the primary.
    if (item.length > end - primaryEnd || before > end - primaryEnd - item.length) {
      addError(m, "the container's directory lists more bytes than the " + std::to_string(trailer) +
                      " after the primary image");
      // Items nearer the end may have offsets by now; they are cleared so that a directory that
      // does not fit is left wholly unplaced.
      for (ContainerItem& placed : m.directory) placed.offset = 0;
      return;
    }
    item.offset = end - item.length;
    end = item.offset - before;
  }
  for (size_t k = 1; k < m.directory.size(); ++k) {
    const ContainerItem& item = m.directory[k];
    // Placing has succeeded for all appended items here, so the range lies inside the file and the
    // length fits 32 bits.
    const StereoBuffer bytes{file.data + item.offset, static_cast<uint32_t>(item.length)};
    const bool video = item.semantic == "MotionPhoto";
    if (video ? !dd::isIsoBmff(bytes) : !dd::matchesMime(bytes, item.mime)) {
      addError(m,
               "the container's " +
                   (item.semantic.empty() ? "item " + std::to_string(k) : item.semantic + " item") +
                   " does not start like " + (video ? "a video" : item.mime) + " (" +
                   std::to_string(item.length) + " bytes counted back from the file's end)");
      // One bad item does not keep the rest from being checked.
      continue;
    }
    // On a disagreement the start from MicroVideoOffset stands and the error makes the result
    // invalid.
    if (video && m.microVideoOffset && m.hasVideo() && m.videoOffset != item.offset) {
      addError(m,
               "GCamera:MicroVideoOffset and the container's MotionPhoto item name different "
               "starts of the video");
    } else if (video && k == m.directory.size() - 1) {
      // Just the last entry runs to the file's end, as the video must; a MotionPhoto item further
      // forward is checked but not taken. When both pointers agree, this stores the same start
      // again.
      m.videoOffset = item.offset;
      m.videoLength = item.length;
    }
  }
}

}  // namespace

// Does not imply hasVideo(): a directory that lists the primary alone is declared and leaves no
// error, so a caller that needs the video has to ask for both.
bool MotionPhoto::valid() const {
  if (!declared) return false;
  for (const dd::Finding& f : findings) {
    if (f.error) return false;
  }
  return true;
}

MotionPhoto readMotionPhoto(const StereoBuffer& file, size_t primaryEnd,
                            const StereoBuffer& standardXmp, const StereoBuffer& extendedXmp) {
  MotionPhoto m;
  // Guards the subtractions of primaryEnd from file.size in both readers.
  if (file.isEmpty() || primaryEnd > file.size) return m;
  for (const StereoBuffer* packet : {&standardXmp, &extendedXmp}) {
    if (!mentions(*packet, kCameraNs) && !mentions(*packet, dd::Names::GCONTAINER)) continue;
    Prefixes::get();
    Result<XmpMeta> parsed = XmpMeta::parse(*packet);
    // A packet that does not parse adds no finding; the other one may still declare the video.
    if (!parsed.isOk()) continue;
    const XmpMeta& meta = *parsed;
    const PacketReader r(meta);
    std::string value;
    // get() leaves value alone on failure, but the && keeps a stale value from being compared.
    const bool flagged = (r.get(kCameraNs, "MicroVideo", value) && value == "1") ||
                         (r.get(kCameraNs, "MotionPhoto", value) && value == "1");
    const bool directory = meta.hasProperty(dd::Names::GCONTAINER, "Directory");
    std::string offset;
    const bool pointer = r.get(kCameraNs, "MicroVideoOffset", offset);
    if (!flagged && !directory && !pointer) continue;
    m.declared = true;
    if (pointer) readMicroVideo(file, primaryEnd, offset, m);
    if (directory) readDirectory(file, primaryEnd, r, m);
    if (flagged && !pointer && !directory) {
      addError(m,
               "a Motion Photo without GCamera:MicroVideoOffset or a container directory: "
               "its video can not be found");
    }
    // The first packet that declares something decides, even if its pointers are bad; pointers
    // split over both packets are not combined.
    break;
  }
  return m;
}

MotionPhoto readMotionPhoto(const StereoBuffer& file) {
  size_t end = 0;
  if (!dd::findPrimaryEnd(file.data, file.size, end)) return MotionPhoto();
  // unpack takes a non-const reference, so it is given a copy of the descriptor.
  StereoBuffer bytes = file;
  PackerManager manager;
  // unpack hands over ownership; info must live until the call below has read its two packets.
  std::unique_ptr<PackInfo> info(manager.unpack(bytes));
  if (info == nullptr) return MotionPhoto();
  return readMotionPhoto(file, end, info->unpackedStandardXmpBuf, info->unpackedExtendedXmpBuf);
}

const std::vector<Pointer>& pointerProperties() {
  static const std::vector<Pointer> pointers = {{kCameraNs, "MicroVideo"},
                                                {kCameraNs, "MicroVideoVersion"},
                                                {kCameraNs, "MicroVideoOffset"},
                                                {kCameraNs, "MicroVideoPresentationTimestampUs"},
                                                {kCameraNs, "MotionPhoto"},
                                                {kCameraNs, "MotionPhotoVersion"},
                                                {kCameraNs, "MotionPhotoPresentationTimestampUs"},
                                                {dd::Names::GCONTAINER, "Directory"}};
  return pointers;
}

namespace {
// The variable exists so that the call runs during static initialization. The function passed on
// builds both function-local statics of this code.
const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] {
  Prefixes::get();
  pointerProperties();
});
}  // namespace

}  // namespace motion
}  // namespace stereo
