#include "bytes/Base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace stereo {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Per character: its 6-bit value, or one of the classes below.
constexpr uint8_t PAD = 64;
constexpr uint8_t SPACE = 65;
constexpr uint8_t BAD = 66;

constexpr std::array<uint8_t, 256> makeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = BAD;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(ALPHABET[i])] = i;
  table['='] = PAD;
  // Also vertical tab and form feed, which the decoder before this one skipped as well.
  for (char c : {' ', '\t', '\n', '\r', '\v', '\f'}) table[static_cast<uint8_t>(c)] = SPACE;
  return table;
}

constexpr std::array<uint8_t, 256> TABLE = makeTable();

// The two characters of every 12-bit value: one lookup for each half of a 3-byte group.
constexpr std::array<char, 8192> makePairs() {
  std::array<char, 8192> pairs{};
  for (size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = ALPHABET[v >> 6];
    pairs[2 * v + 1] = ALPHABET[v & 63];
  }
  return pairs;
}

constexpr std::array<char, 8192> PAIRS = makePairs();

inline void putPair(uint32_t v, char* out) { std::memcpy(out, &PAIRS[2 * v], 2); }

// Per character its 6-bit value already shifted to its place in a group of four, or NOT_SYMBOL:
// a group is the OR of four lookups, and one test of the OR finds any character outside the
// alphabet.
constexpr uint32_t NOT_SYMBOL = 0x01000000;

constexpr std::array<uint32_t, 256> makeShifted(int shift) {
  std::array<uint32_t, 256> table{};
  for (auto& entry : table) entry = NOT_SYMBOL;
  for (uint32_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(ALPHABET[i])] = i << shift;
  return table;
}

constexpr std::array<uint32_t, 256> FIRST = makeShifted(18);
constexpr std::array<uint32_t, 256> SECOND = makeShifted(12);
constexpr std::array<uint32_t, 256> THIRD = makeShifted(6);
constexpr std::array<uint32_t, 256> FOURTH = makeShifted(0);

inline uint32_t groupOf(const char* text) {
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  return FIRST[t[0]] | SECOND[t[1]] | THIRD[t[2]] | FOURTH[t[3]];
}

inline void putGroup(uint32_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v);
}

// Sixteen characters at once where the compiler offers vectors (SSE2, NEON), for the scan of
// every large value before the parse.
using Chars = uint8_t __attribute__((vector_size(16)));
using Mask = int8_t __attribute__((vector_size(16)));  // what comparing Chars gives

inline Chars splat(uint8_t c) { return Chars{} + c; }

inline Mask inRange(Chars c, uint8_t low, uint8_t high) {
  return c - splat(low) <= splat(static_cast<uint8_t>(high - low));
}

inline bool anySet(Mask v) {
  uint64_t halves[2];
  std::memcpy(halves, &v, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

inline uint8_t classOf(char c) { return TABLE[static_cast<uint8_t>(c)]; }

}  // namespace

size_t Base64::encodedLength(size_t size) { return (size + 2) / 3 * 4; }

void Base64::encodeInto(const uint8_t* data, size_t size, char* out) {
  size_t i = 0;
  // Values run to megabytes: two groups a step, two pair lookups each.
  for (; size - i >= 6; i += 6) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    const uint32_t w =
        (uint32_t{data[i + 3]} << 16) | (uint32_t{data[i + 4]} << 8) | data[i + 5];
    putPair(v >> 12, out);
    putPair(v & 0xFFF, out + 2);
    putPair(w >> 12, out + 4);
    putPair(w & 0xFFF, out + 6);
    out += 8;
  }
  for (; size - i >= 3; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    putPair(v >> 12, out);
    putPair(v & 0xFFF, out + 2);
    out += 4;
  }
  if (size - i == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    *out++ = ALPHABET[v >> 18];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  } else if (size - i == 2) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *out++ = ALPHABET[v >> 18];
    *out++ = ALPHABET[(v >> 12) & 63];
    *out++ = ALPHABET[(v >> 6) & 63];
    *out++ = '=';
  }
}

std::string Base64::encode(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return std::string();
  std::string text(encodedLength(size), '\0');
  encodeInto(data, size, &text[0]);
  return text;
}

std::unique_ptr<char[]> Base64::encodeToText(const uint8_t* data, size_t size) {
  const size_t length = encodedLength(size);
  std::unique_ptr<char[]> text(new char[length + 1]);
  if (data != nullptr && size != 0) encodeInto(data, size, text.get());
  text[length] = '\0';
  return text;
}

bool Base64::isTextCharacter(char c) { return classOf(c) <= PAD; }

bool Base64::isText(const char* text, size_t length, bool* whitespace) {
  if (text == nullptr) return false;
  Mask spaces{};
  Mask symbols{};
  size_t i = 0;
  for (; length - i >= sizeof(Chars); i += sizeof(Chars)) {
    Chars c;
    std::memcpy(&c, text + i, sizeof(c));
    // Letters of either case fold onto the lower-case range; '\t' to '\r' are the five controls
    // the table counts as white space.
    const Mask symbol = inRange(c | splat(0x20), 'a', 'z') | inRange(c, '0', '9') |
                        (c == splat('+')) | (c == splat('/')) | (c == splat('='));
    const Mask space = (c == splat(' ')) | inRange(c, '\t', '\r');
    if (anySet(~(symbol | space))) return false;
    spaces |= space;
    symbols |= symbol;
  }
  bool space = anySet(spaces);
  bool symbol = anySet(symbols);
  for (; i < length; ++i) {
    const uint8_t c = classOf(text[i]);
    if (c == BAD) return false;
    space = space || c == SPACE;
    symbol = symbol || c <= PAD;
  }
  if (whitespace != nullptr) *whitespace = space;
  return symbol;
}

size_t Base64::plainDecodedLength(const char* text, size_t length) {
  size_t padding = 0;
  while (padding < 2 && padding < length && text[length - 1 - padding] == '=') ++padding;
  return length / 4 * 3 - std::min(length / 4 * 3, padding);
}

size_t Base64::decodedLength(const char* text, size_t length) {
  if (text == nullptr) return 0;
  size_t symbols = 0;
  size_t padding = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t k = classOf(text[i]);
    if (k < PAD) {
      ++symbols;
    } else if (k == PAD) {
      ++padding;
    }
  }
  // A whole text is groups of four; padding only shortens the last one.
  const size_t whole = (symbols + padding) / 4 * 3;
  return padding <= 2 && padding <= whole ? whole - padding : whole;
}

bool Base64::decodeInto(const char* text, size_t length, uint8_t* out, size_t capacity,
                        size_t* produced) {
  size_t written = 0;
  if (produced != nullptr) *produced = 0;
  if (length == 0) return true;
  if (text == nullptr) return false;
  size_t i = 0;
  uint32_t group = 0;
  int filled = 0;   // symbols in group
  int padding = 0;  // "=" seen; only white space and "=" may follow the first
  for (;;) {
    // Plain runs of whole groups, the common case, eight characters at a time.
    if (filled == 0 && padding == 0) {
      while (length - i >= 8 && capacity - written >= 6) {
        const uint32_t v = groupOf(text + i);
        const uint32_t w = groupOf(text + i + 4);
        if (((v | w) & NOT_SYMBOL) != 0) break;
        putGroup(v, out + written);
        putGroup(w, out + written + 3);
        written += 6;
        i += 8;
      }
      while (length - i >= 4 && capacity - written >= 3) {
        const uint32_t v = groupOf(text + i);
        if ((v & NOT_SYMBOL) != 0) break;
        putGroup(v, out + written);
        written += 3;
        i += 4;
      }
    }
    if (i == length) break;
    const uint8_t k = classOf(text[i++]);
    if (k == SPACE) continue;
    if (k == BAD) return false;
    if (k == PAD) {
      // "=" stands only for the third or fourth symbol of a group.
      if (filled + padding < 2 || filled + padding >= 4) return false;
      ++padding;
      if (filled + padding == 4) {
        const size_t bytes = static_cast<size_t>(filled - 1);
        if (capacity - written < bytes) return false;
        if (filled == 2) {
          out[written++] = static_cast<uint8_t>(group >> 4);
        } else {
          out[written++] = static_cast<uint8_t>(group >> 10);
          out[written++] = static_cast<uint8_t>(group >> 2);
        }
        filled = 0;
        group = 0;
        padding = -1;  // the group is closed: nothing but white space may follow
      }
      continue;
    }
    if (padding != 0) return false;  // a symbol after padding
    group = (group << 6) | k;
    if (++filled == 4) {
      if (capacity - written < 3) return false;
      out[written++] = static_cast<uint8_t>(group >> 16);
      out[written++] = static_cast<uint8_t>(group >> 8);
      out[written++] = static_cast<uint8_t>(group);
      filled = 0;
      group = 0;
    }
  }
  if (produced != nullptr) *produced = written;
  return filled == 0 && padding <= 0;
}

bool Base64::decode(const char* text, size_t length, std::vector<uint8_t>* out) {
  if (out == nullptr) return false;
  out->clear();
  if (length == 0) return true;
  if (text == nullptr) return false;
  out->resize(decodedLength(text, length));
  size_t produced = 0;
  if (!decodeInto(text, length, out->data(), out->size(), &produced)) return false;
  out->resize(produced);
  return true;
}

}  // namespace stereo
