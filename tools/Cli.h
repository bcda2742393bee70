// Shared pieces of the command-line tool: exit codes, messages, argument parsing and files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ParallaxorStatus.h"
#include "StereoBuffer.h"

namespace cli {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

using stereo::Bytes;

// The bytes of a file the tool looks at, held or mapped (FileView) by the caller.
inline stereo::ByteSpan spanOf(const Bytes& bytes) { return stereo::ByteSpan{bytes.data(), bytes.size()}; }

// One line "parallaxor: message" on stderr; returns kExitFailed.
int fail(const std::string& message);
// fail(context + joint + the library's message), with its reason code kept for --json.
int failWith(const stereo::Status& status, const std::string& context, const char* joint = ": ");
// One line "parallaxor COMMAND: message (see 'parallaxor COMMAND --help')"; returns kExitUsage.
int usage(const std::string& command, const std::string& message);
// One line "parallaxor: warning: message" on stderr.
void warn(const std::string& message);

// Options of one subcommand. Every subcommand also knows -h/--help and -v/--verbose.
struct OptionRule {
  std::string name;       // long name without the dashes, e.g. "config"
  char shortName;         // 0 when none
  bool takesValue;
  bool repeatable;
};

class Args {
 public:
  // Parses argv (the words after the subcommand's name). On a usage error returns false and
  // sets error to one sentence.
  bool parse(const std::vector<std::string>& argv, const std::vector<OptionRule>& rules,
             std::string& error);

  bool help() const { return mHelp; }
  int verbosity() const { return mVerbosity; }
  bool has(const std::string& name) const;
  // The option's value (the last one given), or an empty string.
  std::string value(const std::string& name) const;
  std::vector<std::string> values(const std::string& name) const;
  const std::vector<std::string>& positionals() const { return mPositionals; }

 private:
  const OptionRule* find(const std::vector<OptionRule>& rules, const std::string& longName,
                         char shortName) const;

  bool mHelp = false;
  int mVerbosity = 0;
  std::vector<std::pair<std::string, std::string>> mOptions;
  std::vector<std::string> mPositionals;
};

// Parses a subcommand's arguments and applies -v. Returns -1 when the command should go on,
// otherwise the exit code to return (help printed: 0, usage error printed: 2).
int parseCommandLine(const std::string& command, const char* helpText,
                     const std::vector<std::string>& argv, const std::vector<OptionRule>& rules,
                     Args& args);

// Log threshold of the library: off by default (PARALLAXOR_LOG_LEVEL when set); -v shows its
// I, W and E lines, -vv also its D lines.
void initLogThreshold();
void raiseVerbosity(int count);

// Files (tools/Input.cpp reads them). Every error is one short sentence naming the path; "-" is
// standard input.
bool readFile(const std::string& path, Bytes& out, std::string& error);
// readFile, then the bytes must start with the JPEG start-of-image marker.
bool readJpeg(const std::string& path, Bytes& out, std::string& error);
// The same checks as readJpeg on the first bytes of the file only.
bool probeJpeg(const std::string& path, std::string& error);
bool startsWithSoi(const Bytes& bytes);
// What a file that is not a JPEG seems to be ("a PNG image", "a text file", ...).
std::string describeContent(const Bytes& bytes);
// The directory path lies in ("." for a bare name).
std::string parentDir(const std::string& path);
// Creates dir and its missing parents.
bool makeDirs(const std::string& dir, std::string& error);
// The file can be created or replaced at path: its directory exists and is writable, and path is
// not a directory.
bool checkCanCreate(const std::string& path, std::string& error);
// The existing file at path can be replaced in place (file and directory writable).
bool checkCanReplace(const std::string& path, std::string& error);
// Writes through a temporary file in the same directory and renames it over path. Without
// mayReplace, a file that exists at path by then is left and the write fails.
// Synced, the data reaches the disk before the rename; a derived file that can be made again
// from its photo (what --extract writes) skips that wait, and a reader still sees a whole file or
// none.
enum class Sync { Yes, No };
bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         std::string& error, bool mayReplace = true, Sync sync = Sync::Yes);
bool sameFile(const std::string& a, const std::string& b);
std::string joinPath(const std::string& dir, const std::string& name);
std::string baseName(const std::string& path);

// Text helpers.
std::string hex(long value, int digits = 0);
std::string humanSize(uint64_t bytes);
// A number as the records' text form writes it: 15 significant digits.
std::string numberText(double value);

stereo::StereoBuffer view(Bytes& bytes);
// The library's buffer type over bytes the tool only reads (a mapped photo).
stereo::StereoBuffer view(stereo::ByteSpan bytes);
bool equalBytes(const stereo::StereoBuffer& buffer, const Bytes& bytes);

}  // namespace cli
