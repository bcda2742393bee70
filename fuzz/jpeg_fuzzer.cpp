// The JPEG walk, unpack and pack of arbitrary bytes.
//
// Every input is walked, unpacked and packed again (optionally with its own picture as the
// replacement image, or without its customized data); nothing may crash. When the input is a
// well-formed photo (every segment whole, SOS reached, its extended packet joinable), the packed
// result must be well-formed too, keep every segment that is not stereo data and the image data
// byte for byte, and unpack to the same pieces as the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Switches.h"
#include "bytes/BufferManager.h"
#include "bytes/ByteReader.h"
#include "stores/XmpMeta.h"
#include "format/ExtendedXmp.h"
#include "stores/ExtendedXmpLink.h"
#include "format/JpgPacker.h"
#include "format/PackInfo.h"
#include "format/PackUtils.h"
#include "container/PackerManager.h"
#include "bytes/Utils.h"

using namespace stereo;
using fuzzsupport::Bytes;
using fuzzsupport::check;

namespace {

struct Segment {
  int marker;
  size_t offset;
  size_t length;  // the length field
  bool stereo;    // standard or extended XMP, or a recognised customized section
};

bool startsWith(const Bytes& b, size_t at, size_t payload, const std::string& sig) {
  return payload >= sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// An independent walk: true only when every segment up to SOS is whole (length >= 2, inside the
// data) and SOS is reached; sos receives its offset. Fill bytes are stepped over.
bool wellFormedWalk(const Bytes& b, std::vector<Segment>& segments, size_t& sos) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return false;
  size_t pos = 2;
  while (true) {
    // 0xFF fill bytes may stand in front of any marker; they are no part of a segment.
    while (b.size() - pos >= 2 && b[pos] == 0xFF && b[pos + 1] == 0xFF) ++pos;
    if (b.size() - pos < 2) return false;
    const int marker = (b[pos] << 8) | b[pos + 1];
    if (marker == stereo::layout::kSos) {
      sos = pos;
      return true;
    }
    if (b.size() - pos < 4) return false;
    const size_t length = (static_cast<size_t>(b[pos + 2]) << 8) | b[pos + 3];
    if (length < 2 || length - 2 > b.size() - pos - 4) return false;
    const size_t at = pos + 4;
    const size_t payload = length - 2;
    bool stereo = false;
    if (marker == stereo::layout::kApp1) {
      stereo = startsWith(b, at, payload, stereo::layout::kExtendedXmpSignature) ||
               startsWith(b, at, payload, stereo::layout::kStandardXmpSignature);
    } else if (marker == stereo::layout::kApp15 && payload >= 11) {
      stereo = PackUtils::isCustomizedType(std::string(b.begin() + at + 4, b.begin() + at + 11));
    }
    segments.push_back({marker, pos, length, stereo});
    pos += 2 + length;
  }
}

// The bytes of a well-formed JPEG without its stereo segments and fill bytes.
Bytes withoutStereo(const Bytes& b, const std::vector<Segment>& segments, size_t sos) {
  Bytes out(b.begin(), b.begin() + 2);
  for (const Segment& s : segments) {
    if (!s.stereo) out.insert(out.end(), b.begin() + s.offset, b.begin() + s.offset + 2 + s.length);
  }
  out.insert(out.end(), b.begin() + sos, b.end());
  return out;
}

struct Pieces {
  Bytes standard;
  Bytes extended;
  std::map<std::string, Bytes> customized;
  bool damaged = false;
  bool anyEmptyCustomized = false;

  bool operator==(const Pieces& o) const {
    return standard == o.standard && extended == o.extended && customized == o.customized;
  }
};

Pieces piecesOf(const PackInfo& info) {
  Pieces p;
  p.standard = fuzzsupport::copyOf(info.unpackedStandardXmpBuf);
  p.extended = fuzzsupport::copyOf(info.unpackedExtendedXmpBuf);
  p.damaged = info.extendedXmpDamaged;
  if (info.unpackedCustomizedBufMap != nullptr) {
    for (const auto& entry : *info.unpackedCustomizedBufMap) {
      fuzzsupport::touch(entry.second);
      p.anyEmptyCustomized |= entry.second.isEmpty();
      p.customized[entry.first] = fuzzsupport::copyOf(entry.second);
    }
  }
  return p;
}

void touchAll(const PackInfo& info) {
  fuzzsupport::touch(info.packedStandardXmpBuf);
  fuzzsupport::touch(info.unpackedStandardXmpBuf);
  fuzzsupport::touch(info.unpackedExtendedXmpBuf);
  for (const auto& list : {info.packedExtendedXmpBufArray, info.packedCustomizedBufArray}) {
    if (list == nullptr) continue;
    for (const StereoBuffer& b : *list) fuzzsupport::touch(b);
  }
}

// The walk itself: segments in order, each header inside the data, the tags printable.
void checkWalk(Bytes& jpeg) {
  PackInfo info;
  JpgPacker packer(&info);
  ByteReader stream(fuzzsupport::view(jpeg));
  SectionList sections(packer.parseAppInfoFromStream(stream));
  const Section* last = nullptr;
  for (Section* section : *sections) {
    check(last == nullptr || section->offset > last->offset, "walk: segments out of order");
    check(section->offset <= jpeg.size() && 4 <= jpeg.size() - section->offset,
          "walk: header past the end");
    last = section;
    check(!packer.getSectionTag(section).empty(), "walk: empty tag");
  }
  const long dqt = packer.findFirstDqt(stream);
  check(dqt < 0 || (static_cast<size_t>(dqt) + 2 <= jpeg.size() && jpeg[dqt] == 0xFF &&
                    jpeg[dqt + 1] == 0xDB),
        "walk: first DQT is not a DQT marker");
}

void roundTrip(Bytes& jpeg, uint8_t options) {
  const bool replacePicture = (options & 1) != 0;
  const bool dropCustomized = (options & 2) != 0;

  PackerManager manager;
  StereoBuffer input = fuzzsupport::view(jpeg);
  std::unique_ptr<PackInfo> info(manager.unpack(input));
  check(info != nullptr, "unpack gave no pack info");
  touchAll(*info);
  const Pieces before = piecesOf(*info);

  info->unpackedJpgBuf = input;
  if (replacePicture) info->unpackedBlurImageBuf = input;
  if (dropCustomized) info->setCustomizedBufMap(new CustomizedBufferMap());
  // Keep the chunks named the way the standard packet names them, as the facade does.
  const std::string guid = extended_xmp::namedGuid(info->unpackedStandardXmpBuf);
  if (guid.size() == static_cast<size_t>(stereo::layout::kGuidChars)) info->extendedXmpGuid = guid;

  info->packedJpgBuf = StereoBuffer();
  StereoBuffer packed = manager.pack(info.get());
  if (packed.isEmpty()) return;  // refused: nothing to check
  Bytes out = fuzzsupport::copyOf(packed);
  check(out.size() >= 2 && out[0] == 0xFF && out[1] == 0xD8, "packed JPEG does not start with SOI");

  std::unique_ptr<PackInfo> again(manager.unpack(packed));
  touchAll(*again);
  const Pieces after = piecesOf(*again);

  std::vector<Segment> inSegments;
  size_t inSos = 0;
  if (replacePicture || dropCustomized || !wellFormedWalk(jpeg, inSegments, inSos)) return;
  if (before.damaged || before.anyEmptyCustomized) return;

  std::vector<Segment> outSegments;
  size_t outSos = 0;
  check(wellFormedWalk(out, outSegments, outSos), "well-formed photo packed into a broken JPEG");
  check(withoutStereo(jpeg, inSegments, inSos) == withoutStereo(out, outSegments, outSos),
        "a segment that is not stereo data, or the image data, changed in the round trip");
  check(!after.damaged, "extended packet damaged after the round trip");
  check(before.standard == after.standard, "standard packet changed in the round trip");
  check(before.extended == after.extended, "extended packet changed in the round trip");
  check(before.customized == after.customized, "customized data changed in the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::quietLogs();
  stereo::setBufferDumpEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The option byte comes from the end, which in a JPEG is image data the walk never reads.
  FuzzedDataProvider provider(data, size);
  const uint8_t options = provider.ConsumeIntegral<uint8_t>();
  Bytes jpeg = provider.ConsumeRemainingBytes<uint8_t>();
  if (jpeg.empty()) return 0;
  checkWalk(jpeg);
  roundTrip(jpeg, options);
  BufferManager::releaseAll();
  return 0;
}
