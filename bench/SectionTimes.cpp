/*
 * Turns begin and end events of trace sections into time totals per section name. While an
 * operation runs, a recorder feeds onSection, which keeps one stack of open sections per thread
 * and adds each closed one to the shared totals. Totals and the operation count build up over
 * operations until print reports the averages and resets both.
 */
#include "SectionTimes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Trace.h"

namespace bench {

SectionTimes& SectionTimes::get() {
  static SectionTimes times;
  return times;
}

SectionTimes::SectionTimes() {
  const char* v = std::getenv("PARALLAXOR_BENCH_SECTIONS");
  // An unset or empty variable, or one starting with 0, leaves recording off.
  mEnabled = v != nullptr && v[0] != '\0' && v[0] != '0';
}

void SectionTimes::start() {
  ++mOperations;
  parallaxor::platform::setTraceRecorder(
      [this](uint64_t, const std::string& name, bool begin) { onSection(name, begin); });
}

void SectionTimes::stop() {
  parallaxor::platform::setTraceRecorder(nullptr);
  std::lock_guard<std::mutex> guard(mLock);
  // Drops sections that never saw their end, so they cannot become parents in the next operation.
  mStacks.clear();
}

void SectionTimes::onSection(const std::string& name, bool begin) {
  // Read before taking the lock, so a closing section's span excludes its wait for other threads.
  const TimePoint now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(mLock);
  std::vector<Open>& stack = mStacks[std::this_thread::get_id()];
  if (begin) {
    stack.push_back(Open{name, now, 0});
    return;
  }
  // An end without a begin belongs to a section opened before recording started.
  if (stack.empty()) return;
  const Open open = stack.back();
  stack.pop_back();
  const double span = std::chrono::duration<double>(now - open.start).count();
  // A section already open further out (a recursive call) counts once in its inclusive time.
  bool nested = false;
  for (const Open& outer : stack) nested = nested || outer.name == open.name;
  Totals& t = mTotals[open.name];
  if (!nested) t.inclusive += span;
  // If A takes 10 ms and B inside it 4 ms, A gets 10 inclusive and 6 self.
  t.self += span - open.children;
  if (!stack.empty()) stack.back().children += span;
}

void SectionTimes::print(const std::string& benchmark) {
  if (!mEnabled || mOperations == 0) return;
  std::vector<std::pair<std::string, Totals>> rows(mTotals.begin(), mTotals.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.inclusive > b.second.inclusive; });
  std::fprintf(stderr, "sections of %s (ms per operation, %d operations):\n", benchmark.c_str(),
               mOperations);
  std::fprintf(stderr, "  %10s %10s  %s\n", "inclusive", "self", "section");
  for (const auto& row : rows) {
    std::fprintf(stderr, "  %10.2f %10.2f  %s\n", row.second.inclusive * 1e3 / mOperations,
                 row.second.self * 1e3 / mOperations, row.first.c_str());
  }
  mTotals.clear();
  mOperations = 0;
}

}  // namespace bench
