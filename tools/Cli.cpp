/*
 * Gives the subcommands their common ground: messages with exit codes, option parsing, the
 * library's log threshold, path and write checks, and small text and buffer helpers. The file
 * helpers report failure by returning false with a sentence in error, while fail, failWith and
 * usage print through errLine and return the exit code to hand back. parseCommandLine fills an
 * Args, applies its -v count and then settles whether help, a usage error or the command itself
 * comes next. checkCanCreate and checkCanReplace see only the state at that moment, so
 * writeFileAtomically still has to report failures of its own.
 */
#include "tools/Cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ParallaxorFiles.h"
#include "ParallaxorImages.h"
#include "tools/Console.h"

namespace cli {

int fail(const std::string& message) {
  errLine("parallaxor: " + message);
  return kExitFailed;
}

int failWith(const stereo::Status& status, const std::string& context, const char* joint) {
  // Kept only when the calling thread has a job report; otherwise the code is dropped and just the
  // message remains.
  failureReason(stereo::reasonName(status.reason()));
  return fail(context + joint + status.message());
}

// An empty command stands for the tool as a whole, so the hint then points at the general help.
int usage(const std::string& command, const std::string& message) {
  if (command.empty()) {
    errLine("parallaxor: " + message + " (see 'parallaxor --help')");
  } else {
    errLine("parallaxor " + command + ": " + message + " (see 'parallaxor " + command +
            " --help')");
  }
  return kExitUsage;
}

void warn(const std::string& message) { errLine("parallaxor: warning: " + message); }

// ---- arguments ----

const OptionRule* Args::find(const std::vector<OptionRule>& rules, const std::string& longName,
                             char shortName) const {
  for (const OptionRule& option : rules) {
    if (!longName.empty() && option.name == longName) return &option;
    // A word such as "--=x" arrives with neither name; the test for 0 keeps it from matching an
    // option that has no short form.
    if (longName.empty() && shortName != 0 && option.shortName == shortName) return &option;
  }
  return nullptr;
}

// Works from left to right and stops at the first error; help, verbosity and options met before it
// stay set.
bool Args::parse(const std::vector<std::string>& argv, const std::vector<OptionRule>& rules,
                 std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    // A lone "-" is shorter than two characters and so counts as a positional, which lets it stand
    // for standard input.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      mPositionals.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      mHelp = true;
      continue;
    }
    if (word == "--verbose") {
      ++mVerbosity;
      continue;
    }
    // Adds one step for each v, so "-vvv" adds 3. This runs before the rules are searched, so a
    // rule with the short name v would never be reached.
    if (word.find_first_not_of('v', 1) == std::string::npos) {  // -v, -vv, ...
      mVerbosity += static_cast<int>(word.size() - 1);
      continue;
    }
    std::string longName;
    char shortName = 0;
    std::string inlineValue;
    bool hasInlineValue = false;
    if (word.compare(0, 2, "--") == 0) {
      longName = word.substr(2);
      // Only the first '=' splits: "--config=a=b" gives the value "a=b", and "--config=" gives an
      // empty value that still counts as given.
      const size_t eq = longName.find('=');
      if (eq != std::string::npos) {
        inlineValue = longName.substr(eq + 1);
        longName.resize(eq);
        hasInlineValue = true;
      }
    } else if (word.size() == 2) {
      shortName = word[1];
    } else {
      // Short options are neither bundled nor joined to their value: "-r DIR" is understood,
      // "-rDIR" ends here.
      error = "unknown option '" + word + "'";
      return false;
    }
    const OptionRule* option = find(rules, longName, shortName);
    if (option == nullptr) {
      error = "unknown option '" + word + "'";
      return false;
    }
    const std::string shown = "--" + option->name;
    std::string value;
    if (option->takesValue) {
      if (hasInlineValue) {
        value = inlineValue;
      } else if (i + 1 < argv.size()) {
        // The next word is taken as it is, even with a leading dash, and the increment keeps it
        // from being parsed again.
        value = argv[++i];
      } else {
        error = "option '" + shown + "' needs a value";
        return false;
      }
    } else if (hasInlineValue) {
      error = "option '" + shown + "' takes no value";
      return false;
    }
    // Options are stored under their long name, so the short and the long form of one option count
    // as the same when looking for repeats.
    if (!option->repeatable && has(option->name)) {
      error = "option '" + shown + "' given twice";
      return false;
    }
    mOptions.emplace_back(option->name, value);
  }
  return true;
}

bool Args::has(const std::string& name) const {
  for (const auto& option : mOptions) {
    if (option.first == name) return true;
  }
  return false;
}

// An absent option and one given an empty value both return an empty string; has() tells them
// apart.
std::string Args::value(const std::string& name) const {
  std::string result;
  for (const auto& option : mOptions) {
    if (option.first == name) result = option.second;
  }
  return result;
}

std::vector<std::string> Args::values(const std::string& name) const {
  std::vector<std::string> result;
  for (const auto& option : mOptions) {
    if (option.first == name) result.push_back(option.second);
  }
  return result;
}

// Help wins over a usage error only when it comes first: "--help --bogus" prints the help, but
// "--bogus --help" stops parsing at the first word and reports it. Verbosity is applied in either
// case.
int parseCommandLine(const std::string& command, const char* helpText,
                     const std::vector<std::string>& argv, const std::vector<OptionRule>& rules,
                     Args& args) {
  std::string error;
  const bool parsed = args.parse(argv, rules, error);
  raiseVerbosity(args.verbosity());
  if (args.help()) {
    std::fputs(helpText, stdout);
    return kExitOk;
  }
  if (!parsed) return usage(command, error);
  return -1;
}

// ---- log threshold ----

void initLogThreshold() {
  // A variable set to an empty string counts as unset.
  const char* level = std::getenv("PARALLAXOR_LOG_LEVEL");
  // A person running the tool wants the tool's own messages: the library's log stays off
  // unless asked for with -v or PARALLAXOR_LOG_LEVEL; the tool says itself what failed.
  if (level == nullptr || level[0] == '\0') stereo::setLogLevel(stereo::LogLevel::Silent);
}

void raiseVerbosity(int count) {
  if (count <= 0) return;
  const stereo::LogLevel wanted = count >= 2 ? stereo::LogLevel::Debug : stereo::LogLevel::Info;
  // Lower levels show more, so this only ever adds detail: -v does not undo a more talkative level
  // that is already in force.
  if (wanted < stereo::logLevel()) stereo::setLogLevel(wanted);
}

// ---- files ----

namespace {

std::string systemError(int err) { return std::strerror(err); }

}  // namespace

// Purely textual: "a/b.jpg" gives "a", "b.jpg" gives "." and "/b.jpg" gives "/". A trailing slash
// counts, so "a/" gives "a".
std::string parentDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool startsWithSoi(const Bytes& bytes) { return stereo::looksLikeJpeg(bytes.data(), bytes.size()); }

std::string describeContent(const Bytes& bytes) {
  return stereo::describeContent(bytes.data(), bytes.size());
}

bool makeDirs(const std::string& dir, std::string& error) {
  if (dir.empty()) return true;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = dir + ": exists and is not a directory";
    return false;
  }
  // parentDir returns "/" and "." unchanged, and the comparison ends the recursion there.
  const std::string parent = parentDir(dir);
  if (parent != dir && !makeDirs(parent, error)) return false;
  // EEXIST is accepted because another job may create the directory after the stat. It also covers
  // "a/": its parent "a" is made first, and then the same directory exists already.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    error = dir + ": cannot create directory (" + systemError(errno) + ")";
    return false;
  }
  return true;
}

bool checkCanCreate(const std::string& path, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": is a directory";
    return false;
  }
  const std::string dir = parentDir(path);
  if (::stat(dir.c_str(), &st) != 0) {
    error = path + ": cannot write, directory " + dir + " does not exist";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = path + ": cannot write, " + dir + " is not a directory";
    return false;
  }
  // Adding an entry to a directory takes both write and search permission on it.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = path + ": cannot write into " + dir + " (" + systemError(errno) + ")";
    return false;
  }
  return true;
}

bool checkCanReplace(const std::string& path, std::string& error) {
  // The library's rule, with its words.
  const stereo::Status replaceable = stereo::checkReplaceable(path);
  if (!replaceable.isOk()) {
    failureReason(stereo::reasonName(replaceable.reason()));
    error = replaceable.message();
    return false;
  }
  // The file is replaced by renaming a new one over it.
  const std::string dir = parentDir(path);
  // Renaming changes the directory's entries, so its permissions matter besides those of the file.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = path + ": cannot be rewritten, its directory " + dir + " is not writable (" +
            systemError(errno) + ")";
    return false;
  }
  return true;
}

bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size,
                         std::string& error, bool mayReplace, Sync sync) {
  stereo::WriteOptions options;
  options.replace = mayReplace;
  options.sync = sync == Sync::Yes;
  const stereo::Status written = stereo::writeFileAtomically(path, data, size, options);
  if (written.isOk()) return true;
  // The library's refusal of a protected file names the file itself.
  const bool named = written.detail().compare(0, path.size(), path) == 0;
  error = (named ? "" : path + ": ") + written.detail();
  // The hint is added only when replacing was not allowed and the library refused with BadValue;
  // other failures, such as a full disk, would not be helped by --force.
  if (!mayReplace && written.reason() == stereo::Reason::BadValue) {
    error += " (use --force to replace it)";
  }
  return false;
}

// Compares device and inode, so links and different spellings of one path count as the same file.
// If either path cannot be looked up, the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- text ----

std::string hex(long value, int digits) {
  char text[32];
  // The width covers the digits after "0x": hex(255, 8) gives "0x000000FF", and hex(255) gives
  // "0xFF".
  std::snprintf(text, sizeof(text), "0x%0*lX", digits, value);
  return text;
}

std::string numberText(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.15g", value);
  return text;
}

// Units change at 1024 and 1024 * 1024: 1023 gives "1023 B" and 1536 gives "1.5 KiB".
std::string humanSize(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof(text), "%" PRIu64 " B", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof(text), "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof(text), "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
  return text;
}

// The result points into bytes without copying, so it holds only while bytes lives and is not
// resized.
stereo::StereoBuffer view(Bytes& bytes) {
  stereo::StereoBuffer buffer;
  buffer.data = bytes.empty() ? nullptr : bytes.data();
  buffer.size = static_cast<uint32_t>(bytes.size());
  return buffer;
}

stereo::StereoBuffer view(stereo::ByteSpan bytes) {
  stereo::StereoBuffer buffer;
  // The buffer type wants a mutable pointer; nothing may be written through it, since the bytes
  // may be a read-only mapping.
  buffer.data = bytes.size == 0 ? nullptr : const_cast<uint8_t*>(bytes.data);
  buffer.size = static_cast<uint32_t>(bytes.size);
  return buffer;
}

bool equalBytes(const stereo::StereoBuffer& buffer, const Bytes& bytes) {
  if (buffer.isEmpty()) return bytes.empty();
  // Sizes are compared first, so memcmp never reads past the shorter side.
  return buffer.size == bytes.size() && std::memcmp(buffer.data, bytes.data(), bytes.size()) == 0;
}

}  // namespace cli
