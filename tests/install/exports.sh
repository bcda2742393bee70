#!/usr/bin/env bash
# The shared library exports the facade, the records and the API only: every dynamic symbol it
# defines belongs to a class that include/ marks PARALLAXOR_EXPORT, is a function marked so, or
# belongs to android::RefBase, which the facade derives from. Internals (packers, streams, utilities, the platform's log and trace) and
# the std:: code the library instantiates stay inside; the tool and the tests link the objects.
# Usage: exports.sh LIBRARY INCLUDE_DIR
set -euo pipefail

lib=$1
include=$2

classes=$(sed -n 's/^\(class\|struct\) PARALLAXOR_EXPORT \([A-Za-z_][A-Za-z0-9_]*\).*/\2/p' \
  "$include"/*.h | sort -u)
if ! grep -qx Parallaxor <<<"$classes"; then
  echo "exports: no exported Parallaxor class found in $include" >&2
  exit 1
fi
owners="android::RefBase|stereo::($(paste -sd'|' <<<"$classes"))"
# Functions marked one by one: the API's free functions, and members of a class that can not
# carry the mark itself (Status).
functions=$(grep -h '^ *PARALLAXOR_EXPORT ' "$include"/*.h |
  sed -n 's/.*[ *&]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' | sort -u)
if ! grep -qx Photo <<<"$classes" || ! grep -qx reasonName <<<"$functions"; then
  echo "exports: no exported Photo API found in $include" >&2
  exit 1
fi
# An exported symbol is one of the classes' members, the compiler's tables for one of them, or
# one of the marked functions.
allowed="^((typeinfo|typeinfo name|vtable|VTT) for |(non-)?virtual thunk to |construction vtable for .*-in-)?($owners)(::|$)"
allowed="$allowed|^stereo::([A-Za-z_][A-Za-z0-9_]*::)?($(paste -sd'|' <<<"$functions"))(\[abi:cxx11\])?\("

symbols=$(nm -D --defined-only --demangle "$lib" | sed 's/^[0-9a-fA-F]* [A-Za-z] //')
for expected in '^stereo::Parallaxor::readStereoDepthInfo(' '^stereo::Photo::readDepth(' \
  '^stereo::reasonName('; do
  if ! grep -q "$expected" <<<"$symbols"; then
    echo "exports: $lib does not export the facade and the API ($expected)" >&2
    exit 1
  fi
done
stray=$(grep -Ev "$allowed" <<<"$symbols" || true)
if [ -n "$stray" ]; then
  echo "exports: $lib exports symbols outside the facade and the records:" >&2
  echo "$stray" >&2
  exit 1
fi
echo "exports: only the facade, the records, the API and android::RefBase"
