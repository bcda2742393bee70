/*
 * Checks the Base64 coder against nettle's on the same input. Random bytes of many lengths go
 * through encoding, comparison with nettle's text, and decoding back. A table of hand-written
 * texts then fixes which input is accepted, and each verdict is also put to nettle. The last test
 * covers decoding into a caller's array of fixed size.
 */
#include "bytes/Base64.h"

#include <gtest/gtest.h>
#include <nettle/base64.h>

#include <random>
#include <string>
#include <vector>

using stereo::Base64;

namespace {

// A fixed seed gives the same bytes on every run, so a failing length can be reproduced. The cast
// keeps the low 8 bits of each 32-bit draw.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// nettle's coder, which the table coder replaced: the same text, the same verdicts.
bool nettleDecode(const std::string& text, std::vector<uint8_t>* out) {
  // The macro gives an upper bound for the decoded size, and the extra byte keeps data() usable
  // for empty text. The real count comes back in produced, and the vector is cut to it at the end.
  out->assign(BASE64_DECODE_LENGTH(text.size()) + 1, 0);
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  size_t produced = out->size();
  // The update step refuses bad characters. The final step refuses text that stops inside a group,
  // such as "QQ".
  if (!base64_decode_update(&ctx, &produced, out->data(), text.size(), text.data()) ||
      !base64_decode_final(&ctx)) {
    return false;
  }
  out->resize(produced);
  return true;
}

}  // namespace

TEST(Base64Test, EncodesLikeNettleAndDecodesItsOwnTextBack) {
  std::vector<size_t> sizes;
  // Lengths 0 to 69 hit each remainder modulo 3, and so each padding form, many times.
  for (size_t n = 0; n < 70; ++n) sizes.push_back(n);
  sizes.push_back(100001);  // every 12-bit pair of the encoder's table, many times over
  for (size_t n : sizes) {
    const std::vector<uint8_t> bytes = randomBytes(n, static_cast<unsigned>(n));
    const std::string text = Base64::encode(bytes.data(), n);
    std::string reference(BASE64_ENCODE_RAW_LENGTH(n), '\0');
    if (n > 0) base64_encode_raw(&reference[0], n, bytes.data());
    EXPECT_EQ(text, reference) << n;
    EXPECT_EQ(text.size(), Base64::encodedLength(n));
    EXPECT_EQ(Base64::decodedLength(text.data(), text.size()), n);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Base64::decode(text.data(), text.size(), &back)) << text;
    EXPECT_EQ(back, bytes);
  }
}

// Other writers break lines and indent; anything else outside the alphabet, padding that is not
// at the end of the last group, and a cut-off group are refused.
TEST(Base64Test, SkipsWhiteSpaceAndRejectsEverythingElseAsNettleDid) {
  // The text is a std::string so that a NUL can sit inside it: "QU\0D" is built with an explicit
  // length of 4 and would otherwise end after "QU".
  const struct {
    std::string text;
    bool accepted;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {" Q\tU\r\nJ D\n", true, "ABC"},
      {"QUJD\nQQ==\n", true, "ABCA"},
      {"QQ", false, ""},
      {"QQ=", false, ""},
      {"QUJ", false, ""},
      {"Q===", false, ""},
      {"=QQQ", false, ""},
      {"QQ==QQ==", false, ""},
      {"QQ==Q", false, ""},
      {"QU*D", false, ""},
      {"QUJD-_", false, ""},
      {std::string("QU\0D", 4), false, ""},
      {"QUJD\f\v", true, "ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    const bool accepted = Base64::decode(c.text.data(), c.text.size(), &out);
    EXPECT_EQ(accepted, c.accepted);
    if (accepted) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
    std::vector<uint8_t> reference;
    // Compares nettle with the coder's actual verdict, so a wrong entry in the table shows up
    // apart from a disagreement between the two coders.
    EXPECT_EQ(nettleDecode(c.text, &reference), accepted);
  }
}

// Eight characters without padding decode to 8 / 4 * 3 = 6 bytes: room for 5 is refused and room
// for exactly 6 is enough.
TEST(Base64Test, DecodeIntoRefusesTooLittleRoom) {
  const std::string text = "QUJDREVG";  // "ABCDEF"
  uint8_t out[6];
  size_t produced = 0;
  EXPECT_FALSE(Base64::decodeInto(text.data(), text.size(), out, 5, &produced));
  EXPECT_TRUE(Base64::decodeInto(text.data(), text.size(), out, 6, &produced));
  EXPECT_EQ(produced, 6u);
  EXPECT_EQ(std::string(out, out + 6), "ABCDEF");
}
