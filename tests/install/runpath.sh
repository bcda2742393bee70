#!/usr/bin/env bash
# No binary the build makes looks for libraries in a directory relative to where it is run: an
# empty or relative RPATH/RUNPATH entry would let a planted libpng16.so.16 in the caller's current
# directory be loaded into the tool. Entries must be absolute or start with $ORIGIN.
# Usage: runpath.sh BINARY...
set -euo pipefail

bad=0
for binary in "$@"; do
  paths=$(readelf -d "$binary" | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || continue
  IFS=: read -r -a entries <<<"$paths:"
  for entry in "${entries[@]}"; do
    case $entry in
      /* | '$ORIGIN' | '$ORIGIN/'*) ;;
      *) echo "runpath: $binary searches '${entry}' (from [$paths])" >&2; bad=1 ;;
    esac
  done
done
exit $bad
