// view: the page the tool writes, read as text. What the page does in a browser is
// tests/viewer.sh's.
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <cstring>
#include <string>
#include <vector>

#include "ToolRunner.h"
#include "bytes/Base64.h"

using namespace tooltest;
using testsupport::readFile;

namespace {

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The text between the first `open` after from and the next `close`.
std::string between(const std::string& page, const std::string& open, const std::string& close,
                    size_t from = 0) {
  // A missing `open` or `close` gives "", the same as nothing between them, so callers that need
  // the text check for empty.
  const size_t start = page.find(open, from);
  if (start == std::string::npos) return "";
  const size_t end = page.find(close, start + open.size());
  return end == std::string::npos ? ""
                                  : page.substr(start + open.size(), end - start - open.size());
}

// A hash source for a Content-Security-Policy: Base64 of the SHA-256 over exactly the bytes
// between the tags, in single quotes. One byte more or less, even a newline, gives another hash.
std::string cspHash(const std::string& text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  return "'sha256-" + stereo::Base64::encode(digest, sizeof digest) + "'";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Page {
  std::string html;
  rapidjson::Document data;
};

// `parallaxor view PHOTO -o PAGE`, which must succeed, and the page's data.
void viewPage(const std::string& photo, const testsupport::TempDir& dir, Page& page,
              std::string* out = nullptr) {
  // Results go out through references and pointers because gtest's ASSERT macros work only in
  // functions that return void.
  const std::string path = dir.file("page.html");
  const ToolRun run = runTool({"view", photo, "-o", path, "--force"});
  ASSERT_EQ(run.code, 0) << run.err;
  if (out != nullptr) *out = run.out;
  page.html = textOf(readFile(path));
  // The data ends at the first closing script tag, so one standing raw inside a value would cut
  // the JSON short and fail the parse below.
  const std::string json =
      between(page.html, "<script id=\"px-data\" type=\"application/json\">", "</script>");
  ASSERT_TRUE(parseJson(json, page.data));
}

bool haveExifTool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

}  // namespace

TEST(ToolView, ThePageIsOneFileWhosePolicyAllowsOnlyItsOwnScriptAndStyle) {
  testsupport::TempDir dir;
  Page page;
  std::string out;
  viewPage(demoOutput().photo, dir, page, &out);
  EXPECT_NE(out.find("depth 320x240 from GDepth, RangeInverse 17 to 112 m"), std::string::npos)
      << out;
  const std::string csp =
      between(page.html, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  // rfind at position 0 tests for a prefix. With 'none' as the default, whatever the later
  // directives do not allow is blocked, so script and style depend on their hashes.
  EXPECT_EQ(csp.rfind("default-src 'none'; ", 0), 0u) << csp;
  // The data block's tag has attributes, so searching for the bare tag finds the page's own script
  // instead.
  const std::string script = between(page.html, "<script>", "</script>");
  const std::string style = between(page.html, "<style>", "</style>");
  ASSERT_FALSE(script.empty());
  EXPECT_NE(csp.find("script-src " + cspHash(script) + ";"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src " + cspHash(style) + ";"), std::string::npos) << csp;
  // Nothing the page names lies outside it.
  for (const char* outside : {"src=\"", "http://", "https://", "@import", "url("}) {
    EXPECT_EQ(page.html.find(outside), std::string::npos) << outside;
  }
  // Each data: link is counted on both sides, so the counts are equal only when no href points
  // elsewhere.
  EXPECT_EQ(count(page.html, "href=\""), count(page.html, "href=\"data:"));
}

TEST(ToolView, ThePageCarriesThePictureDistancesLensRecordsAndCheck) {
  testsupport::TempDir dir;
  Page page;
  viewPage(demoOutput().photo, dir, page);
  const rapidjson::Value& d = page.data;
  EXPECT_EQ(d["picture"]["width"].GetInt(), 1280);
  EXPECT_EQ(d["picture"]["height"].GetInt(), 960);
  EXPECT_EQ(d["picture"]["orientation"].GetInt(), 1);
  EXPECT_STREQ(d["sharp"]["source"].GetString(), "the clear image");
  const rapidjson::Value& depth = d["depth"];
  ASSERT_TRUE(depth.IsObject());
  EXPECT_TRUE(depth["metric"].GetBool());
  EXPECT_DOUBLE_EQ(depth["far"].GetDouble(), 112);
  std::vector<uint8_t> raw;
  const std::string samples = depth["samples"].GetString();
  ASSERT_TRUE(stereo::Base64::decode(samples.data(), samples.size(), &raw));
  const int w = depth["width"].GetInt();
  // Four bytes a sample: a 320x240 map decodes to 307200 bytes. metresAt relies on this size.
  ASSERT_EQ(raw.size(), static_cast<size_t>(w * depth["height"].GetInt()) * 4);
  // x and y are fractions of width and height, from 0 to below 1. On a 320x240 map (0.30, 0.10) is
  // column 96 of row 24: sample 24 * 320 + 96 = 7776, at byte 31104. memcpy is used because the
  // bytes need not be aligned for a float.
  auto metresAt = [&](double x, double y) {
    float m;
    std::memcpy(
        &m,
        &raw[(static_cast<size_t>(y * depth["height"].GetInt()) * w + static_cast<size_t>(x * w)) *
             4],
        4);
    return m;
  };
  // The ball stands about 18 to 20 m away, the sky at Far.
  EXPECT_GT(metresAt(0.33, 0.70), 17);
  EXPECT_LT(metresAt(0.33, 0.70), 21);
  EXPECT_FLOAT_EQ(metresAt(0.30, 0.10), 112);
  EXPECT_NEAR(d["lens"]["blurAtInfinity"].GetDouble(), 0.055234075, 1e-9);
  for (const char* record : {"buffer", "depth", "segment", "config", "google"}) {
    ASSERT_TRUE(d["records"].HasMember(record)) << record;
    EXPECT_TRUE(d["records"][record]["found"].IsArray()) << record;
  }
  EXPECT_EQ(d["check"]["findings"].Size(), 0u);
}

// Missing depth is no error: the tool still exits with 0, and the page keeps a null depth with the
// reason in depthNote.
TEST(ToolView, APhotoWithoutDepthGivesThePictureAndANote) {
  testsupport::TempDir dir;
  Page page;
  std::string out;
  viewPage(demoOutput().input("camera.jpg"), dir, page, &out);
  EXPECT_NE(out.find("no depth"), std::string::npos) << out;
  EXPECT_TRUE(page.data["depth"].IsNull());
  EXPECT_NE(std::string(page.data["depthNote"].GetString()).find("no depth map"),
            std::string::npos);
}

TEST(ToolView, TextFromThePhotoCanNotCloseThePagesScript) {
  if (!haveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  testsupport::TempDir dir;
  const std::string photo = dir.file("hostile.jpg");
  // -o writes a changed copy, so the demo photo that other tests share stays as it is. The single
  // quotes keep the shell from taking < and > as redirections.
  const std::string cmd = "exiftool -q -o '" + photo +
                          "' '-XMP-GImage:ImageMimeType=</script><script>alert(1)</script>' '" +
                          demoOutput().photo + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Page page;
  viewPage(photo, dir, page);
  // The data block and the page's script close once each; the value arrives whole as data.
  EXPECT_EQ(count(page.html, "</script>"), 2u);
  // The value holds two closing script tags, so written raw it would bring the count above to 4.
  // Parsing undoes the escaping, so the original text is expected here.
  EXPECT_STREQ(page.data["records"]["google"]["imageMime"].GetString(),
               "</script><script>alert(1)</script>");
}

TEST(ToolView, AnExifOrientationReachesThePageAndLeavesThePicturesBytes) {
  if (!haveExifTool()) GTEST_SKIP() << "exiftool is not installed";
  testsupport::TempDir dir;
  const std::string photo = dir.file("turned.jpg");
  // The # makes ExifTool take 6 as the stored number, not as a description. It means a quarter
  // turn and differs from the demo photo's own 1.
  const std::string cmd =
      "exiftool -q -o '" + photo + "' -IFD0:Orientation#=6 '" + demoOutput().photo + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Page page;
  viewPage(photo, dir, page);
  EXPECT_EQ(page.data["picture"]["orientation"].GetInt(), 6);
  // The page turns picture and depth itself, so the picture it holds says nothing of turning
  // (browsers would turn it once more, and the depth not at all).
  std::vector<uint8_t> jpeg;
  const std::string text = page.data["picture"]["jpeg"].GetString();
  ASSERT_TRUE(stereo::Base64::decode(text.data(), text.size(), &jpeg));
  for (const Seg& s : segmentsOf(jpeg)) {
    // XMP uses the APP1 marker too, so the signature decides. The 8 is 2 length bytes plus 6 of
    // signature, checked before memcmp reads them.
    EXPECT_FALSE(s.marker == 0xFFE1 && s.length >= 8 &&
                 std::memcmp(&jpeg[s.payload()], "Exif\0\0", 6) == 0)
        << "an Exif segment at " << s.offset;
  }
}
