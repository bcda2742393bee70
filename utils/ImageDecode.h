// Whether bytes decode as the image they claim to be: a JPEG through libjpeg-turbo (the whole
// picture, so a file cut short is caught), a PNG through libpng. Used wherever a picture comes in
// from outside or is checked in a stored photo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stereo {

class ImageDecode {
 public:
  struct Info {
    int width = 0;
    int height = 0;
    bool grey = false;  // PNG: one 8-bit grey channel
  };

  // Decodes the whole JPEG; false with the decoder's reason ("Premature end of JPEG file", ...).
  static bool jpeg(const uint8_t* data, size_t size, std::string* why, Info* info = nullptr);
  // Decodes the whole PNG; pixels, when given, receives the 8-bit grey pixels of a grey image.
  static bool png(const uint8_t* data, size_t size, std::string* why, Info* info = nullptr,
                  std::string* greyPixels = nullptr);

  static bool looksLikeJpeg(const uint8_t* data, size_t size);
  static bool looksLikePng(const uint8_t* data, size_t size);
};

}  // namespace stereo
