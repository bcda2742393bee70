// Many photos in one command: inspect, read, check, write and refocus take any number of FILEs
// and -r DIR. Each file is one job; -j N runs N at once, each on its own thread with its own
// facade object. Reports come out in input order, under each file's name; with --json as one
// array, with --jsonl as one JSON object per line. The exit code is 1 when any file failed, and
// a closing line says how many did.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/Cli.h"
#include "tools/Commands.h"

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
};

// -r/--recursive DIR, -j/--jobs N, -q/--quiet, and --jsonl for commands that print JSON.
std::vector<OptionSpec> withBatchOptions(std::vector<OptionSpec> specs, bool json = true);
// A command's help text whose one "%s" becomes the lines on those options.
std::string helpWithBatchOptions(const char* format, bool json = true);
// --json or --jsonl.
bool wantsJson(const Args& args);

// Collects the FILEs (positionals from firstFile on) and the JPEGs under each -r DIR, in a
// stable order. Returns -1 to go on, or the exit code of a usage error or a missing directory.
int collectBatch(const std::string& command, const Args& args, size_t firstFile, Batch& batch);

// A command that looks at each photo's bytes (inspect, check): parses its options (json plus the
// batch options), reads every FILE whole as a JPEG and hands it to look with a facade object of
// the job's thread alive, which frees the library's pool buffers the look takes.
int runOverPhotos(const std::string& command, const std::string& help, const Words& argv,
                  const std::function<int(const std::string& path, stereo::ByteSpan file, bool json)>& look);

// Runs job(file) for every file. A single FILE without -r runs as one plain command does.
int runBatch(const Batch& batch, const std::function<int(const std::string& file)>& job);

}  // namespace cli
