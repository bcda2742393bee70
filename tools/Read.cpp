// read: one record of a photo, as text, as JSON, or extracted into files.
#include <cstdio>
#include <string>

#include "Parallaxor.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Extract.h"
#include "tools/Holdings.h"
#include "tools/LibraryReason.h"
#include "tools/Records.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor read RECORD FILE [--json] [--extract DIR] [--strict]\n"
    "\n"
    "Reads one record of a photo through the library and prints it.\n"
    "RECORD is one of:\n"
    "  buffer    the side-by-side stereo (JPS) image and its mask\n"
    "  depth     depth buffer, depth map, debug buffer, sizes and last touch point\n"
    "  segment   the subject's segment mask and its bounding box\n"
    "  config    the refocus configuration: geometry, focus, faces, LDC, clear image\n"
    "  google    the GFocus, GImage and GDepth values other viewers read\n"
    "\n"
    "A line on stderr says which stores held the record's data (standard XMP, extended XMP,\n"
    "the APP15 types) and which were absent or damaged.\n"
    "\n"
    "  --json          one JSON object with the fields the photo holds (buffers as\n"
    "                  {\"size\": N}) and the stores \"found\", \"absent\" and \"damaged\"\n"
    "  --extract DIR   also write every non-empty buffer into DIR (jps.jpg, depth-buffer.raw,\n"
    "                  depth-map.png, clear-image.jpg, ...); depth data of known size\n"
    "                  (width x height bytes) also as a grey PNG\n"
    "  --strict        exit 1 when the photo holds none of the record, or a store of it is\n"
    "                  damaged (nothing is extracted then)\n"
    "\n"
    "example: parallaxor read depth parallaxor-demo/photo.jpg --extract out/\n";

}  // namespace

int runRead(const Words& argv) {
  Args args;
  const int early = parseCommandLine(
      "read", kHelp, argv,
      {{"json", 0, false, false}, {"extract", 0, true, false}, {"strict", 0, false, false}}, args);
  if (early >= 0) return early;
  const Words& words = args.positionals();
  if (words.size() != 2) return usage("read", "give a RECORD and a FILE");
  RecordKind kind;
  if (!parseRecordKind(words[0], kind)) {
    return usage("read", "unknown record '" + words[0] + "' (one of " + kRecordNames + ")");
  }
  const std::string path = words[1];
  std::string error;
  Bytes file;
  if (!readJpeg(path, file, error)) return fail(error);
  const bool extract = args.has("extract");
  const std::string dir = args.value("extract");
  if (extract && dir.empty()) return usage("read", "--extract needs a directory");
  if (extract && !makeDirs(dir, error)) return fail(error);
  if (extract && !checkCanCreate(joinPath(dir, "x"), error)) {
    return fail("cannot extract into " + dir + ": not writable");
  }

  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  const LibraryReason reason;
  Record record;
  if (!readRecord(*px, kind, path, record)) {
    return fail(path + ": the library could not read the " + recordName(kind) + " record" +
                reason.because());
  }
  const Holdings holdings = findHoldings(file, record);
  if (args.has("json")) {
    rapidjson::StringBuffer out;
    JsonWriter writer(out);
    writeRecordJson(writer, record, &holdings);
    std::printf("%s\n", out.GetString());
  } else {
    std::printf("%s\n", record.toString().c_str());
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", holdings.summary(path, kind).c_str());
  if (args.has("strict") && (holdings.anyDamaged() || !holdings.anyFound())) return kExitFailed;
  if (extract) {
    std::vector<ExtractedFile> written;
    if (!extractRecord(record, dir, written, error)) return fail(error);
    // With --json, stdout holds the JSON alone; the list goes to stderr.
    FILE* list = args.has("json") ? stderr : stdout;
    if (written.empty()) std::fprintf(list, "no buffers to extract\n");
    for (const ExtractedFile& f : written) {
      std::fprintf(list, "wrote %s (%zu bytes, %s)\n", f.path.c_str(), f.size, f.what.c_str());
    }
  }
  return kExitOk;
}

}  // namespace cli
