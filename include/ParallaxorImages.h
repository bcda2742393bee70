// The picture checks and PNG codings the library uses on what comes in and goes out, for a
// caller that checks its own inputs the same way before a capture or an edit, or extracts a
// buffer as an image. Every returned vector is the caller's.
//
//   stereo::Status ok = stereo::checkJpeg(bytes.data(), bytes.size());   // bad-image: why
//   stereo::Result<stereo::DecodedPng> map = stereo::decodePng(bytes.data(), bytes.size());
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ParallaxorExport.h"
#include "ParallaxorStatus.h"

namespace stereo {

// Ok when the bytes decode as a whole JPEG picture (a file cut short fails); bad-image with the
// decoder's reason ("Premature end of JPEG file", ...) otherwise.
PARALLAXOR_EXPORT Status checkJpeg(const uint8_t* data, size_t size);
// Ok when the bytes decode as a whole PNG; bad-image with libpng's reason otherwise.
PARALLAXOR_EXPORT Status checkPng(const uint8_t* data, size_t size);
// The PNG signature is there (nothing is decoded).
PARALLAXOR_EXPORT bool looksLikePng(const uint8_t* data, size_t size);

// The bytes start as a JPEG does (its SOI marker; nothing is decoded).
PARALLAXOR_EXPORT bool looksLikeJpeg(const uint8_t* data, size_t size);
// What the bytes look like, for a message about a file that is not what it should be: "a PNG
// image", "a PDF file", "a text file", "a file starting with 00 01", ...
PARALLAXOR_EXPORT std::string describeContent(const uint8_t* data, size_t size);

// A decoded PNG: its size, whether it is one 8-bit grey channel, and then its pixels.
struct DecodedPng {
  int width = 0;
  int height = 0;
  bool grey = false;
  std::vector<uint8_t> greyPixels;  // width * height bytes of a grey image; empty otherwise
};
PARALLAXOR_EXPORT Result<DecodedPng> decodePng(const uint8_t* data, size_t size);

// An 8-bit grey PNG of a width x height raster of one byte per pixel (a depth buffer or map,
// a mask), and an 8-bit RGB PNG of packed RGB; bad-value for a raster of another size.
PARALLAXOR_EXPORT Result<std::vector<uint8_t>> encodeGreyPng(const uint8_t* pixels, size_t size,
                                                             int width, int height);
PARALLAXOR_EXPORT Result<std::vector<uint8_t>> encodeGrey16Png(const uint16_t* samples,
                                                               size_t count, int width, int height);
PARALLAXOR_EXPORT Result<std::vector<uint8_t>> encodeRgbPng(const uint8_t* pixels, size_t size,
                                                            int width, int height);

// The Orientation (1 to 8) in IFD0 of a JPEG's Exif segment: 1 when it has none, or the
// segment is cut short or holds no such entry.
PARALLAXOR_EXPORT int exifOrientation(const uint8_t* jpeg, size_t size);
// The JPEG without its Exif segments, every other byte as it was; bytes whose segments do not
// walk strictly to SOS come back unchanged.
PARALLAXOR_EXPORT std::vector<uint8_t> withoutExif(const uint8_t* jpeg, size_t size);
// Standard base64 (with padding) of bytes, as the library writes buffers into XMP.
PARALLAXOR_EXPORT std::string base64Encode(const uint8_t* data, size_t size);

// The code (0..max) of a distance in that coding: 0 is Near, max is Far.
PARALLAXOR_EXPORT uint32_t encodeDepthCode(const std::string& format, double near, double far,
                                           double distance, uint32_t max);

}  // namespace stereo
