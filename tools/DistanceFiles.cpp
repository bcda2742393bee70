/*
 * Turns the decoded distances of a photo's depth map into three files held in memory: a millimetre
 * PNG, a PFM in metres and a coloured preview. The distances are read once and each encoder works
 * from that same grid. The caller's list is assigned only after all three have succeeded, so a
 * failure leaves it as it was and gives the reason in the note.
 */
#include "tools/DistanceFiles.h"

#include <cmath>
#include <cstring>
#include <string>

#include "ParallaxorImages.h"
#include "tools/DepthPreview.h"

namespace cli {

namespace {

bool millimetrePng(const stereo::Distances& d, Bytes& png) {
  std::vector<uint16_t> mm(d.metres.size());
  for (size_t i = 0; i < mm.size(); ++i) mm[i] = millimetresOf(d.metres[i]);
  stereo::Result<Bytes> encoded = stereo::encodeGrey16Png(mm.data(), mm.size(), d.width, d.height);
  if (!encoded.isOk()) return false;
  png = std::move(encoded).value();
  return true;
}

// PFM: "Pf" (one channel), the size, a negative scale for little-endian samples, then the rows
// from the bottom up.
bool metrePfm(const stereo::Distances& d, Bytes& pfm) {
  static_assert(sizeof(float) == 4, "PFM samples are 32-bit floats");
  const std::string header =
      "Pf\n" + std::to_string(d.width) + " " + std::to_string(d.height) + "\n-1.0\n";
  pfm.assign(header.begin(), header.end());
  const size_t row = static_cast<size_t>(d.width);
  // The loops below index by width and height, so a grid of another size must stop here.
  if (d.metres.size() != row * d.height) return false;
  for (int y = d.height - 1; y >= 0; --y) {
    for (size_t x = 0; x < row; ++x) {
      uint32_t bits;
      // Taking the bits and shifting out the low byte first gives little-endian samples on any
      // host: 1.0 becomes 00 00 80 3F.
      std::memcpy(&bits, &d.metres[y * row + x], 4);
      for (int b = 0; b < 4; ++b) pfm.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
  }
  return true;
}

}  // namespace

uint16_t millimetresOf(float metres) {
  // Infinity and NaN must go before the cast, which is undefined for them.
  if (!std::isfinite(metres) || metres < 0) return 0;
  const double mm = std::round(static_cast<double>(metres) * 1000);
  // Tested after rounding: 65.535 m gives 65535, 65.536 m gives 0. A distance of 0.0002 m rounds
  // to 0 and is raised to 1.
  if (mm > 65535) return 0;
  return static_cast<uint16_t>(std::max(mm, 1.0));
}

bool distanceFiles(const stereo::Photo& photo, std::vector<DerivedFile>& files, std::string& note) {
  const stereo::Result<stereo::Distances> read = photo.readDistances();
  if (!read.isOk()) {
    note = "no distances written: " + read.status().message();
    return false;
  }
  const stereo::Distances& d = read.value();
  DerivedFile mm{"depth-mm.png", {}, "distances in millimetres, 16-bit grey PNG"};
  DerivedFile pfm{"depth-metres.pfm", {}, "distances in metres, float PFM"};
  DerivedFile preview{"depth-preview.png", {}, "depth preview (near bright)"};
  std::string error;
  if (!millimetrePng(d, mm.bytes)) {
    note = "no distances written: cannot encode the millimetre PNG";
    return false;
  }
  if (!metrePfm(d, pfm.bytes)) {
    note = "no distances written: cannot encode the PFM";
    return false;
  }
  if (!depthPreviewPng(d, preview.bytes, error)) {
    note = "no distances written: " + error;
    return false;
  }
  files = {std::move(mm), std::move(pfm), std::move(preview)};
  return true;
}

}  // namespace cli
