#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, then builds and runs tests/install/main.cpp and
# api_check.cpp against it twice: through the CMake package (find_package) and through pkg-config.
# Usage: check.sh BUILD_DIR [C++ compiler]
set -euo pipefail

build=$(cd "$1" && pwd)
cxx=${2:-c++}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/parallaxor-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# The consumer's expected failures (a missing file) need not fill the log.
export PARALLAXOR_LOG_LEVEL=S

# Runs a step quietly; shows its output only when it fails.
step() {
  local name=$1
  shift
  if ! "$@" >"$work/step.log" 2>&1; then
    echo "install check: $name failed:" >&2
    cat "$work/step.log" >&2
    exit 1
  fi
}

step "cmake --install" cmake --install "$build" --prefix "$prefix"

# ExifTool's configuration of our schemas, configured with this build's namespaces, and the
# tool's man page with a section per command.
config=$(find "$prefix" -path '*/share/parallaxor/parallaxor.config' | head -n 1)
if [ -z "$config" ] || ! grep -q "QavRefocus" "$config" || grep -q "@PARALLAXOR" "$config"; then
  echo "install check: no configured share/parallaxor/parallaxor.config under $prefix" >&2
  exit 1
fi
if [ -x "$build/tools/parallaxor" ]; then
  page=$(find "$prefix" -path '*/man1/parallaxor.1' | head -n 1)
  if [ -z "$page" ] || [ "$(grep -c '^\.SS ' "$page")" -lt 8 ] || ! grep -q '^\.SS strip' "$page"; then
    echo "install check: no man page with the commands under $prefix" >&2
    exit 1
  fi
  for section in OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES; do
    if ! grep -q "^\.SH $section\$" "$page"; then
      echo "install check: the man page has no $section section" >&2
      exit 1
    fi
  done
  # The line README gives finds the page below the prefix.
  if command -v man >/dev/null 2>&1 &&
     [ "$(MANPATH="$prefix/share/man:" man -w parallaxor 2>/dev/null)" != "$page" ]; then
    echo "install check: MANPATH=$prefix/share/man: man -w parallaxor does not find $page" >&2
    exit 1
  fi
fi

# The installed tool runs on the installed library: its RUNPATH leads from bin/ to it.
if [ -x "$prefix/bin/parallaxor" ]; then
  step "the installed tool runs" "$prefix/bin/parallaxor" --version
  if ! ldd "$prefix/bin/parallaxor" | grep -q "$prefix/.*libparallaxor\.so"; then
    echo "install check: the installed tool does not load the installed libparallaxor.so" >&2
    ldd "$prefix/bin/parallaxor" >&2
    exit 1
  fi
fi

step "configure with find_package" \
  cmake -S "$here" -B "$work/by-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release
step "build with find_package" cmake --build "$work/by-cmake"
"$work/by-cmake/install_check"
"$work/by-cmake/api_check"

pc=$(find "$prefix" -name parallaxor.pc -path '*/pkgconfig/*' | head -n 1)
if [ -z "$pc" ]; then
  echo "install check: no parallaxor.pc under $prefix" >&2
  exit 1
fi
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir parallaxor)
# shellcheck disable=SC2046  # the flags are meant to split
step "build with pkg-config" "$cxx" -std=c++17 "$here/main.cpp" -o "$work/by-pkg-config" \
  $(pkg-config --cflags --libs parallaxor) -Wl,-rpath,"$libdir"
"$work/by-pkg-config"
# shellcheck disable=SC2046
step "build the API check with pkg-config" "$cxx" -std=c++17 "$here/api_check.cpp" \
  -o "$work/api-by-pkg-config" $(pkg-config --cflags --libs parallaxor) -Wl,-rpath,"$libdir"
"$work/api-by-pkg-config"

# The Python package, when the build has one, imports from where it was installed.
core=$(find "$prefix" -name '_core*.so' -path '*/parallaxor/*' | head -n 1)
if [ -e "$build/python/parallaxor/__init__.py" ]; then
  if [ -z "$core" ]; then
    echo "install check: the Python package was not installed under $prefix" >&2
    exit 1
  fi
  python=$(sed -n 's/^Python_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
  step "import the installed Python package" env PYTHONPATH="$(dirname "$(dirname "$core")")" \
    "${python:-python3}" -c 'import parallaxor; assert parallaxor.__file__.startswith("'"$prefix"'")'
  # The module finds the installed library by its own RUNPATH, not the build tree's.
  step "the installed module's search path" bash "$here/runpath.sh" "$core"
  found=$(env -u LD_LIBRARY_PATH ldd "$core" | sed -n 's/^[[:space:]]*libparallaxor\.so[.0-9]* => \([^ ]*\).*/\1/p')
  if [ -z "$found" ] || [ "$(readlink -f "$found")" != "$(readlink -f "$libdir/libparallaxor.so.1")" ]; then
    echo "install check: the installed module loads '${found:-no libparallaxor.so}', not $libdir/libparallaxor.so.1:" >&2
    ldd "$core" >&2
    exit 1
  fi
fi
