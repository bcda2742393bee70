// What a dual-camera phone hands over at capture, made here at three sizes: the camera JPEG, the
// side-by-side stereo image, the depth and debug buffers, the LDC table, the clear image, the
// depth map and the configuration JSON. The JPEGs come from libjpeg-turbo over a textured scene,
// so their sizes per pixel are those of real camera files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"
#include "StereoCaptureInfo.h"

namespace bench {

using stereo::Bytes;

struct PhotoSize {
  const char* name;  // "2MP", "12MP", "48MP"
  int width;
  int height;
};

// The three sizes benchmarked, smallest first; index is the benchmark argument.
const std::vector<PhotoSize>& photoSizes();

struct PhotoSet {
  PhotoSize size;
  int depthWidth = 0;
  int depthHeight = 0;
  Bytes camera;
  Bytes jps;
  Bytes depthBuffer;
  Bytes debugBuffer;
  Bytes ldc;
  Bytes clearImage;
  Bytes depthMap;
  Bytes config;

  // Every input of the capture, in bytes.
  uint64_t inputBytes() const;
  // Points info's buffers at this set's bytes (which stay this set's).
  void fill(stereo::StereoCaptureInfo& info);
};

// Builds the set for a size (seed varies the scene). Takes about a second at 48 MP.
PhotoSet makePhotoSet(const PhotoSize& size, int seed = 1);

// A width x height RGB scene (gradients, edges and fine noise) encoded at the given quality.
Bytes makeJpeg(int width, int height, int seed, int quality = 92);

stereo::StereoBuffer view(Bytes& bytes);
Bytes copyOf(const stereo::StereoBuffer& buffer);

bool readFile(const std::string& path, Bytes* out);
bool writeFile(const std::string& path, const Bytes& bytes);

}  // namespace bench
