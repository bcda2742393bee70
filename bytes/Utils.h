#pragma once

#include <string>

#include "StereoBuffer.h"

namespace stereo {

// Number and buffer texts and the PNG encoders (files: bytes/Files.h; switches: base/Switches.h).
class Utils {
 public:
  static void int2str(const int& value, std::string& out);
  static void d2str(const double& value, std::string& out);
  static std::string int2str(int value);
  static std::string d2str(double value);
  static std::string buffer2Str(const StereoBuffer& buffer);
  static std::string buffer2Str(const StereoBuffer& buffer, unsigned length);
  static std::string buffer2Str(const StereoBuffer& buffer, unsigned offset, unsigned length);
  static std::string intToHexString(int value);

  // 8-bit RGBA PNG, white, alpha = the raster's bytes. out is set only on success.
  static void encodePng(const StereoBuffer& buffer, int width, int height, StereoBuffer& out);
  // 8-bit grey PNG, grey = the raster's bytes. out is set only on success.
  static void encodeDepthToPng(const StereoBuffer& buffer, int width, int height,
                               StereoBuffer& out);
  // 16-bit grey PNG of two bytes per pixel in host order. out is set only on success.
  static void encodeGrey16Png(const StereoBuffer& buffer, int width, int height, StereoBuffer& out);
  // 8-bit RGB PNG of packed RGB (three bytes per pixel). out is set only on success.
  static void encodeRgbPng(const StereoBuffer& buffer, int width, int height, StereoBuffer& out);
};

}  // namespace stereo
