// Base64 text of XMP buffer properties: standard alphabet, "=" padding, no line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stereo {

class Base64 {
 public:
  // The whole of data[0, size) as one line of base64 text.
  static std::string encode(const uint8_t* data, size_t size);
  // The same text as a zero-terminated array of encodedLength(size) + 1 characters, without
  // the string's zero fill first (values run to megabytes).
  static std::unique_ptr<char[]> encodeToText(const uint8_t* data, size_t size);
  static size_t encodedLength(size_t size);
  // Decodes text into out (replacing its content). White space and line breaks anywhere are
  // ignored, since other writers break long values into lines. false (out unspecified) for any
  // other character outside the alphabet, misplaced padding or a truncated last group.
  static bool decode(const char* text, size_t length, std::vector<uint8_t>* out);
};

}  // namespace stereo
