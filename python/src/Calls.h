// What every call of the Python module shares: the library's reasons for a failure, caught from
// its log on the calling thread, and the failures handed to Python as exceptions.
#pragma once

#include <string>
#include <vector>

#include "Parallaxor.h"
#include "RefBase.h"

namespace pxpy {

// A failure of the library or of the caller's input, raised in Python as the class of its kind.
struct Failure {
  enum Kind { Library, NotAJpeg, DamagedMetadata, Write, BadValue };
  Kind kind;
  std::string message;  // one sentence for a person
  std::string reason;   // the library's own line, or empty
  std::string path;
};

// Collects the W and E lines the library logs on this thread while it lives.
class CallLog {
 public:
  CallLog();
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  struct Line {
    int priority;
    std::string tag;
    std::string message;
  };
  const std::vector<Line>& lines() const { return mLines; }
  // The first line whose message contains one of the phrases, or empty.
  std::string find(const std::vector<const char*>& phrases) const;
  // The first E line, or empty.
  std::string firstError() const;

  // Installs the sink that feeds the active log of each thread. Called once at import.
  static void install();

 private:
  std::vector<Line> mLines;
  CallLog* mOuter;
};

// The library's line telling that a packet the call parsed is damaged (it does not parse, or a
// write was refused for it), or empty.
std::string xmpDamage(const CallLog& log);

// One library call: a facade whose destruction frees the pool buffers the call made on this
// thread, and the log of the call. Whatever Python keeps is copied out before it ends.
struct LibraryCall {
  CallLog log;
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
};

}  // namespace pxpy
