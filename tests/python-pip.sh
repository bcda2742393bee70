#!/usr/bin/env bash
# `pip install ./python` builds the Python module offline from the system's packages, without any
# package index: into a throw-away virtual environment that sees Debian's NumPy, and into one
# without the system's packages.
# Usage: tests/python-pip.sh [BUILD_DIR]   (pip builds its own; BUILD_DIR's tool makes a photo)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
# The build's tool makes the photo the venvs read (before any cd: the folder may be relative).
tool=$(realpath -m "${1:-$root/build}/tools/parallaxor")
if [ ! -x "$tool" ]; then
  echo "python-pip: the tool is needed at $tool for a photo to read (build it first)" >&2
  exit 1
fi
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

# A venv without the system's packages, offline: pip and setuptools come from Debian's
# python3-venv, wheel's bdist_wheel from Debian's python3-wheel (setup.py finds it), pybind11 and
# the headers through CMake. NumPy is not there: the module imports, its records, check, strip and
# export work, and the array calls raise an ImportError that names NumPy.
"$tool" demo "$work/demo" >/dev/null
"$python" -m venv "$work/bare"
if ! PIP_NO_INDEX=1 CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} "$work/bare/bin/pip" install \
    --no-build-isolation "$root/python" >"$work/pip.log" 2>&1; then
  echo "python-pip: pip install in a venv without system site packages failed:" >&2
  cat "$work/pip.log" >&2
  exit 1
fi
"$work/bare/bin/python" - "$work/demo/photo.jpg" <<'PY'
import shutil, sys
try:
    import numpy
except ImportError:
    pass
else:
    raise AssertionError("the venv without system site packages has NumPy: " + numpy.__file__)
import parallaxor
assert parallaxor.__file__.startswith(sys.prefix), parallaxor.__file__
path = sys.argv[1]
photo = parallaxor.read(path)
assert photo.google.depth_near == 17.0 and bytes(photo.buffer.jps_buffer[:2]) == b"\xff\xd8"
assert parallaxor.check(path) == []
assert parallaxor.export(path).data[:2] == b"\xff\xd8"
copy = path + ".copy.jpg"
shutil.copyfile(path, copy)
assert parallaxor.strip(copy) > 0 and parallaxor.read(copy).depth.found == []
try:
    photo.distances()
except ImportError as error:
    assert "NumPy" in str(error) and error.name == "numpy", str(error)
else:
    raise AssertionError("distances() gave an array without NumPy")
PY
echo "python-pip: pip install ./python builds and imports offline (venv without system site packages, no NumPy)"

# The same venv with NumPy from a folder of wheels (made where an index is reachable: pip
# download numpy -d DIR), when PARALLAXOR_WHEELS names one.
wheels=${PARALLAXOR_WHEELS:-}
if [ -z "$wheels" ] || ! ls "$wheels"/numpy-*.whl >/dev/null 2>&1; then
  echo "python-pip: venv without system site packages with NumPy skipped: PARALLAXOR_WHEELS names no folder with a numpy wheel"
  exit 0
fi
"$python" -m venv "$work/wheels"
"$work/wheels/bin/pip" install --no-index --find-links "$wheels" numpy >"$work/pip.log" 2>&1
if ! CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} "$work/wheels/bin/pip" install --no-index \
    --find-links "$wheels" --no-build-isolation "$root/python[arrays]" >>"$work/pip.log" 2>&1; then
  echo "python-pip: pip install in a venv without system site packages failed:" >&2
  cat "$work/pip.log" >&2
  exit 1
fi
"$work/wheels/bin/python" - "$work/demo/photo.jpg" <<'PY'
import parallaxor, sys
assert parallaxor.__file__.startswith(sys.prefix), parallaxor.__file__
assert parallaxor.read(sys.argv[1]).distances().dtype == "float32"
PY
echo "python-pip: pip install ./python[arrays] builds and imports (venv without system site packages, NumPy from wheels)"
