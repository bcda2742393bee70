// Base64 text of XMP buffer properties: standard alphabet, "=" padding, no line breaks.
// Table coders: values run to megabytes and are decoded on every read.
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
  // Writes encodedLength(size) characters to out (no terminator).
  static void encodeInto(const uint8_t* data, size_t size, char* out);

  // Decodes text into out (replacing its content). White space and line breaks anywhere are
  // ignored, since other writers break long values into lines. false (out unspecified) for any
  // other character outside the alphabet, misplaced padding or a truncated last group.
  static bool decode(const char* text, size_t length, std::vector<uint8_t>* out);
  // The byte count decode() gives for text, from its characters alone: exact for every text
  // that decodes; what decodeInto() then needs as capacity.
  static size_t decodedLength(const char* text, size_t length);
  // decode() into out[0, capacity): false when the text does not decode or needs more room;
  // *produced is the byte count written.
  static bool decodeInto(const char* text, size_t length, uint8_t* out, size_t capacity,
                         size_t* produced);

  // The characters of the alphabet and its padding, and the white space decode() skips.
  static bool isTextCharacter(char c);
  // Only such characters and white space, and at least one that is not white space;
  // *whitespace tells whether any white space was met.
  static bool isText(const char* text, size_t length, bool* whitespace);
  // decodedLength() of a text without white space, from its length and its end alone.
  static size_t plainDecodedLength(const char* text, size_t length);
  static bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
};

}  // namespace stereo
