#include "Scaling.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

// Seconds for threads threads each reading its own photo reads times, started together.
double readOnThreads(const std::vector<std::string>& photos, int threads, int reads, bool& ok) {
  std::atomic<int> failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < reads; ++r) {
        if (!readGoogle(photos[static_cast<size_t>(t)])) ++failed;
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& t : pool) t.join();
  ok = failed.load() == 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  double one = 0;
  double many = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::thread single([&] {
      for (int i = 0; i < threads * reads; ++i) spin();
    });
    single.join();
    one += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::thread> pool;
    const auto parallel = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([reads] {
        for (int r = 0; r < reads; ++r) spin();
      });
    }
    for (std::thread& t : pool) t.join();
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - parallel).count();
    many += t;
    state.SetIterationTime(t);
  }
  state.counters["reads"] = threads * reads;
  state.counters["one_thread_ms"] = one * 1000 / static_cast<double>(state.iterations());
  state.counters["x_one"] = many / one;
}

// Each iteration: one thread reads every photo reads times, then threads threads read one photo
// each as often. The time is the threads'; x_one their time over the one thread's.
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
  double one = 0;
  double many = 0;
  for (auto _ : state) {
    bool okOne = true;
    bool okMany = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread single([&] {
      for (int t = 0; t < threads; ++t) {
        for (int r = 0; r < reads; ++r) okOne = readGoogle(photos[static_cast<size_t>(t)]) && okOne;
      }
    });
    single.join();
    one += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double t = readOnThreads(photos, threads, reads, okMany);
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
