#!/usr/bin/env bash
# Builds the command-line tool and runs the main job: `parallaxor demo`.
# Usage: scripts/demo.sh [arguments for `parallaxor demo`]
# Environment: JOBS (default: all cores), BUILD_DIR (default: build/ in the source tree).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

# Only what the library and the tool need; the tests' packages are scripts/test.sh's business.
"$root/scripts/install-deps.sh" --tool

configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
# Without GoogleTest the tests can not even be configured; a build tree that has them keeps them.
if ! dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed"; then
  configure+=(-DPARALLAXOR_BUILD_TESTS=OFF)
fi
cmake -S "$root" -B "$build" -G Ninja "${configure[@]}"
cmake --build "$build" -j "$jobs" --target parallaxor_cli

tool=$build/tools/parallaxor
if [ ! -x "$tool" ]; then
  echo "demo.sh: $tool was not built (is PARALLAXOR_BUILD_TOOLS off?)" >&2
  exit 1
fi
exec "$tool" demo "$@"
