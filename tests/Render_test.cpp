// The refocus renderer on rasters: occlusion in both directions, and the inputs it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ParallaxorRender.h"
#include "support/TestSupport.h"

namespace {

// A striped background at 50 m with a striped square at 5 m in the middle, the depth at the
// picture's size so that its edge is exact.
struct Scene {
  stereo::RgbImage image;
  stereo::DepthRaster depth;
  static constexpr int kSize = 240;
  // One pair of bounds serves both axes, with the right one exclusive, so the square covers
  // columns and rows 80 to 159.
  static constexpr int kLeft = 80;
  static constexpr int kRight = 160;
  bool inSquare(int x, int y) const { return x >= kLeft && x < kRight && y >= kLeft && y < kRight; }
  Scene() {
    image = {kSize, kSize, std::vector<uint8_t>(kSize * kSize * 3)};
    depth = {kSize, kSize, std::vector<float>(kSize * kSize)};
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        uint8_t* p = &image.pixels[(y * kSize + x) * 3];
        // Stripes are 4 pixels wide and run by row inside the square and by column outside it: x =
        // 5 gives 5 / 4 = 1, odd, so green is 40, while x = 8 gives 2 and green 200. Without this
        // contrast a blurred area would equal its input and the pixel counts below would show
        // nothing.
        const bool stripe = ((inSquare(x, y) ? y : x) / 4) % 2 == 0;
        // Red and blue are flat within each region, so a change in them can not come from a
        // region's own stripes being blurred; red tells the square (230) from the background (20).
        p[0] = inSquare(x, y) ? 230 : 20;
        p[1] = stripe ? 200 : 40;
        p[2] = inSquare(x, y) ? 20 : 230;
        depth.metres[y * kSize + x] = inSquare(x, y) ? 5.0f : 50.0f;
      }
    }
  }
};

// Focus on a plane at the given distance in metres, with an aperture of 8 pixels, which the spill
// test expects back as the blur at infinity.
stereo::RefocusParams at(double distance) {
  stereo::RefocusParams p;
  p.focus = stereo::RefocusParams::Focus::Distance;
  p.distance = distance;
  p.apertureUnit = stereo::RefocusParams::Aperture::Pixels;
  p.aperture = 8;
  return p;
}

// Counts channel values, not pixels, so one pixel adds up to 3. The rectangle leaves out x1 and
// y1, and differences of 2 or less are ignored. The row stride comes from the first image, so both
// must have the same width.
int differing(const stereo::RgbImage& a, const stereo::RgbImage& b, int x0, int y0, int x1,
              int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * a.width + x) * 3 + c;
        if (std::abs(a.pixels[i] - b.pixels[i]) > 2) ++n;
      }
    }
  }
  return n;
}

}  // namespace

TEST(Render, ABlurredBackgroundNeverBleedsIntoTheSharpForeground) {
  const Scene s;
  auto out = stereo::renderRefocus(s.image, s.depth, at(5));
  ASSERT_TRUE(out.isOk()) << out.status().message();
  // The square, up to its very edge, is the input; the background around it is blurred.
  EXPECT_EQ(
      differing(out->image, s.image, Scene::kLeft, Scene::kLeft, Scene::kRight, Scene::kRight), 0);
  // Rows 0 to 75 across the whole width, stopping 4 rows above the square. The background's red
  // and blue are flat there, so it is mainly the green stripes that have to change.
  EXPECT_GT(differing(out->image, s.image, 0, 0, Scene::kSize, Scene::kLeft - 4), 1000);
}

TEST(Render, ABlurredForegroundSpillsOverTheSharpBackground) {
  const Scene s;
  auto out = stereo::renderRefocus(s.image, s.depth, at(50));
  ASSERT_TRUE(out.isOk()) << out.status().message();
  // The background away from the square is the input; the band just outside the square takes
  // the square's colour (red), its inside is blurred.
  EXPECT_EQ(differing(out->image, s.image, 0, 0, Scene::kSize, 40), 0);
  // The red byte at row 120, column 162, two columns past the square's exclusive right bound. Its
  // input value is 20, so a result above 60 needs red from the square.
  const size_t outside = ((Scene::kSize / 2) * Scene::kSize + Scene::kRight + 2) * 3;
  EXPECT_GT(out->image.pixels[outside], 60) << "the square's red spreads over the background";
  EXPECT_GT(
      differing(out->image, s.image, Scene::kLeft, Scene::kLeft, Scene::kRight, Scene::kRight),
      1000);
  EXPECT_NEAR(out->focalDistance, 50, 1e-9);
  // The blur is reported as a fraction of the picture's width: 8 / 240 is about 0.033, and
  // multiplying by 240 gives back the 8 pixels asked for.
  EXPECT_NEAR(out->blurAtInfinity * Scene::kSize, 8, 1e-9);
}

TEST(Render, RefusesWhatItCanNotRenderTruthfully) {
  const Scene s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using F = stereo::RefocusParams::Focus;
  using A = stereo::RefocusParams::Aperture;
  // Fields that a row's focus kind does not use are filled with 0. The first six rows spoil the
  // focus and keep the 8 pixel aperture that renders in the tests above; the others focus on the
  // centre and spoil the aperture.
  const struct {
    F focus;
    double x, y, distance;
    A unit;
    double aperture;
    const char* says;
  } cases[] = {
      {F::Pixel, 240, 10, 0, A::Pixels, 8, "outside the 240x240 picture"},
      {F::Pixel, -1, 10, 0, A::Pixels, 8, "outside"},
      {F::Fraction, 0.5, 1.01, 0, A::Pixels, 8, "outside the picture"},
      {F::Fraction, nan, 0.5, 0, A::Pixels, 8, "outside the picture"},
      {F::Distance, 0, 0, 0, A::Pixels, 8, "not a finite distance"},
      {F::Distance, 0, 0, 1.0 / 0.0, A::Pixels, 8, "not a finite distance"},
      {F::Fraction, 0.5, 0.5, 0, A::Pixels, 0, "out of range"},
      {F::Fraction, 0.5, 0.5, 0, A::Pixels, 13, "out of range"},
      {F::Fraction, 0.5, 0.5, 0, A::FractionOfWidth, 0.06, "out of range"},
      {F::Fraction, 0.5, 0.5, 0, A::FractionOfWidth, nan, "out of range"},
      {F::Fraction, 0.5, 0.5, 0, A::DofLevel, 0, "out of range"},
      {F::Fraction, 0.5, 0.5, 0, A::DofLevel, 51, "out of range"},
  };
  for (const auto& c : cases) {
    stereo::RefocusParams p;
    p.focus = c.focus;
    p.x = c.x;
    p.y = c.y;
    p.distance = c.distance;
    p.apertureUnit = c.unit;
    p.aperture = c.aperture;
    auto out = stereo::renderRefocus(s.image, s.depth, p);
    ASSERT_FALSE(out.isOk()) << c.says;
    EXPECT_EQ(out.status().reason(), stereo::Reason::BadValue) << c.says;
    // The reason is the same for all rows, so it is the detail text that shows the intended check
    // refused the input.
    EXPECT_NE(out.status().detail().find(c.says), std::string::npos) << out.status().detail();
  }
  // Rasters that do not fit.
  stereo::DepthRaster bad = s.depth;
  // One sample of an otherwise good raster is enough for a refusal. The same sample is then set to
  // infinity, so each call meets a single bad value.
  bad.metres[7] = 0;
  EXPECT_EQ(stereo::renderRefocus(s.image, bad, at(5)).status().reason(), stereo::Reason::BadValue);
  bad.metres[7] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(stereo::renderRefocus(s.image, bad, at(5)).status().reason(), stereo::Reason::BadValue);
  // The 962 samples match 481 x 2, so the raster is consistent in itself; it is its width against
  // the picture's 240 that is refused, although it has just 2 rows.
  stereo::DepthRaster larger{481, 2, std::vector<float>(962, 5.0f)};
  EXPECT_NE(stereo::renderRefocus(s.image, larger, at(5)).status().detail().find("larger"),
            std::string::npos);
  stereo::DepthRaster empty;
  EXPECT_EQ(stereo::renderRefocus(s.image, empty, at(5)).status().reason(),
            stereo::Reason::BadValue);
}

// libjpeg-turbo's DCT scaling: each side divided and rounded up; only 1, 2, 4 and 8.
TEST(Render, AJpegDecodesAtEachDctScale) {
  // Both sides are odd so that rounding up shows: 101 / 4 = 25.25 gives 26, and 75 / 8 = 9.375
  // gives 10.
  const std::vector<uint8_t> jpeg = testsupport::makeJpeg(101, 75, 3);
  const struct {
    int denominator, width, height;
  } cases[] = {{1, 101, 75}, {2, 51, 38}, {4, 26, 19}, {8, 13, 10}};
  for (const auto& c : cases) {
    const stereo::Result<stereo::RgbImage> image =
        stereo::decodeJpeg(jpeg.data(), jpeg.size(), c.denominator);
    ASSERT_TRUE(image.isOk()) << image.status().message();
    EXPECT_EQ(image->width, c.width) << c.denominator;
    EXPECT_EQ(image->height, c.height) << c.denominator;
    EXPECT_EQ(image->pixels.size(), static_cast<size_t>(c.width) * c.height * 3);
  }
  EXPECT_EQ(stereo::decodeJpeg(jpeg.data(), jpeg.size(), 3).status().reason(),
            stereo::Reason::BadValue);
}
