/*
 * Encodes rasters as grey, white-with-alpha and RGB PNGs and checks each result from two sides. A
 * chunk walker written here goes over signature, lengths, CRCs and IHDR, and libpng decodes the
 * pixels for comparison with the input. Refused input is checked through the captured log and
 * through an output buffer that must stay as it was. Encoded bytes are copied out before the
 * buffers are released, at the end of a test or of a worker thread.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bytes/BufferManager.h"
#include "platform/Log.h"
#include "support/TestSupport.h"
#include "bytes/Utils.h"

using stereo::BufferManager;
using stereo::StereoBuffer;
using stereo::Utils;
using testsupport::Bytes;
using testsupport::LogCapture;

namespace {

// The error line that tells a size libpng refused from input that the encoder's own length check
// refused.
const char SETJMP_LINE[] = "setjmp(png_jmpbuf(png_ptr) failed";

struct Chunk {
  std::string type;
  Bytes data;
};

// PNG integers are big-endian. Widening before the shift keeps a first byte of 0x80 or more out of
// an int's sign bit. Bytes 00 00 01 E0 give 480.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Splits a PNG file into its chunks, checking the signature, every length against what is left
// and every CRC. Fails the test (and returns what it has) on the first fault.
std::vector<Chunk> chunksOf(const Bytes& png) {
  static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<Chunk> chunks;
  if (png.size() < 8 || std::memcmp(png.data(), SIGNATURE, 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return chunks;
  }
  size_t pos = 8;
  while (pos < png.size()) {
    // Twelve bytes are a chunk without data: length, type and CRC of four each. This test must
    // come first, or the unsigned subtraction below could wrap to a huge number.
    if (png.size() - pos < 12) {
      ADD_FAILURE() << "truncated chunk header at " << pos;
      return chunks;
    }
    const uint32_t length = be32(&png[pos]);
    // Compared by subtracting from what is left, since adding 12 to a length near 2^32 could wrap
    // in 32 bits. An IEND with exactly 12 bytes left passes as 0 > 0 is false.
    if (length > png.size() - pos - 12) {
      ADD_FAILURE() << "chunk length " << length << " runs past the file at " << pos;
      return chunks;
    }
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&png[pos + 4]), 4);
    chunk.data.assign(png.begin() + pos + 8, png.begin() + pos + 8 + length);
    // The CRC covers type and data but not the length field, hence the start at pos + 4 and the
    // four extra bytes.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &png[pos + 4], length + 4));
    // A wrong CRC is recorded without ending the walk, because the length already fits and the
    // next chunk can still be found.
    EXPECT_EQ(crc, be32(&png[pos + 8 + length])) << "CRC of " << chunk.type;
    chunks.push_back(std::move(chunk));
    // An IHDR at 8 with 13 data bytes puts the next chunk at 33.
    pos += 12 + length;
  }
  return chunks;
}

// Members stand in the order of the IHDR's bytes, which the brace assignment from the chunk relies
// on.
struct Ihdr {
  uint32_t width, height;
  int bitDepth, colorType, compression, filter, interlace;
};

// Checks that the file is IHDR, one or more IDAT, IEND and nothing else; returns the IHDR.
Ihdr checkChunkListAndReadIhdr(const Bytes& png) {
  const std::vector<Chunk> chunks = chunksOf(png);
  Ihdr ihdr{};
  // Three is the least a valid file can have, and front() and back() below need a list that is not
  // empty. The zeroed IHDR returned here then fails the caller's size checks too.
  if (chunks.size() < 3) {
    ADD_FAILURE() << "only " << chunks.size() << " chunks";
    return ihdr;
  }
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
  for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT") << i;
  const Bytes& d = chunks.front().data;
  // Guards the indexing up to d[12] below.
  if (d.size() != 13) {
    ADD_FAILURE() << "IHDR of " << d.size() << " bytes";
    return ihdr;
  }
  ihdr = {be32(&d[0]), be32(&d[4]), d[8], d[9], d[10], d[11], d[12]};
  return ihdr;
}

// An 8-bit, non-interlaced PNG of the given size and colour type, in the standard chunk order.
void expectPngHeader(const Bytes& png, int width, int height, int colorType) {
  const Ihdr ihdr = checkChunkListAndReadIhdr(png);
  EXPECT_EQ(ihdr.width, static_cast<uint32_t>(width));
  EXPECT_EQ(ihdr.height, static_cast<uint32_t>(height));
  EXPECT_EQ(ihdr.bitDepth, 8);
  EXPECT_EQ(ihdr.colorType, colorType);
  EXPECT_EQ(ihdr.compression, 0);
  EXPECT_EQ(ihdr.filter, 0);
  EXPECT_EQ(ihdr.interlace, 0);
}

// Decodes with libpng into the requested format; empty on failure.
Bytes decodePng(const Bytes& png, png_uint_32 format, int* width, int* height) {
  png_image image;
  // libpng's simplified API requires a zeroed structure with its version set before reading
  // begins.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return Bytes();
  // The format has to be set before PNG_IMAGE_SIZE, which derives the channel count from it: a 2 x
  // 2 image takes 4 bytes as grey and 16 as RGBA.
  image.format = format;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows packed without padding, the layout of the rasters compared
  // with.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return Bytes();
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  // Width and height are set only on success, so after a failed decode callers still see the zeros
  // they started with.
  return pixels;
}

// A fixed seed gives the same noise on each run, so a failure can be repeated.
Bytes randomRaster(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes raster(static_cast<size_t>(width) * height);
  for (auto& b : raster) b = static_cast<uint8_t>(rng());
  return raster;
}

// The raster holds one byte per pixel, width * height in all.
struct RasterCase {
  const char* name;
  int width;
  int height;
  Bytes raster;
};

std::vector<RasterCase> rasterCases() {
  return {
      {"two by two", 2, 2, {0, 64, 128, 255}},
      {"one pixel", 1, 1, {77}},
      {"odd sized noise", 37, 23, randomRaster(37, 23, 1)},
      {"depth map sized", 480, 270, randomRaster(480, 270, 2)},
  };
}

class PngEncoderTest : public ::testing::Test {
 protected:
  void TearDown() override { BufferManager::releaseAll(); }
};

TEST_F(PngEncoderTest, DepthPngIsEightBitGreyWithTheRasterBytes) {
  for (RasterCase& c : rasterCases()) {
    SCOPED_TRACE(c.name);
    StereoBuffer out;
    Utils::encodeDepthToPng(testsupport::view(c.raster), c.width, c.height, out);
    ASSERT_FALSE(out.isEmpty());
    const Bytes png = testsupport::copyOf(out);

    // Colour type 0 is greyscale without alpha.
    expectPngHeader(png, c.width, c.height, 0);

    int w = 0, h = 0;
    const Bytes grey = decodePng(png, PNG_FORMAT_GRAY, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(grey, c.raster);
  }
}

TEST_F(PngEncoderTest, RgbaPngIsWhiteWithTheRasterAsAlpha) {
  for (RasterCase& c : rasterCases()) {
    SCOPED_TRACE(c.name);
    StereoBuffer out;
    Utils::encodePng(testsupport::view(c.raster), c.width, c.height, out);
    ASSERT_FALSE(out.isEmpty());
    const Bytes png = testsupport::copyOf(out);

    // Colour type 6 is RGB with alpha.
    expectPngHeader(png, c.width, c.height, 6);

    int w = 0, h = 0;
    const Bytes rgba = decodePng(png, PNG_FORMAT_RGBA, &w, &h);
    ASSERT_EQ(rgba.size(), c.raster.size() * 4);
    Bytes expected;
    // A raster byte of 64 becomes 255, 255, 255, 64. The colour stays white even where alpha is 0,
    // as this format is not premultiplied.
    for (uint8_t a : c.raster) expected.insert(expected.end(), {255, 255, 255, a});
    EXPECT_EQ(rgba, expected);
  }
}

TEST_F(PngEncoderTest, RgbPngIsEightBitColourWithThePackedRgbBytes) {
  for (RasterCase& c : rasterCases()) {
    SCOPED_TRACE(c.name);
    // Tripling the width gives packed RGB rows: 37 x 23 pixels take 111 x 23 = 2553 bytes, while
    // the grey buffer further down has only 851.
    Bytes rgb = randomRaster(c.width * 3, c.height, 9);
    StereoBuffer out;
    Utils::encodeRgbPng(testsupport::view(rgb), c.width, c.height, out);
    ASSERT_FALSE(out.isEmpty());
    const Bytes png = testsupport::copyOf(out);

    expectPngHeader(png, c.width, c.height, 2);

    int w = 0, h = 0;
    EXPECT_EQ(decodePng(png, PNG_FORMAT_RGB, &w, &h), rgb);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    // One byte per pixel is enough for grey, a third of what RGB reads.
    Bytes grey(static_cast<size_t>(c.width) * c.height, 7);
    StereoBuffer refused;
    LogCapture log;
    Utils::encodeRgbPng(testsupport::view(grey), c.width, c.height, refused);
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_TRUE(log.containsSubstring("<encodeRgbPng> input holds"));
  }
}

TEST_F(PngEncoderTest, InputLargerThanTheRasterEncodesOnlyTheRaster) {
  // A 3 x 2 raster uses six bytes, so the two 99s must not show up in the picture.
  Bytes raster = {1, 2, 3, 4, 5, 6, 99, 99};
  StereoBuffer out;
  Utils::encodeDepthToPng(testsupport::view(raster), 3, 2, out);
  int w = 0, h = 0;
  EXPECT_EQ(decodePng(testsupport::copyOf(out), PNG_FORMAT_GRAY, &w, &h),
            (Bytes{1, 2, 3, 4, 5, 6}));
}

using Encoder = void (*)(const StereoBuffer&, int, int, StereoBuffer&);

struct FailureCase {
  const char* name;
  int width;
  int height;
  size_t inputBytes;
  bool libpngRejects;  // sizes that libpng's IHDR check refuses
};

TEST_F(PngEncoderTest, BadSizesAndShortInputLeaveOutUnchanged) {
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a narrow product would let 16 bytes
  // through. In the short case 3 x 2 needs at least 6 bytes and gets 5.
  const FailureCase cases[] = {
      {"width 0", 0, 4, 16, true},
      {"height 0", 4, 0, 16, true},
      {"width -1", -1, 4, 16, true},
      {"height -1", 4, -1, 16, true},
      {"both -1", -1, -1, 16, true},
      {"beyond the PNG width limit", 0x7FFFFFFF, 1, 16, true},
      {"short input", 3, 2, 5, false},
      {"product overflows 32 bits", 65536, 65536, 16, false},
      {"product beyond the input", 100000, 50000, 16, false},
  };
  const std::pair<const char*, Encoder> encoders[] = {
      {"encodePng", &Utils::encodePng},
      {"encodeDepthToPng", &Utils::encodeDepthToPng},
      {"encodeRgbPng", &Utils::encodeRgbPng}};
  for (const auto& encoder : encoders) {
    for (const FailureCase& c : cases) {
      SCOPED_TRACE(std::string(encoder.first) + ", " + c.name);
      Bytes input(c.inputBytes, 7);
      // The output starts as a view of this local byte. Pointer and size both unchanged show that
      // a failed encode assigned nothing.
      uint8_t sentinel = 0;
      StereoBuffer out{&sentinel, 1};
      LogCapture log;
      encoder.second(testsupport::view(input), c.width, c.height, out);
      EXPECT_EQ(out.data, &sentinel);
      EXPECT_EQ(out.size, 1u);
      // Checked both ways: sizes libpng refuses must log this line, and the other cases must not
      // get as far as that error.
      EXPECT_EQ(log.containsWithPrio(ANDROID_LOG_ERROR, SETJMP_LINE), c.libpngRejects);
      if (!c.libpngRejects) {
        EXPECT_TRUE(log.containsSubstring(std::string("<") + encoder.first + "> input holds"));
      }
    }
  }
}

TEST_F(PngEncoderTest, NullInputIsRefused) {
  for (Encoder encoder : {&Utils::encodePng, &Utils::encodeDepthToPng, &Utils::encodeRgbPng}) {
    StereoBuffer out;
    LogCapture log;
    encoder(StereoBuffer{}, 2, 2, out);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(log.containsSubstring("input holds 0 bytes"));
  }
}

TEST_F(PngEncoderTest, EncodersRunConcurrentlyOnTheirOwnThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches only its own slot, so the counters
  // need no lock.
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &failures] {
      Bytes raster = randomRaster(64, 48, 100 + t);
      for (int i = 0; i < 20; ++i) {
        StereoBuffer out;
        int w = 0, h = 0;
        if (t % 2 == 0) {
          Utils::encodeDepthToPng(testsupport::view(raster), 64, 48, out);
          if (decodePng(testsupport::copyOf(out), PNG_FORMAT_GRAY, &w, &h) != raster) {
            ++failures[t];
          }
        } else {
          Utils::encodePng(testsupport::view(raster), 64, 48, out);
          const Bytes rgba = decodePng(testsupport::copyOf(out), PNG_FORMAT_RGBA, &w, &h);
          for (size_t p = 0; p < raster.size(); ++p) {
            // The size test comes first so that an empty decode is not indexed. The break counts a
            // bad picture once, not once per pixel.
            if (rgba.size() != raster.size() * 4 || rgba[p * 4 + 3] != raster[p]) {
              ++failures[t];
              break;
            }
          }
        }
      }
      // Runs on the worker after its last copy, whereas TearDown makes this call on the test's
      // main thread.
      BufferManager::releaseAll();
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
