// Whether bytes decode as the image they claim to be: a JPEG through libjpeg-turbo (the whole
// picture, so a file cut short is caught), a PNG through libpng. Used wherever a picture comes in
// from outside or is checked in a stored photo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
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

  // jpeg() on a thread of its own, so that the caller prepares the rest of its work meanwhile
  // (the decode is most of a refocus write). Without a thread to be had it decodes in wait().
  // The bytes must stay as they are until wait() returns or the object is gone.
  class JpegProof {
   public:
    JpegProof(const uint8_t* data, size_t size);
    ~JpegProof();  // waits for the decode
    JpegProof(const JpegProof&) = delete;
    JpegProof& operator=(const JpegProof&) = delete;
    // jpeg()'s answer, waiting for it the first time; why as jpeg() gives it.
    bool wait(std::string* why);

   private:
    std::future<std::string> mFailure;  // empty: the picture decodes
    bool mDone = false;
    std::string mWhy;
  };
};

}  // namespace stereo
