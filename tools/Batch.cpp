#include "tools/Batch.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "ParallaxorFields.h"
#include "tools/Console.h"
#include "tools/Input.h"
#include "tools/Json.h"
#include "tools/Output.h"
#include "tools/Workers.h"

namespace cli {

namespace {

// Reports a worker may finish ahead of the one printed next, per worker: enough to keep every
// worker busy behind one slow file, few enough that a batch of millions holds little.
constexpr size_t kAheadPerWorker = 8;
// Files handed to one worker process at once.
constexpr size_t kInFlight = 2;
// Upper limit for -j; at 256 jobs the ring in Pool has 256 * 8 = 2048 slots.
constexpr unsigned kMaxJobs = 256;

// Looks only at what follows the last dot, in lower case: "a.b.JPG" gives "jpg" and matches,
// "a.jpg.bak" gives "bak" and does not.
bool isJpegName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 are where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return ext == "jpg" || ext == "jpeg";
}

// JPEGs under dir in name order, depth first, with their paths under it (below). Links to files
// are taken, links to directories are not followed (a link cycle would never end).
void walkDir(const std::string& dir, const std::string& below, Batch& batch) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    warn(dir + ": cannot read the directory, skipped");
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(handle);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = joinPath(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::string under = below.empty() ? name : below + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      walkDir(path, under, batch);
    } else if (isJpegName(name) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      batch.files.push_back(path);
      batch.relative.push_back(under);
    }
  }
}

std::string jsonString(const std::string& text) {
  JsonStringBuffer buffer;
  CompactJsonWriter writer(buffer);
  writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
  return buffer.GetString();
}

// The job's JSON object with a "file" member first, unless it names the file already.
std::string withFileName(const std::string& json, const std::string& file) {
  const size_t open = json.find('{');
  if (open == std::string::npos) return json;
  const size_t next = json.find_first_not_of(" \t\r\n", open + 1);
  if (next == std::string::npos || json.compare(next, 6, "\"file\"") == 0) return json;
  // An empty object must get no comma: {} becomes {"file": "a.jpg"}, while {"w": 1} becomes
  // {"file": "a.jpg","w": 1}, each with a line break and indent after the brace.
  const bool empty = json[next] == '}';
  return json.substr(0, open + 1) + "\n    \"file\": " + jsonString(file) + (empty ? "" : ",") +
         json.substr(open + 1);
}

// What a failed job without JSON of its own gives: its file, its first error line and the
// library's reason code when the library gave one.
std::string errorJson(const std::string& file, const std::string& err, const std::string& reason,
                      bool withStatus) {
  std::string message = err.substr(0, err.find('\n'));
  const std::string prefix = "parallaxor: ";
  if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
  if (message.empty()) message = "failed";
  return "{\"file\": " + jsonString(file) + (withStatus ? ", \"status\": \"failed\"" : "") +
         ", \"error\": " + jsonString(message) +
         (reason.empty() ? std::string() : ", \"reason\": " + jsonString(reason)) + "}";
}

// One line: the writer's line breaks and indents go (a JSON string holds no raw line break).
std::string compact(const std::string& json) {
  // Spaces go only directly after a line break, so those after a colon or inside a string stay.
  std::string line;
  line.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\n') {
      while (i + 1 < json.size() && json[i + 1] == ' ') ++i;
      continue;
    }
    line += json[i];
  }
  return line;
}

std::string progressText(size_t done, size_t total, double seconds) {
  const double rate = seconds > 0 ? done / seconds : 0;
  char text[160];
  if (rate > 0) {
    // Adding 0.5 rounds to whole seconds: 10 of 100 files in 5 s is 2 files/s, so 90 / 2 = 45 s
    // are left, shown as 0:45.
    const long left = static_cast<long>((total - done) / rate + 0.5);
    std::snprintf(text, sizeof(text), "parallaxor: %zu/%zu files, %.1f files/s, %ld:%02ld left",
                  done, total, rate, left / 60, left % 60);
  } else {
    std::snprintf(text, sizeof(text), "parallaxor: %zu/%zu files", done, total);
  }
  return text;
}

// An exception that left a worker's thread function would end the whole process; here it becomes
// the failure of this one file. bad_alloc is itself a std::exception, so its handler has to come
// first.
int runJob(const std::function<int(const std::string&)>& job, const std::string& file) {
  try {
    return job(file);
  } catch (const std::bad_alloc&) {
    return fail(file + ": out of memory");
  } catch (const std::exception& e) {
    return fail(file + ": " + e.what());
  }
}

class Printer {
 public:
  explicit Printer(const Batch& batch) : mBatch(batch) {}

  void print(const std::string& file, const JobReport& report, int code) {
    if (mBatch.json == Batch::Json::None) {
      std::string text;
      if (mBatch.headers) text = "======== " + file + "\n";
      writeStdout(text + report.out);
    } else {
      std::string json = report.hasJson ? withFileName(report.json, file)
                         : code != kExitOk
                             ? errorJson(file, report.err, report.reason, mBatch.outcomes)
                             : "{\"file\": " + jsonString(file) + "}";
      if (mBatch.json == Batch::Json::Lines) {
        writeStdout(compact(json) + "\n");
      } else {
        writeStdout((mPrinted == 0 ? "[\n" : ",\n") + json);
      }
    }
    if (!report.err.empty()) writeStderr(report.err);
    ++mPrinted;
    if (code != kExitOk) {
      ++mFailed;
    } else if (!report.outcome.empty()) {
      ++mOutcomes[report.outcome];
    }
  }

  void finish() {
    if (mBatch.json != Batch::Json::Array) return;
    // With no reports the opening bracket was never written, so the whole empty array is written
    // here.
    writeStdout(mPrinted == 0 ? "[]\n" : "\n]\n");
  }

  size_t failed() const { return mFailed; }
  const std::map<std::string, size_t>& outcomes() const { return mOutcomes; }

 private:
  const Batch& mBatch;
  size_t mPrinted = 0;
  size_t mFailed = 0;
  std::map<std::string, size_t> mOutcomes;
};

// Workers take files in order and may run ahead of the printer by a bounded number of reports,
// which wait in a ring of that many slots: file i in slot i % mAhead. With more than one job,
// each worker thread hands its files to a worker process of its own (tools/Workers.h) and runs
// them itself only when the system gives it none, or once its process is gone.
class Pool {
 public:
  // The lower bound of 1 keeps the ring from having no slots, which would make every "% mAhead" a
  // division by zero. Four jobs give 32 slots.
  Pool(const Batch& batch, const std::function<int(const std::string&)>& job)
      : mBatch(batch), mJob(job), mAhead(std::max<size_t>(1, batch.jobs) * kAheadPerWorker),
        mReports(mAhead), mCodes(mAhead, 0), mReady(mAhead, false) {}

  void run(Printer& printer) {
    const size_t total = mBatch.files.size();
    const unsigned workers =
        static_cast<unsigned>(std::min<size_t>(std::max(1u, mBatch.jobs), total));
    // Forked before any thread of the batch runs, so that the copies hold none of its locks.
    std::vector<WorkerProcess> processes(workers > 1 ? workers : 0);
    const WorkerProcess::Job job = [this](const std::string& file) { return runJob(mJob, file); };
    for (WorkerProcess& process : processes) process.start(mBatch.files, job);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
      WorkerProcess* process = processes.empty() ? nullptr : &processes[i];
      threads.emplace_back([this, process] { work(process); });
    }
    const bool progress = !isQuiet() && ::isatty(2) == 1;
    try {
      print(printer, progress);
    } catch (...) {
      // Out of memory while printing, say: the workers stop before the failure goes on.
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
      }
      mSpace.notify_all();
      for (std::thread& t : threads) t.join();
      throw;
    }
    for (std::thread& t : threads) t.join();
    if (progress) showProgress("");
    printer.finish();
  }

 private:
  // Prints the reports in input order as they come, and the progress line.
  void print(Printer& printer, bool progress) {
    const size_t total = mBatch.files.size();
    const auto start = std::chrono::steady_clock::now();
    size_t printed = 0;
    std::unique_lock<std::mutex> lock(mMutex);
    while (printed < total) {
      // The timeout lets the progress line move on while a slow file holds up the order.
      mReadyChanged.wait_for(lock, std::chrono::milliseconds(200),
                             [&] { return mReady[printed % mAhead]; });
      // Prints every report that is ready in sequence: if files 1 and 2 finish before file 0, all
      // three come out in this one loop.
      while (printed < total && mReady[printed % mAhead]) {
        const size_t slot = printed % mAhead;
        // The slot is emptied before mPrinted moves on, since from then on a worker may fill it
        // with the file mAhead places later.
        JobReport report = std::move(mReports[slot]);
        mReports[slot] = JobReport();
        mReady[slot] = false;
        const int code = mCodes[slot];
        ++printed;
        mPrinted = printed;
        // Printing happens without the lock, so a slow terminal or pipe does not keep workers from
        // storing their reports.
        lock.unlock();
        mSpace.notify_all();
        printer.print(mBatch.files[printed - 1], report, code);
        lock.lock();
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (progress && seconds > 1.0 && printed < total) {
        // Counts finished files, including those still waiting for an earlier one to be printed.
        const size_t done = mDone;
        lock.unlock();
        showProgress(progressText(done, total, seconds));
        lock.lock();
      }
    }
  }

  // The next file to run, or false when none is left. Waits for room ahead of the printer
  // only when wait says so: a thread with a file in flight must not wait for the printer, which
  // may be waiting for that very file.
  bool take(size_t& index, bool wait) {
    const size_t total = mBatch.files.size();
    std::unique_lock<std::mutex> lock(mMutex);
    const auto room = [&] { return mStop || mNext >= total || mNext - mPrinted < mAhead; };
    if (wait) {
      mSpace.wait(lock, room);
    } else if (!room()) {
      return false;
    }
    if (mStop || mNext >= total) return false;
    index = mNext++;
    return true;
  }

  void deliver(size_t index, JobReport& report, int code) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      const size_t slot = index % mAhead;
      mReports[slot] = std::move(report);
      mCodes[slot] = code;
      mReady[slot] = true;
      ++mDone;
    }
    mReadyChanged.notify_one();
  }

  void runHere(size_t index) {
    JobReport report;
    int code;
    {
      JobCapture capture(report);
      code = runJob(mJob, mBatch.files[index]);
    }
    deliver(index, report, code);
  }

  // With a worker process, two files are in flight, so that the worker starts the next one
  // while its last report travels back. Once the process is gone, the thread runs what is left.
  void work(WorkerProcess* process) {
    // A worker that died makes the next file sent to it a write into a closed pipe: that is to
    // fail the send (which says the worker is gone), not to end the tool by SIGPIPE. Blocked on
    // this thread alone; the printer's writes to a closed stdout still end the tool.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (process != nullptr) pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::deque<size_t> inFlight;
    for (;;) {
      while (process != nullptr && process->running() && inFlight.size() < kInFlight) {
        size_t index;
        if (!take(index, inFlight.empty())) break;
        if (process->send(index)) {
          inFlight.push_back(index);
        } else {
          runHere(index);  // the process is gone: its receive below says so for the one it had
        }
      }
      if (!inFlight.empty()) {
        JobReport report;
        int code;
        const size_t index = inFlight.front();
        inFlight.pop_front();
        if (process->receive(index, report, code)) {
          deliver(index, report, code);
        } else {
          // The file the worker had fails; those sent behind it run here.
          deliver(index, report, code);
          for (const size_t waiting : inFlight) runHere(waiting);
          inFlight.clear();
        }
        continue;
      }
      size_t index;
      if (process != nullptr && process->running()) return;  // nothing left to take
      if (!take(index, true)) return;
      runHere(index);
    }
  }

  const Batch& mBatch;
  const std::function<int(const std::string&)>& mJob;
  std::mutex mMutex;
  std::condition_variable mReadyChanged;
  std::condition_variable mSpace;
  // Must stay declared before the three vectors: members are initialized in this order and their
  // sizes come from it.
  size_t mAhead;
  std::vector<JobReport> mReports;
  std::vector<int> mCodes;
  std::vector<bool> mReady;
  // Under the mutex mPrinted <= mDone <= mNext <= the number of files, and mNext is at most
  // mPrinted + mAhead.
  size_t mNext = 0;
  size_t mPrinted = 0;
  size_t mDone = 0;
  bool mStop = false;
};

}  // namespace

std::vector<OptionRule> withBatchOptions(std::vector<OptionRule> rules, bool json) {
  rules.push_back({"recursive", 'r', true, true});
  rules.push_back({"jobs", 'j', true, false});
  rules.push_back({"quiet", 'q', false, false});
  if (json) rules.push_back({"jsonl", 0, false, false});
  return rules;
}

std::string helpWithBatchOptions(const char* format, bool json) {
  static const char kJsonl[] = "  --jsonl              one JSON object per line and file (for pipelines)\n";
  static const char kOptions[] =
      "  -r, --recursive DIR  every .jpg and .jpeg file under DIR, in name order\n"
      "  -j, --jobs N         N files at once, each in a worker process of its own (default:\n"
      "                       one per core); output keeps input order\n"
      "  -q, --quiet          no progress line and no notes\n"
      "Several FILEs are reported one after the other under their names; the exit code is 1\n"
      "when any of them failed. \"-\" reads the photo from standard input.\n";
  const std::string options = std::string(json ? kJsonl : "") + kOptions;
  std::vector<char> text(std::strlen(format) + options.size() + 1);
  std::snprintf(text.data(), text.size(), format, options.c_str());
  return text.data();
}

bool wantsJson(const Args& args) { return args.has("json") || args.has("jsonl"); }

int collectBatch(const std::string& command, const Args& args, size_t firstFile, Batch& batch,
                 const std::function<bool(const std::string&)>& notAFile) {
  const std::vector<std::string>& words = args.positionals();
  for (size_t i = firstFile; i < words.size(); ++i) {
    if (notAFile && notAFile(words[i])) continue;
    batch.files.push_back(words[i]);
    const size_t slash = words[i].find_last_of('/');
    batch.relative.push_back(slash == std::string::npos ? words[i] : words[i].substr(slash + 1));
  }
  for (const std::string& dir : args.values("recursive")) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(dir + ": not a directory (-r takes a directory)");
    }
    walkDir(dir, "", batch);
  }
  if (batch.files.empty() && !args.has("recursive")) return usage(command, "give a FILE");
  const unsigned cores = std::thread::hardware_concurrency();
  batch.jobs = cores == 0 ? 1 : cores;
  if (args.has("jobs")) {
    int32_t jobs = 0;
    if (!stereo::setFieldFromText(stereo::Field("jobs", &jobs), args.value("jobs")).isOk() ||
        jobs < 1 || jobs > static_cast<int32_t>(kMaxJobs)) {
      return usage(command, "-j takes a number of jobs from 1 to " + std::to_string(kMaxJobs));
    }
    batch.jobs = static_cast<unsigned>(jobs);
  }
  if (args.has("quiet")) setQuiet(true);
  batch.many = batch.files.size() > 1 || args.has("recursive");
  if (args.has("jsonl")) {
    batch.json = Batch::Json::Lines;
  } else if (args.has("json") && batch.many) {
    batch.json = Batch::Json::Array;
  }
  return -1;
}

int runOverPhotos(const std::string& command, const std::string& help, const Words& argv,
                  const std::function<int(const std::string& path, stereo::ByteSpan file, bool json)>& look) {
  Args args;
  const int early = parseCommandLine(command, help.c_str(), argv,
                                     withBatchOptions({{"json", 0, false, false}}), args);
  if (early >= 0) return early;
  Batch batch;
  const int collected = collectBatch(command, args, 0, batch);
  if (collected >= 0) return collected;
  const bool json = wantsJson(args);
  return runBatch(batch, [&](const std::string& path) {
    FileView file;
    std::string error;
    if (!viewJpeg(path, file, error)) return fail(error);
    return look(path, file.bytes(), json);
  });
}

int runBatch(const Batch& batch, const std::function<int(const std::string& file)>& job) {
  if (!batch.many && batch.json != Batch::Json::Lines) return runJob(job, batch.files.front());
  Printer printer(batch);
  Pool(batch, job).run(printer);
  const size_t failed = printer.failed();
  const size_t total = batch.files.size();
  // What became of the photos, as "30 converted, 8 skipped".
  std::string tally;
  for (const auto& outcome : printer.outcomes()) {
    tally += (tally.empty() ? "" : ", ") + std::to_string(outcome.second) + " " + outcome.first;
  }
  if (failed > 0) {
    writeStderr("parallaxor: " + std::to_string(failed) + " of " + std::to_string(total) +
                (total == 1 ? " file" : " files") + " failed" +
                (tally.empty() ? "" : " (" + tally + ")") + "\n");
    return kExitFailed;
  }
  if (batch.many) {
    const std::string files = std::to_string(total) + (total == 1 ? " file" : " files");
    note(total == 0      ? "no JPEG files found"
         : tally.empty() ? files + ", all OK"
                         : files + ": " + tally);
  }
  return kExitOk;
}

const char kOutputOptionsHelp[] =
    "  --skip-existing      a photo whose output exists is skipped (reported, not a failure)\n"
    "  --dry-run            say what would be written, write nothing\n"
    "  -P, --preserve-time  each output keeps its photo's modification time\n";

std::vector<OptionRule> withOutputOptions(std::vector<OptionRule> rules) {
  rules.push_back({"skip-existing", 0, false, false});
  rules.push_back({"dry-run", 0, false, false});
  rules.push_back({"preserve-time", 'P', false, false});
  rules.push_back({"force", 'f', false, false});
  return rules;
}

void readOutputOptions(const Args& args, BatchOutputs& outputs) {
  outputs.skipExisting = args.has("skip-existing");
  outputs.dryRun = args.has("dry-run");
  outputs.preserveTime = args.has("preserve-time");
  outputs.force = args.has("force");
}

namespace {

// The absolute form of an existing path, or empty.
std::string realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string text = resolved;
  std::free(resolved);
  return text;
}

// The longest part of dir that exists, resolved, with what is missing behind it.
std::string resolvedDir(const std::string& dir) {
  std::string existing = dir.empty() ? "." : dir;
  std::string missing;
  for (;;) {
    const std::string real = realPath(existing);
    if (!real.empty()) return missing.empty() ? real : joinPath(real, missing);
    const size_t slash = existing.find_last_of('/');
    const std::string last = slash == std::string::npos ? existing : existing.substr(slash + 1);
    missing = missing.empty() ? last : joinPath(last, missing);
    if (slash == std::string::npos) return joinPath(realPath("."), missing);
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
}

bool isInside(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         (dir.back() == '/' || path[dir.size()] == '/'));
}

}  // namespace

int planOutputs(const std::string& command, const Args& args, const std::string& outDir,
                Batch& batch, BatchOutputs& outputs) {
  outputs.dir = outDir;
  const std::string out = resolvedDir(outDir);
  for (const std::string& dir : args.values("recursive")) {
    if (isInside(out, realPath(dir))) {
      return usage(command, "the output directory " + outDir + " lies inside " + dir +
                                "; a later run would take its photos for new ones");
    }
  }
  std::unordered_map<std::string, std::string> firstOf;  // output -> the file that writes it
  for (size_t i = 0; i < batch.files.size(); ++i) {
    if (isStdStream(batch.files[i])) {
      return usage(command, "standard input has no name to write under " + outDir);
    }
    const std::string output = joinPath(outDir, batch.relative[i]);
    const auto made = firstOf.emplace(output, batch.files[i]);
    if (!made.second) {
      return usage(command,
                   made.first->second + " and " + batch.files[i] + " would both write " + output);
    }
    outputs.paths[batch.files[i]] = output;
  }
  return -1;
}

bool endsInSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

bool makeParentDirs(const std::string& path, std::string& error) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string dir = path.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = dir + ": not a directory";
    return false;
  }
  if (!makeParentDirs(dir, error)) return false;
  // Another job may make it at the same time.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    error = dir + ": cannot create the directory (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

int reportPhoto(bool json, const std::string& status, const std::string& output,
                const std::string& line, const std::function<void(JsonWriter&)>& extra) {
  jobOutcome(status);
  if (!json) {
    out("%s\n", line.c_str());
    return kExitOk;
  }
  JsonStringBuffer text;
  JsonWriter w(text);
  w.StartObject();
  w.Key("status");
  w.String(status.c_str());
  if (!output.empty()) {
    w.Key("output");
    w.String(output.c_str());
  }
  if (extra) extra(w);
  w.EndObject();
  emitJson(text.GetString());
  return kExitOk;
}

int checkPhotoOutput(const BatchOutputs& outputs, const std::string& file,
                     const std::string& output, bool json) {
  if (isStdStream(output)) return -1;
  struct stat st;
  const bool exists = ::stat(followLinks(output).c_str(), &st) == 0;
  if (exists && outputs.skipExisting) {
    return reportPhoto(json, "skipped", output, "skipped " + file + ": " + output + " exists",
                       [](JsonWriter& w) {
                         w.Key("reason");
                         w.String("exists");
                       });
  }
  // A directory of the mirrored tree that is still to be made holds nothing to refuse.
  const size_t slash = output.find_last_of('/');
  if (!exists && slash != std::string::npos && slash > 0 &&
      ::stat(output.substr(0, slash).c_str(), &st) != 0) {
    return -1;
  }
  // A dry run refuses what the real one would.
  std::string error;
  if (!checkOutput(output, outputs.force, error)) return fail(error);
  return -1;
}

bool writePhotoOutput(const BatchOutputs& outputs, const std::string& output,
                      const std::vector<uint8_t>& bytes, const struct stat* source,
                      std::string& error) {
  if (!isStdStream(output) && !makeParentDirs(output, error)) return false;
  if (!writeOutput(output, bytes.data(), bytes.size(), outputs.force, error)) return false;
  if (outputs.preserveTime && source != nullptr && !isStdStream(output)) {
    return keepTimes(followLinks(output), *source, error);
  }
  return true;
}

}  // namespace cli
