// A depth map drawn for people. The stored map codes Near as 0 (black) and Far as the largest
// code, so shown as it is, near is dark; the preview decodes each code to its distance and draws
// near bright, in a colour map.
#pragma once

#include <string>

#include "StereoBuffer.h"
#include "tools/Cli.h"

namespace cli {

// An RGB PNG of a grey PNG or JPEG depth map whose codes mean distances by format
// ("RangeInverse", "RangeLinear"), near and far: the nearest distance brightest, the farthest
// black, in steps of inverse distance (linear in distance when near is 0). False, with one
// sentence in error, when the map does not decode or its range holds no distances.
// The preview's colour map, in kDepthColourStops stops from the farthest (t = 0) to the nearest
// (t = 1); between them it runs linearly.
constexpr int kDepthColourStops = 8;
void depthColour(double t, uint8_t rgb[3]);

bool depthPreviewPng(const stereo::StereoBuffer& depthMap, const std::string& format, double near,
                     double far, Bytes& png, std::string& error);

}  // namespace cli
