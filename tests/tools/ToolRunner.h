// Runs the built command-line tool as a child process and looks at what it leaves behind.
#pragma once

#include <rapidjson/document.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tooltest {

using testsupport::Bytes;

struct ToolRun {
  int code = -1;
  std::string out;
  std::string err;
  size_t errLines() const;
};

// Runs `parallaxor args...` with stdout and stderr captured; cwd empty keeps the test's own.
// PARALLAXOR_LOG_LEVEL is removed from the child's environment unless logLevel is given.
ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd = "",
            const std::string& logLevel = "");

struct RunOptions {
  std::string cwd;
  std::string logLevel;
  std::string stdinFile;                // empty: the test's own standard input
  std::vector<std::string> wrapper;     // a command in front of the tool, e.g. {"prlimit", ...}
  int timeoutSeconds = 120;             // then the tool is killed (code 128 + SIGKILL)
  // stderr is a pseudo-terminal, read when the tool is done: for a few kilobytes at most.
  bool stderrOnTerminal = false;
  // stdout is one (with stderrOnTerminal as well, both land in err).
  bool stdoutOnTerminal = false;
  std::vector<std::string> env;                   // NAME=VALUE added to the tool's environment
  std::function<void(pid_t)> whileRunning;        // called once the tool runs, before the wait
};
ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options);

// Parses JSON text; fails the test (and returns false) when it does not parse.
bool parseJson(const std::string& text, rapidjson::Document& doc);
// The strings of a JSON array.
std::vector<std::string> stringsOf(const rapidjson::Value& array);
// `parallaxor read RECORD PHOTO --json`, which must succeed.
rapidjson::Document readRecordJson(const std::string& record, const std::string& photo);

// A marker segment as found in a file (simple walk, no fill bytes).
struct Seg {
  int marker;
  size_t offset;
  size_t length;  // as stored
  std::string kind;  // "standardXmp", "extendedXmp", a customized type name, or ""
  size_t end() const { return offset + 2 + length; }
  size_t payload() const { return offset + 4; }
};
std::vector<Seg> segmentsOf(const Bytes& jpeg);
std::vector<Seg> segmentsOfKind(const Bytes& jpeg, const std::string& kind);
// Offset of the first DQT, or npos.
size_t firstDqt(const Bytes& jpeg);

// Decodes a PNG into one byte per pixel (grey) or four (RGBA); false when it does not decode.
bool decodePng(const Bytes& png, Bytes& pixels, int& width, int& height, int& channels);

// The demo's output, made once per test binary (the demo's own directory layout).
struct DemoOutput {
  std::string dir;
  std::string photo;
  std::string input(const std::string& name) const { return dir + "/input/" + name; }
  std::string file(const std::string& name) const { return dir + "/" + name; }
};
const DemoOutput& demoOutput();

}  // namespace tooltest
