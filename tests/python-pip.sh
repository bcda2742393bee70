#!/usr/bin/env bash
# `pip install ./python` builds the Python module offline from the system's packages: into a
# throw-away virtual environment that sees Debian's NumPy, without any package index.
# Usage: tests/python-pip.sh [BUILD_DIR]   (the build directory is not used: pip builds its own)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
if ! "$python" -c 'import numpy, pybind11, setuptools' 2>/dev/null; then
  echo "python-pip: numpy, pybind11 and setuptools for $python are needed (scripts/install-deps.sh)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/parallaxor-pip.XXXXXX")
# pip builds in the source folder; what it leaves there goes unless it was there before.
cleanup="$work"
[ -e "$root/python/build" ] || cleanup+=" $root/python/build"
[ -e "$root/python/parallaxor.egg-info" ] || cleanup+=" $root/python/parallaxor.egg-info"
# shellcheck disable=SC2064  # the list is fixed now
trap "rm -rf $cleanup" EXIT

"$python" -m venv --system-site-packages "$work/venv"
if ! CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} "$work/venv/bin/pip" install --no-index \
    --no-build-isolation "$root/python" >"$work/pip.log" 2>&1; then
  echo "python-pip: pip install failed:" >&2
  cat "$work/pip.log" >&2
  exit 1
fi
cd "$work"
"$work/venv/bin/python" - <<'PY'
import os, parallaxor, sys
assert parallaxor.__file__.startswith(sys.prefix), parallaxor.__file__
# The package carries the shared library beside its native part and loads that one.
package = os.path.dirname(parallaxor.__file__)
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if "libparallaxor.so" in line}
assert loaded == {os.path.join(package, "libparallaxor.so.1")}, loaded
assert parallaxor.verify_levels({"verify_geo_data": {"quality_level": 2}})["verify_geo_data"] == 2
PY
echo "python-pip: pip install ./python builds and imports"
