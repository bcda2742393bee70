#include "ToolBatch.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "PhotoSet.h"
#include "Workspace.h"

extern char** environ;

namespace bench {

#ifdef PARALLAXOR_TOOL_PATH

namespace {

constexpr int kBatchPhotos = 200;
constexpr int kLibraryPhotos = 1000;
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

// A directory of count photos for -r, made once: kLibraryCopies copies of the 2 MP capture, each
// under several names (hard links), so that a library of a thousand costs a tenth of the disk.
// Empty when it could not be made.
constexpr int kLibraryCopies = 100;
std::string photoLibrary(int count) {
  static std::map<int, std::string> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  const std::string dir = Workspace::get().path("library-" + std::to_string(count));
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::string();
  const std::vector<std::string>& copies = batchPhotos(std::min(count, kLibraryCopies));
  if (copies.empty()) return std::string();
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/p%04d.jpg", i);
    const std::string& from = copies[static_cast<size_t>(i) % copies.size()];
    if (::link(from.c_str(), (dir + name).c_str()) != 0 && errno != EEXIST) return std::string();
  }
  made[count] = dir;
  return dir;
}

struct BatchPlan {
  const char* name;
  std::vector<std::string> command;
  int photos;
  int jobs;
  bool library;  // -r over photoLibrary() instead of the FILEs
};

// Each iteration runs the whole batch with one job and with plan.jobs; the time is the parallel
// run's, x_serial its share of the serial run's.
void runBatch(benchmark::State& state, const BatchPlan& plan) {
  std::vector<std::string> inputs;
  if (plan.library) {
    const std::string dir = photoLibrary(plan.photos);
    if (!dir.empty()) inputs = {"-r", dir};
  } else {
    const std::vector<std::string>& photos = batchPhotos(plan.photos);
    if (static_cast<int>(photos.size()) == plan.photos) inputs = photos;
  }
  if (inputs.empty()) {
    state.SkipWithError("cannot make the batch's photos");
    return;
  }
  double serial = 0;
  double parallel = 0;
  for (auto _ : state) {
    std::vector<std::string> args = plan.command;
    args.insert(args.end(), {"-q", "-j", "1"});
    args.insert(args.end(), inputs.begin(), inputs.end());
    const double one = runToolSeconds(args);
    args[plan.command.size() + 2] = std::to_string(plan.jobs);
    const double many = runToolSeconds(args);
    if (one < 0 || many < 0) {
      state.SkipWithError("the tool failed on the batch");
      return;
    }
    state.SetIterationTime(many);
    serial += one;
    parallel += many;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["photos"] = plan.photos;
  state.counters["serial_ms"] = serial * 1000 / runs;
  state.counters["x_serial"] = parallel / serial;
  state.counters["files_per_second"] = plan.photos * runs / parallel;
}

}  // namespace

void registerToolBatch(bool smoke) {
  const int writes = smoke ? kSmokePhotos : kBatchPhotos;
  const int library = smoke ? kSmokePhotos : kLibraryPhotos;
  const std::vector<std::string> readGoogle = {"read", "google", "--jsonl"};
  const BatchPlan plans[] = {
      {"BM_ToolBatchRead", {"read", "depth", "--jsonl"}, writes, kJobs, false},
      {"BM_ToolBatchWrite",
       {"write", "depth", "--set", "touchCoordXLast=64"},
       writes,
       kJobs,
       false},
      {"BM_ToolLibraryRead", readGoogle, library, 8, true},
      {"BM_ToolLibraryRead", readGoogle, library, 15, true},
  };
  for (const BatchPlan& plan : plans) {
    const std::string name = std::string(plan.name) + "/2MP/jobs:" + std::to_string(plan.jobs);
    auto* registered = benchmark::RegisterBenchmark(
        name.c_str(), [plan](benchmark::State& s) { runBatch(s, plan); });
    registered->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(smoke ? 1 : 2);
  }
}

#else

// Without a tool path there is nothing to run; the empty version lets callers register
// unconditionally.
void registerToolBatch(bool) {}

#endif

}  // namespace bench
