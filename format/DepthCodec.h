// Depth samples and their images: the two range codings of a depth map, decoding its PNG, and
// the grey JPEGs that Android's depth photos carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace stereo {
namespace dd {

// A grey raster: one sample per pixel, 8 or 16 bits.
struct GreyImage {
  int width = 0;
  int height = 0;
  int bits = 8;
  std::vector<uint16_t> samples;
};

// Distance of a code (0..max) and the code of a distance, for "RangeInverse" or "RangeLinear".
// Distances are clamped to [near, far]; codes are truncated, as cameras write them.
double decodeDepth(const std::string& format, double near, double far, double code, double max);
uint32_t encodeDepth(const std::string& format, double near, double far, double distance,
                     uint32_t max);

// Decodes an 8- or 16-bit grey PNG (colour type 0). false for anything else.
bool decodePng(const StereoBuffer& png, GreyImage& out);
// Decodes a grey PNG or a JPEG, whichever the bytes are.
bool decodeGreyImage(const StereoBuffer& bytes, GreyImage& out);
// The width and height a PNG or JPEG states in its header, nothing decoded. false for
// anything else.
bool greyImageSize(const StereoBuffer& bytes, int& width, int& height);
// Encodes 8-bit samples as a one-component JPEG (libjpeg-turbo) at the given quality.
bool encodeGreyJpeg(const GreyImage& image, int quality, std::vector<uint8_t>& out);
// Decodes a JPEG into 8-bit grey samples.
bool decodeGreyJpeg(const StereoBuffer& jpeg, GreyImage& out);

}  // namespace dd
}  // namespace stereo
