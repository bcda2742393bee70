// render: pictures made from a photo's depth. render refocus focuses the all-in-focus picture
// anew at a point, blurred as a wide lens would blur it, into a JPEG or back into the photo.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ParallaxorApi.h"
#include "ParallaxorRender.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Output.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor render refocus PHOTO --at X,Y [--aperture A] (-o OUT.jpg | --store)\n"
    "\n"
    "Renders the photo focused at the distance found at X,Y (pixels of the picture, or\n"
    "fractions 0..1 when both have a decimal point or a %: --at 0.3,0.7 or --at 30%,70%),\n"
    "from its all-in-focus picture (the clear image, else the picture) and its depth map\n"
    "decoded to metres (GDepth Format, Near, Far). What lies at that distance stays sharp;\n"
    "the rest is blurred with a disc as a thin lens would blur it, nearer things over farther.\n"
    "\n"
    "  --at X,Y          the focus point (required)\n"
    "  --aperture A      the blur a point at infinity gets (GFocus BlurAtInfinity): a fraction\n"
    "                    of the width (0.01, or 1%), pixels (12px), or the refocus\n"
    "                    configuration's depth-of-field level (dof:8, a thousandth of the\n"
    "                    width a level); default 1% of the width\n"
    "  -o OUT.jpg        write the picture to OUT ('-' standard output); --force replaces OUT\n"
    "  --store           write it into PHOTO as its refocused picture, with the configuration's\n"
    "                    touch point and GFocus FocalPointX/Y, FocalDistance and BlurAtInfinity\n"
    "                    set to the new focus, in one edit under the photo's lock\n"
    "  --quality Q       JPEG quality, default 92\n"
    "\n"
    "example: parallaxor render refocus photo.jpg --at 0.33,0.7 --aperture 1.5% -o ball.jpg\n"
    "         parallaxor render refocus photo.jpg --at 940,490 --store\n";

// Strips one trailing % and reports it without scaling, so "1.5%" gives 1.5 with percent true and
// the caller divides. The text has to be a number to its end: "", "%" and "12abc" are refused, as
// are "nan" and "1e999", which overflows to infinity.
bool parseNumber(std::string text, double& out, bool& percent) {
  percent = !text.empty() && text.back() == '%';
  if (percent) text.pop_back();
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && std::isfinite(out);
}

// "X,Y": pixels, or fractions when both carry a decimal point or a %.
bool parsePoint(const std::string& text, stereo::RefocusParams& params) {
  // Splits at the first comma; with "1,2,3" the second part is "2,3", which parseNumber refuses.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  const std::string xs = text.substr(0, comma);
  const std::string ys = text.substr(comma + 1);
  bool xp = false, yp = false;
  double x = 0, y = 0;
  if (!parseNumber(xs, x, xp) || !parseNumber(ys, y, yp)) return false;
  // The way the numbers are written decides, not their size: "1,1" is a pixel, "1.0,1.0" a pair of
  // fractions. The two styles may be mixed, so "0.5,70%" becomes 0.5 and 0.7.
  const bool fractions =
      (xp || xs.find('.') != std::string::npos) && (yp || ys.find('.') != std::string::npos);
  params.focus =
      fractions ? stereo::RefocusParams::Focus::Fraction : stereo::RefocusParams::Focus::Pixel;
  params.x = xp ? x / 100 : x;
  params.y = yp ? y / 100 : y;
  return true;
}

// Tells the unit by the prefix or suffix: "dof:8" is level 8, "12px" is 12 pixels, and "1.5%" or
// "0.015" are both the fraction 0.015. The unit is set before the number is parsed, so params is
// not to be used after a false.
bool parseAperture(std::string text, stereo::RefocusParams& params) {
  using A = stereo::RefocusParams::Aperture;
  bool percent = false;
  if (text.rfind("dof:", 0) == 0) {
    params.apertureUnit = A::DofLevel;
    // A % makes no sense on a level, nor on pixels below, so "dof:8%" is refused although its
    // number parses.
    return parseNumber(text.substr(4), params.aperture, percent) && !percent;
  }
  // The length test leaves a bare "px" to the last case, where it fails as a number.
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "px") == 0) {
    params.apertureUnit = A::Pixels;
    return parseNumber(text.substr(0, text.size() - 2), params.aperture, percent) && !percent;
  }
  params.apertureUnit = A::FractionOfWidth;
  if (!parseNumber(text, params.aperture, percent)) return false;
  if (percent) params.aperture /= 100;
  return true;
}

// Checks the options first, then renders, then either stores the picture in the photo or encodes
// it to the output. The order matters for the user: a mistyped option or an output that may not be
// written is reported before the photo is opened and the rendering is paid for.
int runRefocusRender(const Args& args, const std::string& path) {
  stereo::RefocusParams params;
  if (!args.has("at")) return usage("render", "give the focus point with --at X,Y");
  if (!parsePoint(args.value("at"), params)) {
    return usage("render", "--at takes X,Y (pixels, or fractions such as 0.3,0.7)");
  }
  // Without --aperture, params keeps the aperture it was constructed with.
  if (args.has("aperture") && !parseAperture(args.value("aperture"), params)) {
    return usage("render", "--aperture takes a fraction (0.01 or 1%), pixels (12px) or dof:LEVEL");
  }
  // The help text states this default too; change both together.
  int quality = 92;
  if (args.has("quality")) {
    double q = 0;
    bool percent = false;
    // Comparing with the floor refuses 92.5, and the range test keeps the value within 1 to 100,
    // so the cast below loses nothing.
    if (!parseNumber(args.value("quality"), q, percent) || percent || q != std::floor(q) ||
        q < 1 || q > 100) {
      return usage("render", "--quality takes 1 to 100");
    }
    quality = static_cast<int>(q);
  }
  const bool store = args.has("store");
  // Equal means that both were given or neither, so this one test covers the two mistakes.
  if (store == args.has("o")) return usage("render", "give one of -o OUT and --store");
  const std::string out = args.value("o");
  std::string error;
  // An early refusal only: writeOutput checks a file again, since it may have appeared while the
  // picture was being rendered.
  if (!store && !checkOutput(out, args.has("force"), error)) return fail(error);

  stereo::Result<stereo::Photo> photo = stereo::Photo::open(path);
  if (!photo.isOk()) return failWith(photo.status(), path);
  stereo::Result<stereo::Refocused> rendered = stereo::renderRefocus(*photo, params);
  if (!rendered.isOk()) return failWith(rendered.status(), path + ": nothing rendered");
  const stereo::Refocused& r = *rendered;
  // snprintf cuts a longer text to fit and still terminates it, so the line can lose its end but
  // not overrun the array.
  char focus[160];
  std::snprintf(focus, sizeof focus,
                "focused at %.2f m (pixel %d,%d), blur at infinity %.2f px (%.4g of the width)",
                r.focalDistance, r.pixelX, r.pixelY, r.blurAtInfinity * r.image.width,
                r.blurAtInfinity);
  if (store) {
    // Takes the rendering itself, not the JPEG made further down, so quality has to be passed
    // along here as well.
    const stereo::Status stored = stereo::storeRefocus(*photo, r, quality);
    if (!stored.isOk()) return failWith(stored, path + ": left unchanged");
    std::printf("updated %s: new refocused picture %dx%d, %s\n", path.c_str(), r.image.width,
                r.image.height, focus);
    return kExitOk;
  }
  stereo::Result<std::vector<uint8_t>> jpeg = stereo::encodeJpeg(r.image, quality);
  if (!jpeg.isOk()) return failWith(jpeg.status(), path);
  if (!writeOutput(out, jpeg->data(), jpeg->size(), args.has("force"), error)) return fail(error);
  // When the picture goes to standard output, the message moves to stderr so that the stream holds
  // the JPEG alone.
  std::fprintf(out == "-" ? stderr : stdout, "wrote %s (%zu bytes, %dx%d): %s\n", out.c_str(),
               jpeg->size(), r.image.width, r.image.height, focus);
  return kExitOk;
}

}  // namespace

// Parses the command line and checks the words: the rendering's name first, then exactly one
// photo. The name is tested before the count, so a misspelt rendering is named as such even if the
// photo is missing too.
int runRender(const Words& argv) {
  Args args;
  const int early = parseCommandLine("render", kHelp, argv,
                                     {{"at", 0, true, false},
                                      {"aperture", 0, true, false},
                                      {"o", 'o', true, false},
                                      {"store", 0, false, false},
                                      {"quality", 0, true, false},
                                      {"force", 'f', false, false}},
                                     args);
  if (early >= 0) return early;
  const Words& words = args.positionals();
  if (words.empty()) return usage("render", "give what to render: refocus");
  if (words[0] != "refocus") {
    return usage("render", "unknown rendering '" + words[0] + "' (refocus)");
  }
  if (words.size() != 2) return usage("render", "give one PHOTO");
  return runRefocusRender(args, words[1]);
}

}  // namespace cli
