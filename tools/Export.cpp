// export: our photos to Dynamic Depth 1.0 photos and back.

#include <cstdio>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Input.h"
#include "tools/Output.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor export (--dynamic-depth | --gdepth) IN.jpg -o OUT.jpg [options]\n"
    "\n"
    "--dynamic-depth writes a Dynamic Depth 1.0 photo (Depth Photo profile) from a photo with\n"
    "GDepth values: the primary image, the depth map as an appended item, the clear image as\n"
    "the original image, the Device tree in the extended XMP packet.\n"
    "--gdepth converts a Dynamic Depth photo back into GDepth and GImage values.\n"
    "Both keep what other phones put behind the picture (MPF images, a Motion Photo video)\n"
    "behind the new file's items, with the MP Entries repointed and the video last; every\n"
    "pointer that would not hold, and every item dropped, is a note of the output.\n"
    "\n"
    "  --profile android   (default) 8-bit grey JPEG depth and confidence maps, RangeInverse,\n"
    "                      metres: what Android's validator accepts. A RangeLinear map is\n"
    "                      re-coded; a Near of 0 becomes the distance of the first code step.\n"
    "  --profile lossless  the depth map's own bytes (PNG) and range coding; archival\n"
    "  --no-legacy         drop the GDepth and GImage properties (kept for older readers)\n"
    "  --strip-private     drop our own refocus and segment schemas and APP15 stores\n"
    "  -o, --output FILE   the new photo (required; never the input; \"-\": standard output);\n"
    "                      an existing FILE is not replaced without --force\n"
    "  -f, --force         replace an existing FILE\n"
    "\n"
    "example: parallaxor export --dynamic-depth photo.jpg -o photo-dd.jpg\n";

}  // namespace

int runExport(const Words& argv) {
  Args args;
  const int early = parseCommandLine("export", kHelp, argv,
                                     {{"dynamic-depth", 0, false, false},
                                      {"gdepth", 0, false, false},
                                      {"profile", 0, true, false},
                                      {"no-legacy", 0, false, false},
                                      {"strip-private", 0, false, false},
                                      {"output", 'o', true, false},
                                      {"force", 'f', false, false}},
                                     args);
  if (early >= 0) return early;
  if (args.positionals().size() != 1) return usage("export", "give one IN.jpg");
  if (args.has("dynamic-depth") == args.has("gdepth")) {
    return usage("export", "give one of --dynamic-depth and --gdepth");
  }
  const std::string in = args.positionals()[0];
  const std::string out = args.value("output");
  if (out.empty()) return usage("export", "give the new photo with -o OUT.jpg");
  stereo::ExportOptions options;
  const std::string profile = args.has("profile") ? args.value("profile") : "android";
  if (profile == "lossless") {
    options.profile = stereo::ExportOptions::Profile::Lossless;
  } else if (profile != "android") {
    return usage("export", "--profile is android or lossless, not '" + profile + "'");
  }
  if (args.has("gdepth") && (args.has("profile") || args.has("no-legacy"))) {
    return usage("export", "--profile and --no-legacy belong to --dynamic-depth");
  }
  options.keepLegacy = !args.has("no-legacy");
  options.keepPrivate = !args.has("strip-private");

  Bytes file;
  std::string error;
  if (!readJpeg(in, file, error)) return fail(error);
  if (sameFile(in, out))
    return fail("the output " + out + " is the input; export writes a new file");
  if (!checkOutput(out, args.has("force"), error)) return fail(error);

  stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes(std::move(file));
  if (!photo.isOk()) return fail(in + ": " + photo.status().message());
  const stereo::Result<stereo::Converted> converted =
      args.has("gdepth") ? photo->toGDepth(options.keepPrivate) : photo->toDynamicDepth(options);
  if (!converted.isOk()) return fail(in + ": " + converted.status().detail());
  const stereo::Converted& result = converted.value();
  if (!writeOutput(out, result.bytes.data(), result.bytes.size(), args.has("force"), error))
    return fail(error);
  // With the photo on standard output, what the export says goes to stderr.
  std::string said = out + ": " + (args.has("gdepth") ? "GDepth" : "Dynamic Depth") +
                     " photo, " + std::to_string(result.bytes.size()) + " bytes" +
                     (args.has("gdepth") ? "" : ", profile " + profile) + "\n";
  for (const std::string& note : result.notes) said += "  note: " + note + "\n";
  if (isStdStream(out)) {
    writeStderr(said);
  } else {
    cli::out("%s", said.c_str());
  }
  return kExitOk;
}

}  // namespace cli
