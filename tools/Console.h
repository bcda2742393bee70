// Where the tool's words go. A command prints through out() and emitJson() and reports through
// errLine(); in a batch each file's job runs on a worker thread and everything it says is kept
// in its report, so the batch can print the files in input order.
#pragma once

#include <string>

namespace cli {

// What one job said, in the order of its kind.
struct JobReport {
  std::string out;    // text for stdout
  std::string err;    // lines for stderr
  std::string json;   // the job's JSON document, when it made one
  std::string reason;  // the library's reason code of its failure ("damaged-xmp"), or empty
  std::string outcome;  // what became of the photo ("converted", "skipped"), for the summary
  bool hasJson = false;
};

// Sends this thread's output into report until the scope ends.
class JobCapture {
 public:
  explicit JobCapture(JobReport& report);
  ~JobCapture();
  JobCapture(const JobCapture&) = delete;
  JobCapture& operator=(const JobCapture&) = delete;

 private:
  JobReport* mPrevious;
};

// printf-like text for stdout.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A JSON document of the command (one value, without a trailing newline).
void emitJson(const std::string& json);
// One line for stderr; the newline is added.
void errLine(const std::string& line);
// The reason code of the job's failure, for its --json report.
void failureReason(const std::string& code);
// What became of the job's photo, counted in the batch's summary.
void jobOutcome(const std::string& outcome);
// Writes straight to the process's stderr, whatever thread or quiet region is active.
void writeStderr(const std::string& text);
void writeStdout(const std::string& text);

// -q: no notes and no progress.
void setQuiet(bool quiet);
bool isQuiet();
// "parallaxor: note" on stderr unless -q.
void note(const std::string& message);

// The progress line of a batch, kept at the bottom of a terminal stderr: every other stderr
// write clears it first. Empty text removes it.
void showProgress(const std::string& text);

// The XMP toolkit prints its own parse errors on stderr, and the tool says what failed in its
// own words, so those lines are dropped while a packet parses. Any number of threads may be in
// a quiet region at once; the tool's own stderr writes still reach the terminal meanwhile, the
// library's -v log lines of other threads are dropped with the toolkit's.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;
};

}  // namespace cli
