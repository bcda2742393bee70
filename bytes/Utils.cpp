#define LOG_TAG "Parallaxor/Utils"

#include "bytes/Utils.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bytes/BufferManager.h"
#include "platform/Log.h"

namespace stereo {

namespace {

// Significant digits of a number written as XMP text.
constexpr int kDecimalDigits = 15;

}  // namespace

void Utils::int2str(const int& value, std::string& out) { out = std::to_string(value); }

std::string Utils::int2str(int value) { return std::to_string(value); }

void Utils::d2str(const double& value, std::string& out) {
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%.*g", kDecimalDigits, value);
  out.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
  ALOGD("d2str, prec =  %d, value = %s", kDecimalDigits, out.c_str());
}

std::string Utils::d2str(double value) {
  std::string out;
  d2str(value, out);
  return out;
}

std::string Utils::buffer2Str(const StereoBuffer& buffer) {
  if (buffer.data == nullptr) {
    ALOGE("<buffer2Str 1> buffer is invalid");
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(buffer.data), buffer.size);
}

std::string Utils::buffer2Str(const StereoBuffer& buffer, unsigned length) {
  if (buffer.data == nullptr) {
    ALOGE("<buffer2Str 2> buffer is invalid");
    return std::string();
  }
  // Never read past the buffer, whatever length the caller asks for.
  const unsigned n = length < buffer.size ? length : buffer.size;
  return std::string(reinterpret_cast<const char*>(buffer.data), n);
}

std::string Utils::buffer2Str(const StereoBuffer& buffer, unsigned offset, unsigned length) {
  if (buffer.data == nullptr || offset >= buffer.size) return std::string();
  const unsigned left = buffer.size - offset;
  const unsigned n = length < left ? length : left;
  return std::string(reinterpret_cast<const char*>(buffer.data) + offset, n);
}

std::string Utils::intToHexString(int value) {
  char text[16] = {0};
  if (std::snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(value)) < 0) {
    ALOGE("<intToHexString> sprintf fail");
  }
  return std::string(text);
}

}  // namespace stereo

// PNG encoding of one-byte-per-pixel rasters into pool buffers.
#include <png.h>

#include <csetjmp>
#include <new>

namespace stereo {

namespace {

// The libpng version the encoders are written against; libpng accepts any 1.6.x at run time.
const char PNG_VERSION[] = "1.6.37";

// Destroys the libpng write structure on every way out of an encoder.
class PngWriteGuard {
 public:
  explicit PngWriteGuard(png_structp png) : mPng(png) {}
  ~PngWriteGuard() {
    if (mPng != nullptr) png_destroy_write_struct(&mPng, nullptr);
  }
  PngWriteGuard(const PngWriteGuard&) = delete;
  PngWriteGuard& operator=(const PngWriteGuard&) = delete;

 private:
  png_structp mPng;
};

// Appends libpng's output to the std::vector<uint8_t> carried as its I/O pointer.
void PngWriteCallback(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  if (output == nullptr) {
    ALOGE("<PngWriteCallback> null io ptr");
    return;
  }
  bool appended = true;
  try {
    output->insert(output->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    appended = false;
  }
  // Outside the handler: png_error leaves this frame by a long jump.
  if (!appended) png_error(png, "out of memory");
}

// libpng's default flush would treat the I/O pointer as a FILE*; the vector needs no flush.
void PngFlushCallback(png_structp) {}

// Releases the info structure before the guard below releases the write structure.
class PngInfoGuard {
 public:
  PngInfoGuard(png_structp png, png_infop info) : mPng(png), mInfo(info) {}
  ~PngInfoGuard() {
    if (mInfo != nullptr) png_destroy_info_struct(mPng, &mInfo);
  }
  PngInfoGuard(const PngInfoGuard&) = delete;
  PngInfoGuard& operator=(const PngInfoGuard&) = delete;

 private:
  png_structp mPng;
  png_infop mInfo;
};

// Everything one encoding owns. It lives in the caller's frame, never in the frame that arms
// the long jump, so no object with a destructor is skipped or left indeterminate by libpng's
// error return.
struct PngJob {
  const char* name = "";
  const StereoBuffer* input = nullptr;
  int width = 0;
  int height = 0;
  int colorType = PNG_COLOR_TYPE_GRAY;
  int bitDepth = 8;  // 16 for grey only, samples in host order
  // Input bytes per pixel: 3 for packed RGB; grey, and the RGBA form's alpha, take 1 (2 at 16
  // bits).
  size_t inputBytesPerPixel() const {
    return colorType == PNG_COLOR_TYPE_RGB ? 3 : static_cast<size_t>(bitDepth / 8);
  }
  std::vector<uint8_t> rgba;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> output;
};

// Builds the row list (and for RGBA the white work area with the raster as alpha). False when
// memory runs out.
bool preparePngRows(PngJob& job) {
  const size_t width = static_cast<size_t>(job.width);
  const size_t height = static_cast<size_t>(job.height);
  try {
    job.rows.resize(height);
    if (job.colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
      job.rgba.assign(width * height * 4, 255);
      const uint8_t* src = job.input->data;
      for (size_t y = 0; y < height; ++y) {
        uint8_t* dst = job.rgba.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x) dst[x * 4 + 3] = src[y * width + x];
        job.rows[y] = job.rgba.data() + y * width * 4;
      }
    } else {
      // The raster is handed to libpng as it is; libpng only reads rows.
      const size_t stride = width * job.inputBytesPerPixel();
      for (size_t y = 0; y < height; ++y) job.rows[y] = job.input->data + y * stride;
    }
  } catch (const std::bad_alloc&) {
    ALOGE("Allocate memory fail.");
    return false;
  }
  return true;
}

// All libpng calls that can fail, under its error return. Only trivially destructible locals
// live here.
bool runPngWrite(png_structp png, png_infop info, PngJob& job) {
  if (setjmp(png_jmpbuf(png))) {
    ALOGE("setjmp(png_jmpbuf(png_ptr) failed");
    return false;
  }
  // Invalid sizes (0, negative, beyond libpng's limits) end in the error return above.
  png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height),
               job.bitDepth, job.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);

  // Both sizes are positive here; their product is formed in 64 bits, so it cannot wrap.
  const uint64_t pixels = static_cast<uint64_t>(job.width) * static_cast<uint64_t>(job.height);
  if (job.input->data == nullptr || pixels > job.input->size / job.inputBytesPerPixel()) {
    ALOGE("<%s> input holds %u bytes, %d x %d needs %" PRIu64 ", refused", job.name,
          job.input->data == nullptr ? 0u : static_cast<unsigned>(job.input->size), job.width,
          job.height, pixels * job.inputBytesPerPixel());
    return false;
  }
  if (!preparePngRows(job)) return false;
  png_set_rows(png, info, job.rows.data());
  png_set_write_fn(png, &job.output, PngWriteCallback, PngFlushCallback);
  // PNG stores 16-bit samples big-endian.
  constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  const bool swap = job.bitDepth == 16 && kLittleEndianHost;
  png_write_png(png, info, swap ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

void encodeRaster(const char* name, const StereoBuffer& buffer, int width, int height,
                  int colorType, StereoBuffer& out, int bitDepth = 8) {
  png_structp png = png_create_write_struct(PNG_VERSION, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    ALOGE("png_create_write_struct fail");
    return;
  }
  PngWriteGuard pngGuard(png);
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    ALOGE("png_create_info_struct fail");
    return;
  }
  PngInfoGuard infoGuard(png, info);

  PngJob job;
  job.name = name;
  job.input = &buffer;
  job.width = width;
  job.height = height;
  job.colorType = colorType;
  job.bitDepth = bitDepth;
  if (!runPngWrite(png, info, job)) return;

  StereoBuffer pngFile;
  if (!BufferManager::createBufferChecked(job.output.size(), pngFile)) return;
  if (!job.output.empty()) std::memcpy(pngFile.data, job.output.data(), job.output.size());
  out = pngFile;
}

}  // namespace

void Utils::encodePng(const StereoBuffer& buffer, int width, int height, StereoBuffer& out) {
  encodeRaster("encodePng", buffer, width, height, PNG_COLOR_TYPE_RGB_ALPHA, out);
}

void Utils::encodeDepthToPng(const StereoBuffer& buffer, int width, int height,
                             StereoBuffer& out) {
  encodeRaster("encodeDepthToPng", buffer, width, height, PNG_COLOR_TYPE_GRAY, out);
}

void Utils::encodeGrey16Png(const StereoBuffer& buffer, int width, int height, StereoBuffer& out) {
  encodeRaster("encodeGrey16Png", buffer, width, height, PNG_COLOR_TYPE_GRAY, out, 16);
}

void Utils::encodeRgbPng(const StereoBuffer& buffer, int width, int height, StereoBuffer& out) {
  encodeRaster("encodeRgbPng", buffer, width, height, PNG_COLOR_TYPE_RGB, out);
}

}  // namespace stereo
