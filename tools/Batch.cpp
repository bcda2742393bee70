#include "tools/Batch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "Parallaxor.h"
#include "ParallaxorFields.h"
#include "tools/Console.h"
#include "tools/Input.h"
#include "tools/Json.h"

namespace cli {

namespace {

// Reports a worker may finish ahead of the one printed next, per worker: enough to keep every
// worker busy behind one slow file, few enough that a batch of millions holds little.
constexpr size_t kAheadPerWorker = 8;
constexpr unsigned kMaxJobs = 256;

bool isJpegName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return ext == "jpg" || ext == "jpeg";
}

// JPEGs under dir in name order, depth first. Links to files are taken, links to directories
// are not followed (a link cycle would never end).
void walkDir(const std::string& dir, std::vector<std::string>& files) {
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
    if (S_ISDIR(st.st_mode)) {
      walkDir(path, files);
    } else if (isJpegName(name) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      files.push_back(path);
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
  const bool empty = json[next] == '}';
  return json.substr(0, open + 1) + "\n    \"file\": " + jsonString(file) + (empty ? "" : ",") +
         json.substr(open + 1);
}

// What a failed job without JSON of its own gives: its file, its first error line and the
// library's reason code when the library gave one.
std::string errorJson(const std::string& file, const std::string& err, const std::string& reason) {
  std::string message = err.substr(0, err.find('\n'));
  const std::string prefix = "parallaxor: ";
  if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
  if (message.empty()) message = "failed";
  return "{\"file\": " + jsonString(file) + ", \"error\": " + jsonString(message) +
         (reason.empty() ? std::string() : ", \"reason\": " + jsonString(reason)) + "}";
}

// One line: the writer's line breaks and indents go (a JSON string holds no raw line break).
std::string compact(const std::string& json) {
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
    const long left = static_cast<long>((total - done) / rate + 0.5);
    std::snprintf(text, sizeof(text), "parallaxor: %zu/%zu files, %.1f files/s, %ld:%02ld left",
                  done, total, rate, left / 60, left % 60);
  } else {
    std::snprintf(text, sizeof(text), "parallaxor: %zu/%zu files", done, total);
  }
  return text;
}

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
      std::string json = report.hasJson    ? withFileName(report.json, file)
                         : code != kExitOk ? errorJson(file, report.err, report.reason)
                                           : "{\"file\": " + jsonString(file) + "}";
      if (mBatch.json == Batch::Json::Lines) {
        writeStdout(compact(json) + "\n");
      } else {
        writeStdout((mPrinted == 0 ? "[\n" : ",\n") + json);
      }
    }
    if (!report.err.empty()) writeStderr(report.err);
    ++mPrinted;
    if (code != kExitOk) ++mFailed;
  }

  void finish() {
    if (mBatch.json != Batch::Json::Array) return;
    writeStdout(mPrinted == 0 ? "[]\n" : "\n]\n");
  }

  size_t failed() const { return mFailed; }

 private:
  const Batch& mBatch;
  size_t mPrinted = 0;
  size_t mFailed = 0;
};

// Workers take files in order and may run ahead of the printer by a bounded number of reports,
// which wait in a ring of that many slots: file i in slot i % mAhead.
class Pool {
 public:
  Pool(const Batch& batch, const std::function<int(const std::string&)>& job)
      : mBatch(batch), mJob(job), mAhead(std::max<size_t>(1, batch.jobs) * kAheadPerWorker),
        mReports(mAhead), mCodes(mAhead, 0), mReady(mAhead, false) {}

  size_t run() {
    const size_t total = mBatch.files.size();
    const unsigned workers =
        static_cast<unsigned>(std::min<size_t>(std::max(1u, mBatch.jobs), total));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
    const bool progress = !isQuiet() && ::isatty(2) == 1;
    Printer printer(mBatch);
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
    return printer.failed();
  }

 private:
  // Prints the reports in input order as they come, and the progress line.
  void print(Printer& printer, bool progress) {
    const size_t total = mBatch.files.size();
    const auto start = std::chrono::steady_clock::now();
    size_t printed = 0;
    std::unique_lock<std::mutex> lock(mMutex);
    while (printed < total) {
      mReadyChanged.wait_for(lock, std::chrono::milliseconds(200),
                             [&] { return mReady[printed % mAhead]; });
      while (printed < total && mReady[printed % mAhead]) {
        const size_t slot = printed % mAhead;
        JobReport report = std::move(mReports[slot]);
        mReports[slot] = JobReport();
        mReady[slot] = false;
        const int code = mCodes[slot];
        ++printed;
        mPrinted = printed;
        lock.unlock();
        mSpace.notify_all();
        printer.print(mBatch.files[printed - 1], report, code);
        lock.lock();
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (progress && seconds > 1.0 && printed < total) {
        const size_t done = mDone;
        lock.unlock();
        showProgress(progressText(done, total, seconds));
        lock.lock();
      }
    }
  }

  void work() {
    const size_t total = mBatch.files.size();
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mSpace.wait(lock,
                    [&] { return mStop || mNext >= total || mNext - mPrinted < mAhead; });
        if (mStop || mNext >= total) return;
        index = mNext++;
      }
      JobReport report;
      int code;
      {
        JobCapture capture(report);
        code = runJob(mJob, mBatch.files[index]);
      }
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
  }

  const Batch& mBatch;
  const std::function<int(const std::string&)>& mJob;
  std::mutex mMutex;
  std::condition_variable mReadyChanged;
  std::condition_variable mSpace;
  size_t mAhead;
  std::vector<JobReport> mReports;
  std::vector<int> mCodes;
  std::vector<bool> mReady;
  size_t mNext = 0;
  size_t mPrinted = 0;
  size_t mDone = 0;
  bool mStop = false;
};

}  // namespace

std::vector<OptionSpec> withBatchOptions(std::vector<OptionSpec> specs, bool json) {
  specs.push_back({"recursive", 'r', true, true});
  specs.push_back({"jobs", 'j', true, false});
  specs.push_back({"quiet", 'q', false, false});
  if (json) specs.push_back({"jsonl", 0, false, false});
  return specs;
}

std::string helpWithBatchOptions(const char* format, bool json) {
  static const char kJsonl[] = "  --jsonl              one JSON object per line and file (for pipelines)\n";
  static const char kOptions[] =
      "  -r, --recursive DIR  every .jpg and .jpeg file under DIR, in name order\n"
      "  -j, --jobs N         N files at once (default: one per core); output keeps input order\n"
      "  -q, --quiet          no progress line and no notes\n"
      "Several FILEs are reported one after the other under their names; the exit code is 1\n"
      "when any of them failed. \"-\" reads the photo from standard input.\n";
  const std::string options = std::string(json ? kJsonl : "") + kOptions;
  std::vector<char> text(std::strlen(format) + options.size() + 1);
  std::snprintf(text.data(), text.size(), format, options.c_str());
  return text.data();
}

bool wantsJson(const Args& args) { return args.has("json") || args.has("jsonl"); }

int collectBatch(const std::string& command, const Args& args, size_t firstFile, Batch& batch) {
  const std::vector<std::string>& words = args.positionals();
  for (size_t i = firstFile; i < words.size(); ++i) batch.files.push_back(words[i]);
  for (const std::string& dir : args.values("recursive")) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(dir + ": not a directory (-r takes a directory)");
    }
    walkDir(dir, batch.files);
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
    android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
    return look(path, file.bytes(), json);
  });
}

int runBatch(const Batch& batch, const std::function<int(const std::string& file)>& job) {
  if (!batch.many && batch.json != Batch::Json::Lines) return runJob(job, batch.files.front());
  Pool pool(batch, job);
  const size_t failed = pool.run();
  const size_t total = batch.files.size();
  if (failed > 0) {
    writeStderr("parallaxor: " + std::to_string(failed) + " of " + std::to_string(total) +
                (total == 1 ? " file" : " files") + " failed\n");
    return kExitFailed;
  }
  if (batch.many) {
    note(total == 0 ? "no JPEG files found" : std::to_string(total) +
                                                   (total == 1 ? " file" : " files") + ", all OK");
  }
  return kExitOk;
}

}  // namespace cli
