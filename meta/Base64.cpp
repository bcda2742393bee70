/*
 * Converts between bytes and base64 text with nettle's one-shot encoder and its streaming decoder,
 * sizing each output before nettle writes to it.
 */
#include "meta/Base64.h"

#include <nettle/base64.h>

#include <cstdint>

namespace stereo {

std::string Base64::encode(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return std::string();
  std::string text(BASE64_ENCODE_RAW_LENGTH(size), '\0');
  base64_encode_raw(&text[0], size, data);
  return text;
}

size_t Base64::encodedLength(size_t size) { return BASE64_ENCODE_RAW_LENGTH(size); }

std::unique_ptr<char[]> Base64::encodeToText(const uint8_t* data, size_t size) {
  const size_t length = encodedLength(size);
  std::unique_ptr<char[]> text(new char[length + 1]);
  if (data != nullptr && size != 0) base64_encode_raw(text.get(), size, data);
  text[length] = '\0';
  return text;
}

bool Base64::decode(const char* text, size_t length, std::vector<uint8_t>* out) {
  if (out == nullptr) return false;
  out->clear();
  if (length == 0) return true;
  // The bound keeps the multiplication inside BASE64_DECODE_LENGTH from overflowing size_t.
  if (text == nullptr || length > SIZE_MAX / 8) return false;
  // nettle skips white space itself and rejects every other stray character.
  out->resize(BASE64_DECODE_LENGTH(length));
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // The buffer starts at nettle's upper bound, 6 bytes for 8 characters, and shrinks to the real
  // count at the end: "QUJDRA==" yields 4.
  size_t produced = out->size();
  if (!base64_decode_update(&ctx, &produced, out->data(), length, text)) return false;
  if (!base64_decode_final(&ctx)) return false;
  out->resize(produced);
  return true;
}

}  // namespace stereo
