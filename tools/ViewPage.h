// The self-contained page of `parallaxor view`: the viewer's HTML, script and style (embedded at
// build time from viewer/) with the photo's data inside, under a Content-Security-Policy that
// lets the page fetch nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/Check.h"
#include "tools/Cli.h"
#include "tools/ViewDepth.h"

namespace cli {

// The picture as stored, and how Exif says to show it (1 to 8; 1 when it says nothing).
struct ViewPicture {
  int width = 0;
  int height = 0;
  int orientation = 1;
};

// Width and height from the JPEG's frame header (libjpeg-turbo), the orientation from its Exif
// segment. False, with one sentence in error, when the bytes are no JPEG picture.
bool viewPictureOf(stereo::ByteSpan jpeg, ViewPicture& out, std::string& error);

// The JPEG without its Exif segments. Browsers turn a picture by its Exif orientation as they
// decode it (some always), while the depth map covers the stored grid: the page gets the
// stored grid and turns picture and depth alike.
Bytes withoutExif(stereo::ByteSpan jpeg);

struct ViewLens {
  double blurAtInfinity = 0;  // 0: not held
  double focalDistance = 0;
  double focalPointX = -1;
  double focalPointY = -1;
};

struct ViewPageData {
  std::string name;  // the photo's file name
  Bytes picture;     // the JPEG to show
  ViewPicture pictureFacts;
  Bytes sharp;  // the all-in-focus image; empty: the picture is
  std::string sharpSource;
  ViewDepth depth;
  ViewLens lens;
  std::vector<std::pair<std::string, std::string>> records;  // name, read --json's object
  std::vector<Finding> findings;
};

std::string viewPageHtml(const ViewPageData& data);

}  // namespace cli
