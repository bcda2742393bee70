// Where a photo keeps one record (Photo::holdings), and where a record's data lies as a removal
// (strip of one record or one buffer field).
#pragma once

#include <functional>
#include <string>

#include "ParallaxorFindings.h"
#include "facade/StereoDataRemover.h"
#include "format/JpegSegments.h"

namespace stereo {
namespace inspect {

// Whether a read record holds the buffer field of that name: a buffer the record shows saves
// parsing the extended packet (it runs to megabytes) to learn that the packet holds it.
using BufferHeld = std::function<bool(const std::string& field)>;

// Looks at the photo's stores the way the library reads them for the record.
Holdings findHoldings(ByteSpan file, RecordKind kind, const BufferHeld& bufferHeld = nullptr);

// Where the record's data lies, as a removal: its customized types and XMP properties (for the
// config also its focus and face structs). The link to the extended packet is not the record's.
StereoRemoval removalOf(RecordKind kind);
// Where one buffer field of the record lies; false when the record has no such buffer.
bool removalOfBuffer(RecordKind kind, const std::string& field, StereoRemoval& out);

}  // namespace inspect
}  // namespace stereo
