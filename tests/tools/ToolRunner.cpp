/*
 * Starts the command-line tool as a child process with a chosen environment, working directory and
 * standard streams, waits for it up to a time limit, and hands back exit code and captured output.
 * The string-argument overload of runTool fills a RunOptions and goes through the full one, as
 * readRecordJson and demoOutput do in turn. The rest takes results apart: JSON text, the marker
 * segments of a JPEG, PNG pixels. Failures to start or finish go to the running gtest test.
 */
#include "ToolRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <memory>

extern char** environ;

namespace tooltest {

size_t ToolRun::errLines() const {
  // A last line without a newline counts too: "a\nb" gives 2, "a\n" gives 1 and empty text 0.
  size_t lines = 0;
  for (char c : err) lines += c == '\n' ? 1 : 0;
  if (!err.empty() && err.back() != '\n') ++lines;
  return lines;
}

namespace {

std::string slurp(const std::string& path) {
  const Bytes bytes = testsupport::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd,
            const std::string& logLevel) {
  RunOptions options;
  options.cwd = cwd;
  options.logLevel = logLevel;
  return runTool(args, options);
}

ToolRun runTool(const std::vector<std::string>& args, const RunOptions& options) {
  const std::string& cwd = options.cwd;
  const std::string& logLevel = options.logLevel;
  // Directory and counter last for the whole process, so each run gets its own pair of files: out0
  // and err0, then out1 and err1.
  static testsupport::TempDir captureDir;
  static int counter = 0;
  const std::string outPath = captureDir.file("out" + std::to_string(counter));
  const std::string errPath = captureDir.file("err" + std::to_string(counter++));

  std::vector<std::string> words(options.wrapper);
  words.push_back(PARALLAXOR_TOOL_PATH);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds pointers into words, so words must stay unchanged until the spawn; the same goes
  // for envp and env below.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  // A variable the options set replaces the test's own.
  auto replaced = [&options](const char* entry) {
    for (const std::string& set : options.env) {
      // The length covers the name and its '=', so "TZ=UTC" compares 3 characters and replaces TZ
      // but leaves TZDIR alone. Entries need their '=': without one, npos + 1 wraps to 0, and
      // comparing no characters matches everything.
      const size_t name = set.find('=') + 1;
      if (std::strncmp(entry, set.c_str(), name) == 0) return true;
    }
    return std::strncmp(entry, "PARALLAXOR_LOG_LEVEL=", 21) == 0;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!replaced(*e)) env.emplace_back(*e);
  }
  if (!logLevel.empty()) env.push_back("PARALLAXOR_LOG_LEVEL=" + logLevel);
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.stdinFile.empty()) {
    // File actions run in the child in the order they were added. The chdir is added last, so a
    // relative stdinFile is resolved against the test's directory, not options.cwd.
    posix_spawn_file_actions_addopen(&actions, 0, options.stdinFile.c_str(), O_RDONLY, 0);
  }
  int terminal = -1;
  if (options.stderrOnTerminal || options.stdoutOnTerminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      posix_spawn_file_actions_destroy(&actions);
      return ToolRun();
    }
  }
  if (options.stdoutOnTerminal) {
    posix_spawn_file_actions_addopen(&actions, 1, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  if (options.stderrOnTerminal) {
    posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  ToolRun run;
  pid_t pid = 0;
  // A bare name such as "prlimit" is looked up in PATH. The error is the return value, not errno,
  // and a failed start leaves code at -1.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    return run;
  }
  if (options.whileRunning) options.whileRunning(pid);
  // A tool that hangs (on a FIFO, say) fails the test instead of stopping the suite.
  int status = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the tool did not finish within " << options.timeoutSeconds << " s";
      kill(pid, SIGKILL);
      // A killed child still has to be reaped, and this wait supplies the status that becomes the
      // code: 128 + 9 = 137 for SIGKILL.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!options.stdoutOnTerminal) run.out = slurp(outPath);
  if (!options.stderrOnTerminal) run.err = slurp(errPath);
  if (terminal >= 0) {
    // What the tool wrote stays in the terminal until read; the closed side then gives EIO.
    std::string& shown = options.stderrOnTerminal ? run.err : run.out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(terminal, chunk, sizeof(chunk))) > 0)
      shown.append(chunk, static_cast<size_t>(n));
    close(terminal);
  }
  return run;
}

std::vector<std::string> stringsOf(const rapidjson::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.GetArray()) out.emplace_back(v.GetString());
  return out;
}

rapidjson::Document readRecordJson(const std::string& record, const std::string& photo) {
  const ToolRun run = runTool({"read", record, photo, "--json"});
  // EXPECT, not ASSERT, which cannot be used in a function that returns a value; after a failed
  // run the output is still parsed.
  EXPECT_EQ(run.code, 0) << record << run.err;
  rapidjson::Document doc;
  parseJson(run.out, doc);
  return doc;
}

bool parseJson(const std::string& text, rapidjson::Document& doc) {
  doc.Parse(text.c_str());
  EXPECT_FALSE(doc.HasParseError()) << "not JSON: " << text.substr(0, 400);
  return !doc.HasParseError();
}

std::vector<Seg> segmentsOf(const Bytes& jpeg) {
  static const char kExtended[] = "http://ns.adobe.com/xmp/extension/";
  static const char kStandard[] = "http://ns.adobe.com/xap/1.0/";
  std::vector<Seg> segments;
  // The walk starts behind the two SOI bytes and ends at SOS (0xDA), since compressed picture data
  // follows it, or where no 0xFF stands.
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    Seg s;
    s.marker = 0xFF00 | jpeg[pos + 1];
    s.offset = pos;
    // Big-endian, and it counts its own two bytes: 00 10 means 16, so 14 bytes of payload and the
    // next marker at pos + 18. In a truncated file the last segment's end() can lie past the end
    // of the data.
    s.length = (static_cast<size_t>(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    const size_t payload = pos + 4;
    const size_t size = s.length >= 2 ? s.length - 2 : 0;
    auto startsWith = [&](const char* text, size_t n) {
      return size >= n && payload + n <= jpeg.size() &&
             std::memcmp(&jpeg[payload], text, n) == 0;
    };
    if (s.marker == 0xFFE1 && startsWith(kExtended, sizeof(kExtended) - 1)) {
      s.kind = "extendedXmp";
    } else if (s.marker == 0xFFE1 && startsWith(kStandard, sizeof(kStandard) - 1)) {
      s.kind = "standardXmp";
    } else if (s.marker == 0xFFEF && size >= 11 && payload + 11 <= jpeg.size()) {
      // The name is the 7 characters behind the payload's first 4 bytes, hence the 11 bytes
      // required above.
      s.kind.assign(reinterpret_cast<const char*>(&jpeg[payload + 4]), 7);
    }
    segments.push_back(s);
    pos = s.end();
  }
  return segments;
}

std::vector<Seg> segmentsOfKind(const Bytes& jpeg, const std::string& kind) {
  std::vector<Seg> result;
  for (const Seg& s : segmentsOf(jpeg)) {
    if (s.kind == kind) result.push_back(s);
  }
  return result;
}

size_t firstDqt(const Bytes& jpeg) {
  for (const Seg& s : segmentsOf(jpeg)) {
    if (s.marker == 0xFFDB) return s.offset;
  }
  return std::string::npos;
}

bool decodePng(const Bytes& png, Bytes& pixels, int& width, int& height, int& channels) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 4 : 1;
  // PNG_IMAGE_SIZE depends on image.format, so the format is set first: 10x5 pixels take 200 bytes
  // as RGBA, 50 as grey.
  image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_GRAY;
  pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return true;
}

const DemoOutput& demoOutput() {
  static testsupport::TempDir root;
  static DemoOutput output;
  // An empty dir means the demo has not run yet. It is set before the run, so a failed demo is not
  // repeated. All callers share this directory, so tests that change a photo work on a copy.
  if (output.dir.empty()) {
    output.dir = root.file("demo");
    output.photo = output.dir + "/photo.jpg";
    const ToolRun run = runTool({"demo", output.dir});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  }
  return output;
}

}  // namespace tooltest
