/*
 * Counts parses in one atomic total that runs for the whole process and, while a Tally exists,
 * also per packet in a map behind a mutex. note feeds both; a Tally clears the map, remembers the
 * total at its start and answers from these two.
 */
#include "stores/XmpParses.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "platform/ForkSafety.h"

namespace stereo {
namespace xmp_parses {

namespace {

std::atomic<uint64_t> gTotal{0};
// Read without the lock on every parse: a process without a tally pays one load.
std::atomic<bool> gTallying{false};

struct TallyState {
  parallaxor::platform::ForkHeldMutex mutex{parallaxor::platform::ForkRank::ParseTally};
  uint64_t start = 0;
  // Keyed by a hash of the packet's bytes, so no packet text is kept; two packets with equal
  // hashes would share a count.
  std::map<size_t, uint64_t> byHash;
};

TallyState& state() {
  static TallyState s;
  return s;
}

const bool kBuiltBeforeFork = parallaxor::platform::buildBeforeFork([] { state(); });

size_t hashOf(std::string_view packet) { return std::hash<std::string_view>()(packet); }

}  // namespace

uint64_t total() { return gTotal.load(std::memory_order_relaxed); }

void note(const char* data, size_t length) {
  gTotal.fetch_add(1, std::memory_order_relaxed);
  if (!gTallying.load(std::memory_order_acquire)) return;
  // Hashed before the lock is taken, so that a large packet does not hold up other threads.
  const size_t hash = hashOf(std::string_view(data, length));
  std::lock_guard<std::mutex> lock(state().mutex.get());
  ++state().byHash[hash];
}

Tally::Tally() {
  std::lock_guard<std::mutex> lock(state().mutex.get());
  state().byHash.clear();
  state().start = xmp_parses::total();
  gTallying.store(true, std::memory_order_release);
}

// The flag goes down before the map is cleared, so later parses skip it. A parse already past the
// flag test may still add an entry afterwards, which the next Tally's constructor clears.
Tally::~Tally() {
  gTallying.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> lock(state().mutex.get());
  state().byHash.clear();
}

uint64_t Tally::of(std::string_view packet) const {
  std::lock_guard<std::mutex> lock(state().mutex.get());
  const auto it = state().byHash.find(hashOf(packet));
  return it == state().byHash.end() ? 0 : it->second;
}

uint64_t Tally::total() const {
  std::lock_guard<std::mutex> lock(state().mutex.get());
  return xmp_parses::total() - state().start;
}

}  // namespace xmp_parses
}  // namespace stereo
