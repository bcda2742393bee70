// check: a validator for the stereo layout of a photo.
#include "tools/Check.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "ParallaxorApi.h"
#include "tools/Batch.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Records.h"

namespace cli {

namespace {

// The text goes through helpWithBatchOptions before it is shown, so its one %s is a slot to be
// filled and not something a user reads.
const char kHelp[] =
    "usage: parallaxor check FILE... [-r DIR] [--json | --jsonl] [-j N] [-q]\n"
    "\n"
    "Validates the stereo layout of a photo and prints one line per finding:\n"
    "  - every segment length lies within the file, nothing but fill bytes between segments\n"
    "    up to SOS, and the library walks the segments as they are;\n"
    "  - extended XMP only with a standard packet whose xmpNote:HasExtendedXMP names the\n"
    "    chunks' GUID; the chunks of that GUID cover their full length once, without gap or\n"
    "    overlap; whether the GUID is the MD5 of the joined packet (a note: the format's own\n"
    "    writers use a fixed GUID);\n"
    "  - the sections of every customized (APP15) type carry exactly their declared total,\n"
    "    with serial numbers in sequence;\n"
    "  - both XMP packets parse;\n"
    "  - GDepth and GImage Data decode as the image their Mime names;\n"
    "  - the picture itself decodes to its end;\n"
    "  - a Dynamic Depth container lists every appended item at its true length, in the file,\n"
    "    without gap or overlap, with the elements a reader needs, each item's bytes of its\n"
    "    Mime; prefixes Android's reader does not match are warnings;\n"
    "  - every MP Entry of an MPF segment points at a JPEG SOI inside the file and fits there,\n"
    "    the first one's size is the primary image's;\n"
    "  - a Motion Photo's GCamera:MicroVideoOffset and container directory lead to a video\n"
    "    (an ISO BMFF ftyp box) inside the file;\n"
    "  - the depth buffer, the depth map and the segment mask are of the picture's aspect\n"
    "    ratio, the configuration's input image of its size (warnings otherwise).\n"
    "Exit code 0 when nothing is wrong (warnings and notes allowed), 1 when something is.\n"
    "\n"
    "  --json   one JSON object instead of text (an array of them for several files)\n"
    "%s"
    "\n"
    "example: parallaxor check parallaxor-demo/photo.jpg\n";

// The plural is made by adding an s, so what must be a regular singular noun: 1 gives "1 error",
// while 0 gives "0 errors".
std::string counted(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void printText(const std::string& path, const std::vector<Finding>& findings) {
  size_t errors = 0;
  size_t warnings = 0;
  for (const Finding& f : findings) {
    const char* severity = severityName(f.severity);
    if (f.severity == Finding::Severity::Error) ++errors;
    if (f.severity == Finding::Severity::Warning) ++warnings;
    // A negative offset marks a finding with no place in the file; offset 0 is a real place and is
    // printed.
    if (f.offset >= 0) {
      out("%s: %s at %s: %s\n", path.c_str(), severity, hex(static_cast<long>(f.offset), 8).c_str(),
                  f.message.c_str());
    } else {
      out("%s: %s: %s\n", path.c_str(), severity, f.message.c_str());
    }
  }
  // Whatever is neither an error nor a warning counts as a note, so the three numbers add up to
  // the findings.
  const size_t notes = findings.size() - errors - warnings;
  // Carries its own trailing comma and space, so it can stand directly before the notes in both
  // summaries and vanish when there are no warnings.
  const std::string warned = warnings == 0 ? "" : counted(warnings, "warning") + ", ";
  if (errors == 0) {
    std::string told = warned + (notes == 0 ? "" : counted(notes, "note"));
    // With 2 warnings and no notes, told is "2 warnings, " and loses its last two characters,
    // giving "OK (2 warnings)". The empty test matters: with neither warnings nor notes, size() -
    // 2 would wrap around.
    if (notes == 0 && !told.empty()) told.resize(told.size() - 2);  // the ", "
    out("%s: OK%s\n", path.c_str(), told.empty() ? "" : (" (" + told + ")").c_str());
  } else {
    // Unlike the OK line, this one names the notes even when there are none: "1 error, 2 warnings,
    // 0 notes".
    out("%s: %s, %s%s\n", path.c_str(), counted(errors, "error").c_str(), warned.c_str(),
        counted(notes, "note").c_str());
  }
}

// The local out hides the function out() here; the finished object leaves in one piece through
// emitJson, so that a job's report can hold it.
void printJson(const std::string& path, const std::vector<Finding>& findings) {
  JsonStringBuffer out;
  JsonWriter w(out);
  // runCheck takes its exit code from the same count, so "ok" and the code agree.
  const size_t errors = countErrors(findings);
  w.StartObject();
  w.Key("file");
  w.String(path.c_str());
  w.Key("ok");
  w.Bool(errors == 0);
  w.Key("errors");
  w.Uint64(errors);
  const size_t warnings =
      static_cast<size_t>(std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
        return f.severity == Finding::Severity::Warning;
      }));
  w.Key("warnings");
  w.Uint64(warnings);
  w.Key("notes");
  w.Uint64(findings.size() - errors - warnings);
  w.Key("findings");
  w.StartArray();
  for (const Finding& f : findings) {
    w.StartObject();
    w.Key("severity");
    w.String(severityName(f.severity));
    w.Key("offset");
    if (f.offset >= 0) {
      w.Int64(f.offset);
    } else {
      // The key stays in each finding, with null for no place, so a reader need not test whether
      // it is there.
      w.Null();
    }
    w.Key("message");
    w.String(f.message.c_str());
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  emitJson(out.GetString());
}

}  // namespace

// Bytes that cannot be read as a photo become a single error at offset 0, so callers need no
// second failure path. The quiet object lives until the return and so covers both the parse and
// check().
std::vector<Finding> checkPhoto(stereo::ByteSpan file) {
  QuietStderr quiet;  // a damaged packet is a finding here, not a log line
  const stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes(file.data, file.size);
  if (!photo.isOk()) return {Finding{Finding::Severity::Error, 0, photo.status().detail()}};
  return photo->check();
}

size_t countErrors(const std::vector<Finding>& findings) {
  return static_cast<size_t>(std::count_if(findings.begin(), findings.end(), [](const Finding& f) {
    return f.severity == Finding::Severity::Error;
  }));
}

// The lambda handles one photo: it prints the findings in the wanted form and returns that photo's
// exit code, which warnings and notes leave at kExitOk.
int runCheck(const Words& argv) {
  return runOverPhotos("check", helpWithBatchOptions(kHelp), argv,
                       [](const std::string& path, stereo::ByteSpan file, bool json) {
                         const std::vector<Finding> findings = checkPhoto(file);
                         if (json) {
                           printJson(path, findings);
                         } else {
                           printText(path, findings);
                         }
                         return static_cast<int>(countErrors(findings) == 0 ? kExitOk
                                                                            : kExitFailed);
                       });
}

}  // namespace cli
