// strip: takes this library's stereo data out of photos, all of it or the named records; in
// place, or into new files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ParallaxorApi.h"
#include "tools/Batch.h"
#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/Holdings.h"
#include "tools/Input.h"
#include "tools/Output.h"
#include "tools/Records.h"

namespace cli {

namespace {

// A printf format: runStrip puts the output, wait and batch options in place of the %s line, so a
// literal percent sign in this text would have to be doubled.
const char kHelp[] =
    "usage: parallaxor strip FILE... [RECORD ...] [-r DIR] [-o OUT | -o OUTDIR] [--force-damaged]\n"
    "                        [--skip-existing] [--dry-run] [-P] [-f] [--wait SECONDS] [-j N]\n"
    "                        [-q] [--jsonl]\n"
    "\n"
    "Removes stereo data from photos, for privacy or size: in place, or with -o into new\n"
    "files. Without RECORD everything this tool writes goes: its XMP properties and namespaces\n"
    "(refocus, segment, GDepth, GFocus, GImage), the extended XMP chunks that held them, every\n"
    "APP15 section of its types and a Dynamic Depth container with the items appended behind\n"
    "the picture. With RECORDs (buffer, depth, segment, config, google) only where those\n"
    "records lie; records that share a store (the JPS mask, the depth map, the clear image)\n"
    "lose it together. Everything of other writers stays byte for byte, and so does the\n"
    "picture: a photo made by capture gives back the camera's JPEG. A FILE named like a RECORD\n"
    "is given as ./NAME.\n"
    "\n"
    "  -o, --output OUT     one FILE: the stripped photo goes to OUT (\"-\": standard output) and\n"
    "                       FILE stays as it is. Several FILEs, -r, or an OUT ending in \"/\":\n"
    "                       OUTDIR gets each photo under its name, those of -r DIR under\n"
    "                       their path in DIR (a mirrored tree; a photo without stereo data\n"
    "                       is copied as it is)\n"
    "  -f, --force          replace outputs that exist\n"
    "  --force-damaged      an XMP packet that does not parse goes whole (with the extended\n"
    "                       chunks it names), instead of the photo being refused; the other\n"
    "                       segments and the picture stay\n"
    "%s"
    "A photo that holds no stereo data is left as it is and reported \"unchanged\"; the\n"
    "summary counts the photos stripped, unchanged, skipped and failed. --jsonl reports each\n"
    "as {\"file\", \"status\", \"output\", \"bytesBefore\", \"bytesAfter\", \"removed\"}.\n"
    "A FILE \"-\" goes to standard output when there is no -o.\n"
    "\n"
    "example: parallaxor strip photo.jpg\n"
    "         parallaxor strip photo.jpg depth google\n"
    "         parallaxor strip -r photos/ -o public/ --skip-existing\n";

// The settings of one command line, filled in by runStrip before the batch starts and passed by
// const reference to the work on each photo.
struct StripJob {
  stereo::StripSelection what;  // no record named: everything
  BatchOutputs outputs;
  bool toFiles = false;  // -o, or standard input: the photo is not rewritten in place
  bool json = false;
  std::chrono::milliseconds waitLimit = stereo::LockWait::kForever;
};

// The library's refusal, with the way past it for a damaged packet.
int failStrip(const stereo::Status& status, const std::string& context) {
  failureReason(stereo::reasonName(status.reason()));
  // The hint is added for this reason alone, because the option deals with packets that do not
  // parse and not with other refusals.
  const bool damaged = status.reason() == stereo::Reason::DamagedXmp;
  return fail(context + ", " + status.message() +
              (damaged ? " (--force-damaged takes a packet that does not parse out whole)" : ""));
}

// With the photo on standard output, its line goes to stderr.
int reportStrip(const StripJob& job, const std::string& file, const std::string& output,
                size_t before, const stereo::Stripped& removed) {
  const bool dry = job.outputs.dryRun;
  const int n = removed.removed;
  const size_t after = removed.bytes.size();
  // An empty output stands for a strip in place; stripInto passes a path or "-".
  const std::string to = isStdStream(output) ? "standard output" : output;
  std::string line;
  std::string status;
  // Nothing to remove counts as success. In place the photo is left alone, with an output it is
  // copied whole, and the status is the same for both.
  if (n == 0) {
    status = "unchanged";
    line = file + ": no stereo data to remove, " +
           (to.empty() ? std::string("left unchanged")
                       : (dry ? "would be copied to " : "copied to ") + to);
  } else {
    status = dry ? "to strip" : "stripped";
    // For a photo that loses one item the line reads "stripped a.jpg into b.jpg: 5000 -> 4000
    // bytes, 1 item removed"; in place the "into" part is missing.
    line = std::string(dry ? "would strip " : "stripped ") + file +
           (to.empty() ? "" : " into " + to) + ": " + std::to_string(before) + " -> " +
           std::to_string(after) + " bytes, " + std::to_string(n) + (n == 1 ? " item" : " items") +
           " removed";
  }
  for (const std::string& dropped : removed.damagedDropped) line += "\n  note: took out " + dropped;
  // The photo's bytes are on standard output here, so this branch records the outcome, prints the
  // line elsewhere unless quiet, and returns before the JSON report.
  if (isStdStream(output)) {
    jobOutcome(status);
    if (!isQuiet()) errLine(line);
    return kExitOk;
  }
  return reportPhoto(job.json, status, output, line, [&](JsonWriter& w) {
    w.Key("bytesBefore");
    w.Uint64(before);
    w.Key("bytesAfter");
    w.Uint64(after);
    w.Key("removed");
    w.Int(n);
    w.Key("damagedDropped");
    w.StartArray();
    for (const std::string& dropped : removed.damagedDropped) w.String(dropped.c_str());
    w.EndArray();
  });
}

// In place: under the file's write lock, replaced atomically when something went.
int stripInPlace(const StripJob& job, const std::string& path) {
  std::string error;
  // The photo is read once: the library's open reads the file itself, a dry run hands it over.
  Bytes bytes;
  if (job.outputs.dryRun ? !readJpeg(path, bytes, error) : !probeJpeg(path, error)) {
    return fail(error);
  }
  // Comes before the strip, so that a file that cannot be replaced is refused before the library
  // opens it.
  if (!checkCanReplace(path, error)) return fail(error);
  // The times have to be taken now: replacing the file gives it new ones, and keepTimes needs the
  // old.
  struct stat times;
  if (::stat(path.c_str(), &times) != 0) return fail(path + ": " + std::strerror(errno));
  stereo::Result<stereo::Photo> photo =
      job.outputs.dryRun ? stereo::Photo::fromBytes(std::move(bytes)) : stereo::Photo::open(path);
  if (!photo.isOk()) return failStrip(photo.status(), path + ": left unchanged");
  const size_t before = photo->size();
  // A dry run strips in memory, which gives the same kind of result to report without touching the
  // file. stripFile rewrites it and needs to know how long to wait for the lock.
  const stereo::Result<stereo::Stripped> result =
      job.outputs.dryRun ? photo->strip(job.what)
                         : photo->stripFile(job.what, lockWaitFor(path, job.waitLimit));
  if (!result.isOk()) {
    return failStrip(result.status(), path + ": left unchanged");
  }
  // With nothing removed the file was not replaced and still has its times, so there is nothing to
  // put back.
  if (!job.outputs.dryRun && result->removed > 0 && job.outputs.preserveTime &&
      !keepTimes(path, times, error)) {
    return fail(error);
  }
  return reportStrip(job, path, "", before, *result);
}

// Into a new file: the photo stays as it is.
int stripInto(const StripJob& job, const std::string& path, const std::string& output) {
  // A result of 0 or more is an exit code that settles this photo; a negative one means go on.
  const int checked = checkPhotoOutput(job.outputs, path, output, job.json);
  if (checked >= 0) return checked;
  const bool fromStdin = isStdStream(path);
  std::string error;
  // The comparison needs two real paths, so streams are left out. Writing over the source is
  // refused because a strip in place belongs to stripInPlace, which goes through the write lock.
  if (!fromStdin && !isStdStream(output) && sameFile(path, output)) {
    return fail(output + ": is the photo itself; leave out -o to strip it in place");
  }
  Bytes before;
  if (!readJpeg(path, before, error)) return fail(error);
  struct stat times;
  // Standard input has no times to carry over, and a failed stat is no error here:
  // writePhotoOutput then gets a null pointer in place of the times.
  const bool haveTimes = !fromStdin && ::stat(path.c_str(), &times) == 0;
  // Taken before std::move hands the buffer over, after which its size no longer tells that of the
  // photo.
  const size_t size = before.size();
  stereo::Result<stereo::Photo> photo = stereo::Photo::fromBytes(std::move(before));
  if (!photo.isOk()) return failStrip(photo.status(), path + ": not written");
  const stereo::Result<stereo::Stripped> result = photo->strip(job.what);
  if (!result.isOk()) {
    return failStrip(result.status(), path + ": not written");
  }
  // A dry run has read and stripped the photo by now, so it meets the same refusals and reports
  // the same sizes; just the write is left out. A photo with nothing removed is written too, which
  // makes the copy that reportStrip speaks of.
  if (!job.outputs.dryRun) {
    const Bytes& bytes = result->bytes;
    if (!writePhotoOutput(job.outputs, output, bytes, haveTimes ? &times : nullptr, error)) {
      return fail(error);
    }
  }
  return reportStrip(job, path, output, size, *result);
}

}  // namespace

// Sorts the words into FILEs and RECORDs, settles where the output goes, then hands each photo to
// stripInPlace or stripInto. Conflicting options are refused before runBatch, so such a command
// line changes no photo. The int results checked with ">= 0" share one convention: 0 or more is
// the exit code to return at once, a negative value means carry on.
int runStrip(const Words& argv) {
  Args args;
  const std::string options = helpWithBatchOptions(
      (std::string(kOutputOptionsHelp) + kWaitOptionHelp + "%s").c_str(), true);
  char text[8192];
  // snprintf cuts the help off after 8191 characters, so a text that outgrows this needs a larger
  // buffer.
  std::snprintf(text, sizeof(text), kHelp, options.c_str());
  const int early =
      parseCommandLine("strip", text, argv,
                       withBatchOptions(withOutputOptions({{"wait", 0, true, false},
                                                           {"output", 'o', true, false},
                                                           {"force-damaged", 0, false, false}})),
                       args);
  if (early >= 0) return early;
  StripJob job;
  const int wait = parseLockWait("strip", args, job.waitLimit);
  if (wait >= 0) return wait;
  const Words& words = args.positionals();
  // The first word is always a FILE; a later one that names a record is a RECORD, and one
  // that is a plain word but no file is taken for a mistyped RECORD.
  for (size_t i = 1; i < words.size(); ++i) {
    RecordKind kind;
    if (!parseRecordKind(words[i], kind)) {
      struct stat st;
      // A word with a dot or slash, "-" and the name of an existing file are left to collectBatch
      // as FILEs. So "depht" is refused here with the list of records, while "b.jpg" passes even
      // when there is no such file.
      if (words[i].find_first_of("./") == std::string::npos && words[i] != "-" &&
          ::stat(words[i].c_str(), &st) != 0) {
        return usage("strip", "unknown record '" + words[i] + "' (one of " + kRecordNames + ")");
      }
      continue;
    }
    job.what.records.push_back(kind);
  }
  job.what.damagedPackets = args.has("force-damaged");
  Batch batch;
  batch.outcomes = true;
  const std::string first = words.empty() ? std::string() : words[0];
  const int collected = collectBatch("strip", args, 0, batch, [&](const std::string& word) {
    // The same test again, now as a filter for collectBatch: true marks a word as a RECORD, so
    // that "depth" in "photo.jpg depth" is not taken for a photo. The first word is exempt, as in
    // the loop above.
    RecordKind kind;
    return word != first && parseRecordKind(word, kind);
  });
  if (collected >= 0) return collected;
  readOutputOptions(args, job.outputs);
  job.json = args.has("jsonl");
  // Presence and value are kept apart, so that -o with an empty value is an error and does not
  // turn into a strip in place.
  const bool hasOutput = args.has("output");
  const std::string output = args.value("output");
  if (hasOutput && output.empty()) return usage("strip", "-o needs a file or a directory");
  if (hasOutput && batch.many && isStdStream(output)) {
    return usage("strip", "-o - takes one FILE; give an OUTDIR for several");
  }
  if (!hasOutput && job.outputs.skipExisting) {
    return usage("strip", "--skip-existing belongs to -o (an in-place strip makes no file)");
  }
  // Without -o, a single FILE "-" sends its photo to standard output just as "-o -" does, and JSON
  // lines there would mix with the picture's bytes.
  const bool toStdout =
      isStdStream(output) || (!hasOutput && batch.files.size() == 1 && isStdStream(batch.files[0]));
  if (job.json && toStdout) return usage("strip", "--jsonl and the photo both on standard output");
  // A trailing slash makes OUT a directory even for one FILE: with "-o public/" the path comes
  // from the planned outputs, with "-o public" the photo is written to a file of that name.
  const bool intoDir = hasOutput && (batch.many || endsInSlash(output));
  if (intoDir) {
    const int planned = planOutputs("strip", args, output, batch, job.outputs);
    if (planned >= 0) return planned;
  }
  return runBatch(batch, [&](const std::string& file) {
    const bool fromStdin = isStdStream(file);
    if (!hasOutput && !fromStdin) return stripInPlace(job, file);
    // A file that gets here without -o is standard input, since the others went in place above;
    // its photo goes to "-".
    const std::string to = !hasOutput ? std::string("-") : intoDir ? job.outputs.of(file) : output;
    return stripInto(job, file, to);
  });
}

}  // namespace cli
