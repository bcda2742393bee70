#!/usr/bin/env bash
# The shared library exports the facade and the records only: every dynamic symbol it defines
# belongs to a class that include/ marks PARALLAXOR_EXPORT, or to android::RefBase, which the
# facade derives from. Internals (packers, streams, utilities, the platform's log and trace) and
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
# An exported symbol is one of the classes' members, or the compiler's tables for one of them.
allowed="^((typeinfo|typeinfo name|vtable|VTT) for |(non-)?virtual thunk to |construction vtable for .*-in-)?($owners)(::|$)"

symbols=$(nm -D --defined-only --demangle "$lib" | sed 's/^[0-9a-fA-F]* [A-Za-z] //')
if ! grep -q '^stereo::Parallaxor::readStereoDepthInfo(' <<<"$symbols"; then
  echo "exports: $lib does not export the facade" >&2
  exit 1
fi
stray=$(grep -Ev "$allowed" <<<"$symbols" || true)
if [ -n "$stray" ]; then
  echo "exports: $lib exports symbols outside the facade and the records:" >&2
  echo "$stray" >&2
  exit 1
fi
echo "exports: only the facade, the records and android::RefBase"
