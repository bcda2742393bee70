#!/usr/bin/env bash
# Builds the project and runs every test: the unit tests and the install check through ctest,
# then every suite script tests/*.sh (each is called with the build directory as its argument),
# then the benchmark smoke run (scripts/bench.sh --smoke).
#
# Usage: scripts/test.sh [BUILD_DIR]          (default: build/ in the source tree)
# Environment: JOBS (parallel jobs, default: all cores), CMAKE_ARGS (extra configure arguments).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${BUILD_DIR:-$root/build}}
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

# shellcheck disable=SC2086  # CMAKE_ARGS is a list of arguments
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPARALLAXOR_BUILD_TESTS=ON ${CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"

# The Python module's pytest run is a ctest test; without Python or pybind11 it would be missing
# and nothing would say so.
if ! (cd "$build" && ctest -N -R '^python$' | grep -q 'Total Tests: 1'); then
  echo "test.sh: the Python tests are not built (see scripts/install-deps.sh)" >&2
  exit 1
fi
(cd "$build" && ctest --output-on-failure -j "$jobs")

for suite in "$root"/tests/*.sh; do
  [ -e "$suite" ] || continue
  echo "== suite $(basename "$suite")"
  bash "$suite" "$build"
done

# One iteration of every benchmark on the smallest photos: fails only when an operation fails.
JOBS="$jobs" "$root/scripts/bench.sh" --smoke "$build"

echo "test.sh: all tests passed"
