// The public picture checks and PNG codings (include/ParallaxorImages.h) over format/ImageDecode
// and the PNG encoders.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "ParallaxorImages.h"
#include "bytes/Base64.h"
#include "bytes/BufferManager.h"
#include "bytes/Utils.h"
#include "format/DepthCodec.h"
#include "format/ImageDecode.h"
#include "format/JpegFrame.h"
#include "format/JpegSegments.h"

namespace stereo {

namespace {

Status badImage(const std::string& why) { return Status(Reason::BadImage, why); }

using Encoder = void (*)(const StereoBuffer&, int, int, StereoBuffer&);

// Shared by the three PNG encoders below. The raster must fill its buffer exactly: 4x2 at 3 bytes
// a pixel needs 24 bytes, and 23 or 25 are BadValue. The product is taken in 64 bits, where two
// positive ints times at most 3 channels can not wrap. The size is also held to 32 bits, the width
// of a StereoBuffer's size.
Result<std::vector<uint8_t>> encoded(Encoder encode, const uint8_t* pixels, size_t size, int width,
                                     int height, size_t channels) {
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * channels != size ||
      size > std::numeric_limits<uint32_t>::max()) {
    return Status(Reason::BadValue, std::to_string(size) + " bytes are no " +
                                        std::to_string(width) + "x" + std::to_string(height) +
                                        " raster of " + std::to_string(channels) +
                                        " byte(s) a pixel");
  }
  // The encoders write into a pool buffer: it belongs to this call alone and goes with it.
  struct CallOwner {
    // Runs on every way out, a thrown bad_alloc included, so a failed encode leaves no buffer
    // behind under this owner.
    ~CallOwner() { BufferManager::releaseOwner(this); }
  } owner;
  try {
    // Declared after owner and so ended before it: the scope no longer names the owner when its
    // buffers are released.
    BufferManager::OwnerScope scope(&owner);
    StereoBuffer out;
    encode(BufferManager::viewOf(ByteSpan{pixels, size}), width, height, out);
    // An encoder returns nothing, so an empty output is how its failure shows here.
    if (out.isEmpty()) return Status(Reason::Internal, "the PNG encoder made nothing");
    // The bytes are copied because the pool buffer is released when owner goes out of scope; a
    // view of it would dangle.
    return std::vector<uint8_t>(out.data, out.data + out.size);
  } catch (const std::bad_alloc&) {
    return Status(Reason::OutOfMemory, "out of memory, no PNG made");
  }
}

}  // namespace

Status checkJpeg(const uint8_t* data, size_t size) {
  std::string why;
  return ImageDecode::jpeg(data, size, &why) ? Status::ok() : badImage(why);
}

Status checkPng(const uint8_t* data, size_t size) {
  std::string why;
  return ImageDecode::png(data, size, &why) ? Status::ok() : badImage(why);
}

bool looksLikePng(const uint8_t* data, size_t size) {
  return ImageDecode::looksLikePng(data, size);
}

// Looks at the SOI marker alone. The size is tested first, so no byte of an empty or one-byte
// input is read.
bool looksLikeJpeg(const uint8_t* data, size_t size) {
  return size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

// Names the content by its first bytes. The signatures come before the text test because some are
// printable themselves: a short "%PDF" file would otherwise count as text. A JPEG has no name here
// and comes out as "a file starting with FF D8".
std::string describeContent(const uint8_t* data, size_t size) {
  const auto startsWith = [data, size](const char* magic, size_t n) {
    // The length is passed along because some signatures hold a NUL, where a string comparison
    // would stop.
    return size >= n && std::memcmp(data, magic, n) == 0;
  };
  if (startsWith("\x89PNG\r\n\x1a\n", 8)) return "a PNG image";
  if (startsWith("GIF8", 4)) return "a GIF image";
  if (startsWith("RIFF", 4)) return "a RIFF file (WebP?)";
  if (startsWith("II*\0", 4) || startsWith("MM\0*", 4)) return "a TIFF file";
  if (startsWith("%PDF", 4)) return "a PDF file";
  if (startsWith("{", 1) || startsWith("[", 1)) return "a JSON or text file";
  // At most 64 bytes decide. One byte outside printable ASCII, tab and line ends, such as part of
  // a UTF-8 letter, makes it no text file.
  const size_t n = std::min<size_t>(size, 64);
  size_t printable = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    if (c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F)) ++printable;
  }
  if (n > 0 && printable == n) return "a text file";
  char first[16];
  // Bytes that are not there print as 00: an empty input gives "00 00", a lone 0x41 gives "41 00".
  std::snprintf(first, sizeof(first), "%02X %02X", size == 0 ? 0 : data[0], size < 2 ? 0 : data[1]);
  return std::string("a file starting with ") + first;
}

Result<DecodedPng> decodePng(const uint8_t* data, size_t size) {
  ImageDecode::Info info;
  std::string why;
  std::string pixels;
  if (!ImageDecode::png(data, size, &why, &info, &pixels)) return badImage(why);
  DecodedPng out;
  out.width = info.width;
  out.height = info.height;
  out.grey = info.grey;
  out.greyPixels.assign(pixels.begin(), pixels.end());
  return out;
}

Result<std::vector<uint8_t>> encodeGreyPng(const uint8_t* pixels, size_t size, int width,
                                           int height) {
  return encoded(&Utils::encodeDepthToPng, pixels, size, width, height, 1);
}

Result<std::vector<uint8_t>> encodeRgbPng(const uint8_t* pixels, size_t size, int width,
                                          int height) {
  return encoded(&Utils::encodeRgbPng, pixels, size, width, height, 3);
}

// Gives 1, EXIF's value for an upright picture, when the walk fails or no Exif segment is found.
int exifOrientation(const uint8_t* jpeg, size_t size) {
  const ByteSpan bytes{jpeg, size};
  const Result<JpegWalk> walk = walkJpeg(bytes, WalkMode::Lenient);
  if (!walk.isOk()) return 1;
  for (const JpegSegment& s : walk->segments) {
    // The first Exif segment decides. This calls the overload that takes a span, not this function
    // again.
    if (s.type == SegmentType::Exif) return exifOrientation(s.payloadIn(bytes));
  }
  return 1;
}

// Copies the photo without any of its Exif segments. A photo that fails the strict walk, or whose
// walk finds no SOS, comes back unchanged rather than cut at uncertain places.
std::vector<uint8_t> withoutExif(const uint8_t* jpeg, size_t size) {
  const ByteSpan bytes{jpeg, size};
  std::vector<uint8_t> out(jpeg, jpeg + size);
  const Result<JpegWalk> walk = walkJpeg(bytes, WalkMode::Strict);
  if (!walk.isOk() || !walk->reachedSos) return out;
  out.clear();
  size_t from = 0;
  // Copies the stretches between Exif segments, which relies on the walk listing segments in file
  // order. With one at 2 to 102 in a 5000-byte photo, bytes 0 to 2 are copied here and 102 to 5000
  // after the loop.
  for (const JpegSegment& s : walk->segments) {
    if (s.type != SegmentType::Exif) continue;
    out.insert(out.end(), jpeg + from, jpeg + s.offset);
    from = s.end();
  }
  out.insert(out.end(), jpeg + from, jpeg + size);
  return out;
}

std::string base64Encode(const uint8_t* data, size_t size) { return Base64::encode(data, size); }

// count is in samples while the shared check counts bytes: a 4x2 raster has 8 samples, thus 16
// bytes at 2 a pixel. The samples reach the encoder in the machine's own byte order.
Result<std::vector<uint8_t>> encodeGrey16Png(const uint16_t* samples, size_t count, int width,
                                             int height) {
  return encoded(&Utils::encodeGrey16Png, reinterpret_cast<const uint8_t*>(samples),
                 count * sizeof(uint16_t), width, height, sizeof(uint16_t));
}

uint32_t encodeDepthCode(const std::string& format, double near, double far, double distance,
                         uint32_t max) {
  return dd::encodeDepth(format, near, far, distance, max);
}

}  // namespace stereo
