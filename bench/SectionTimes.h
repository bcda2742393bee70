// Where an operation's wall time goes, from the library's own trace sections: with
// PARALLAXOR_BENCH_SECTIONS=1 every timed operation is recorded and each benchmark prints, per
// section, the milliseconds per operation spent in it (inclusive) and in it alone (self).
// Page faults, system calls and waits count, which a CPU profile does not show.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class SectionTimes {
 public:
  static SectionTimes& get();
  bool enabled() const { return mEnabled; }

  // Runs f, recording the sections it opens when enabled, on this thread and on any thread it
  // starts (each thread's sections nest on their own).
  template <typename F>
  void record(F&& f) {
    if (!mEnabled) {
      f();
      return;
    }
    start();
    f();
    stop();
  }
  // Prints what was recorded since the last print to stderr, then forgets it.
  void print(const std::string& benchmark);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Open {
    std::string name;
    TimePoint start;
    double children = 0;
  };
  struct Totals {
    double inclusive = 0;
    double self = 0;
  };

  SectionTimes();
  void start();
  void stop();
  void onSection(const std::string& name, bool begin);

  bool mEnabled = false;
  int mOperations = 0;
  std::mutex mLock;  // sections come from the library's own threads too
  std::map<std::thread::id, std::vector<Open>> mStacks;
  std::map<std::string, Totals> mTotals;
};

}  // namespace bench
