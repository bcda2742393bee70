// parallaxor: the depth photos of a dual-camera phone from a shell.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/Cli.h"
#include "tools/Commands.h"
#include "tools/Temporaries.h"

namespace {

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const cli::Words& args);
};

// One table drives the command list in the help, "help COMMAND" and the dispatch in main(). Names
// are matched exactly, and table order is the order shown to the user.
const Command kCommands[] = {
    {"inspect", "list the segments, XMP properties and stereo sections of a photo",
     cli::runInspect},
    {"read", "print or extract one record (buffer, depth, segment, config, google)", cli::runRead},
    {"capture", "build a depth photo from a camera JPEG, its buffers and configuration",
     cli::runCapture},
    {"write", "change the depth or segment record of a photo in place", cli::runWrite},
    {"refocus", "store a refocused picture and configuration in a photo", cli::runRefocus},
    {"check", "validate the structure of a photo's stereo data", cli::runCheck},
    {"strip", "remove the stereo data, or named records, from a photo", cli::runStrip},
    {"verify-level", "print the three verification levels of a capture configuration",
     cli::runVerifyLevel},
    {"export", "convert a photo to a Dynamic Depth photo and back", cli::runExport},
    {"view", "write a page that shows, refocuses and tilts a photo in a browser", cli::runView},
    {"render", "render a photo focused anew at a point (refocus)", cli::runRender},
    {"demo", "capture, write, read and extract a complete synthetic sample", cli::runDemo},
};

void printHelp() {
  std::printf(
      "usage: parallaxor [-v] [--version] COMMAND [ARGS]\n"
      "\n"
      "Reads, writes and builds the stereo, depth and refocus data of dual-camera JPEG photos.\n"
      "\n"
      "commands:\n");
  for (const Command& command : kCommands) {
    // The longest name, verify-level, has 12 characters, so a width of 13 keeps the summaries
    // aligned; a longer name needs a wider field.
    std::printf("  %-13s %s\n", command.name, command.summary);
  }
  std::printf(
      "\n"
      "options:\n"
      "  -h, --help     help (also after a command: parallaxor read --help)\n"
      "  -v, --verbose  show the library's log: -v info and warnings, -vv everything\n"
      "  --version      print the version\n"
      "\n"
      "PARALLAXOR_LOG_LEVEL=D|I|W|E|S sets the library's log level (default here: off).\n"
      "exit codes: 0 success, 1 the operation failed, 2 bad usage.\n"
      "Start with: parallaxor demo\n");
}

// Allocation failure anywhere in a command is a failed operation, not an abort.
int runGuarded(const Command& command, const cli::Words& args) {
  // std::bad_alloc derives from std::exception, so its handler has to come first or the general
  // one would take it.
  try {
    return command.run(args);
  } catch (const std::bad_alloc&) {
    return cli::fail(std::string(command.name) + ": out of memory");
  } catch (const std::exception& e) {
    return cli::fail(std::string(command.name) + ": " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  cli::removeTemporariesOnSignals();
  cli::initLogThreshold();
  int i = 1;
  int verbosity = 0;
  // Only words before the command are read as global options. The loop leaves i at the first other
  // word, so in "parallaxor read -v" the -v goes to the read command.
  for (; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help") {
      printHelp();
      return cli::kExitOk;
    }
    if (word == "--version") {
      std::printf("parallaxor %s\n", PARALLAXOR_VERSION);
      return cli::kExitOk;
    }
    if (word == "--verbose") {
      ++verbosity;
      continue;
    }
    // Accepts a dash followed by nothing but v's, each adding one level: "-vv" has size 3 and adds
    // 2. A lone "-" is too short and "-vx" contains another letter, so both fall through to the
    // unknown option error.
    if (word.size() >= 2 && word[0] == '-' && word.find_first_not_of('v', 1) == std::string::npos) {
      verbosity += static_cast<int>(word.size() - 1);
      continue;
    }
    // This has to follow the tests above, since the known options start with a dash too. An empty
    // word ends the scan and is later rejected as an unknown command.
    if (!word.empty() && word[0] == '-') return cli::usage("", "unknown option '" + word + "'");
    break;
  }
  cli::raiseVerbosity(verbosity);
  // With no command the help is still printed, but the exit code reports bad usage, unlike an
  // explicit --help.
  if (i >= argc) {
    printHelp();
    return cli::kExitUsage;
  }
  const std::string name = argv[i];
  if (name == "help") {
    if (i + 1 < argc) {
      for (const Command& command : kCommands) {
        // The command gets --help as its sole argument, as if typed after its name; words beyond
        // the command name are ignored.
        if (std::strcmp(command.name, argv[i + 1]) == 0) return runGuarded(command, {"--help"});
      }
      return cli::usage("", "unknown command '" + std::string(argv[i + 1]) + "'");
    }
    printHelp();
    return cli::kExitOk;
  }
  // i is below argc here, so the range is valid, and empty when the command is the last word.
  const cli::Words rest(argv + i + 1, argv + argc);
  for (const Command& command : kCommands) {
    if (name == command.name) return runGuarded(command, rest);
  }
  return cli::usage("", "unknown command '" + name + "'");
}
