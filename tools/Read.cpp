// read: one record of a photo, as text, as JSON, or extracted into files.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Batch.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/DistanceFiles.h"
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
    "                  buffer to standard output. google also writes the depth map's\n"
    "                  distances, decoded by its Format, Near, Far and Units:\n"
    "                    depth-mm.png      16-bit grey PNG in millimetres, 0 = unknown\n"
    "                                      (or 65.536 m and beyond)\n"
    "                    depth-metres.pfm  32-bit float PFM in metres (greyscale, little-endian,\n"
    "                                      rows from the bottom as PFM stores them)\n"
    "                    depth-preview.png the distances drawn near bright\n"
    "                  A photo that states no depth range, or units that are no length, gets\n"
    "                  none of the three and a line that says why\n"
    "  -f, --force     replace files that --extract finds in DIR\n"
    "  --strict        exit 1 when the photo holds none of the record, or a store of it is\n"
    "                  damaged (nothing is extracted then)\n"
    "%s"
    "\n"
    "example: parallaxor read depth parallaxor-demo/photo.jpg --extract out/\n";

const char kNotHeld[] = "(not in the photo)";

// The record's text, with the values the photo does not hold shown as such instead of the
// record's defaults (a google record without GDepth would read RangeLinear, Near 0, Far 255).
std::string heldText(Record& record, const Holdings& holdings) {
  // Names of the plain fields the photo lacks. Buffers are left out, so their lines stay as the
  // record prints them.
  std::set<std::string> unheld;
  for (const Field& f : plainFields(record)) {
    if (f.kind != Field::Buffer && !holdings.holds(f.name)) unheld.insert(f.name);
  }
  std::istringstream lines(record.toString());
  std::string text;
  std::string line;
  while (std::getline(lines, line)) {
    const size_t name = line.find_first_not_of(' ');
    const size_t equals = line.find(" = ");
    // A field of the record itself: four spaces in, "name = value".
    if (name == 4 && equals != std::string::npos) {
      // The search runs backwards from the blank before "=", skipping the padding that aligns the
      // values. In "    near   = 0" the name starts at 4, " = " is found at 10 and end becomes 7,
      // so the name is the 4 characters "near".
      const size_t end = line.find_last_not_of(' ', equals);
      if (unheld.count(line.substr(name, end + 1 - name)) != 0) {
        // Cutting at equals rather than at the name's end keeps the padding, so the replaced value
        // stays in its column.
        line = line.substr(0, equals) + " = " + kNotHeld;
      }
    }
    // Lines are joined without a final newline; runRead adds it when it prints.
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

}  // namespace

// Settles everything that depends on the command line alone first, so a usage error ends the
// command before a photo is opened. Then it hands runBatch a function that treats one photo: open,
// read, find what is held, print, and extract if asked. The helpers called on the way return an
// exit status of 0 or more to stop, or a negative number to go on.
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
  // Has no value until leadingRecord returns -1, so the return below must come before its first
  // use.
  RecordKind kind;
  const int unnamed = leadingRecord("read", words, "give a RECORD and a FILE",
                                    std::string("one of ") + kRecordNames, kind);
  if (unnamed >= 0) return unnamed;
  Batch batch;
  batch.headers = true;
  const int collected = collectBatch("read", args, 1, batch);
  if (collected >= 0) return collected;
  const bool extract = args.has("extract");
  const std::string dir = args.value("extract");
  // has() is asked separately because an empty value alone does not tell a missing --extract from
  // one given as "".
  if (extract && dir.empty()) return usage("read", "--extract needs a directory");
  // Names inside DIR are fixed, such as jps.jpg, so a second photo would collide with the first
  // one's files.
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
  // The options are captured by reference and only read here, while error, input, record and photo
  // are locals of each call, so the jobs of a batch do not share them. The inner error hides the
  // outer one on purpose of the same rule: each file reports its own.
  return runBatch(batch, [&](const std::string& name) {
    std::string error;
    InputPath input;
    if (!input.openJpeg(name, error)) return fail(error);
    Record record;
    stereo::Result<stereo::Photo> photo = stereo::Photo::open(input.path());
    // value() is touched only after a successful open; a failed open passes its status on, so both
    // failures are reported in one place below.
    const stereo::Status read =
        photo.isOk() ? readRecord(photo.value(), kind, record) : photo.status();
    if (!read.isOk()) {
      return failWith(read,
                      name + ": the library could not read the " + recordName(kind) + " record");
    }
    // Uses the photo opened above, as distanceFiles does further down, so the text, the store
    // summary and the distances come from one opening of the file.
    const Holdings holdings = findHoldings(photo.value(), record);
    // With the buffer on stdout, the record goes nowhere; with --json, stdout holds the JSON
    // alone and the list of written files goes to stderr.
    if (json && !toStdout) {
      JsonStringBuffer text;
      JsonWriter writer(text);
      writeRecordJson(writer, record, &holdings);
      emitJson(text.GetString());
    } else if (!toStdout) {
      out("%s\n", heldText(record, holdings).c_str());
      // The picture's grid and how the record's rasters lie on it (inspect shows them all).
      if (kind != RecordKind::Buffer) printPicture(photo->layout().picture, kind);
    }
    // Printed ahead of the --strict test, so that an exit status of 1 comes with the list of
    // absent and damaged stores, unless -q silences it.
    if (!isQuiet()) errLine(holdingsSummary(holdings, name, kind));
    // Either condition is enough: one damaged store fails the photo even if others were found, and
    // so does a photo in which no store was found. The record itself has been printed by now; only
    // the extraction is skipped.
    if (strict && (!holdings.named(StoreStatus::State::Damaged).empty() ||
                   holdings.named(StoreStatus::State::Found).empty())) {
      return static_cast<int>(kExitFailed);
    }
    if (extract) {
      std::vector<DerivedFile> distances;
      std::string noDistances;
      // Standard output has room for the record's one buffer only, so the derived distance files
      // are made just for a directory.
      if (kind == RecordKind::Google && !toStdout) {
        // Through the library's API, as other callers decode the depth.
        distanceFiles(photo.value(), distances, noDistances);
      }
      std::vector<ExtractedFile> written;
      if (!extractRecord(record, dir, force, written, error, distances)) return fail(error);
      // Leaves before the "wrote" lines, which would otherwise be mixed into the buffer's bytes on
      // standard output.
      if (toStdout) return static_cast<int>(kExitOk);
      if (written.empty()) {
        json ? errLine("no buffers to extract") : out("no buffers to extract\n");
      }
      for (const ExtractedFile& f : written) {
        const std::string line =
            "wrote " + f.path + " (" + std::to_string(f.size) + " bytes, " + f.what + ")";
        json ? errLine(line) : out("%s\n", line.c_str());
      }
      // Says why the distance files are missing; it stays empty for records other than google,
      // which never ask for them.
      if (!noDistances.empty()) json ? errLine(noDistances) : out("%s\n", noDistances.c_str());
    }
    // The casts keep int as the type of each return, which a lambda without a stated return type
    // needs.
    return static_cast<int>(kExitOk);
  });
}

}  // namespace cli
