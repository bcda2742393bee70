#include "platform/ForkSafety.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace parallaxor {
namespace platform {

namespace {

struct Registered {
  ForkRank rank;
  ForkHandlers handlers;
};

// Taken first before a fork and let go last, so that no registration runs across one.
std::mutex& registryMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// In rank order. Never destroyed: a thread may fork while the process exits.
std::vector<Registered>& registry() {
  static auto* list = new std::vector<Registered>();
  return *list;
}

// Guards builders(); held while they run, which registers locks but no builder.
std::mutex& buildersMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::vector<void (*)()>& builders() {
  static auto* list = new std::vector<void (*)()>();
  return *list;
}

void prepare() {
  {
    std::lock_guard<std::mutex> lock(buildersMutex());
    for (void (*build)() : builders()) build();
  }
  registryMutex().lock();
  for (Registered& r : registry()) r.handlers.prepare();
}

void parent() {
  std::vector<Registered>& list = registry();
  for (auto it = list.rbegin(); it != list.rend(); ++it) it->handlers.parent();
  registryMutex().unlock();
}

void child() {
  std::vector<Registered>& list = registry();
  for (auto it = list.rbegin(); it != list.rend(); ++it) it->handlers.child();
  registryMutex().unlock();
}

void installHandlers() {
  static const int installed = pthread_atfork(prepare, parent, child);
  (void)installed;
}

// This file's own statics, built as the library loads: the handlers' first run needs them.
const bool kBuiltAtLoad =
    (installHandlers(), registryMutex(), registry(), buildersMutex(), builders(), true);

}  // namespace

void holdAcrossFork(ForkRank rank, ForkHandlers handlers) {
  installHandlers();
  std::lock_guard<std::mutex> lock(registryMutex());
  std::vector<Registered>& list = registry();
  const auto at =
      std::upper_bound(list.begin(), list.end(), rank,
                       [](ForkRank r, const Registered& entry) { return r < entry.rank; });
  list.insert(at, Registered{rank, std::move(handlers)});
}

void holdAcrossFork(ForkRank rank, std::mutex& mutex) {
  holdAcrossFork(rank, ForkHandlers{[&mutex] { mutex.lock(); }, [&mutex] { mutex.unlock(); },
                                    [&mutex] { mutex.unlock(); }});
}

bool buildBeforeFork(void (*build)()) {
  installHandlers();
  std::lock_guard<std::mutex> lock(buildersMutex());
  builders().push_back(build);
  return true;
}

}  // namespace platform
}  // namespace parallaxor
