// Where an operation's wall time goes, from the library's own trace sections: with
// PARALLAXOR_BENCH_SECTIONS=1 every timed operation is recorded and each benchmark prints, per
// section, the milliseconds per operation spent in it (inclusive) and in it alone (self).
// Page faults, system calls and waits count, which a CPU profile does not show.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bench {

class SectionTimes {
 public:
  static SectionTimes& get();
  bool enabled() const { return mEnabled; }

  // Runs f, recording the sections it opens on this thread when enabled.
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
  std::vector<Open> mStack;
  std::map<std::string, Totals> mTotals;
};

}  // namespace bench
