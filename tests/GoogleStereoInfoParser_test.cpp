/*
 * Checks how a GoogleStereoInfo record becomes two XMP packets, standard and extended, and how it
 * comes back from them. writeRecord runs a parser over two fresh stores and returns the serialised
 * packets; readRecord gives such packets to a second parser that fills another record. Between the
 * two, tests look into the packets with property and hasProperty, so a fault in writing shows
 * apart from one in reading. Raw depth pixels go in as a width x height raster and come back as a
 * PNG, which decodeGreyPng turns into pixels again for comparison. Stores, records and byte
 * vectors are locals that must outlive the parser or view that points to them.
 */
#include "records/GoogleStereoInfoParser.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>

#include "GoogleStereoInfo.h"
#include "stores/XmpMeta.h"
#include "format/PackInfo.h"
#include "format/Layout.h"
#include "platform/Log.h"
#include "support/TestSupport.h"
#include "support/XmpTesting.h"

using namespace stereo;
using testsupport::Bytes;
using testsupport::LogCapture;

namespace {

const char NS_GFOCUS[] = "http://ns.google.com/photos/1.0/focus/";
const char NS_GIMAGE[] = "http://ns.google.com/photos/1.0/image/";
const char NS_GDEPTH[] = "http://ns.google.com/photos/1.0/depthmap/";
const char NS_XMPNOTE[] = "http://ns.adobe.com/xmp/note/";
// Stands for a missing property, so that a property present with an empty value still compares as
// different from one that is not there.
const char ABSENT[] = "<absent>";

// Parses the packet anew on each call, so it sees what was serialised and not the state of a
// store.
std::string property(const StereoBuffer& packet, const char* ns, const char* name) {
  XmpMeta meta = testsupport::xmpOf(packet);
  std::string value;
  return testsupport::found(meta.getPropertyString(ns, name), &value) ? value : ABSENT;
}

// Presence is told by the marker text: a property whose value was literally "<absent>" would count
// as missing.
bool hasProperty(const StereoBuffer& packet, const char* ns, const char* name) {
  return property(packet, ns, name) != ABSENT;
}

// Decodes a PNG with libpng into one grey byte per pixel; empty on failure.
Bytes decodeGreyPng(const StereoBuffer& png, int* width, int* height) {
  // libpng's simplified API wants the struct zeroed and its version set before the first call;
  // otherwise the begin call refuses it.
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data, png.size)) return Bytes();
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes the buffer size from it. With one grey byte per pixel, 48 x 27 gives 1296
  // bytes.
  image.format = PNG_FORMAT_GRAY;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows without padding, so the result can be compared with a raster
  // byte for byte.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return Bytes();
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

// IHDR colour type of a PNG file (byte 25: signature 8, length 4, type 4, width 4, height 4,
// bit depth 1); -1 when too short.
int pngColourType(const StereoBuffer& png) { return png.size > 25 ? png.data[25] : -1; }

// A pattern that does not simply repeat after 256 bytes: byte 0 is 0, while byte 256 is (1792 +
// 19) & 0xFF = 19. Shifted or swapped rows therefore show up in a comparison.
Bytes raster(int width, int height) {
  Bytes bytes(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>((i * 7 + i / 13) & 0xFF);
  return bytes;
}

// Two fresh XMP stores over empty packets, as the capture hands them to the Google parser.
struct SharedStores {
  // set() hands out pointers to these members, so the object must outlive each parser built from
  // the set. The third entry is null: there is no store for customized data, and serialize() then
  // gives a null customizedData.
  stereo::records::XmpStore standard{StereoBuffer()};
  stereo::records::XmpStore extended{StereoBuffer()};
  stereo::records::StoreSet set() { return {&standard, &extended, nullptr}; }
};

struct Packets {
  StereoBuffer standard;
  StereoBuffer extended;
};

// Writes the record over shared stores, as the capture does, and returns the two serialised
// packets.
Packets writeRecord(GoogleStereoInfo& info) {
  // Declared before the parser, so it is destroyed after it.
  SharedStores ops;
  GoogleStereoInfoParser parser(ops.set(), &info);
  EXPECT_TRUE(parser.write().isOk());
  std::unique_ptr<SerializedInfo> result(parser.serialize());
  EXPECT_EQ(result->customizedData, nullptr);
  // The SerializedInfo is deleted on return, so the packets handed back must stay readable without
  // it.
  return {result->standardXmp, result->extendedXmp};
}

// Reads a record back from the packets, as the facade does for a file.
void readRecord(const Packets& packets, GoogleStereoInfo& info) {
  // The constructor wants a string to refer to; what it holds afterwards is of no interest here.
  std::string guid;
  GoogleStereoInfoParser parser(packets.standard, packets.extended, &info, guid);
  parser.read();
}

}  // namespace

// The text form is compared whole, so the order of the fields, the number format and the line
// breaks are fixed too. Buffers appear by length, not by content.
TEST(GoogleStereoInfo, NewRecordHasPublishedDefaultsAndTextForm) {
  GoogleStereoInfo info;
  EXPECT_EQ(info.imageMime, "image/jpeg");
  EXPECT_EQ(info.depthFormat, "RangeLinear");
  EXPECT_EQ(info.depthMime, "image/png");
  EXPECT_EQ(info.depthFar, 255);
  EXPECT_EQ(info.depthNear, 0);
  EXPECT_EQ(info.extendedXmpGuid, PackInfo::DEFAULT_EXTENDED_XMP_GUID);
  EXPECT_EQ(info.depthBufferWidth, -1);
  EXPECT_EQ(info.depthBufferHeight, -1);

  Bytes clear(5, 1);
  info.clearImage = testsupport::view(clear);
  info.depthNear = 17.3202400207519;
  info.focusFocalPointX = 0.5416667;
  EXPECT_EQ(info.toString(),
            "GoogleStereoInfo:"
            "\n    focusBlurAtInfinity = 0"
            "\n    focusFocalDistance = 0"
            "\n    focusFocalPointX = 0.5416667"
            "\n    focusFocalPointY = 0"
            "\n    imageMime = image/jpeg"
            "\n    depthFormat = RangeLinear"
            "\n    depthNear = 17.3202400207519"
            "\n    depthFar = 255"
            "\n    depthMime = image/png"
            "\n    clearImage length = 5"
            "\n    depthMap length = 0");
}

// A record nobody touched still writes its scalar values, zeros included; the buffers alone are
// left out when empty.
TEST(GoogleStereoInfoParser, UnchangedRecordWritesDefaultsAndNoBuffers) {
  GoogleStereoInfo info;
  Packets packets = writeRecord(info);
  ASSERT_FALSE(packets.standard.isEmpty());
  EXPECT_EQ(property(packets.standard, NS_GFOCUS, "BlurAtInfinity"), "0");
  EXPECT_EQ(property(packets.standard, NS_GFOCUS, "FocalDistance"), "0");
  EXPECT_EQ(property(packets.standard, NS_GFOCUS, "FocalPointX"), "0");
  EXPECT_EQ(property(packets.standard, NS_GFOCUS, "FocalPointY"), "0");
  EXPECT_EQ(property(packets.standard, NS_GIMAGE, "Mime"), "image/jpeg");
  EXPECT_EQ(property(packets.standard, NS_GDEPTH, "Format"), "RangeLinear");
  EXPECT_EQ(property(packets.standard, NS_GDEPTH, "Near"), "0");
  EXPECT_EQ(property(packets.standard, NS_GDEPTH, "Far"), "255");
  EXPECT_EQ(property(packets.standard, NS_GDEPTH, "Mime"), "image/png");
  EXPECT_EQ(property(packets.standard, NS_XMPNOTE, "HasExtendedXMP"),
            PackInfo::DEFAULT_EXTENDED_XMP_GUID);
  // Nothing of this record belongs in the other packet, and no buffer was given.
  EXPECT_FALSE(hasProperty(packets.standard, NS_GIMAGE, "Data"));
  EXPECT_FALSE(hasProperty(packets.extended, NS_GIMAGE, "Data"));
  EXPECT_FALSE(hasProperty(packets.extended, NS_GDEPTH, "Data"));
  EXPECT_FALSE(hasProperty(packets.extended, NS_GDEPTH, "Mime"));
}

// Each case goes through a full write. The MIME type is stored whatever it is, while the pixels
// are stored as a PNG only for image/png with dimensions that the buffer can fill.
TEST(GoogleStereoInfoParser, DepthMimeAndSizeDecideWhetherTheDepthBufferIsStored) {
  const int width = 48, height = 27;
  Bytes depth = raster(width, height);
  struct Case {
    const char* mime;
    int width;
    int height;
    // Stated apart from the vector's real size, so that a case can claim one byte less than width
    // x height.
    uint32_t size;
    bool stored;
    const char* error;  // E line expected, or null for none
  };
  // The raster has 48 x 27 = 1296 bytes; height 26 needs 1248 of them and leaves the last row
  // unused. The last two cases guard the size arithmetic: -1 x -1 multiplies to 1, and 65536 x
  // 65536 is 2^32, which is 0 in 32 bits, so both would seem to fit if only the product were
  // compared.
  const Case cases[] = {
      {"image/png", width, height, static_cast<uint32_t>(depth.size()), true, nullptr},
      // A buffer larger than width x height encodes its first width x height bytes.
      {"image/png", width, height - 1, static_cast<uint32_t>(depth.size()), true, nullptr},
      {"image/jpeg", width, height, static_cast<uint32_t>(depth.size()), false, nullptr},
      {"image/bmp", width, height, static_cast<uint32_t>(depth.size()), false,
       "<writeBufferItem> Invalid DepthMIME type"},
      // Sizes that promise more than the buffer holds, or none at all, encode nothing.
      {"image/png", width, height, static_cast<uint32_t>(depth.size() - 1), false,
       "<writeBufferItem> depthBuffer of 1295 bytes does not hold 48 x 27 pixels"},
      {"image/png", -1, -1, static_cast<uint32_t>(depth.size()), false,
       "<writeBufferItem> depthBuffer of 1296 bytes does not hold -1 x -1 pixels"},
      {"image/png", 65536, 65536, static_cast<uint32_t>(depth.size()), false,
       "<writeBufferItem> depthBuffer of 1296 bytes does not hold 65536 x 65536 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mime) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " size " + std::to_string(c.size));
    // One capture per case keeps an error line of one case from being counted in the next.
    LogCapture log;
    GoogleStereoInfo info;
    info.depthMime = c.mime;
    info.depthBuffer = {depth.data(), c.size};
    info.depthBufferWidth = c.width;
    info.depthBufferHeight = c.height;
    Packets packets = writeRecord(info);
    EXPECT_TRUE(log.containsWithPrio(
        ANDROID_LOG_DEBUG, "<pGoogleStereoInfo->depthBuffer> width: " + std::to_string(c.width) +
                               ", height: " + std::to_string(c.height) +
                               ", size: " + std::to_string(c.size)));
    // Even the MIME type that is reported as invalid is written as given.
    EXPECT_EQ(property(packets.standard, NS_GDEPTH, "Mime"), c.mime);
    EXPECT_EQ(hasProperty(packets.extended, NS_GDEPTH, "Data"), c.stored);
    EXPECT_FALSE(hasProperty(packets.standard, NS_GDEPTH, "Data"));
    bool anyError = false;
    // Errors count only under the parser's own tag. The image/jpeg case relies on this check: it
    // stores nothing and yet must not complain.
    for (const auto& line : log.lines()) {
      anyError |= line.prio == ANDROID_LOG_ERROR && line.tag == "Parallaxor/GoogleStereoInfoParser";
    }
    if (c.error != nullptr) {
      EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_ERROR, c.error));
    } else {
      EXPECT_FALSE(anyError);
    }
    if (!c.stored) continue;

    GoogleStereoInfo back;
    readRecord(packets, back);
    ASSERT_FALSE(back.depthMap.isEmpty());
    EXPECT_EQ(pngColourType(back.depthMap), 0);  // grey
    int w = 0, h = 0;
    Bytes pixels = decodeGreyPng(back.depthMap, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // Only the first width x height bytes were encoded: 1248 of the 1296 when the height is 26.
    EXPECT_EQ(pixels, Bytes(depth.begin(), depth.begin() + static_cast<size_t>(w) * h));
  }
}

// "Mime" and "Data" exist in both the image and the depth namespace, so matching by name alone
// would mix them up.
TEST(GoogleStereoInfoParser, ReadTellsTheTwoMimeAndTheTwoDataItemsApartByPrefix) {
  Bytes clear = testsupport::makeJpeg(32, 24, 3);
  Bytes depth = raster(16, 8);
  {
    GoogleStereoInfo info;
    // The two types are the reverse of the defaults, so a swapped or skipped item can not pass by
    // chance.
    info.imageMime = "image/png";
    info.depthMime = "image/jpeg";
    info.clearImage = testsupport::view(clear);
    Packets packets = writeRecord(info);
    GoogleStereoInfo back;
    readRecord(packets, back);
    EXPECT_EQ(back.imageMime, "image/png");
    EXPECT_EQ(back.depthMime, "image/jpeg");
    EXPECT_EQ(testsupport::copyOf(back.clearImage), clear);
    EXPECT_TRUE(back.depthMap.isEmpty());
  }
  {
    // Now both Data items are present, and their contents differ: a JPEG as it stands and a PNG
    // made from 16 x 8 = 128 raw bytes.
    GoogleStereoInfo info;
    info.clearImage = testsupport::view(clear);
    info.depthBuffer = testsupport::view(depth);
    info.depthBufferWidth = 16;
    info.depthBufferHeight = 8;
    Packets packets = writeRecord(info);
    // Both buffers live in the extended packet only.
    EXPECT_FALSE(hasProperty(packets.standard, NS_GIMAGE, "Data"));
    GoogleStereoInfo back;
    readRecord(packets, back);
    EXPECT_EQ(back.imageMime, "image/jpeg");
    EXPECT_EQ(back.depthMime, "image/png");
    EXPECT_EQ(testsupport::copyOf(back.clearImage), clear);
    int w = 0, h = 0;
    EXPECT_EQ(decodeGreyPng(back.depthMap, &w, &h), depth);
    // The raw buffer is never read back: a file has only the encoded map.
    EXPECT_TRUE(back.depthBuffer.isEmpty());
  }
}

// An empty packet is no error: read() leaves the defaults in place. The exception is
// extendedXmpGuid, which turns from its default into an empty string.
TEST(GoogleStereoInfoParser, ReadWithoutPropertiesKeepsDefaultsAndNamesNoGuid) {
  Bytes jpeg = testsupport::makeJpeg(16, 16, 1);
  GoogleStereoInfo info;
  // The photo's bytes are supplied so that a GUID derived from them would be noticed.
  info.jpgBuffer = testsupport::view(jpeg);
  std::string guid = "unchanged";
  GoogleStereoInfoParser parser(StereoBuffer(), StereoBuffer(), &info, guid);
  parser.read();
  // The photo names no extended packet; no digest of anything stands in for one.
  EXPECT_EQ(info.extendedXmpGuid, "");
  EXPECT_EQ(guid, "unchanged");
  EXPECT_EQ(info.depthFar, 255);
  EXPECT_EQ(info.depthMime, "image/png");
  EXPECT_EQ(info.depthFormat, "RangeLinear");
  EXPECT_EQ(info.imageMime, "image/jpeg");
  EXPECT_TRUE(info.clearImage.isEmpty());
  EXPECT_TRUE(info.depthMap.isEmpty());

  // No record: the GUID of an empty buffer cannot be told, so guid stays as it was.
  std::string untouched = "unchanged";
  // Construction alone is under test here; read() is not called.
  GoogleStereoInfoParser noRecord(StereoBuffer(), StereoBuffer(), nullptr, untouched);
  EXPECT_EQ(untouched, "unchanged");
}

// The text in the packet is checked as well as the values read back, since other readers of the
// photo see the text. Values are compared exactly, without a tolerance.
TEST(GoogleStereoInfoParser, DoublesRoundTripAndZeroIsWrittenPlainly) {
  GoogleStereoInfo info;
  info.depthNear = 17.3202400207519;
  info.depthFar = 111.881546020507;
  info.focusBlurAtInfinity = 0.055234075;
  info.focusFocalDistance = 0.0;
  info.focusFocalPointY = -2.5e-7;
  Packets packets = writeRecord(info);
  EXPECT_EQ(property(packets.standard, NS_GDEPTH, "Near"), "17.3202400207519");
  EXPECT_EQ(property(packets.standard, NS_GDEPTH, "Far"), "111.881546020507");
  EXPECT_EQ(property(packets.standard, NS_GFOCUS, "BlurAtInfinity"), "0.055234075");
  EXPECT_EQ(property(packets.standard, NS_GFOCUS, "FocalDistance"), "0");
  EXPECT_EQ(property(packets.standard, NS_GFOCUS, "FocalPointY"), "-2.5e-07");

  GoogleStereoInfo back;
  back.depthFar = 1;  // a read replaces what the record held
  readRecord(packets, back);
  EXPECT_EQ(back.depthNear, 17.3202400207519);
  EXPECT_EQ(back.depthFar, 111.881546020507);
  EXPECT_EQ(back.focusBlurAtInfinity, 0.055234075);
  EXPECT_EQ(back.focusFocalDistance, 0.0);
  EXPECT_EQ(back.focusFocalPointY, -2.5e-7);
}

// Covers a missing extended store first, then a missing record. Neither may crash or turn the
// write into a failure.
TEST(GoogleStereoInfoParser, NullStoresAndNullRecordAreSkipped) {
  {
    LogCapture log;
    stereo::records::XmpStore standard{StereoBuffer()};
    Bytes depth = raster(4, 4);
    Bytes clear(10, 9);
    GoogleStereoInfo info;
    info.depthBuffer = testsupport::view(depth);
    info.depthBufferWidth = 4;
    info.depthBufferHeight = 4;
    info.clearImage = testsupport::view(clear);
    // Without an extended store both Data items have nowhere to go. They are dropped quietly and
    // must not end up in the standard packet instead.
    GoogleStereoInfoParser parser(stereo::records::StoreSet{&standard, nullptr, nullptr}, &info);
    EXPECT_TRUE(parser.write().isOk());
    std::unique_ptr<SerializedInfo> result(parser.serialize());
    EXPECT_FALSE(result->standardXmp.isEmpty());
    EXPECT_TRUE(result->extendedXmp.isEmpty());
    EXPECT_FALSE(log.containsSubstring("can not find property"));
    EXPECT_EQ(property(result->standardXmp, NS_GDEPTH, "Far"), "255");
    EXPECT_FALSE(hasProperty(result->standardXmp, NS_GDEPTH, "Data"));
    EXPECT_FALSE(hasProperty(result->standardXmp, NS_GIMAGE, "Data"));
  }
  {
    LogCapture log;
    SharedStores ops;
    GoogleStereoInfoParser parser(ops.set(), nullptr);
    parser.read();
    EXPECT_TRUE(parser.write().isOk());
    EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, "<read> pGoogleStereoInfo is null!"));
    EXPECT_TRUE(log.containsWithPrio(ANDROID_LOG_WARN, "<write> pGoogleStereoInfo is null!"));
    // The stores exist although the record does not, so serialize() still gives a result, one
    // without any value of the record.
    std::unique_ptr<SerializedInfo> result(parser.serialize());
    EXPECT_FALSE(hasProperty(result->standardXmp, NS_GDEPTH, "Far"));
  }
}
