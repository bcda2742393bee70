/*
 * Runs a Node script on one photo and turns the JSON it prints into the views of the two
 * JavaScript readers. A read first goes through nodeReadersReady, whose once flag lets the first
 * caller try the install and has later callers in the process reuse the outcome, failed or not.
 * Between processes, a lock file makes installers take turns and a stamp file tells the later ones
 * that nothing is left to do. Failures come back as text in the report with ran left false, so
 * callers must check ran before they use the views.
 */
#include "NodeReaders.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/file.h>
#include <unistd.h>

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

// The lock file keeps the test processes that ctest runs side by side from installing at once.
bool install(std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(kInstallDir, ec);
  // flock waits here while another process installs; the stamp that process leaves then matches,
  // and npm is not run a second time. O_CLOEXEC keeps the descriptor out of the programs started
  // below, so the lock belongs to this process alone.
  const int lock =
      open((kInstallDir + "/.install.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *why = "can not lock " + kInstallDir;
    if (lock >= 0) close(lock);
    return false;
  }
  // The script sits beside the modules, where Node finds them; both are the stamp's content.
  const std::string lockfile = fileText(kSourceDir + "/package-lock.json");
  const std::string wanted = lockfile + fileText(kSourceDir + "/readers.js");
  const std::string stamp = kInstallDir + "/.installed";
  bool ok = testsupport::fileExists(stamp) && fileText(stamp) == wanted;
  if (!ok) {
    for (const char* name : {"package.json", "package-lock.json", "readers.js"}) {
      std::filesystem::copy_file(kSourceDir + "/" + name, kInstallDir + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    // npm ci installs exactly the lockfile's versions and checks their integrity hashes.
    const ProcessResult r = run({"npm", "ci", "--prefix", kInstallDir, "--ignore-scripts",
                                 "--no-audit", "--no-fund", "--loglevel=error"});
    ok = r.exitCode == 0;
    if (ok) {
      // Written last and only after npm succeeded, so an install that was cut short leaves no
      // matching stamp and the next process starts it over.
      testsupport::writeFile(stamp, testsupport::bytesOf(wanted));
    } else {
      *why = "npm ci in " + kInstallDir + " failed: " + r.err;
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return ok;
}

// Members that are missing or of another type leave the view's defaults in place. A value that
// starts with the mark is decoded: "base64:AAEC" has 11 characters, and the 4 after the mark
// become the bytes 0, 1 and 2.
void takeView(const rapidjson::Value& json, NodeReaderView& view) {
  if (!json.IsObject()) return;
  if (json.HasMember("version") && json["version"].IsString())
    view.version = json["version"].GetString();
  if (json.HasMember("error") && json["error"].IsString()) view.error = json["error"].GetString();
  if (!json.HasMember("values") || !json["values"].IsObject()) return;
  for (const auto& member : json["values"].GetObject()) {
    if (!member.value.IsString()) continue;
    std::string value(member.value.GetString(), member.value.GetStringLength());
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

bool nodeReadersReady(std::string* why) {
  static std::once_flag once;
  static bool ready = false;
  static std::string reason;
  std::call_once(once, [] {
    if (!haveNpm()) {
      reason = "npm or node is not installed: exifr and exifreader are not run";
      return;
    }
    ready = install(&reason);
  });
  if (!ready && why != nullptr) *why = reason;
  return ready;
}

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
  // Text that is not valid JSON leaves the document null, so IsObject also catches a failed parse.
  // The two lookups below need both members to exist.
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
