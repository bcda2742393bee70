// Where a photo keeps one record (Photo::holdings), and where a record's data lies as a removal
// (strip of one record or one buffer field).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ParallaxorApi.h"
#include "ParallaxorFindings.h"
#include "facade/StereoDataRemover.h"
#include "facade/StereoLayout.h"
#include "format/JpegSegments.h"

namespace stereo {
namespace inspect {

// Whether a read record holds the buffer field of that name: a buffer the record shows saves
// parsing the extended packet (it runs to megabytes) to learn that the packet holds it.
using BufferHeld = std::function<bool(const std::string& field)>;

// Looks at the photo's stores the way the library reads them for the record, in the layout its
// walk found.
Holdings findHoldings(ByteSpan file, const StereoLayout& layout, RecordKind kind,
                      const BufferHeld& bufferHeld = nullptr);

// Where the record's data lies, as a removal: its customized types and XMP properties (for the
// config also its focus and face structs). The link to the extended packet is not the record's.
StereoRemoval removalOf(RecordKind kind);
// Where one buffer field of the record lies; false when the record has no such buffer.
bool removalOfBuffer(RecordKind kind, const std::string& field, StereoRemoval& out);

}  // namespace inspect

// The one walk a photo handle keeps of its bytes, made when first asked for (facade/Photo.cpp).
struct PhotoScanAccess {
  static std::shared_ptr<const inspect::PhotoScan> scanOf(const Photo& photo);
};
}  // namespace stereo
