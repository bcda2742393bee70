/*
 * Runs the full decode of a JPEG or PNG to prove that the bytes are sound, and hands back at most
 * the size, a grey flag and grey pixels. Both decoders check the signature, read the header,
 * refuse a picture above kMaxPixels before allocating for it, and only then decode. A failure
 * returns false with its reason passed through setWhy(). JpegProof runs the JPEG decode as a task
 * whose future carries that reason.
 */
#include "format/ImageDecode.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "platform/Trace.h"

namespace stereo {

namespace {

// Larger pictures than this are refused (a PNG is decoded at full size).
constexpr uint64_t kMaxPixels = 1ull << 28;

void setWhy(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// Ties the decoder handle to the scope, so each early return in jpeg() destroys it; a copy would
// destroy it twice.
struct Decompressor {
  Decompressor() : handle(tjInitDecompress()) {}
  ~Decompressor() {
    if (handle != nullptr) tjDestroy(handle);
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  tjhandle handle;
};

}  // namespace

bool ImageDecode::looksLikeJpeg(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool ImageDecode::looksLikePng(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data != nullptr && size >= sizeof(kSignature) &&
         std::memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

bool ImageDecode::jpeg(const uint8_t* data, size_t size, std::string* why, Info* info) {
  if (!looksLikeJpeg(data, size)) {
    setWhy(why, "not a JPEG");
    return false;
  }
  ATRACE_NAME("ImageDecode-jpeg");
  Decompressor d;
  if (d.handle == nullptr) {
    setWhy(why, "the JPEG decoder can not start");
    return false;
  }
  const unsigned long length = static_cast<unsigned long>(size);
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(d.handle, data, length, &width, &height, &subsampling, &colorspace) != 0) {
    setWhy(why, tjGetErrorStr2(d.handle));
    return false;
  }
  // The product is formed in 64 bits because two int sides can overflow; 16384x16384 is exactly
  // 2^28 and still passes.
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) {
    setWhy(why, "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                    " is out of range");
    return false;
  }
  // Every coefficient is entropy-decoded whatever the output size, so a grey eighth-scale
  // output finds the same faults at a fraction of the time and memory of the full picture.
  const tjscalingfactor eighth = {1, 8};
  // TJSCALED rounds up: 4000x3001 gives 500x376, and a side of 1 still gives one pixel.
  const int outWidth = TJSCALED(width, eighth);
  const int outHeight = TJSCALED(height, eighth);
  std::vector<uint8_t> pixels(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight));
  // A warning (data cut short, a corrupt segment) fails the decode as an error does.
  if (tjDecompress2(d.handle, data, length, pixels.data(), outWidth, 0, outHeight, TJPF_GRAY,
                    TJFLAG_STOPONWARNING) != 0) {
    setWhy(why, tjGetErrorStr2(d.handle));
    return false;
  }
  if (info != nullptr) {
    info->width = width;
    info->height = height;
    info->grey = colorspace == TJCS_GRAY;
  }
  return true;
}

ImageDecode::JpegProof::JpegProof(const uint8_t* data, size_t size) {
  // An empty string means success, so a failure without text gets a fixed one; wait() would
  // otherwise report that the picture decodes.
  auto prove = [data, size] {
    std::string why;
    if (jpeg(data, size, &why)) return std::string();
    return why.empty() ? std::string("the JPEG decoder failed") : why;
  };
  try {
    mFailure = std::async(std::launch::async, prove);
  } catch (const std::system_error&) {
    mFailure = std::async(std::launch::deferred, prove);
  }
}

ImageDecode::JpegProof::~JpegProof() {
  // The future is no longer valid once wait() has taken the result. For a deferred task this call
  // runs the decode itself.
  if (mFailure.valid()) mFailure.wait();
}

bool ImageDecode::JpegProof::wait(std::string* why) {
  // A future yields its value once, so the first call stores it and later calls answer from mWhy.
  if (!mDone) {
    mWhy = mFailure.get();
    mDone = true;
  }
  if (!mWhy.empty()) setWhy(why, mWhy);
  return mWhy.empty();
}

bool ImageDecode::png(const uint8_t* data, size_t size, std::string* why, Info* info,
                      std::string* greyPixels) {
  if (!looksLikePng(data, size)) {
    setWhy(why, "not a PNG");
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    setWhy(why, image.message);
    png_image_free(&image);
    return false;
  }
  if (static_cast<uint64_t>(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    setWhy(why, "picture size is out of range");
    return false;
  }
  // Read before the next line replaces the file's own format with the wanted output format.
  const bool grey = image.format == PNG_FORMAT_GRAY;
  image.format = PNG_FORMAT_GRAY;
  // libpng is given no background below, so a picture with alpha is composed onto these zeros,
  // which means onto black.
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, &pixels[0], 0, nullptr)) {
    setWhy(why, image.message);
    png_image_free(&image);
    return false;
  }
  if (info != nullptr) {
    info->width = static_cast<int>(image.width);
    info->height = static_cast<int>(image.height);
    info->grey = grey;
  }
  // Reached only after a complete decode; a failure leaves the caller's info and greyPixels as
  // they were.
  if (greyPixels != nullptr) greyPixels->swap(pixels);
  return true;
}

}  // namespace stereo
