// Worker processes for a batch. The XMP toolkit serialises its calls behind one process-wide
// lock, and a thread's freed pages cost every other thread of the process a TLB flush: threads
// of one process stop scaling at about four. A batch therefore runs its jobs in forked copies of
// the tool, one per job slot, each with its own toolkit and address space (docs/performance.md).
// The parent hands out one file at a time and gets each job's report back whole, so reports
// print in input order as they did on threads.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/Console.h"

namespace cli {

// One forked copy of the tool that runs jobs on request. The job and the file list are the
// parent's, copied with its memory at the fork.
class WorkerProcess {
 public:
  using Job = std::function<int(const std::string& file)>;

  WorkerProcess() = default;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts the worker; false (and nothing started) when the system refuses a process or a pipe.
  bool start(const std::vector<std::string>& files, const Job& job);
  // Asks the worker for the job on files[index]; the reports come back in the order asked.
  // False when the worker is gone (its next receive says so).
  bool send(size_t index);
  // Waits for the report of the earliest file asked for, files[index]. False when the worker
  // is gone: report and code then say why, and the worker is not asked again.
  bool receive(size_t index, JobReport& report, int& code);
  // Lets the worker end and waits for it.
  void stop();
  ~WorkerProcess() { stop(); }

  bool running() const { return mPid > 0; }

 private:
  void lost(const std::string& file, JobReport& report, int& code);

  pid_t mPid = -1;
  const std::vector<std::string>* mFiles = nullptr;
  int mTasks = -1;    // the parent's end of the pipe of file indices
  int mReports = -1;  // the parent's end of the pipe of reports
};

}  // namespace cli
