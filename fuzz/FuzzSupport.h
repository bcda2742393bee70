// What the fuzz targets and the seed generator share: a quiet log that still formats every line,
// small real JPEGs from libjpeg-turbo, a capture configuration, and checks that stop the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StereoBuffer.h"

namespace fuzzsupport {

using stereo::Bytes;

// Nothing reaches stderr, but every log line is still formatted (a bad format argument would
// show up under the sanitizers).
void quietLogs();

// A width x height RGB picture encoded by libjpeg-turbo: SOI, APP0, DQT, SOF0, DHT, SOS ... EOI.
Bytes makeJpeg(int width, int height, int seed, int quality = 80);
// Deterministic bytes.
Bytes pattern(size_t size, uint32_t seed);

// A capture configuration with every key the reader knows; the mask is maskWidth x maskHeight.
std::string captureConfig(int maskWidth, int maskHeight, int depthWidth, int depthHeight);

stereo::StereoBuffer view(Bytes& bytes);
stereo::StereoBuffer view(std::string& text);
Bytes copyOf(const stereo::StereoBuffer& buffer);
bool sameBytes(const stereo::StereoBuffer& a, const stereo::StereoBuffer& b);

// Reads every byte of the buffer, so the address sanitizer sees a buffer that points nowhere.
uint32_t touch(const stereo::StereoBuffer& buffer);

// Prints what broke and aborts: libFuzzer then keeps the input as a crash.
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace fuzzsupport
