// Converts depth codes to distances and back, and grey PNG or JPEG bytes to rasters and back. Both
// PNG uses, pixels and size alone, go through readPng, whose order of steps follows from libpng
// reporting errors by a long jump. The JPEG side uses TurboJPEG and its return codes. Output
// parameters are written only on success, so a failed PNG attempt leaves them as they were for the
// JPEG attempt that follows.
#define LOG_TAG "Parallaxor/DynamicDepth"

#include "format/DepthCodec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/Log.h"

namespace stereo {
namespace dd {

namespace {

// Text other than this selects the linear coding.
bool isInverse(const std::string& format) { return format == "RangeInverse"; }

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // pos never passes size, so the subtraction can not wrap, while pos + length could.
  if (src == nullptr || length > src->size - src->pos) {
    png_error(png, "read past the end of the PNG");
    return;
  }
  std::memcpy(out, src->data + src->pos, length);
  src->pos += length;
}

// libpng's own handlers print on stderr; its complaints about a damaged PNG go to our log, at
// the level the caller chose, and the error handler returns through the decoder's setjmp.
void onPngError(png_structp png, png_const_charp message) {
  ALOGD("<decodePng> %s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp message) {
  ALOGD("<decodePng> warning: %s", message);
}

// Pixel counts beyond this are refused before any allocation: larger than any depth sensor.
constexpr uint64_t MAX_PIXELS = 64ull * 1024 * 1024;

}  // namespace

// Code 0 is near and max is far in both codings, but the inverse one spaces its codes evenly in
// 1/distance. With near 1, far 5 and a code at half of max, it gives 5 / (5 - 0.5 * 4) = 1.67, the
// linear one 3.
double decodeDepth(const std::string& format, double near, double far, double code, double max) {
  const double dn = std::min(std::max(code / max, 0.0), 1.0);
  if (isInverse(format)) return far * near / (far - dn * (far - near));
  return near + dn * (far - near);
}

uint32_t encodeDepth(const std::string& format, double near, double far, double distance,
                     uint32_t max) {
  const double d = std::min(std::max(distance, near), far);
  double dn;
  if (isInverse(format)) {
    // decodeDepth's formula solved for dn. d is 0 when near and the distance are, and would then
    // be a divisor.
    dn = d > 0 ? far * (d - near) / (d * (far - near)) : 0;
  } else {
    dn = (d - near) / (far - near);
  }
  // A hair of tolerance so that a distance decoded from code k encodes back to k.
  const double scaled = dn * max + 1e-6;
  // The cast truncates, so a computed 2.9999999 would become 2; with the tolerance added it
  // becomes 3.
  return static_cast<uint32_t>(std::min<double>(std::max(scaled, 0.0), max));
}

namespace {

// A grey PNG's samples, or with headerOnly its size alone (samples left empty).
bool readPng(const StereoBuffer& bytes, bool headerOnly, GreyImage& out) {
  // The size is tested first because png_sig_cmp reads eight bytes.
  if (bytes.isEmpty() || bytes.size < 8 || png_sig_cmp(bytes.data, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource src{bytes.data, bytes.size, 0};
  // Everything that owns memory exists before the error return: a long jump skips destructors.
  GreyImage image;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> raw;
  // libpng errors raised below come back here, so this branch frees both structs for all of them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, readFromMemory);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int bits = png_get_bit_depth(png, info);
  // Palette, colour and alpha images and depths below 8 bits are refused. The product is taken in
  // 64 bits: in 32 bits, 65536 x 65536 would wrap to 0 and pass the limit.
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY || (bits != 8 && bits != 16) ||
      width == 0 || height == 0 || uint64_t{width} * height > MAX_PIXELS) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (bits == 16) png_set_swap(png);  // little-endian rows land in uint16_t directly
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.bits = bits;
  if (headerOnly) {
    png_destroy_read_struct(&png, &info, nullptr);
    out = std::move(image);
    return true;
  }
  const size_t stride = static_cast<size_t>(width) * (bits / 8);
  raw.resize(stride * height);
  rows.resize(height);
  // libpng takes one pointer per row; all of them point into one block without gaps, so the
  // samples can be read in sequence below.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = raw.data() + y * stride;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  image.samples.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < image.samples.size(); ++i) {
    if (bits == 8) {
      image.samples[i] = raw[i];
    } else {
      uint16_t v;
      std::memcpy(&v, raw.data() + 2 * i, 2);
      image.samples[i] = v;
    }
  }
  out = std::move(image);
  return true;
}

}  // namespace

bool decodePng(const StereoBuffer& bytes, GreyImage& out) { return readPng(bytes, false, out); }

bool decodeGreyImage(const StereoBuffer& bytes, GreyImage& out) {
  // A JPEG fails the PNG signature test at once. A PNG that is damaged or not grey is also offered
  // to the JPEG decoder, which then has the last word.
  return decodePng(bytes, out) || decodeGreyJpeg(bytes, out);
}

bool greyImageSize(const StereoBuffer& bytes, int& width, int& height) {
  GreyImage image;
  if (readPng(bytes, true, image)) {
    width = image.width;
    height = image.height;
    return true;
  }
  if (bytes.isEmpty()) return false;
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (tj == nullptr) return false;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  // No pixel limit applies here because nothing is allocated from the size. A JPEG above
  // MAX_PIXELS therefore reports its size, though decodeGreyJpeg refuses it.
  if (tjDecompressHeader3(tj.get(), bytes.data, bytes.size, &w, &h, &subsamp, &colorspace) != 0 ||
      w <= 0 || h <= 0) {
    return false;
  }
  width = w;
  height = h;
  return true;
}

bool encodeGreyJpeg(const GreyImage& image, int quality, std::vector<uint8_t>& out) {
  if (image.width <= 0 || image.height <= 0 ||
      image.samples.size() != static_cast<size_t>(image.width) * image.height) {
    return false;
  }
  std::vector<uint8_t> grey(image.samples.size());
  // Samples wider than 8 bits keep their high bits: at 16 bits 0xABCD becomes 0xAB.
  const int shift = image.bits > 8 ? image.bits - 8 : 0;
  for (size_t i = 0; i < grey.size(); ++i)
    grey[i] = static_cast<uint8_t>(image.samples[i] >> shift);
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  if (tj == nullptr) return false;
  // Starting from null lets TurboJPEG allocate the output, which must go back through tjFree on
  // success and failure.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj.get(), grey.data(), image.width, 0, image.height, TJPF_GRAY, &jpeg,
                             &size, TJSAMP_GRAY, quality, TJFLAG_ACCURATEDCT);
  if (rc != 0 || jpeg == nullptr) {
    ALOGE("<encodeGreyJpeg> %s", tjGetErrorStr2(tj.get()));
    tjFree(jpeg);
    return false;
  }
  out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  return true;
}

bool decodeGreyJpeg(const StereoBuffer& jpeg, GreyImage& out) {
  if (jpeg.isEmpty()) return false;
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (tj == nullptr) return false;
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), jpeg.data, jpeg.size, &width, &height, &subsamp, &colorspace) !=
          0 ||
      width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > MAX_PIXELS) {
    return false;
  }
  std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
  // Pitch 0 means rows without padding, which is what the width * height vector has room for.
  if (tjDecompress2(tj.get(), jpeg.data, jpeg.size, grey.data(), width, 0, height, TJPF_GRAY,
                    TJFLAG_ACCURATEDCT) != 0) {
    return false;
  }
  out.width = width;
  out.height = height;
  out.bits = 8;
  out.samples.assign(grey.begin(), grey.end());
  return true;
}

}  // namespace dd
}  // namespace stereo
