/*
 * Installs two JavaScript metadata readers with npm and runs them through Node on one photo,
 * turning the JSON they print into plain maps. nodeReadersRead first passes through
 * nodeReadersReady, which tries the install at most once per process and keeps the outcome in
 * function statics. Separate processes coordinate through files in the install directory: a lock,
 * a stamp with the content the install was made from, and a note of a recent failure. The readers'
 * script is started only after a good install, as one Node process per call.
 */
#include "NodeReaders.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include "InteropSupport.h"
#include "bytes/Base64.h"

namespace interop {

namespace {

const std::string kSourceDir = PARALLAXOR_INTEROP_NODE_SOURCE;
const std::string kInstallDir = PARALLAXOR_INTEROP_NODE_DIR;
const char* const kBase64Mark = "base64:";

std::string fileText(const std::string& path) { return stringOf(testsupport::readFile(path)); }

// npm's own defaults retry a registry that does not answer for minutes; one short try says
// enough.
const std::vector<std::string> kNpmCi = {"npm",
                                         "ci",
                                         "--prefix",
                                         kInstallDir,
                                         "--ignore-scripts",
                                         "--no-audit",
                                         "--no-fund",
                                         "--loglevel=error",
                                         "--fetch-retries=1",
                                         "--fetch-timeout=20000",
                                         "--fetch-retry-mintimeout=2000",
                                         "--fetch-retry-maxtimeout=5000"};

// A failed install is remembered beside the stamp for this long, so that the other test
// processes of the run skip at once instead of each asking the registry again.
constexpr auto kFailureKept = std::chrono::minutes(10);

// A match turns a failed install into a skipped test rather than a failed one. The signs are
// searched as case-sensitive substrings anywhere in npm's error text.
bool registryUnreachable(const std::string& npmError) {
  for (const char* sign : {"ENOTFOUND", "EAI_AGAIN", "ETIMEDOUT", "ECONNREFUSED", "ECONNRESET",
                           "ENETUNREACH", "EHOSTUNREACH", "network", "socket hang up"}) {
    if (npmError.find(sign) != std::string::npos) return true;
  }
  return false;
}

// Leading blanks and newlines are dropped, so "\n npm ERR! x\ny" gives "npm ERR! x". Without a
// later newline find returns npos, and the huge length that results makes substr run to the end.
std::string firstLine(const std::string& text) {
  const size_t start = text.find_first_not_of(" \n");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find('\n', start) - start);
}

// The lock file keeps the test processes that ctest runs side by side from installing at once.
bool install(bool* unreachable, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(kInstallDir, ec);
  // O_CLOEXEC keeps the descriptor out of npm and its children; a child that inherited it could
  // hold the lock after this process closes its own copy.
  const int lock =
      open((kInstallDir + "/.install.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  // flock blocks until the process that holds the lock is done. The stamp and the failure note are
  // read only after that, so a process that waited finds the other one's result.
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *why = "can not lock " + kInstallDir;
    if (lock >= 0) close(lock);
    return false;
  }
  // The script sits beside the modules, where Node finds them; both are the stamp's content.
  const std::string lockfile = fileText(kSourceDir + "/package-lock.json");
  // The stamp holds the full text and not a date, so a changed lock file or an edited readers.js
  // leads to a new install.
  const std::string wanted = lockfile + fileText(kSourceDir + "/readers.js");
  const std::string stamp = kInstallDir + "/.installed";
  const std::string failed = kInstallDir + "/.failed";
  bool ok = testsupport::fileExists(stamp) && fileText(stamp) == wanted;
  if (!ok && testsupport::fileExists(failed)) {
    // last_write_time clears ec on success, so an error left by create_directories does not count
    // against the note here.
    const auto age = std::filesystem::file_time_type::clock::now() -
                     std::filesystem::last_write_time(failed, ec);
    const std::string text = fileText(failed);
    // A note is one letter, a space and the reason, so a text of two characters or fewer carries
    // no reason and the install is tried again.
    if (!ec && age < kFailureKept && text.size() > 2) {
      *unreachable = text[0] == 'u';
      *why = text.substr(2);
      flock(lock, LOCK_UN);
      close(lock);
      return false;
    }
  }
  if (!ok) {
    // npm ci reads package.json and package-lock.json from the --prefix directory, so the copies
    // must be in place before it runs.
    for (const char* name : {"package.json", "package-lock.json", "readers.js"}) {
      std::filesystem::copy_file(kSourceDir + "/" + name, kInstallDir + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    // npm ci installs exactly the lockfile's versions and checks their integrity hashes.
    const ProcessResult r = run(kNpmCi);
    ok = r.exitCode == 0;
    if (ok) {
      // Written only after npm has succeeded: an install that was cut short leaves no matching
      // stamp, and the next process repeats it.
      testsupport::writeFile(stamp, testsupport::bytesOf(wanted));
      std::filesystem::remove(failed, ec);
    } else {
      *unreachable = registryUnreachable(r.err);
      *why = *unreachable ? "the npm registry can not be reached (" + firstLine(r.err) +
                                "): exifr and exifreader are not run"
                          : "npm ci in " + kInstallDir + " failed: " + firstLine(r.err);
      // "u" stands for an unreachable registry and "f" for another failure; later processes read
      // the letter back to choose between skipping and failing.
      testsupport::writeFile(failed, testsupport::bytesOf((*unreachable ? "u " : "f ") + *why));
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return ok;
}

// Members that are absent or of another type leave the view's defaults, so a reader that reported
// only an error ends up with an empty values map.
void takeView(const rapidjson::Value& json, NodeReaderView& view) {
  if (!json.IsObject()) return;
  if (json.HasMember("version") && json["version"].IsString())
    view.version = json["version"].GetString();
  if (json.HasMember("error") && json["error"].IsString()) view.error = json["error"].GetString();
  if (!json.HasMember("values") || !json["values"].IsObject()) return;
  for (const auto& member : json["values"].GetObject()) {
    if (!member.value.IsString()) continue;
    std::string value(member.value.GetString(), member.value.GetStringLength());
    // The mark is seven characters long, which is the 7 used here and below: "base64:AAEC" becomes
    // the three bytes 0, 1, 2. A shorter value simply compares unequal and is kept as text.
    if (value.compare(0, 7, kBase64Mark) == 0) {
      std::vector<uint8_t> bytes;
      stereo::Base64::decode(value.data() + 7, value.size() - 7, &bytes);
      value.assign(bytes.begin(), bytes.end());
    }
    view.values[member.name.GetString()] = value;
  }
}

}  // namespace

const std::string* NodeReaderView::find(const std::string& key) const {
  const auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

bool haveNpm() { return haveProgram("npm") && haveProgram("node"); }

// Threads that call this during the first install wait in call_once, and later calls return the
// stored outcome. The reason is written only on failure, skip on every call that passes it.
bool nodeReadersReady(std::string* why, bool* skip) {
  static std::once_flag once;
  static bool ready = false;
  static bool missing = false;
  static std::string reason;
  std::call_once(once, [] {
    if (!haveNpm()) {
      missing = true;
      reason = "npm or node is not installed: exifr and exifreader are not run";
      return;
    }
    ready = install(&missing, &reason);
  });
  if (!ready && why != nullptr) *why = reason;
  if (skip != nullptr) *skip = !ready && missing;
  return ready;
}

// Each early return leaves ran false and sets failure, so callers check ran before they look at
// the views.
NodeReadersReport nodeReadersRead(const std::string& path) {
  NodeReadersReport report;
  std::string why;
  if (!nodeReadersReady(&why)) {
    report.failure = why;
    return report;
  }
  const std::string script = kInstallDir + "/readers.js";
  const ProcessResult r = run({"node", script, path});
  if (r.exitCode != 0) {
    report.failure = "node " + script + " failed: " + r.err;
    return report;
  }
  rapidjson::Document doc;
  doc.Parse(r.out.c_str(), r.out.size());
  if (!doc.IsObject() || !doc.HasMember("exifr") || !doc.HasMember("exifreader")) {
    report.failure = "node printed no readers' report: " + r.out.substr(0, 200);
    return report;
  }
  takeView(doc["exifr"], report.exifr);
  takeView(doc["exifreader"], report.exifreader);
  report.ran = true;
  return report;
}

}  // namespace interop
