#!/usr/bin/env bash
# Runs the unit tests under sanitizers: the whole parallaxor_tests binary with AddressSanitizer
# and UndefinedBehaviorSanitizer (build-asan/), and the concurrency tests (names containing
# "Concurrent") with ThreadSanitizer (build-tsan/). Only the test binary is built.
#
# Usage: scripts/test-sanitizers.sh [asan|tsan]...   (default: both)
# Environment: JOBS (default: all cores), SANITIZER_CXX (default: clang++, else g++).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

"$root/scripts/install-deps.sh"

cxx=${SANITIZER_CXX:-}
if [ -z "$cxx" ]; then
  if command -v clang++ >/dev/null; then cxx=clang++; else cxx=g++; fi
fi
case "$cxx" in
  *clang++*) cc=${cxx/clang++/clang} ;;
  *g++*) cc=${cxx/g++/gcc} ;;
  *) cc=cc ;;
esac

build_tests() {
  local dir=$1 sanitize=$2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DPARALLAXOR_SANITIZE="$sanitize" -DPARALLAXOR_BUILD_TESTS=ON \
    -DPARALLAXOR_BUILD_TOOLS=OFF -DPARALLAXOR_BUILD_BENCHMARKS=OFF \
    -DPARALLAXOR_BUILD_FUZZERS=OFF \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
  cmake --build "$dir" -j "$jobs" --target parallaxor_tests
}

# The tests run from a scratch directory so that relative paths they touch stay out of the tree.
run_tests() {
  local binary=$1
  shift
  local scratch
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/parallaxor-san.XXXXXX")
  local status=0
  (cd "$scratch" && "$binary" "$@") || status=$?
  rm -rf "$scratch"
  return "$status"
}

# Every requested run goes ahead even when an earlier one failed; the exit status tells.
failed=()
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all unit tests"
      build_tests "$root/build-asan" address,undefined
      ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:abort_on_error=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests "$root/build-asan/tests/parallaxor_tests" || failed+=(asan)
      ;;
    tsan)
      echo "== ThreadSanitizer: concurrency tests"
      build_tests "$root/build-tsan" thread
      # ThreadSanitizer's fixed memory layout can clash with strong address randomisation on
      # some kernels; running without randomisation avoids that where the system allows it.
      norand=()
      if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_tests "${norand[@]}" "$root/build-tsan/tests/parallaxor_tests" \
        --gtest_filter='*Concurrent*' || failed+=(tsan)
      ;;
    *)
      echo "unknown sanitizer run: $kind (use asan or tsan)" >&2
      exit 2
      ;;
  esac
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "test-sanitizers.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "test-sanitizers.sh: all sanitizer runs passed"
