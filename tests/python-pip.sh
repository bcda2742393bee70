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
echo "python-pip: pip install ./python builds and imports (venv with system site packages)"

# A venv without the system's packages has pip and setuptools only (Debian's ensurepip): NumPy,
# and wheel for setuptools' bdist_wheel, must then come as wheels from a folder, offline.
# PARALLAXOR_WHEELS names one (made where an index is reachable: pip download numpy wheel -d DIR).
wheels=${PARALLAXOR_WHEELS:-}
if [ -z "$wheels" ] || ! ls "$wheels"/numpy-*.whl "$wheels"/wheel-*.whl >/dev/null 2>&1; then
  echo "python-pip: venv without system site packages skipped: PARALLAXOR_WHEELS names no folder with numpy and wheel wheels"
  exit 0
fi
"$python" -m venv "$work/bare"
"$work/bare/bin/pip" install --no-index --find-links "$wheels" numpy wheel >"$work/pip.log" 2>&1
if ! CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} "$work/bare/bin/pip" install --no-index \
    --find-links "$wheels" --no-build-isolation "$root/python" >>"$work/pip.log" 2>&1; then
  echo "python-pip: pip install in a venv without system site packages failed:" >&2
  cat "$work/pip.log" >&2
  exit 1
fi
"$work/bare/bin/python" - <<'PY'
import parallaxor, sys
assert parallaxor.__file__.startswith(sys.prefix), parallaxor.__file__
assert parallaxor.verify_levels({"verify_geo_data": {"quality_level": 2}})["verify_geo_data"] == 2
PY
echo "python-pip: pip install ./python builds and imports (venv without system site packages)"
