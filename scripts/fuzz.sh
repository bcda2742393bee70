#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, coverage-instrumented library), writes
# their seed corpora with the library's own code, and runs every target for a given time.
# A crash, leak, timeout or out-of-memory input is saved to tests/data/regressions/ as
# <target>-crash-<hash> (and so on); turn it into a test in tests/Regression_test.cpp.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
# Environment:
#   BUILD_DIR      build directory (default: build-fuzz/ in the source tree)
#   FUZZ_PARALLEL  targets run at the same time (default: the number of cores, at most 4)
#   FUZZ_CORPUS    directory of the growing corpora of random runs (default: BUILD_DIR/fuzz-corpus)
#   JOBS           parallel build jobs (default: all cores)
#   FUZZ_ARGS      extra libFuzzer arguments for every target
#   FUZZ_SEED      libFuzzer's random seed (default: 1). With a number, every target starts from
#                  its fresh seed corpus alone with the same stream of mutations, so that a run
#                  tries the inputs a run of the same commit tries, not new random ones (what is
#                  left of chance: docs/robustness.md). "random" explores: a new seed each run,
#                  continuing the corpora in FUZZ_CORPUS.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(jpeg_fuzzer xmp_fuzzer xmp_cut_fuzzer json_fuzzer facade_fuzzer
  dynamic_depth_fuzzer)
build=${BUILD_DIR:-$root/build-fuzz}
cores=$(nproc)
jobs=${JOBS:-$cores}
parallel=${FUZZ_PARALLEL:-$((cores < 4 ? cores : 4))}
corpus_root=${FUZZ_CORPUS:-$build/fuzz-corpus}
seed=${FUZZ_SEED:-1}
if [ "$seed" != random ] && ! [[ "$seed" =~ ^[1-9][0-9]*$ ]]; then
  echo "FUZZ_SEED must be a positive number or \"random\", not \"$seed\"" >&2
  exit 2
fi
regressions=$root/tests/data/regressions

declare -A dict=(
  [jpeg_fuzzer]=jpeg.dict [facade_fuzzer]=jpeg.dict [xmp_fuzzer]=xmp.dict [xmp_cut_fuzzer]=xmp.dict
  [json_fuzzer]=json.dict [dynamic_depth_fuzzer]=dynamic_depth.dict)

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DPARALLAXOR_BUILD_FUZZERS=ON -DPARALLAXOR_SANITIZE=address,undefined \
  -DPARALLAXOR_BUILD_TESTS=OFF -DPARALLAXOR_BUILD_TOOLS=OFF -DPARALLAXOR_BUILD_BENCHMARKS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" --target parallaxor_fuzzers

seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$build/fuzz/parallaxor_fuzz_seeds" "$seeds"
mkdir -p "$regressions" "$build/fuzz-logs"

# One target: runs for $seconds, then prints its final figures. Returns libFuzzer's status.
run_target() {
  local target=$1
  local log=$build/fuzz-logs/$target.log
  # A fixed seed reads the fresh seeds only (new inputs go there too, and are gone with them), so
  # that what earlier runs found does not change the path this one takes.
  local corpora=("$seeds/$target")
  local seeding=()
  if [ "$seed" = random ]; then
    corpora=("$corpus_root/$target" "$seeds/$target")
    mkdir -p "$corpus_root/$target"
  else
    seeding=(-seed="$seed")
  fi
  local status=0
  # shellcheck disable=SC2086  # FUZZ_ARGS is a list of arguments
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -dict="$root/fuzz/${dict[$target]}" ${seeding[@]+"${seeding[@]}"} \
    -artifact_prefix="$regressions/$target-" ${FUZZ_ARGS:-} \
    "${corpora[@]}" >"$log" 2>&1 || status=$?
  local last runs speed used
  last=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  used=$(sed -n 's/^INFO: Seed: *//p' "$log" | head -n 1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz $target (seed ${used:-?}): ${runs:-?} runs in ${seconds}s, ${speed:-?} exec/s," \
      "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
  else
    echo "fuzz $target (seed ${used:-?}): FAILED (status $status)," \
      "finding saved under $regressions/" >&2
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$log" >&2 || tail -n 40 "$log" >&2
  fi
  return "$status"
}

failed=0
pids=()
names=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$target" ]; then
    echo "unknown fuzz target: $target" >&2
    exit 2
  fi
  run_target "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || failed=$((failed + 1))
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=$((failed + 1))
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: $failed target(s) found a fault" >&2
  exit 1
fi
echo "fuzz.sh: every target ran ${seconds}s without a finding"
