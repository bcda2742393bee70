#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/), then prints each operation against its floor and
# where every budget stands (scripts/bench-summary.py).
#
# Usage: scripts/bench.sh [--smoke] [BUILD_DIR] [-- BENCHMARK_ARGS...]
#   --smoke     one iteration of every benchmark on the 2 MP set; fails only when an operation
#               fails, never on a time (CI runs this)
#   BUILD_DIR   default: build/ in the source tree (configured with the benchmarks on)
# Environment: JOBS (parallel build jobs, default 4), BENCH_FILTER (a --benchmark_filter regex),
#   BENCH_MIN_TIME (seconds per benchmark, default 0.5), BENCH_OUT (JSON results, default
#   BUILD_DIR/bench-results.json), PARALLAXOR_BENCH_DIR (where the photos are made, default /tmp).
#   The 48 MP benchmarks take several minutes and about 1 GB of memory: filter them out with
#   BENCH_FILTER='/(2|12)MP/' on a busy machine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
smoke=0
build=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) build=$1 ;;
  esac
  shift
done
build=${build:-${BUILD_DIR:-$root/build}}
jobs=${JOBS:-4}

# Keep the build type an existing build directory already has (test.sh uses RelWithDebInfo).
type_arg=()
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=\(Release\|RelWithDebInfo\)$' "$build/CMakeCache.txt" 2>/dev/null; then
  type_arg=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S "$root" -B "$build" -G Ninja "${type_arg[@]}" -DPARALLAXOR_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target parallaxor_bench parallaxor_refocus_bench

bench="$build/bench/parallaxor_bench"
if [ "$smoke" -eq 1 ]; then
  echo "== benchmark smoke run (one iteration each, 2 MP)"
  "$bench" --smoke --benchmark_color=false "${extra[@]}"
  "$build/bench/parallaxor_refocus_bench" --smoke --benchmark_color=false
  echo "bench.sh: every operation ran"
  exit 0
fi

out=${BENCH_OUT:-$build/bench-results.json}
args=(--benchmark_color=false --benchmark_out="$out" --benchmark_out_format=json
      --benchmark_min_time="${BENCH_MIN_TIME:-0.5}")
if [ -n "${BENCH_FILTER:-}" ]; then args+=(--benchmark_filter="$BENCH_FILTER"); fi
status=0
"$bench" "${args[@]}" "${extra[@]}" || status=$?
echo
python3 "$root/scripts/bench-summary.py" "$out"
# The Python module's Dask path (parallaxor.cluster) over 1,000 photos, against a serial run.
echo
if [ -x "$build/tools/parallaxor" ] &&
   PYTHONPATH="$build/python" /usr/bin/python3 -c "import parallaxor.cluster, distributed" 2>/dev/null; then
  PYTHONPATH="$build/python" /usr/bin/python3 "$root/bench/dask_map.py" "$build/tools/parallaxor" ||
    status=$?
else
  echo "Dask map over 1,000 photos: not measured (needs the tool, the Python module and python3-distributed)"
fi
# The refocus renderer: its quality table against the thin-lens truth and its speed table.
echo
"$build/bench/parallaxor_refocus_bench" --benchmark_color=false || status=$?
exit "$status"
