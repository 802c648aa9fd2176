#!/bin/sh
# clang-tidy with the repository's .clang-tidy over the given sources, or over every source of the
# debug build when none is given. Needs build/debug/compile_commands.json (`cmake --preset debug`).
# Exit status 1 when clang-tidy reports anything.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/debug}
if [ ! -f "$BUILD/compile_commands.json" ]; then
    cmake --preset debug >/dev/null
fi
if [ $# -eq 0 ]; then
    set -- $(git ls-files '*.cpp' | grep -v -e '^tests/' -e '^bench/' -e '^fuzz/')
fi
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT
run-clang-tidy -quiet -extra-arg=-Wno-unknown-warning-option -p "$BUILD" -j "${JOBS:-2}" "$@" 2>/dev/null |
    sed "s/\x1b\[[0-9;]*m//g" >"$OUT" || true
grep -E '(warning|error): ' "$OUT" | sort -u || true
if grep -qE '(warning|error): ' "$OUT"; then exit 1; fi
echo "clang-tidy: nothing to report"
