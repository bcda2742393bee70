// Many photos in one command: inspect, read, check, write and refocus take any number of FILEs
// and -r DIR. Each file is one job; -j N runs N at once, each on its own thread with its own
// facade object. Reports come out in input order, under each file's name; with --json as one
// array, with --jsonl as one JSON object per line. The exit code is 1 when any file failed, and
// a closing line says how many did.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Records.h"

namespace cli {

struct Batch {
  enum class Json { None, Array, Lines };
  std::vector<std::string> files;
  Json json = Json::None;
  unsigned jobs = 1;
  // More than one FILE, or -r: reports carry file names and JSON becomes an array.
  bool many = false;
  // The text of each file starts with a "======== FILE" line (commands whose lines do not
  // already name the file).
  bool headers = false;
  // Each file's path under the -r DIR it was found in, or its name alone for a FILE: where its
  // output lies under an output directory.
  std::vector<std::string> relative;
  // The jobs say what became of each photo (jobOutcome): the summary counts them, and a
  // failed file's JSON says "status": "failed".
  bool outcomes = false;
};

// What a command that makes one new file per photo (export, strip -o) does with its outputs.
struct BatchOutputs {
  std::string dir;            // -o OUTDIR of a batch; empty for one FILE
  bool skipExisting = false;  // an output that exists is a skip, not a failure
  bool dryRun = false;
  bool force = false;
  bool preserveTime = false;  // -P: each output keeps its photo's modification time
  std::unordered_map<std::string, std::string> paths;  // each file's output

  // The output of one of the batch's files.
  const std::string& of(const std::string& file) const { return paths.at(file); }
};

// --skip-existing, --dry-run and -P for commands that make new files, and their help lines.
std::vector<OptionRule> withOutputOptions(std::vector<OptionRule> rules);
extern const char kOutputOptionsHelp[];
// Reads them into outputs.
void readOutputOptions(const Args& args, BatchOutputs& outputs);

// The batch's outputs under OUTDIR (-o of a batch), mirroring each -r DIR's tree: refused when
// OUTDIR lies inside an -r DIR (a re-run would take the outputs for photos) or two files would
// write one output. Nothing is created. -1 to go on.
int planOutputs(const std::string& command, const Args& args, const std::string& outDir,
                Batch& batch, BatchOutputs& outputs);
// An -o of one FILE that names an output directory: it ends in "/" (a directory without one
// is refused as an output file, as it always was).
bool endsInSlash(const std::string& path);
// Makes the directories in front of path that are missing (the mirrored tree). False with error.
bool makeParentDirs(const std::string& path, std::string& error);

// One photo's end in a command that makes new files: its line on stdout, or with json its JSON
// object ("status", "output" when there is one, and what extra writes), and status as its
// outcome for the summary. Returns kExitOk.
int reportPhoto(bool json, const std::string& status, const std::string& output,
                const std::string& line, const std::function<void(JsonWriter&)>& extra = nullptr);
// Before the work on file: -1 to go on, or the job's code when its output exists (a skip with
// --skip-existing, a failure without --force) or can not be written.
int checkPhotoOutput(const BatchOutputs& outputs, const std::string& file,
                     const std::string& output, bool json);
// Writes the photo's new bytes to output (its directories made first); -P gives it the times
// of source (null: none to keep).
bool writePhotoOutput(const BatchOutputs& outputs, const std::string& output,
                      const std::vector<uint8_t>& bytes, const struct stat* source,
                      std::string& error);

// -r/--recursive DIR, -j/--jobs N, -q/--quiet, and --jsonl for commands that print JSON.
std::vector<OptionRule> withBatchOptions(std::vector<OptionRule> rules, bool json = true);
// A command's help text whose one "%s" becomes the lines on those options.
std::string helpWithBatchOptions(const char* format, bool json = true);
// --json or --jsonl.
bool wantsJson(const Args& args);

// Collects the FILEs (positionals from firstFile on) and the JPEGs under each -r DIR, in a
// stable order. Returns -1 to go on, or the exit code of a usage error or a missing directory.
// Positionals that notAFile names (strip's RECORDs) are left out.
int collectBatch(const std::string& command, const Args& args, size_t firstFile, Batch& batch,
                 const std::function<bool(const std::string&)>& notAFile = nullptr);

// A command that looks at each photo's bytes (inspect, check): parses its options (json plus the
// batch options), reads every FILE whole as a JPEG and hands it to look with a facade object of
// the job's thread alive, which frees the library's pool buffers the look takes.
int runOverPhotos(const std::string& command, const std::string& help, const Words& argv,
                  const std::function<int(const std::string& path, stereo::ByteSpan file, bool json)>& look);

// Runs job(file) for every file. A single FILE without -r runs as one plain command does.
int runBatch(const Batch& batch, const std::function<int(const std::string& file)>& job);

}  // namespace cli
