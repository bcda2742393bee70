// The depth a photo stores, as the public API reads it (include/ParallaxorApi.h): where it is,
// what the photo states of its coding, its codes decoded, as distances, on the picture's grid.
#pragma once

#include <string>
#include <vector>

#include "Parallaxor.h"
#include "ParallaxorApi.h"
#include "StereoBuffer.h"

namespace stereo {

struct JpegWalk;

struct StoredDepth {
  DepthCoding coding;
  std::vector<uint8_t> map;         // the depth image's bytes as stored
  std::vector<uint8_t> confidence;  // the confidence image's, empty when there is none
};

// The photo's depth map from GDepth, or from a Dynamic Depth container when the photo holds no
// GDepth values (the Google record's rule). not-held when there is none. walked, when given, is
// the lenient walk of photo that the caller keeps: the read then walks it no more.
Result<StoredDepth> readStoredDepth(Parallaxor& px, ByteSpan photo, const std::string& name,
                                    const JpegWalk* walked = nullptr);

// An image's samples (grey PNG of 8 or 16 bits, or JPEG); bad-image when it does not decode.
Result<GreyRaster> decodeRaster(const std::vector<uint8_t>& image, const char* what);

// Each code as its distance in metres; the errors of Photo::readDistances.
Result<Distances> distancesOf(const DepthCoding& coding, const GreyRaster& codes);

// The same samples on another grid: codes by the nearest sample, distances bilinearly.
// out-of-memory when OpenCV can not make the new grid.
Result<GreyRaster> resampled(const GreyRaster& raster, const PictureSize& size);
Status resample(Distances& distances, const PictureSize& size);

}  // namespace stereo
