// Exercises logging, trace sections, reference-counted pointers and kernel thread ids. The log
// tests emit the same four lines and observe them through a sink, through captured stderr, or
// through a second run of this binary whose output is read from a pipe. The stderr threshold, log
// sink, sink filter and trace recorder are shared by the whole process, so a test that changes one
// has to put it back. The reference-counting tests tally destructor runs in a counter kept outside
// the objects. The tag is defined ahead of the includes and appears in the expected lines.
#define LOG_TAG "Parallaxor/PlatformTest"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RefBase.h"
#include "platform/Log.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

using testsupport::LogCapture;

namespace {

// Restores the stderr threshold however a test ends.
class ThresholdGuard {
 public:
  // Remembers the threshold in force at construction, so the guard has to be created before the
  // test sets its own.
  ThresholdGuard() : mSaved(parallaxor::platform::getLogThreshold()) {}
  ~ThresholdGuard() { parallaxor::platform::setLogThreshold(mSaved); }

 private:
  int mSaved;
};

// Returns what emit writes to stderr under the given threshold. GoogleTest allows one stderr
// capture at a time, so emit must not start another.
std::string stderrOf(int threshold, void (*emit)()) {
  ThresholdGuard guard;
  parallaxor::platform::setLogThreshold(threshold);
  ::testing::internal::CaptureStderr();
  emit();
  return ::testing::internal::GetCapturedStderr();
}

// Runs from the lowest priority to the highest; the tests index the captured lines in that order.
// Each call uses a different format, so the messages read "debug 1", "info two", "warn 3" and
// "error 4.0".
void emitOneOfEach() {
  ALOGD("debug %d", 1);
  ALOGI("info %s", "two");
  ALOGW("warn %c", '3');
  ALOGE("error %.1f", 4.0);
}

// The child process started by EnvironmentSetsTheThreshold logs one line of each priority and
// ends before any test runs.
[[maybe_unused]] const bool kLogChild = [] {
  // The initializer runs before main, so in an ordinary run it returns false at once. In the
  // child, _Exit ends the process with status 0 without running destructors or exit handlers.
  if (std::getenv("PARALLAXOR_TEST_LOG_CHILD") == nullptr) return false;
  emitOneOfEach();
  std::_Exit(0);
}();

}  // namespace

TEST(PlatformLogTest, SinkSeesEveryPriorityWithTagAndFormattedMessage) {
  ThresholdGuard guard;
  // Silences stderr only: the sink is still expected to receive all the lines, which shows that
  // the threshold doesn't govern it.
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  LogCapture log;
  emitOneOfEach();
  const std::string longText(3000, 'x');  // longer than the formatter's stack room
  // The closing bar shows that the end of the long message was not cut off.
  ALOGE("<long> %s|", longText.c_str());
  const auto lines = log.lines();
  // Fatal on a mismatch, because the checks below index up to lines[4].
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_DEBUG);
  EXPECT_EQ(lines[0].tag, "Parallaxor/PlatformTest");
  EXPECT_EQ(lines[0].message, "debug 1");
  EXPECT_EQ(lines[1].prio, ANDROID_LOG_INFO);
  EXPECT_EQ(lines[1].message, "info two");
  EXPECT_EQ(lines[2].prio, ANDROID_LOG_WARN);
  EXPECT_EQ(lines[2].message, "warn 3");
  EXPECT_EQ(lines[3].prio, ANDROID_LOG_ERROR);
  EXPECT_EQ(lines[3].message, "error 4.0");
  EXPECT_EQ(lines[4].message, "<long> " + longText + "|");
}

TEST(PlatformLogTest, StderrGetsLinesAtOrAboveTheThreshold) {
  // The threshold is inclusive: at WARN the warning itself is printed. A line consists of the
  // priority letter, the tag and the message.
  EXPECT_EQ(stderrOf(ANDROID_LOG_WARN, emitOneOfEach),
            "W Parallaxor/PlatformTest: warn 3\nE Parallaxor/PlatformTest: error 4.0\n");
  EXPECT_EQ(stderrOf(ANDROID_LOG_DEBUG, emitOneOfEach),
            "D Parallaxor/PlatformTest: debug 1\nI Parallaxor/PlatformTest: info two\n"
            "W Parallaxor/PlatformTest: warn 3\nE Parallaxor/PlatformTest: error 4.0\n");
  EXPECT_EQ(stderrOf(ANDROID_LOG_ERROR, emitOneOfEach), "E Parallaxor/PlatformTest: error 4.0\n");
  EXPECT_EQ(stderrOf(ANDROID_LOG_SILENT, emitOneOfEach), "");
}

TEST(PlatformLogTest, EnvironmentSetsTheThreshold) {
  char self[4096];
  // readlink adds no terminating zero. Asking for one byte less than the array holds leaves room
  // for it, so self[n] stays in bounds even when the path fills the rest.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  struct Case {
    const char* level;  // null: unset
    int lines;
  };
  // An unset level and an unknown word both give two lines, the same as "W", so warning is the
  // default.
  const Case cases[] = {{"D", 4}, {"I", 3},     {"W", 2},    {"E", 1},
                        {"S", 0}, {nullptr, 2}, {"bogus", 2}};
  for (const Case& c : cases) {
    // A level inherited from the shell running the tests would spoil the unset case, so it is
    // removed first and set again only when the case names one.
    std::string command = "env -u PARALLAXOR_LOG_LEVEL PARALLAXOR_TEST_LOG_CHILD=1 ";
    if (c.level != nullptr) command += std::string("PARALLAXOR_LOG_LEVEL=") + c.level + " ";
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout is
    // thrown away. The other way round, both would be thrown away and no line would be counted.
    command += std::string("'") + self + "' 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int lines = 0;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
      // Only lines with this file's tag are counted, so other output on stderr doesn't disturb the
      // numbers.
      if (std::strstr(line, " Parallaxor/PlatformTest: ") != nullptr) ++lines;
    }
    // A status of 0 shows that the child ran to its _Exit and did not crash or fail to start.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(lines, c.lines) << (c.level != nullptr ? c.level : "(unset)");
  }
}

TEST(PlatformLogTest, RemovedSinkSeesNothingMore) {
  ThresholdGuard guard;
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  std::vector<std::string> seen;
  // The sink holds a reference to seen, so it has to be removed before that vector goes out of
  // scope.
  parallaxor::platform::setLogSink(
      [&](int, const std::string&, const std::string& message) { seen.push_back(message); });
  ALOGD("one");
  parallaxor::platform::setLogSink(nullptr);
  ALOGD("two");
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

TEST(PlatformLogTest, SinkWithALowestPriorityGetsOnlyTheLinesFromIt) {
  ThresholdGuard guard;
  parallaxor::platform::setLogThreshold(ANDROID_LOG_SILENT);
  LogCapture log;
  parallaxor::platform::setLogSinkLowestPriority(ANDROID_LOG_WARN);
  emitOneOfEach();
  // Lifts the filter again, and the debug line that follows shows that it is gone. Of five lines
  // emitted, three arrive: the warning, the error and "after".
  parallaxor::platform::setLogSinkLowestPriority(ANDROID_LOG_UNKNOWN);
  ALOGD("after");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "warn 3");
  EXPECT_EQ(lines[1].message, "error 4.0");
  EXPECT_EQ(lines[2].message, "after");
}

TEST(PlatformLogTest, ArgumentsAreEvaluatedOnlyForLinesSomeoneSees) {
  struct Case {
    int threshold;
    bool sink;
    int sinkLowest;
    int prio;
    bool evaluated;
  };
  // A line is wanted if either stderr or the sink would take it. With a silent threshold and a
  // sink from WARN upwards, for instance, an info line is not evaluated but an error is.
  const Case cases[] = {
      {ANDROID_LOG_SILENT, false, ANDROID_LOG_UNKNOWN, ANDROID_LOG_ERROR, false},
      {ANDROID_LOG_WARN, false, ANDROID_LOG_UNKNOWN, ANDROID_LOG_DEBUG, false},
      {ANDROID_LOG_WARN, false, ANDROID_LOG_UNKNOWN, ANDROID_LOG_WARN, true},
      {ANDROID_LOG_SILENT, true, ANDROID_LOG_WARN, ANDROID_LOG_INFO, false},
      {ANDROID_LOG_SILENT, true, ANDROID_LOG_WARN, ANDROID_LOG_ERROR, true},
      {ANDROID_LOG_SILENT, true, ANDROID_LOG_UNKNOWN, ANDROID_LOG_DEBUG, true},
  };
  ThresholdGuard guard;
  for (const Case& c : cases) {
    parallaxor::platform::setLogThreshold(c.threshold);
    // The optional installs a sink only for the cases that ask for one, and drops it at the end of
    // each round so that the next case starts without it.
    std::optional<LogCapture> log;
    if (c.sink) log.emplace();
    parallaxor::platform::setLogSinkLowestPriority(c.sinkLowest);
    int evaluations = 0;
    // Counts its own calls, which reveals whether the macro evaluated its argument: one call for a
    // wanted line, none for the others.
    const auto expensive = [&evaluations] {
      ++evaluations;
      return std::string("text");
    };
    ::testing::internal::CaptureStderr();
    // Each priority has its own macro, so the priority in the table has to be turned into a call
    // by hand.
    switch (c.prio) {
      case ANDROID_LOG_DEBUG: ALOGD("%s", expensive().c_str()); break;
      case ANDROID_LOG_INFO: ALOGI("%s", expensive().c_str()); break;
      case ANDROID_LOG_WARN: ALOGW("%s", expensive().c_str()); break;
      default: ALOGE("%s", expensive().c_str()); break;
    }
    ::testing::internal::GetCapturedStderr();
    // ThresholdGuard restores only the threshold, so the sink's filter is reset here.
    parallaxor::platform::setLogSinkLowestPriority(ANDROID_LOG_UNKNOWN);
    EXPECT_EQ(evaluations, c.evaluated ? 1 : 0)
        << "threshold " << c.threshold << ", sink " << c.sink << " from " << c.sinkLowest
        << ", priority " << c.prio;
  }
}

TEST(PlatformTraceTest, ScopedSectionsOpenAndCloseInNestingOrder) {
  EXPECT_FALSE(parallaxor::platform::traceEnabled());
  std::vector<std::string> events;
  // Writes each event as B or E, the tag's number and the name, so one comparison covers order,
  // tag and text.
  parallaxor::platform::setTraceRecorder([&](uint64_t tag, const std::string& name, bool begin) {
    events.push_back((begin ? "B " : "E ") + std::to_string(tag) + " " + name);
  });
  EXPECT_TRUE(parallaxor::platform::traceEnabled());
  {
    ATRACE_NAME(">>>>Outer-op");  // this file leaves ATRACE_TAG at its default: always
    { android::ScopedTrace inner(ATRACE_TAG_APP, ">>>>Inner-op"); }
  }
  parallaxor::platform::setTraceRecorder(nullptr);
  EXPECT_FALSE(parallaxor::platform::traceEnabled());
  { ATRACE_NAME(">>>>Unseen-op"); }
  // The inner section closes before the outer one, as scopes do. The section opened after the
  // recorder was removed leaves no trace in the list.
  const std::vector<std::string> expected = {"B 1 >>>>Outer-op", "B 4096 >>>>Inner-op",
                                             "E 4096 >>>>Inner-op", "E 1 >>>>Outer-op"};
  EXPECT_EQ(events, expected);
}

TEST(PlatformTraceTest, SectionThatBeganUnrecordedReportsNoEnd) {
  // A section that began while no recorder was installed never reports an end.
  std::vector<bool> events;
  {
    android::ScopedTrace early(ATRACE_TAG_APP, ">>>>Early-op");
    // The recorder is in place when the section is destroyed at the closing brace, so an empty
    // list shows that the section remembers how it began.
    parallaxor::platform::setTraceRecorder(
        [&](uint64_t, const std::string&, bool begin) { events.push_back(begin); });
  }
  parallaxor::platform::setTraceRecorder(nullptr);
  EXPECT_TRUE(events.empty());
}

namespace {

class Counted : public android::RefBase {
 public:
  // The counter belongs to the test, so it can still be read after the object is deleted; it has
  // to outlive every object that points to it.
  explicit Counted(std::atomic<int>* deaths) : mDeaths(deaths) {}
  ~Counted() override { ++*mDeaths; }
  // RefBase calls this when the first strong pointer is taken, so the count should reach 1 and
  // stay there, however many pointers follow.
  void onFirstRef() override { ++firstRefs; }
  int firstRefs = 0;

 private:
  std::atomic<int>* mDeaths;
};

// Adds nothing to its base; it is there to test assigning a pointer to a derived class to one of
// its base class.
class Derived : public Counted {
 public:
  using Counted::Counted;
};

}  // namespace

TEST(PlatformRefBaseTest, LastStrongPointerDeletesTheObject) {
  std::atomic<int> deaths{0};
  // The bare pointer holds no reference, so it may be used only while one of the strong pointers
  // below is alive.
  Counted* raw = new Counted(&deaths);
  {
    android::sp<Counted> a = raw;
    EXPECT_EQ(raw->getStrongCount(), 1);
    EXPECT_EQ(raw->firstRefs, 1);
    android::sp<Counted> b = a;
    EXPECT_EQ(raw->getStrongCount(), 2);
    // Moving hands the reference over: the count stays at 2 and b is left empty.
    android::sp<Counted> c = std::move(b);
    EXPECT_EQ(raw->getStrongCount(), 2);
    EXPECT_FALSE(b);
    android::sp<Counted>& alias = c;
    c = alias;  // self-assignment keeps the object
    // a already points to this object. Taking the new reference and dropping the old one must
    // balance out at 2.
    a = raw;
    EXPECT_EQ(raw->getStrongCount(), 2);
    c.clear();
    EXPECT_EQ(raw->getStrongCount(), 1);
    EXPECT_EQ(a.get(), raw);
    EXPECT_EQ(raw->firstRefs, 1);
    EXPECT_EQ(deaths.load(), 0);
  }
  EXPECT_EQ(deaths.load(), 1);
}

TEST(PlatformRefBaseTest, ConvertingAndReassigningPointersMoveOwnership) {
  std::atomic<int> deaths{0};
  android::sp<Counted> base;
  {
    android::sp<Derived> derived = new Derived(&deaths);
    // Both pointers share one object, so when derived goes out of scope the count falls from 2 to
    // 1 and nothing is deleted.
    base = derived;
    EXPECT_EQ(base->getStrongCount(), 2);
  }
  EXPECT_EQ(deaths.load(), 0);
  base = new Counted(&deaths);  // the old object goes with its last reference
  EXPECT_EQ(deaths.load(), 1);
  android::sp<Counted> other = new Counted(&deaths);
  // Releases the second object and takes over the third without adding a reference, so the later
  // null assignment is enough to delete it.
  base = std::move(other);
  EXPECT_EQ(deaths.load(), 2);
  base = nullptr;
  EXPECT_EQ(deaths.load(), 3);
}

TEST(PlatformRefBaseTest, ObjectsWithoutStrongPointersAreLeftAlone) {
  std::atomic<int> deaths{0};
  {
    // No strong pointer may ever take this object, since the last one would delete memory on the
    // stack.
    Derived onStack(&deaths);
    EXPECT_EQ(onStack.getStrongCount(), 0);
  }
  EXPECT_EQ(deaths.load(), 1);
  Counted* heap = new Counted(&deaths);
  delete heap;
  EXPECT_EQ(deaths.load(), 2);
}

TEST(PlatformRefBaseTest, ConcurrentCopiesDeleteTheObjectExactlyOnce) {
  std::atomic<int> deaths{0};
  android::sp<Counted> shared = new Counted(&deaths);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each closure takes its own reference here, on the main thread, so clearing shared below
    // can't delete the object under a running thread.
    threads.emplace_back([copy = shared] {
      for (int i = 0; i < 1000; ++i) {
        android::sp<Counted> local = copy;
        android::sp<Counted> moved = std::move(local);
      }
    });
  }
  shared.clear();
  for (auto& t : threads) t.join();
  // Read after the joins, when the threads have dropped their references. A lost count would give
  // 0 deaths, or more than one.
  EXPECT_EQ(deaths.load(), 1);
}

TEST(PlatformThreadTest, ConcurrentThreadsHaveDistinctKernelIds) {
  EXPECT_EQ(::gettid(), static_cast<pid_t>(::syscall(SYS_gettid)));
  std::mutex mutex;
  // Starts with the main thread's id, so four distinct worker ids bring the set to 5.
  std::set<pid_t> ids{::gettid()};
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      {
        // The set is not safe for concurrent inserts. The lock is released before the wait below;
        // holding it there would keep the other threads from ever being counted.
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(::gettid());
      }
      // Stay alive until all have their id, so that no id can be reused.
      ++started;
      while (started.load() < 4) std::this_thread::yield();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 5u);
}
