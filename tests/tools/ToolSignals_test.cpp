// A write stopped by SIGINT, SIGTERM or SIGHUP leaves the photo whole and no temporary beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ToolRunner.h"

extern char** environ;

using namespace tooltest;

namespace {

std::vector<std::string> temporariesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  return names;
}

}  // namespace

TEST(ToolSignals, AWriteEndedBySignalRemovesItsTemporary) {
  testsupport::TempDir dir;
  const std::string photo = dir.file("photo.jpg");
  const Bytes original = testsupport::readFile(demoOutput().photo);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int caught = 0;
    // The signal must arrive while the temporary exists; the tool is watched for it and a
    // round that misses it (the write was too quick) is tried again.
    for (int round = 0; round < 40 && caught < 3; ++round) {
      testsupport::writeFile(photo, original);
      const std::string value = "touchCoordXLast=" + std::to_string(1000 + round);
      std::vector<std::string> words{PARALLAXOR_TOOL_PATH, "write", "depth", photo, "--set", value};
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
      bool seen = false;
      int status = 0;
      while (!seen && ::waitpid(pid, &status, WNOHANG) == 0)
        seen = !temporariesIn(dir.path()).empty();
      if (seen) {
        ::kill(pid, sig);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ++caught;
      }
      EXPECT_EQ(temporariesIn(dir.path()), std::vector<std::string>{}) << "round " << round;
      // The photo is the old one or the new one, whole.
      const ToolRun check = runTool({"check", photo});
      EXPECT_EQ(check.code, 0) << check.err;
    }
    EXPECT_GT(caught, 0) << "no write was caught in flight";
  }
}
