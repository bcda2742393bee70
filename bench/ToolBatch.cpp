/*
 * Times an external command-line tool over a batch of photo copies, as a child process.
 * Registration binds each command to a photo count; when the benchmark runs, runBatch obtains the
 * copies from Workspace and starts the tool twice per iteration, first with one job and then with
 * several. Both times come from runToolSeconds, whose negative result ends the benchmark with an
 * error.
 */
#include "ToolBatch.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "PhotoSet.h"
#include "Workspace.h"

extern char** environ;

namespace bench {

#ifdef PARALLAXOR_TOOL_PATH

namespace {

constexpr int kBatchPhotos = 200;
constexpr int kSmokePhotos = 8;
constexpr int kJobs = 8;

// Runs the tool with stdout discarded; the seconds it took, or -1 when it failed.
double runToolSeconds(const std::vector<std::string>& args) {
  std::vector<std::string> words{PARALLAXOR_TOOL_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change until the process has been
  // spawned. The closing null pointer marks the end of the list for posix_spawn.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applies to the child alone, where descriptor 1 is standard output; its error output remains
  // visible.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the child ends, so EINTR means waiting again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by a signal counts as failed, just like a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The photos of the batch: copies of the 2 MP capture with GDepth, made once.
const std::vector<std::string>& batchPhotos(int count) {
  static std::vector<std::string> paths;
  // The list survives between calls, so only missing copies are made: a first call for 8 creates
  // batch-000.jpg to batch-007.jpg. If a copy fails the list stays short, which the caller has to
  // check.
  while (static_cast<int>(paths.size()) < count) {
    char name[32];
    std::snprintf(name, sizeof(name), "batch-%03zu.jpg", paths.size());
    const std::string path = Workspace::get().copyOfCaptured(0, true, name);
    if (path.empty()) break;
    paths.push_back(path);
  }
  return paths;
}

// Each iteration runs the whole batch with one job and with kJobs; the time is the parallel
// run's, x_serial its share of the serial run's.
void runBatch(benchmark::State& state, int count, const std::vector<std::string>& command) {
  const std::vector<std::string>& photos = batchPhotos(count);
  if (static_cast<int>(photos.size()) < count) {
    state.SkipWithError("cannot copy the captured photo");
    return;
  }
  double serial = 0;
  double parallel = 0;
  for (auto _ : state) {
    std::vector<std::string> args = command;
    args.insert(args.end(), {"-q", "-j", "1"});
    args.insert(args.end(), photos.begin(), photos.end());
    const double one = runToolSeconds(args);
    // Replaces the "1" after -j. For the command read depth --jsonl, of three words, -q is at
    // index 3, -j at 4 and the number at 5, so new options must not be inserted between them
    // without adjusting this offset.
    args[command.size() + 2] = std::to_string(kJobs);
    const double many = runToolSeconds(args);
    if (one < 0 || many < 0) {
      state.SkipWithError("the tool failed on the batch");
      return;
    }
    // Takes seconds, and has an effect because registration asks for manual time.
    state.SetIterationTime(many);
    serial += one;
    parallel += many;
  }
  // With 200 photos, two iterations and totals of 8 s serial and 2 s parallel, serial_ms is 4000,
  // x_serial 0.25 and files_per_second 200.
  const double runs = static_cast<double>(state.iterations());
  state.counters["photos"] = count;
  state.counters["serial_ms"] = serial * 1000 / runs;
  state.counters["x_serial"] = parallel / serial;
  state.counters["files_per_second"] = count * runs / parallel;
}

}  // namespace

void registerToolBatch(bool smoke) {
  const int count = smoke ? kSmokePhotos : kBatchPhotos;
  const std::string suffix = std::string("/2MP/jobs:") + std::to_string(kJobs);
  struct Batch {
    const char* name;
    std::vector<std::string> command;
  };
  const Batch batches[] = {
      {"BM_ToolBatchRead", {"read", "depth", "--jsonl"}},
      {"BM_ToolBatchWrite", {"write", "depth", "--set", "touchCoordXLast=64"}},
  };
  for (const Batch& b : batches) {
    // The lambda runs after this function has returned and batches is gone, so it captures its own
    // copy.
    const std::vector<std::string> command = b.command;
    auto* registered = benchmark::RegisterBenchmark(
        (b.name + suffix).c_str(),
        [count, command](benchmark::State& s) { runBatch(s, count, command); });
    registered->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 2);
  }
}

#else

// Without a tool path there is nothing to run; the empty version lets callers register
// unconditionally.
void registerToolBatch(bool) {}

#endif

}  // namespace bench
