// The picture's grid and what lies on it: aspect ratios within a raster's pixel.
#include "format/PictureFit.h"

#include <gtest/gtest.h>

#include <string>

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
