#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and fuzzing need.
# Only missing packages are installed. Without root it prints the apt-get line and stops.
# Usage: scripts/install-deps.sh [--tool]   (--tool: only what the library and the tool need)
set -euo pipefail

# The library and the command-line tool.
TOOL_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libexempi-dev libexpat1-dev rapidjson-dev libpng-dev zlib1g-dev nettle-dev libturbojpeg0-dev
  libopencv-dev
)
# Tests, benchmarks, fuzzers and sanitizer runs (llvm symbolises their reports; chromium is the
# browser the pages of `parallaxor view` are tested in; python3-distributed is the Dask cluster
# parallaxor.cluster maps photos on).
DEV_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm
  libimage-exiftool-perl exiv2 exempi python3 hyperfine strace attr acl
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-matplotlib
  python3-setuptools python3-venv python3-wheel python3-pip python3-pil mypy
  python3-distributed
  chromium
)

PACKAGES=("${TOOL_PACKAGES[@]}")
case "${1:-}" in
  --tool) ;;
  "") PACKAGES+=("${DEV_PACKAGES[@]}") ;;
  *) echo "usage: $0 [--tool]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node and npm run the interop suite's JavaScript readers (exifr, exifreader), which the suite
# installs itself from the npm registry; a Node that brings its own npm counts. The tool alone
# needs neither.
if [ "${1:-}" != --tool ] &&
   { ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; }; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
