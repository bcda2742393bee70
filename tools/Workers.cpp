#include "tools/Workers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tools/Cli.h"
#include "tools/Temporaries.h"

namespace cli {

namespace {

constexpr int kTexts = 5;  // out, err, json, reason, outcome

// What a worker sends back ahead of a report's texts.
struct ReportHeader {
  int32_t code;
  uint32_t hasJson;
  uint64_t sizes[kTexts];
};

// The parent's ends of every worker's pipes: a new worker closes them, or a worker that holds
// another's task pipe open would keep that one from seeing its end.
std::mutex gEndsMutex;
std::vector<int> gParentEnds;

void closeParentEnd(int& fd) {
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(gEndsMutex);
    for (size_t i = 0; i < gParentEnds.size(); ++i) {
      if (gParentEnds[i] == fd) {
        gParentEnds.erase(gParentEnds.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  ::close(fd);
  fd = -1;
}

// Moves all size bytes through io (::read or ::write), in as many calls as it takes.
template <class Byte, class Io>
bool moveAll(int fd, Byte* at, size_t size, Io io) {
  while (size > 0) {
    const ssize_t n = io(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, size_t size) {
  return moveAll(fd, static_cast<uint8_t*>(data), size, ::read);
}

bool writeAll(int fd, const void* data, size_t size) {
  return moveAll(fd, static_cast<const uint8_t*>(data), size, ::write);
}

bool sendReport(int fd, const JobReport& report, int code) {
  const std::string* texts[kTexts] = {&report.out, &report.err, &report.json, &report.reason,
                                      &report.outcome};
  ReportHeader header{};
  header.code = code;
  header.hasJson = report.hasJson ? 1 : 0;
  for (int i = 0; i < kTexts; ++i) header.sizes[i] = texts[i]->size();
  if (!writeAll(fd, &header, sizeof(header))) return false;
  for (const std::string* text : texts) {
    if (!writeAll(fd, text->data(), text->size())) return false;
  }
  return true;
}

bool receiveReport(int fd, JobReport& report, int& code) {
  ReportHeader header;
  if (!readAll(fd, &header, sizeof(header))) return false;
  std::string* texts[kTexts] = {&report.out, &report.err, &report.json, &report.reason,
                                &report.outcome};
  for (int i = 0; i < kTexts; ++i) {
    texts[i]->resize(header.sizes[i]);
    if (header.sizes[i] > 0 && !readAll(fd, &(*texts[i])[0], header.sizes[i])) return false;
  }
  report.hasJson = header.hasJson != 0;
  code = header.code;
  return true;
}

// The worker's life: a file index in, its report out, until the parent closes the tasks.
[[noreturn]] void serve(int tasks, int reports, const std::vector<std::string>& files,
                        const WorkerProcess::Job& job) {
  for (;;) {
    uint64_t index = 0;
    if (!readAll(tasks, &index, sizeof(index)) || index >= files.size()) ::_exit(0);
    JobReport report;
    int code;
    {
      JobCapture capture(report);
      code = job(files[index]);
    }
    if (!sendReport(reports, report, code)) ::_exit(1);
  }
}

}  // namespace

bool WorkerProcess::start(const std::vector<std::string>& files, const Job& job) {
  int tasks[2];
  int reports[2];
  if (::pipe2(tasks, O_CLOEXEC) != 0) return false;
  if (::pipe2(reports, O_CLOEXEC) != 0) {
    ::close(tasks[0]);
    ::close(tasks[1]);
    return false;
  }
  // Nothing buffered in stdio may be written twice, once by each copy.
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {tasks[0], tasks[1], reports[0], reports[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // A worker ends with the tool: a signal that ends the tool ends the worker too, which then
    // takes back its own temporaries.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    forgetWorkers();
    ::close(tasks[1]);
    ::close(reports[0]);
    for (int fd : gParentEnds) ::close(fd);
    serve(tasks[0], reports[1], files, job);
  }
  ::close(tasks[0]);
  ::close(reports[1]);
  mPid = pid;
  mFiles = &files;
  mTasks = tasks[1];
  mReports = reports[0];
  markWorker(pid);
  std::lock_guard<std::mutex> lock(gEndsMutex);
  gParentEnds.push_back(mTasks);
  gParentEnds.push_back(mReports);
  return true;
}

bool WorkerProcess::send(size_t index) {
  if (mPid <= 0) return false;
  const uint64_t task = index;
  return writeAll(mTasks, &task, sizeof(task));
}

bool WorkerProcess::receive(size_t index, JobReport& report, int& code) {
  if (mPid > 0 && receiveReport(mReports, report, code)) return true;
  lost(mFiles->at(index), report, code);
  return false;
}

void WorkerProcess::lost(const std::string& file, JobReport& report, int& code) {
  report = JobReport();
  code = kExitFailed;
  if (mPid <= 0) {
    report.err = "parallaxor: " + file + ": the worker process was gone\n";
    return;
  }
  closeParentEnd(mTasks);
  closeParentEnd(mReports);
  int status = 0;
  while (::waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
  }
  unmarkWorker(mPid);
  mPid = -1;
  const std::string how = WIFSIGNALED(status)
                              ? "ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                    strsignal(WTERMSIG(status)) + ")"
                              : "ended with code " + std::to_string(WEXITSTATUS(status));
  report.err = "parallaxor: " + file + ": the worker process " + how + "\n";
  report.reason = "worker-lost";
}

void WorkerProcess::stop() {
  if (mPid <= 0) return;
  closeParentEnd(mTasks);
  closeParentEnd(mReports);
  while (::waitpid(mPid, nullptr, 0) < 0 && errno == EINTR) {
  }
  unmarkWorker(mPid);
  mPid = -1;
}

}  // namespace cli
