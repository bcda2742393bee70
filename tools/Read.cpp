// read: one record of a photo, as text, as JSON, or extracted into files.
#include <cstdio>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Batch.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Extract.h"
#include "tools/Holdings.h"
#include "tools/Input.h"
#include "tools/Records.h"

namespace cli {

namespace {

const char kHelp[] =
    "usage: parallaxor read RECORD FILE... [-r DIR] [--json | --jsonl] [--extract DIR] [-f]\n"
    "                                      [--strict] [-j N] [-q]\n"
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
    "                  (width x height bytes) also as a grey PNG; one FILE only. Files that\n"
    "                  exist are not replaced without --force; \"-\" writes the record's one\n"
    "                  buffer to standard output\n"
    "  -f, --force     replace files that --extract finds in DIR\n"
    "  --strict        exit 1 when the photo holds none of the record, or a store of it is\n"
    "                  damaged (nothing is extracted then)\n"
    "%s"
    "\n"
    "example: parallaxor read depth parallaxor-demo/photo.jpg --extract out/\n";

}  // namespace

int runRead(const Words& argv) {
  Args args;
  const std::string help = helpWithBatchOptions(kHelp);
  const int early = parseCommandLine("read", help.c_str(), argv,
                                     withBatchOptions({{"json", 0, false, false},
                                                       {"extract", 0, true, false},
                                                       {"force", 'f', false, false},
                                                       {"strict", 0, false, false}}),
                                     args);
  if (early >= 0) return early;
  const Words& words = args.positionals();
  if (words.empty()) return usage("read", "give a RECORD and a FILE");
  RecordKind kind;
  if (!parseRecordKind(words[0], kind)) {
    return usage("read", "unknown record '" + words[0] + "' (one of " + kRecordNames + ")");
  }
  Batch batch;
  batch.headers = true;
  const int collected = collectBatch("read", args, 1, batch);
  if (collected >= 0) return collected;
  const bool extract = args.has("extract");
  const std::string dir = args.value("extract");
  if (extract && dir.empty()) return usage("read", "--extract needs a directory");
  if (extract && batch.many) return usage("read", "--extract takes one FILE");
  const bool toStdout = extract && isStdStream(dir);
  std::string error;
  if (extract && !toStdout) {
    // Nothing is made yet: a read that fails leaves no directory behind.
    if (!checkCanExtractInto(dir, error)) return fail(error);
  }
  const bool json = wantsJson(args);
  const bool force = args.has("force");
  const bool strict = args.has("strict");
  return runBatch(batch, [&](const std::string& name) {
    std::string error;
    InputPath input;
    if (!input.openJpeg(name, error)) return fail(error);
    Record record;
    stereo::Result<stereo::Photo> photo = stereo::Photo::open(input.path());
    const stereo::Status read =
        photo.isOk() ? readRecord(photo.value(), kind, record) : photo.status();
    if (!read.isOk()) {
      return failWith(read,
                      name + ": the library could not read the " + recordName(kind) + " record");
    }
    const Holdings holdings = findHoldings(photo.value(), record);
    // With the buffer on stdout, the record goes nowhere; with --json, stdout holds the JSON
    // alone and the list of written files goes to stderr.
    if (json && !toStdout) {
      JsonStringBuffer text;
      JsonWriter writer(text);
      writeRecordJson(writer, record, &holdings);
      emitJson(text.GetString());
    } else if (!toStdout) {
      out("%s\n", record.toString().c_str());
    }
    errLine(holdingsSummary(holdings, name, kind));
    if (strict && (!holdings.named(StoreStatus::State::Damaged).empty() ||
                   holdings.named(StoreStatus::State::Found).empty())) {
      return static_cast<int>(kExitFailed);
    }
    if (extract) {
      std::vector<ExtractedFile> written;
      if (!extractRecord(record, dir, force, written, error)) return fail(error);
      if (toStdout) return static_cast<int>(kExitOk);
      if (written.empty()) {
        json ? errLine("no buffers to extract") : out("no buffers to extract\n");
      }
      for (const ExtractedFile& f : written) {
        const std::string line =
            "wrote " + f.path + " (" + std::to_string(f.size) + " bytes, " + f.what + ")";
        json ? errLine(line) : out("%s\n", line.c_str());
      }
    }
    return static_cast<int>(kExitOk);
  });
}

}  // namespace cli
