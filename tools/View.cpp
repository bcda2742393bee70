// view: one HTML page that shows a depth photo, refocuses it where it is tapped and tilts it
// with the pointer, in any browser with WebGL2 and without a network.
#include <string>

#include "ParallaxorApi.h"
#include "tools/Check.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Holdings.h"
#include "tools/Input.h"
#include "tools/Output.h"
#include "tools/Records.h"
#include "tools/ViewDepth.h"
#include "tools/ViewPage.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor view PHOTO [-o PAGE.html] [-f]\n"
    "\n"
    "Writes one self-contained HTML page (the photo's data, script and style inside it; it\n"
    "fetches nothing) that shows the picture, its depth as a colour map with a legend in\n"
    "metres, refocuses where it is clicked (WebGL2, a thin lens with a disc kernel, the\n"
    "aperture's blur at infinity from GFocus), tilts with the pointer or the device, and lists\n"
    "the photo's records and what check says. The view (focus point, aperture, picture or\n"
    "depth) is kept in the page's address: #focus=0.31,0.70&aperture=0.05&view=depth.\n"
    "Reads our photos, GDepth photos of other writers and Dynamic Depth photos.\n"
    "\n"
    "  -o, --output FILE  the page (default: PHOTO's name with .html, in the current\n"
    "                     directory; \"-\": standard output); an existing FILE is not\n"
    "                     replaced without --force\n"
    "  -f, --force        replace an existing FILE\n"
    "\n"
    "example: parallaxor view parallaxor-demo/photo.jpg -o photo.html\n";

// Cuts off the last extension: "trip/a.b.jpg" gives "a.b.html". A dot in first place does not
// count as one, so ".jpg" becomes ".jpg.html" and not a bare ".html".
std::string defaultPage(const std::string& photo) {
  std::string name = baseName(photo);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name + ".html";
}

// Looks for FF D8, the start-of-image marker, and the FF that opens the next marker. The size is
// tested first, so an empty or shorter buffer answers false before its data is read; runView needs
// that for photos without a clear image.
bool startsLikeJpeg(const stereo::StereoBuffer& b) {
  return b.size >= 3 && b.data[0] == 0xFF && b.data[1] == 0xD8 && b.data[2] == 0xFF;
}

// The picture without the stereo data: the page needs only what a browser shows.
Bytes pictureOf(const stereo::Photo& photo) {
  // A photo that strip refuses still gets its page: the fallback copies all its bytes, stereo data
  // included. On success the bytes are moved out of the result, which saves a copy of the picture.
  stereo::Result<stereo::Stripped> stripped = photo.strip();
  if (stripped.isOk()) return std::move(stripped.value().bytes);
  return Bytes(photo.data(), photo.data() + photo.size());
}

}  // namespace

// Gathers the page's parts from two forms of the photo: the picture comes from the stripped bytes,
// while records, depth and findings come from the unstripped photo, where the stereo data still
// is. The page is written last, so a photo that fails on the way does not replace an existing
// page.
int runView(const Words& argv) {
  Args args;
  const int early = parseCommandLine(
      "view", kHelp, argv, {{"output", 'o', true, false}, {"force", 'f', false, false}}, args);
  if (early >= 0) return early;
  if (args.positionals().size() != 1) return usage("view", "give one PHOTO");
  const std::string name = args.positionals()[0];
  const std::string pagePath = args.has("output") ? args.value("output") : defaultPage(name);
  if (pagePath.empty()) return usage("view", "-o needs a file");
  const bool force = args.has("force");

  std::string error;
  FileView file;
  InputPath input;
  if (!input.openJpeg(name, error, &file)) return fail(error);
  // Tested early, so that an output that is refused costs no parsing of the photo.
  if (!isStdStream(pagePath) && !checkOutput(pagePath, force, error)) return fail(error);

  ViewPageData data;
  data.name = baseName(input.name());
  stereo::Result<stereo::Photo> photo =
      stereo::Photo::fromBytes(file.bytes().data, file.bytes().size);
  if (!photo.isOk()) return failWith(photo.status(), name);
  const Bytes picture = pictureOf(photo.value());
  if (!viewPictureOf(spanOf(picture), data.pictureFacts, error)) return fail(name + ": " + error);
  data.picture = withoutExif(spanOf(picture));
  // Both arrays are filled by position in kinds but read below by RecordKind's value. So
  // allRecordKinds has to list the kinds in the order of their enum values, and no more than five
  // of them; a further kind needs larger arrays.
  Record records[5];
  Holdings holdings[5];
  const std::vector<RecordKind> kinds = allRecordKinds();
  for (size_t i = 0; i < kinds.size(); ++i) {
    // One unreadable record ends the command, so the records dereferenced after the loop have been
    // read with success.
    const stereo::Status read = readRecord(photo.value(), kinds[i], records[i]);
    if (!read.isOk()) {
      return failWith(read, name + ": the library could not read the " +
                                std::string(recordName(kinds[i])) + " record");
    }
    holdings[i] = findHoldings(photo.value(), records[i]);
    JsonStringBuffer text;
    JsonWriter writer(text);
    writeRecordJson(writer, records[i], &holdings[i]);
    data.records.emplace_back(recordName(kinds[i]), text.GetString());
  }
  const size_t depthAt = static_cast<size_t>(RecordKind::Depth);
  const size_t configAt = static_cast<size_t>(RecordKind::Config);
  const size_t googleAt = static_cast<size_t>(RecordKind::Google);
  const stereo::GoogleStereoInfo& google = *records[googleAt].google;
  const stereo::StereoConfigInfo& config = *records[configAt].config;
  data.depth = viewDepthOf(photo.value(), records[depthAt]);
  // The config record's clear image is preferred to Google's. With neither, data.sharp is not set
  // and the source text names the picture instead.
  if (startsLikeJpeg(config.clearImage)) {
    data.sharp = withoutExif({config.clearImage.data, config.clearImage.size});
    data.sharpSource = "the clear image";
  } else if (startsLikeJpeg(google.clearImage)) {
    data.sharp = withoutExif({google.clearImage.data, google.clearImage.size});
    data.sharpSource =
        holdings[googleAt].holds("clearImage") ? "the clear image (GImage)" : "the clear image";
  } else {
    data.sharpSource = "the picture (the photo has no clear image)";
  }
  const Holdings& g = holdings[googleAt];
  // A value the photo does not hold is skipped, so data.lens keeps its own default for it.
  if (g.holds("focusBlurAtInfinity")) data.lens.blurAtInfinity = google.focusBlurAtInfinity;
  if (g.holds("focusFocalDistance")) data.lens.focalDistance = google.focusFocalDistance;
  if (g.holds("focusFocalPointX")) data.lens.focalPointX = google.focusFocalPointX;
  if (g.holds("focusFocalPointY")) data.lens.focalPointY = google.focusFocalPointY;
  // Checks the file's bytes and not the picture, from which the stereo data has normally been
  // stripped.
  data.findings = checkPhoto(file.bytes());

  const std::string page = viewPageHtml(data);
  if (!writeOutput(pagePath, reinterpret_cast<const uint8_t*>(page.data()), page.size(), force,
                   error)) {
    return fail(error);
  }
  // With "-" the page itself is on standard output, so this line is left out.
  if (!isStdStream(pagePath)) {
    const ViewDepth& d = data.depth;
    // Metric depth is given with its range in metres; depth of another kind has the note in place
    // of a range.
    const std::string depthText =
        !d.held    ? "no depth"
        : d.metric ? "depth " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                         " from " + d.source + ", " + d.format + " " + numberText(d.nearest) +
                         " to " + numberText(d.farthest) + " m"
                   : "depth " + std::to_string(d.width) + "x" + std::to_string(d.height) +
                         " from " + d.source + ", not metric (" + d.note + ")";
    out("wrote %s (%s): %dx%d picture, %s\n", pagePath.c_str(), humanSize(page.size()).c_str(),
        data.pictureFacts.width, data.pictureFacts.height, depthText.c_str());
  }
  return static_cast<int>(kExitOk);
}

}  // namespace cli
