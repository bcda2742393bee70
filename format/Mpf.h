// MPF (CIPA DC-007, multi-picture format): an APP2 segment of the primary image that lists the
// images of a JPEG file, the primary first and the others (gain maps, disparity images, large
// thumbnails) appended after the primary's EOI. Each entry gives an image's size and its offset,
// counted from the segment's MP header (the TIFF byte order mark), not from the file's start.
// This is the reading of such a segment; every byte is read through a bounded reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/Status.h"
#include "format/JpegSegments.h"
#include "format/Layout.h"

namespace stereo {

class JpgLayout;

namespace mpf {

struct MpEntry {
  uint32_t attributes = 0;
  uint32_t size = 0;    // bytes from the image's SOI to its EOI
  uint32_t offset = 0;  // from the MP header to the image's SOI; 0 for the first image
  uint16_t dependent1 = 0;
  uint16_t dependent2 = 0;
  size_t at = 0;  // of the entry's first byte in the segment payload

  uint32_t type() const { return attributes & 0xFFFFFFu; }
  uint32_t format() const { return (attributes >> 24) & 0x7u; }
};

// The MP Index IFD of one segment.
struct MpIndex {
  bool bigEndian = false;
  std::vector<MpEntry> entries;  // NumberOfImages of them, the primary first
};

// Where an MPF segment lies in a JPEG file.
struct MpfSegment {
  size_t offset = 0;  // of the 0xFF in front of the APP2 marker code
  size_t payloadOffset = 0;
  size_t payloadSize = 0;  // as present in the file (cut where the file ends)

  // The MP header's first byte in the file: what entry offsets count from.
  size_t headerOffset() const { return payloadOffset + layout::kMpfHeaderPos; }
};

// Whether an APP2 payload starts with the MPF signature.
bool isMpfPayload(ByteSpan payload);

// Reads the MP Index IFD of an MPF APP2 payload (signature included). Fails with Truncated when
// an offset or count runs past the payload, BadContainer when the header's byte order, the IFD
// or the entry list do not fit together (NumberOfImages and the MPEntry list disagree, no
// entries, entries of another length); nothing outside the payload is ever read.
Result<MpIndex> parseMpf(ByteSpan payload);

// The first MPF APP2 segment in front of SOS of a JPEG (a lenient walk, as the library reads),
// or none.
std::optional<MpfSegment> findMpfSegment(ByteSpan jpeg);

// The file offset where entry i's image starts: 0 for the first entry, else the MP header's
// offset plus the entry's.
uint64_t imageStart(const MpfSegment& segment, const MpIndex& index, size_t i);

// The bytes after the primary image's EOI, where other writers append their images and videos;
// empty when there are none or the image does not end.
ByteSpan trailerOf(ByteSpan jpeg);

// ---------------------------------------------------------------------------------------------
// Keeping the entries true through a write. A write lays out new bytes for the primary image and
// keeps what follows its EOI; the MPF segment it carries over is a copy of the original's, whose
// offsets then count from a header that moved, to images that moved. Repointing replaces that
// copy with one whose entries name the new places: the first entry's size is the new primary's,
// every other entry's offset the new place of its image.

// A run of the original file's bytes behind its primary image that the new file holds whole.
struct KeptRun {
  uint64_t from = 0;  // in the original
  uint64_t size = 0;
  uint64_t to = 0;  // in the new file
};

struct NewPlaces {
  uint64_t headerOffset = 0;  // of the copied segment's MP header in the new file
  uint64_t primaryEnd = 0;    // the byte after the new primary image's EOI
  std::vector<KeptRun> kept;
};

// The original file's MPF segment, its index and its primary image's end: what a repointing
// needs from it.
struct OriginalMpf {
  MpfSegment segment;
  MpIndex index;
  size_t primaryEnd = 0;
  size_t fileSize = 0;
  // The whole trailer, kept behind the new primary's end.
  std::vector<KeptRun> trailerBehind(uint64_t newPrimaryEnd) const;
};

// Reads what a repointing needs from original. None when it has no MPF segment, or one that can
// not be read (no true pointer to keep: it is carried over as stored), or no primary end.
std::optional<OriginalMpf> originalMpf(ByteSpan original);

// original's MPF payload with its entries pointing at the new places. An entry that pointed at a
// JPEG SOI inside the original must land on the same bytes: fails with Unsupported, naming the
// entry, when its image lies in the primary image or in bytes that are not kept, or its new
// offset does not fit. An entry that pointed at no image stays as stored.
Result<std::vector<uint8_t>> repointed(ByteSpan original, const OriginalMpf& mpf,
                                       const NewPlaces& places);

// The hooks on a write's final bytes, out made from original: the MPF segment that out carries
// over from original (when any) repointed in place. kept defaults to original's whole trailer,
// which out then holds at its end.
Status repointIn(ByteSpan original, uint8_t* out, size_t outSize,
                 const std::vector<KeptRun>* kept = nullptr);
// The same for a laid-out write whose pieces view original, with the whole trailer kept last:
// the copied payload's piece views storage instead, which must outlive the layout's runs.
Status repointIn(ByteSpan original, JpgLayout& layout, std::vector<uint8_t>& storage);

}  // namespace mpf
}  // namespace stereo
