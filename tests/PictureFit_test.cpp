// The picture's grid and what lies on it: aspect ratios within a raster's pixel, and the Exif
// orientation read from IFD0 in either byte order, cut short or absent.
#include "format/PictureFit.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

using testsupport::Bytes;

namespace {

// An Exif APP1 whose IFD0 holds an entry before the orientation (both in the given order).
Bytes exifWithOrientation(bool little, uint16_t orientation) {
  auto u16 = [little](uint16_t v) {
    return little ? Bytes{uint8_t(v), uint8_t(v >> 8)} : Bytes{uint8_t(v >> 8), uint8_t(v)};
  };
  auto u32 = [little](uint32_t v) {
    return little ? Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}
                  : Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  Bytes p = {'E', 'x', 'i', 'f', 0, 0};
  for (const Bytes& part :
       {little ? Bytes{'I', 'I'} : Bytes{'M', 'M'}, u16(42), u32(8), u16(2),
        // ImageWidth (LONG), then Orientation (SHORT, its value in the first two bytes).
        u16(0x0100), u16(4), u32(1), u32(640), u16(0x0112), u16(3), u32(1), u16(orientation),
        u16(0), u32(0)}) {
    p.insert(p.end(), part.begin(), part.end());
  }
  return testsupport::segment(0xFFE1, p);
}

}  // namespace

TEST(PictureFit, AnAspectRatioFitsWithinOnePixelOfTheRaster) {
  const struct {
    int w, h, pw, ph;
    bool fits;
  } cases[] = {{320, 240, 1280, 960, true},  {321, 240, 1280, 960, true},
               {240, 135, 1920, 1080, true}, {320, 240, 1280, 480, false},
               {240, 320, 1280, 960, false}, {323, 240, 1280, 960, false},
               {0, 240, 1280, 960, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(stereo::sameAspect(c.w, c.h, c.pw, c.ph), c.fits)
        << c.w << "x" << c.h << " on " << c.pw << "x" << c.ph;
  }
  EXPECT_EQ(stereo::sizeAndRatio(1280, 480), "1280 x 480 (8:3)");
}

TEST(PictureFit, ExifOrientationIsReadInEitherByteOrderAndIsOneWithoutIt) {
  const Bytes jpeg = testsupport::makeJpeg(64, 48, 1);
  auto orientationOf = [](const Bytes& file) {
    return stereo::exifOrientation(stereo::ByteSpan{file.data(), file.size()});
  };
  EXPECT_EQ(orientationOf(testsupport::insertAfterSoi(jpeg, {exifWithOrientation(true, 6)})), 6);
  EXPECT_EQ(orientationOf(testsupport::insertAfterSoi(jpeg, {exifWithOrientation(false, 8)})), 8);
  EXPECT_EQ(orientationOf(testsupport::insertAfterSoi(jpeg, {exifWithOrientation(true, 9)})), 1)
      << "out of range";
  EXPECT_EQ(orientationOf(jpeg), 1) << "no Exif";
  EXPECT_EQ(orientationOf(testsupport::insertAfterSoi(jpeg, {testsupport::exifSegment()})), 1);
  // An IFD0 that claims entries beyond the segment's end.
  Bytes cut = exifWithOrientation(true, 6);
  cut.resize(cut.size() - 20);
  cut[2] = uint8_t((cut.size() - 2) >> 8);
  cut[3] = uint8_t(cut.size() - 2);
  EXPECT_EQ(orientationOf(testsupport::insertAfterSoi(jpeg, {cut})), 1);
}
