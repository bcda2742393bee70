#include "container/Repack.h"

#include <memory>

#include "format/JpegSegments.h"
#include "container/PackerManager.h"

namespace stereo {

Result<UnpackedJpeg> unpack(const StereoBuffer& jpeg) {
  if (!startsWithSoi(ByteSpan{jpeg.data, jpeg.size})) {
    return Status(Reason::NotAJpeg, "no SOI", 0);
  }
  StereoBuffer view = jpeg;
  std::unique_ptr<PackInfo> unpacked(PackerManager().unpack(view));
  // The picture a repack keeps is the file's own: its segments but ours stay as they stand.
  unpacked->unpackedJpgBuf = jpeg;
  return std::move(*unpacked);
}

Result<StereoBuffer> repack(const UnpackedJpeg& unpacked) {
  if (unpacked.unpackedJpgBuf.isEmpty()) return Status(Reason::NotAJpeg, "no picture to lay out");
  PX_TRY(PackerManager::checkPayloads(unpacked));
  UnpackedJpeg work = unpacked;
  StereoBuffer packed = PackerManager().pack(&work);
  if (packed.isEmpty()) return Status(Reason::BadContainer, "pack refused");
  return packed;
}

}  // namespace stereo
