#!/usr/bin/env bash
# Builds the project and runs the main job: `parallaxor demo` of the command-line tool.
# Usage: scripts/demo.sh [arguments for `parallaxor demo`]
# Environment: JOBS (default: all cores), BUILD_DIR (default: build/ in the source tree).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

tool=$build/tools/parallaxor
if [ ! -x "$tool" ]; then
  echo "demo.sh: $tool was not built (is PARALLAXOR_BUILD_TOOLS off?)" >&2
  exit 1
fi
exec "$tool" demo "$@"
