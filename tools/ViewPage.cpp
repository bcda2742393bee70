/*
 * Assembles the viewer as one HTML string. The photo's bytes, depth samples, records and findings
 * become a single JSON object, which goes into an embedded template together with the style, the
 * script and a Content-Security-Policy. The policy holds hashes of the same style and script
 * strings that are pasted in, so both have to come from the same constants. The two JPEG helpers
 * do not touch the page: they read a picture's size and orientation, or drop its Exif, for a
 * caller that fills the page data.
 */
#include "tools/ViewPage.h"

#include <nettle/sha2.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "ParallaxorImages.h"
#include "tools/DepthPreview.h"
#include "tools/Json.h"
#include "tools/ViewerAssets.h"

namespace cli {

namespace {

std::string base64(const Bytes& bytes) { return stereo::base64Encode(bytes.data(), bytes.size()); }

// The 'sha256-...' source of an inline script or style, as CSP spells it.
std::string cspHash(const char* text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  // The browser hashes the exact text between the tags, so the terminating NUL stays out and the
  // template may put nothing, not even a line break, between a tag and its mark.
  const std::string s(text);
  sha256_update(&ctx, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  return "'sha256-" + stereo::base64Encode(digest, sizeof digest) + "'";
}

// JSON inside a script element: no '<' may close it early. \u003c means the same to the parser.
std::string scriptSafe(const char* json) {
  std::string out;
  for (const char* c = json; *c != '\0'; ++c) {
    if (*c == '<') {
      out += "\\u003c";
    } else {
      out += *c;
    }
  }
  return out;
}

std::string dataJson(const ViewPageData& d) {
  JsonStringBuffer text;
  CompactJsonWriter w(text);
  w.StartObject();
  jsonFields(w, "name", d.name);
  jsonObject(w, "picture", "width", d.pictureFacts.width, "height", d.pictureFacts.height,
             "orientation", d.pictureFacts.orientation, "jpeg", base64(d.picture));
  jsonObject(w, "sharp", "source", d.sharpSource, "jpeg", base64(d.sharp));
  w.Key("depth");
  if (d.depth.held) {
    const ViewDepth& v = d.depth;
    // Little-endian float32, as the page's Float32Array reads it on every machine it runs on.
    Bytes raw(v.samples.size() * 4);
    for (size_t i = 0; i < v.samples.size(); ++i) {
      uint32_t bits;
      std::memcpy(&bits, &v.samples[i], 4);
      // Shifting takes the lowest byte first whatever the host's byte order: 1.0f has the bits
      // 0x3F800000 and becomes 00 00 80 3F.
      for (int b = 0; b < 4; ++b) raw[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    jsonElement(w, "width", v.width, "height", v.height, "metric", v.metric, "near", v.nearest,
                "far", v.farthest, "source", v.source, "format", v.format, "note", v.note,
                "samples", base64(raw));
  } else {
    w.Null();
  }
  // Written with or without depth: it says why there is none, or why the samples are not metres.
  jsonFields(w, "depthNote", d.depth.note);
  jsonObject(w, "lens", "blurAtInfinity", d.lens.blurAtInfinity, "focalDistance",
             d.lens.focalDistance, "focalPointX", d.lens.focalPointX, "focalPointY",
             d.lens.focalPointY);
  w.Key("colours");
  w.StartArray();
  for (int i = 0; i < kDepthColourStops; ++i) {
    uint8_t rgb[3];
    // Dividing by the stops less one makes the first stop exactly 0 and the last exactly 1; it
    // needs at least two stops.
    depthColour(static_cast<double>(i) / (kDepthColourStops - 1), rgb);
    w.StartArray();
    for (const uint8_t c : rgb) w.Int(c);
    w.EndArray();
  }
  w.EndArray();
  w.Key("records");
  w.StartObject();
  for (const auto& record : d.records) {
    w.Key(record.first.c_str());
    // The text goes in as it is, without being parsed, so a record that is not one complete JSON
    // object would spoil the whole page's data.
    w.RawValue(record.second.data(), record.second.size(), rapidjson::kObjectType);
  }
  w.EndObject();
  w.Key("check");
  w.StartObject();
  w.Key("findings");
  w.StartArray();
  for (const Finding& f : d.findings) {
    jsonElement(w, "severity", stereo::severityName(f.severity), "offset", f.offset, "message",
                f.message);
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  // In JSON a '<' can stand only inside a string, where the escape is valid, so one pass over the
  // finished text covers the raw records too.
  return scriptSafe(text.GetString());
}

}  // namespace

bool viewPictureOf(stereo::ByteSpan jpeg, ViewPicture& out, std::string& error) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  // Only the header is parsed and no pixels are decoded. On failure out keeps its old values.
  if (!tj || tjDecompressHeader3(tj.get(), jpeg.data, static_cast<unsigned long>(jpeg.size), &width,
                                 &height, &subsampling, &colourspace) != 0) {
    error = "the picture has no frame header libjpeg-turbo can read";
    return false;
  }
  out.width = width;
  out.height = height;
  out.orientation = stereo::exifOrientation(jpeg.data, jpeg.size);
  return true;
}

Bytes withoutExif(stereo::ByteSpan jpeg) { return stereo::withoutExif(jpeg.data, jpeg.size); }

std::string viewPageHtml(const ViewPageData& data) {
  const std::string csp = "default-src 'none'; script-src " + cspHash(kViewerScript) +
                          "; style-src " + cspHash(kViewerStyle) +
                          "; img-src data:; base-uri 'none'; form-action 'none'";
  const std::vector<std::pair<std::string, std::string>> fills = {{"@CSP@", csp},
                                                                  {"@STYLE@", kViewerStyle},
                                                                  {"@DATA@", dataJson(data)},
                                                                  {"@SCRIPT@", kViewerScript}};
  // Each mark is filled once, in the template's order, so nothing filled in is read again.
  std::string page;
  const std::string templ = kViewerPage;
  size_t at = 0;
  for (const auto& fill : fills) {
    const size_t mark = templ.find(fill.first, at);
    if (mark == std::string::npos) continue;
    page.append(templ, at, mark - at);
    page += fill.second;
    // Continues behind the mark in the template, not in the page. With "a@CSP@b" the mark is at 1,
    // "a" and the policy are appended, at becomes 6, and the last append adds "b".
    at = mark + fill.first.size();
  }
  page.append(templ, at, std::string::npos);
  return page;
}

}  // namespace cli
