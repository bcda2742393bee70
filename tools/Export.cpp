// export: our photos to Dynamic Depth 1.0 photos and back.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Batch.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Input.h"
#include "tools/Output.h"

namespace cli {

namespace {

// The %s takes the output and batch options together, which runExport joins before it formats this
// text.
const char kHelp[] =
    "usage: parallaxor export (--dynamic-depth | --gdepth) IN.jpg -o OUT.jpg [options]\n"
    "       parallaxor export (--dynamic-depth | --gdepth) FILE... [-r DIR] -o OUTDIR [options]\n"
    "\n"
    "--dynamic-depth writes a Dynamic Depth 1.0 photo (Depth Photo profile) from a photo with\n"
    "GDepth values: the primary image, the depth map as an appended item, the clear image as\n"
    "the original image, the Device tree in the extended XMP packet. A photo without a GDepth\n"
    "map (a capture without --gdepth) exports its depth buffer, taken as the engine's\n"
    "disparity: RangeInverse, 255 - value, over the GDepth Near and Far of --config (else\n"
    "the capture's default range, 17.32 to 111.88 m); a value of 0 gets confidence 0.\n"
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
    "  --config FILE       the capture configuration (JSON) whose GDepth Near and Far the\n"
    "                      depth buffer stands for\n"
    "  -o, --output OUT    the new photo (required; never the input; \"-\": standard output);\n"
    "                      an existing OUT is not replaced without --force. Several FILEs,\n"
    "                      -r, or an OUT ending in \"/\": OUTDIR gets each photo under its\n"
    "                      name, those of -r DIR under their path in DIR (a mirrored tree)\n"
    "  -f, --force         replace an existing output\n"
    "%s"
    "The summary counts the photos converted, skipped and failed; --jsonl reports each as\n"
    "{\"file\", \"status\", \"output\", \"bytes\", \"notes\"} (a failure with its \"error\").\n"
    "\n"
    "example: parallaxor export --dynamic-depth photo.jpg -o photo-dd.jpg\n"
    "         parallaxor export --dynamic-depth -r photos/ -o dd/ --skip-existing -j 8\n";

// Filled once by runExport from the command line and then handed to exportOne as const, so every
// photo of a batch is converted with the same settings.
struct ExportJob {
  bool toGDepth = false;
  std::string profile;
  stereo::ExportOptions options;
  BatchOutputs outputs;
  bool json = false;
};

// Converts one photo from reading to report and returns its exit code. The checks on the output
// come before the photo is read, and the write comes after the conversion has succeeded, so a
// photo that can not be converted leaves the output untouched.
int exportOne(const ExportJob& job, const std::string& in, const std::string& out) {
  if (sameFile(in, out))
    return fail("the output " + out + " is the input; export writes a new file");
  // A result of 0 or more is the final exit code for this photo; a negative one means carry on.
  const int checked = checkPhotoOutput(job.outputs, in, out, job.json);
  if (checked >= 0) return checked;
  Bytes file;
  std::string error;
  if (!readJpeg(in, file, error)) return fail(error);
  struct stat times;
  // Standard input has no file times, and a failed stat is no error: the photo is then written
  // with a null pointer in place of the times.
  const bool haveTimes = !isStdStream(in) && ::stat(in.c_str(), &times) == 0;

  // The bytes move into the photo here, so the file buffer must not be used after this line.
  stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes(std::move(file));
  if (!photo.isOk()) return fail(in + ": " + photo.status().message());
  // The way back to GDepth takes only keepPrivate; the profile, the legacy switch and the depth
  // range matter to Dynamic Depth alone.
  const stereo::Result<stereo::Converted> converted =
      job.toGDepth ? photo->toGDepth(job.options.keepPrivate) : photo->toDynamicDepth(job.options);
  if (!converted.isOk()) return fail(in + ": " + converted.status().detail());
  const stereo::Converted& result = converted.value();
  // A dry run skips only this write. The conversion has been done by now, so the size, the notes
  // and any conversion error it reports are those of the actual photo.
  if (!job.outputs.dryRun &&
      !writePhotoOutput(job.outputs, out, result.bytes, haveTimes ? &times : nullptr, error)) {
    return fail(error);
  }
  const std::string kind = job.toGDepth ? "GDepth" : "Dynamic Depth";
  std::string said = (job.outputs.dryRun ? "would write " : "") + out + ": " + kind + " photo, " +
                     std::to_string(result.bytes.size()) + " bytes" +
                     (job.toGDepth ? "" : ", profile " + job.profile);
  // Quiet drops the notes from the text alone; the JSON record below still lists them.
  if (!isQuiet()) {
    for (const std::string& note : result.notes) said += "\n  note: " + note;
  }
  const std::string status = job.outputs.dryRun ? "to convert" : "converted";
  // With the photo on standard output, what the export says goes to stderr.
  if (isStdStream(out)) {
    // This path bypasses reportPhoto, so the status is recorded by hand. No JSON is lost by it, as
    // runExport refuses --jsonl together with a photo on standard output.
    jobOutcome(status);
    errLine(said);
    return kExitOk;
  }
  // The lambda adds the members that only export has to the photo's JSON record.
  return reportPhoto(job.json, status, out, said, [&](JsonWriter& w) {
    w.Key("bytes");
    w.Uint64(result.bytes.size());
    w.Key("notes");
    w.StartArray();
    for (const std::string& note : result.notes) w.String(note.c_str());
    w.EndArray();
  });
}

}  // namespace

// Checks the whole command line before the first photo is touched, since a wrong combination
// should stop the batch and not fail once per photo. The steps depend on each other: options
// first, then the list of photos, then the planned outputs, then the run.
int runExport(const Words& argv) {
  Args args;
  // The output options end in their own %s, into which the batch options go; the joined text then
  // fills the one in kHelp.
  const std::string options =
      helpWithBatchOptions((std::string(kOutputOptionsHelp) + "%s").c_str(), true);
  // snprintf cuts what does not fit, so the help with all its options must stay below 8192
  // characters.
  char help[8192];
  std::snprintf(help, sizeof(help), kHelp, options.c_str());
  const int early = parseCommandLine("export", help, argv,
                                     withBatchOptions(withOutputOptions({
                                         {"dynamic-depth", 0, false, false},
                                         {"gdepth", 0, false, false},
                                         {"profile", 0, true, false},
                                         {"no-legacy", 0, false, false},
                                         {"strip-private", 0, false, false},
                                         {"config", 0, true, false},
                                         {"output", 'o', true, false},
                                     })),
                                     args);
  // Here too a value of 0 or more ends the run with that exit code.
  if (early >= 0) return early;
  // Equal means both or neither was given, and one test covers the two cases.
  if (args.has("dynamic-depth") == args.has("gdepth")) {
    return usage("export", "give one of --dynamic-depth and --gdepth");
  }
  ExportJob job;
  job.toGDepth = args.has("gdepth");
  const std::string out = args.value("output");
  if (out.empty()) return usage("export", "give the new photo with -o OUT.jpg (or -o OUTDIR)");
  // The name is kept beside the option because the report prints it. For android nothing is set,
  // so the profile stays at the default of ExportOptions.
  job.profile = args.has("profile") ? args.value("profile") : "android";
  if (job.profile == "lossless") {
    job.options.profile = stereo::ExportOptions::Profile::Lossless;
  } else if (job.profile != "android") {
    return usage("export", "--profile is android or lossless, not '" + job.profile + "'");
  }
  // Options that would have no effect in this direction are refused, not silently ignored.
  // --strip-private is missing from the test because it works both ways.
  if (job.toGDepth && (args.has("profile") || args.has("no-legacy"))) {
    return usage("export", "--profile and --no-legacy belong to --dynamic-depth");
  }
  job.options.keepLegacy = !args.has("no-legacy");
  job.options.keepPrivate = !args.has("strip-private");
  if (job.toGDepth && args.has("config")) {
    return usage("export", "--config belongs to --dynamic-depth");
  }
  if (args.has("config")) {
    Bytes text;
    std::string error;
    if (!readFile(args.value("config"), text, error)) return fail(error);
    const stereo::Result<stereo::CaptureConfigFacts> config =
        stereo::readCaptureConfig(text.data(), text.size());
    if (!config.isOk()) return fail(args.value("config") + ": " + config.status().message());
    // The configuration is read once and its range serves every photo of the batch. Without
    // --config both values keep the defaults of ExportOptions.
    job.options.depthBufferNear = config->depthNear;
    job.options.depthBufferFar = config->depthFar;
  }
  readOutputOptions(args, job.outputs);
  job.json = args.has("jsonl");

  Batch batch;
  batch.outcomes = true;
  const int collected = collectBatch("export", args, 0, batch);
  if (collected >= 0) return collected;
  // Can only be tested after collectBatch, which finds out whether there are several photos.
  if (isStdStream(out) && batch.many) {
    return usage("export", "-o - takes one IN.jpg; give an OUTDIR for several");
  }
  if (isStdStream(out) && job.json) {
    return usage("export", "--jsonl and the photo both on standard output");
  }
  // A trailing slash makes OUT a directory even for one photo, so "-o dd/" with a single file is
  // planned like a batch.
  const bool intoDir = batch.many || endsInSlash(out);
  if (intoDir) {
    // Must come before the run, because exportOne gets its target from outputs.of(), which relies
    // on this plan.
    const int planned = planOutputs("export", args, out, batch, job.outputs);
    if (planned >= 0) return planned;
  }
  // With -j several photos can be in work at once, and they share the job by reference, so it must
  // not change from here on.
  return runBatch(batch, [&](const std::string& in) {
    return exportOne(job, in, intoDir ? job.outputs.of(in) : out);
  });
}

}  // namespace cli
