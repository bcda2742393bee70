// A depth map drawn for people. The stored map codes Near as 0 (black) and Far as the largest
// code, so shown as it is, near is dark; the preview draws the decoded distances near bright,
// in a colour map.
#pragma once

#include <string>

#include "ParallaxorApi.h"
#include "tools/Cli.h"

namespace cli {

// The preview's colour map, in kDepthColourStops stops from the farthest (t = 0) to the nearest
// (t = 1); between them it runs linearly.
constexpr int kDepthColourStops = 8;
void depthColour(double t, uint8_t rgb[3]);

// An RGB PNG of distances (stereo::Photo::readDistances): the nearest distance of their range
// brightest, the farthest black, in steps of inverse distance (linear in distance when the range
// starts at 0). False, with one sentence in error, when the PNG can not be made.
bool depthPreviewPng(const stereo::Distances& distances, Bytes& png, std::string& error);

}  // namespace cli
