#include "Scaling.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Parallaxor.h"
#include "Workspace.h"

namespace bench {

namespace {

constexpr int kReadsPerThread = 8;
constexpr int kSmokeReadsPerThread = 1;

// The Google record, as `parallaxor read google` takes it, through a facade of the thread's own.
bool readGoogle(const std::string& path) {
  android::sp<stereo::Parallaxor> px = new stereo::Parallaxor();
  std::unique_ptr<stereo::GoogleStereoInfo> g(px->readGoogleStereoInfo(path));
  return g != nullptr && !g->depthMap.isEmpty();
}

// Seconds for threads threads each doing work(its index) reads times, started together; ok is
// false when a call of work failed.
double onThreads(int threads, int reads, const std::function<bool(int)>& work, bool& ok) {
  std::atomic<int> failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < reads; ++r) {
        if (!work(t)) ++failed;
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& t : pool) t.join();
  ok = failed.load() == 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration: one thread does every thread's share (work(t) reads times for each t), then
// threads threads do their own shares at once. The time is the threads'; x_one their time over
// the one thread's.
void runOneThenMany(benchmark::State& state, int threads, int reads,
                    const std::function<bool(int)>& work) {
  double one = 0;
  double many = 0;
  for (auto _ : state) {
    bool okOne = true;
    bool okMany = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread single([&] {
      for (int t = 0; t < threads; ++t) {
        for (int r = 0; r < reads; ++r) okOne = work(t) && okOne;
      }
    });
    single.join();
    one += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double t = onThreads(threads, reads, work, okMany);
    if (!okOne || !okMany) {
      state.SkipWithError("a read failed");
      return;
    }
    many += t;
    state.SetIterationTime(t);
  }
  state.counters["reads"] = threads * reads;
  state.counters["one_thread_ms"] = one * 1000 / static_cast<double>(state.iterations());
  state.counters["x_one"] = many / one;
}

// A millisecond or so of arithmetic and nothing else: what the machine gives threads at the
// moment (other load included), the floor of the ratio the reads can reach.
bool spin() {
  volatile uint64_t sum = 0;
  for (uint64_t i = 0; i < 2000000; ++i) sum = sum + i * i;
  return sum != 1;
}

// The same shape as the reads, on spin().
void runThreadsFloor(benchmark::State& state, int threads, int reads) {
  runOneThenMany(state, threads, reads, [](int) { return spin(); });
}

// One thread reads every photo reads times, then threads threads read one photo each as often.
void runThreadsReading(benchmark::State& state, int threads, int reads) {
  GDepthSwitch on(true);
  Workspace& ws = Workspace::get();
  std::vector<std::string> photos;
  for (int t = 0; t < threads; ++t) {
    photos.push_back(ws.copyOfCaptured(0, true, "threads_" + std::to_string(t) + ".jpg"));
    if (photos.back().empty()) {
      state.SkipWithError("cannot copy the captured photo");
      return;
    }
  }
  runOneThenMany(state, threads, reads,
                 [&photos](int t) { return readGoogle(photos[static_cast<size_t>(t)]); });
}

}  // namespace

void registerScaling(bool smoke) {
  const int reads = smoke ? kSmokeReadsPerThread : kReadsPerThread;
  for (int threads : {8, 15}) {
    const std::string suffix = "/2MP/threads:" + std::to_string(threads);
    using Run = void (*)(benchmark::State&, int, int);
    const std::pair<const char*, Run> runs[] = {{"BM_ThreadsReading", runThreadsReading},
                                                {"BM_ThreadsFloor", runThreadsFloor}};
    for (const auto& [name, run] : runs) {
      benchmark::RegisterBenchmark(
          (name + suffix).c_str(),
          [run = run, threads, reads](benchmark::State& s) { run(s, threads, reads); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(smoke ? 1 : 3);
    }
  }
}

}  // namespace bench
