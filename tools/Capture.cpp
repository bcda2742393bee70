// capture: a new depth photo from the camera's JPEG, its buffers and the capture configuration;
// verify-level: the three verification levels of a configuration.
#include "tools/Capture.h"

#include <cstdio>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Input.h"
#include "tools/Output.h"
#include "tools/Records.h"

namespace cli {

namespace {

// The options named here and the rule table in runCapture are kept in step by hand: an option
// added to one needs its line in the other. The example's "\\\n" prints a backslash and a line
// break, so the two printed lines paste into a shell as one command.
const char kCaptureHelp[] =
    "usage: parallaxor capture --jpeg FILE --config FILE [--jps FILE] [--depth-buffer FILE]\n"
    "                          [--depth-map FILE] [--clear-image FILE] [--ldc FILE]\n"
    "                          [--debug-buffer FILE] [--debug-dir NAME] [--gdepth] -o OUT [-f]\n"
    "\n"
    "Builds a depth photo the way the camera does at capture: the camera's JPEG gets the\n"
    "configuration's values as XMP, the buffers as APP15 sections and, with --gdepth, the depth\n"
    "map and clear image in the GDepth and GImage schemas.\n"
    "\n"
    "  --jpeg FILE          the camera's JPEG (its picture is kept)\n"
    "  --config FILE        the capture configuration (JSON)\n"
    "  --jps FILE           side-by-side stereo image (JPEG)\n"
    "  --depth-buffer FILE  raw depth buffer, one byte per pixel, depth_buffer_size of the\n"
    "                       configuration\n"
    "  --depth-map FILE     depth map of that size: raw bytes, one per pixel, or a grey PNG\n"
    "                       coded as the configuration's GDepth Format, Near and Far say:\n"
    "                       0 is Near, 255 is Far (near is dark)\n"
    "  --clear-image FILE   all-in-focus image (JPEG)\n"
    "  --ldc FILE           lens-distortion-correction data\n"
    "  --debug-buffer FILE  debug data of the depth engine\n"
    "  --debug-dir NAME     name of the dump folder (default: the output's file name)\n"
    "  --gdepth             also write GDepth/GImage for other viewers (this run only)\n"
    "  -o, --output OUT     the photo to write (\"-\": standard output); it is not replaced\n"
    "                       without --force\n"
    "  -f, --force          replace an existing OUT\n"
    "Any input may be \"-\", standard input (one of them).\n"
    "\n"
    "example: parallaxor capture --jpeg in/camera.jpg --config in/config.json \\\n"
    "           --jps in/jps.jpg --depth-map in/depth-map.raw --gdepth -o photo.jpg\n";

const char kVerifyHelp[] =
    "usage: parallaxor verify-level CONFIG.json [--json]\n"
    "\n"
    "Prints the quality levels of the configuration's verify_geo_data, verify_pho_data and\n"
    "verify_qav_cha entries, as the library reads them (-1: absent or not an integer).\n"
    "\n"
    "example: parallaxor verify-level parallaxor-demo/input/config.json\n";

// Ties an option's name to the buffer its file is read into, so that reading and checking can loop
// over one table. The pointer owns nothing: it points into the CaptureSet local to runCapture and
// is valid only as long as that set lives.
struct InputSlot {
  const char* option;
  Bytes* bytes;
};

}  // namespace

// Only tells whether the text parses; the parsed facts are dropped and callers go on passing the
// raw bytes to the library. path serves the message alone, and error is left untouched on success.
bool parseConfigJson(const std::string& path, const Bytes& text, std::string& error) {
  // The library's own parse: iterative, so no nesting exhausts the stack.
  const stereo::Result<stereo::CaptureConfigFacts> config =
      stereo::readCaptureConfig(text.data(), text.size());
  if (!config.isOk()) {
    error = path + ": " + config.status().detail();
    return false;
  }
  return true;
}

// depth goes to the library by non-const reference, so the caller must use the buffer as it stands
// after this call and not a copy taken before it. config has to be read already, since the depth
// data is checked against it. configPath goes to the library, while path only starts the error
// message.
bool checkDepthInput(const std::string& configPath, const Bytes& config, const std::string& path,
                     Bytes& depth, bool pngAllowed, std::string& error) {
  const stereo::Status checked =
      stereo::checkDepthInput(config.data(), config.size(), configPath, depth, pngAllowed);
  if (!checked.isOk()) error = path + ": " + checked.detail();
  return checked.isOk();
}

// The option is part of the message because several inputs share this check: a bad file given as
// --jps side.jpg is reported as "side.jpg: --jps " followed by the library's detail.
bool checkJpegInput(const std::string& option, const std::string& path, const Bytes& bytes,
                    std::string& error) {
  const stereo::Status checked = stereo::checkJpegInput(bytes.data(), bytes.size());
  if (!checked.isOk()) error = path + ": --" + option + " " + checked.detail();
  return checked.isOk();
}

// Builds the photo wholly in memory and touches no file, so a failed capture leaves nothing behind
// on disk. Optional inputs that were not given are empty buffers in set and are handed over as
// such. out is assigned only on success; on failure it keeps its old content and the library's
// status is returned.
stereo::Status captureToMemory(CaptureSet& set, bool gdepth, Bytes& out) {
  stereo::StereoCaptureInfo info;
  info.jpgBuffer = view(set.jpeg);
  info.configBuffer = view(set.config);
  info.jpsBuffer = view(set.jps);
  info.depthBuffer = view(set.depthBuffer);
  info.depthMap = view(set.depthMap);
  info.clearImage = view(set.clearImage);
  info.ldcBuffer = view(set.ldc);
  info.debugBuffer = view(set.debugBuffer);
  info.debugDir = set.debugDir;
  stereo::CaptureOptions options;
  options.gdepth = gdepth;
  stereo::Result<Bytes> photo = stereo::capture(info, options);
  if (!photo.isOk()) return photo.status();
  out = std::move(photo).value();
  return stereo::Status::ok();
}

// Sums up what a photo holds by parsing its finished bytes again, rather than by trusting what
// went into the capture. Bytes that do not parse as a photo and a photo without such data both
// give "no stereo data", so the caller never has an error to handle.
std::string describeStereoData(const Bytes& photo) {
  const stereo::Result<stereo::Photo> held = stereo::Photo::fromBytes(photo.data(), photo.size());
  if (!held.isOk()) return "no stereo data";
  const stereo::PhotoLayout layout = held->layout();
  std::string text;
  if (layout.standardXmp.present) text += "standard XMP " + humanSize(layout.standardXmp.size);
  uint64_t size = 0;
  size_t chunks = 0;
  // Sizes and chunk counts are added up over all packets, so the text shows one total: packets of
  // 2 and 1 chunks read "in 3 chunks", and a single packet of one chunk reads "in 1 chunk".
  for (const stereo::PhotoLayout::Packet& p : layout.extendedXmp) {
    size += p.size;
    chunks += p.chunks;
  }
  if (chunks > 0) {
    text += ", extended XMP " + humanSize(size) + " in " + std::to_string(chunks) + " chunk" +
            (chunks == 1 ? "" : "s");
  }
  for (const stereo::PhotoLayout::Customized& g : layout.customized) {
    text += ", " + g.type + " " + humanSize(g.size);
  }
  return text.empty() ? "no stereo data" : text;
}

// Works in stages, each ending the command on failure: arguments, reading the inputs, checking
// them, checking the output, building the photo in memory, writing it, reading it back. Nothing is
// written to OUT before every input has passed and the photo is complete, so a bad input can not
// cost the user an existing file.
int runCapture(const Words& argv) {
  Args args;
  // In each rule the second field is the short letter, 0 for none, and the third says whether the
  // option takes a value: --output does and has -o, --gdepth is a bare switch.
  const int early = parseCommandLine("capture", kCaptureHelp, argv,
                                     {{"jpeg", 0, true, false},
                                      {"config", 0, true, false},
                                      {"jps", 0, true, false},
                                      {"depth-buffer", 0, true, false},
                                      {"depth-map", 0, true, false},
                                      {"clear-image", 0, true, false},
                                      {"ldc", 0, true, false},
                                      {"debug-buffer", 0, true, false},
                                      {"debug-dir", 0, true, false},
                                      {"gdepth", 0, false, false},
                                      {"output", 'o', true, false},
                                      {"force", 'f', false, false}},
                                     args);
  // Zero or more is an exit code and ends the command here; a negative value means go on.
  if (early >= 0) return early;
  if (!args.positionals().empty()) {
    return usage("capture", "unexpected argument '" + args.positionals()[0] + "'");
  }
  if (!args.has("jpeg")) return usage("capture", "--jpeg FILE is required");
  if (!args.has("config")) return usage("capture", "--config FILE is required");
  if (!args.has("output")) return usage("capture", "-o OUT is required");
  const std::string output = args.value("output");

  CaptureSet set;
  std::string error;
  if (!readJpeg(args.value("jpeg"), set.jpeg, error)) return fail(error);
  // Its picture is kept as the photo's: one cut short would make a photo that does not decode.
  if (!checkJpegInput("jpeg", args.value("jpeg"), set.jpeg, error)) return fail(error);
  if (!readFile(args.value("config"), set.config, error)) return fail(error);
  if (!parseConfigJson(args.value("config"), set.config, error)) return fail(error);
  const InputSlot optional[] = {{"jps", &set.jps},
                                {"depth-buffer", &set.depthBuffer},
                                {"depth-map", &set.depthMap},
                                {"clear-image", &set.clearImage},
                                {"ldc", &set.ldc},
                                {"debug-buffer", &set.debugBuffer}};
  for (const InputSlot& input : optional) {
    // The name is tested first, so an absent option reads no file and leaves its buffer empty,
    // which is how captureToMemory receives it.
    if (args.has(input.option) && !readFile(args.value(input.option), *input.bytes, error)) {
      return fail(error);
    }
  }
  // Each input must be what it claims to be; the library would store it under that label.
  for (const InputSlot& input : optional) {
    if (!args.has(input.option)) continue;
    const std::string option = input.option;
    const std::string path = args.value(input.option);
    // The two pictures must pass as JPEGs and the two depth inputs must fit the configuration;
    // only --depth-map may also be a PNG. The ldc and debug-buffer data have no check here and
    // pass as they are. An input added to the table above falls into that last case unless it is
    // named here.
    const bool ok = option == "jps" || option == "clear-image"
                        ? checkJpegInput(option, path, *input.bytes, error)
                    : option == "depth-buffer" || option == "depth-map"
                        ? checkDepthInput(args.value("config"), set.config, path, *input.bytes,
                                          option == "depth-map", error)
                        : true;
    if (!ok) return fail(error);
  }
  // Applies with --force too: "--jpeg a.jpg -o a.jpg -f" is refused, since writing the photo would
  // destroy its own source. The list covers every option that names an input file, so a new one
  // belongs here as well. --debug-dir is left out because it is a name to record and not a file
  // that is read. "-" as output names a stream, so there is no file to compare.
  for (const char* option : {"jpeg", "config", "jps", "depth-buffer", "depth-map", "clear-image",
                             "ldc", "debug-buffer"}) {
    if (args.has(option) && !isStdStream(output) && sameFile(args.value(option), output)) {
      return fail(output + ": is also the --" + option + " input; write the photo elsewhere");
    }
  }
  // Asked before the photo is built, so a refused output ends the command without the work of a
  // capture. The force flag is given again to writeOutput below.
  if (!checkOutput(output, args.has("force"), error)) return fail(error);
  // An explicit name wins; otherwise it follows the output, with "stdout" standing in when there
  // is no file name to take.
  set.debugDir = args.has("debug-dir") ? args.value("debug-dir")
                 : isStdStream(output) ? std::string("stdout")
                                       : baseName(output);

  Bytes photo;
  // Without --gdepth the process-wide setting (its marker file) decides, as it always did.
  const bool gdepth = args.has("gdepth") || stereo::gdepthByDefault();
  const stereo::Status captured = captureToMemory(set, gdepth, photo);
  if (!captured.isOk()) {
    return failWith(captured, "the library built no photo from " + args.value("jpeg"));
  }
  // What the configuration places off the camera picture is stored as given, and said.
  for (const std::string& misfit : stereo::captureMisfits(set.jpeg.data(), set.jpeg.size(),
                                                          set.config.data(), set.config.size())) {
    note("warning: " + misfit);
  }
  if (!writeOutput(output, photo.data(), photo.size(), args.has("force"), error)) {
    return fail(error);
  }
  // Standard output now carries the photo's bytes, so the report goes through note: a printf here
  // would append text to the JPEG. The function returns before the check below because a stream
  // can not be read back.
  if (isStdStream(output)) {
    note("wrote " + std::to_string(photo.size()) +
         " bytes to standard output: " + describeStereoData(photo));
    return kExitOk;
  }
  // The file is read again and compared byte for byte, and the report describes these bytes, not
  // the ones in memory. A failed read and a difference give the same message, and the file stays
  // where it is.
  Bytes written;
  if (!readFile(output, written, error) || written != photo) {
    return fail(output + ": the photo did not land on disk intact");
  }
  std::printf("wrote %s (%zu bytes): %s\n", output.c_str(), photo.size(),
              describeStereoData(written).c_str());
  return kExitOk;
}

int runVerifyLevel(const Words& argv) {
  Args args;
  const int early =
      parseCommandLine("verify-level", kVerifyHelp, argv, {{"json", 0, false, false}}, args);
  if (early >= 0) return early;
  if (args.positionals().size() != 1) return usage("verify-level", "give one CONFIG.json");
  const std::string path = args.positionals()[0];
  Bytes config;
  std::string error;
  if (!readFile(path, config, error)) return fail(error);
  if (!parseConfigJson(path, config, error)) return fail(error);

  const stereo::Result<stereo::VerifyLevels> read =
      stereo::readVerifyLevels(config.data(), config.size());
  // A failed read is not an error here: the text has already parsed as a configuration, so the
  // levels fall back to those of a default VerifyLevels and the command still prints three
  // entries.
  const stereo::VerifyLevels found = read.isOk() ? read.value() : stereo::VerifyLevels();
  // Both output forms loop over this table, so the names and their order are the same in JSON and
  // in text.
  const struct {
    const char* name;
    int level;
  } levels[] = {{"verify_geo_data", found.geo},
                {"verify_pho_data", found.pho},
                {"verify_qav_cha", found.qavCha}};
  if (args.has("json")) {
    JsonStringBuffer out;
    JsonWriter w(out);
    w.StartObject();
    for (const auto& l : levels) {
      w.Key(l.name);
      w.Int(l.level);
    }
    w.EndObject();
    std::printf("%s\n", out.GetString());
    return kExitOk;
  }
  for (const auto& l : levels) {
    // Names are padded to 16 characters and followed by a space, so the 15 letters of
    // verify_geo_data and the 14 of verify_qav_cha both put their level in column 18.
    std::printf("%-16s %d%s\n", l.name, l.level, l.level == -1 ? " (absent)" : "");
  }
  return kExitOk;
}

}  // namespace cli
