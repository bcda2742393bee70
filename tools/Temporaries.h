// The tool's own temporary files (a copy of standard input, the private copy of a dry run or of
// -o, an output before its rename), removed when a signal ends the tool midway.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace cli {

// Keeps path on the list for the object's life; the owner removes the file itself.
class TemporaryMark {
 public:
  TemporaryMark() = default;
  explicit TemporaryMark(const std::string& path);
  ~TemporaryMark();
  TemporaryMark(const TemporaryMark&) = delete;
  TemporaryMark& operator=(const TemporaryMark&) = delete;

 private:
  int mSlot = -1;
};

// Creates a new file "PREFIX<pid>-<n>SUFFIX" (mode 0600, write only, close-on-exec), marked
// before it exists, so that no signal finds it unmarked. Returns the descriptor, or -1 with
// errno set; path and mark are set on success.
int createMarkedFile(const std::string& prefix, const std::string& suffix, std::string& path,
                     std::unique_ptr<TemporaryMark>& mark);

// Removes every file on the list. Async-signal-safe.
void removeMarkedTemporaries();

// SIGINT, SIGTERM and SIGHUP remove the marked temporaries and those of the library's writes in
// flight, pass the signal on to the batch's worker processes and wait for them (each takes back
// its own), then end the tool by the signal.
void removeTemporariesOnSignals();

// A batch's worker processes, for the signal handler. A new worker forgets its siblings.
void markWorker(pid_t pid);
void unmarkWorker(pid_t pid);
void forgetWorkers();

}  // namespace cli
