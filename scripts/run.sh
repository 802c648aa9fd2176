#!/bin/sh
# The main job, for now: show what is built and measure the script dispatch path.
# (Later, this starts the host runner with the example bootstrap script.)
set -eu
cd "$(dirname "$0")/.."
BUILD=build/release
echo "Lodestar $(sed -n 's/^project(Lodestar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) - built components:"
for lib in "$BUILD"/platform/liblodestar_platform.a "$BUILD"/support/liblodestar_support.a "$BUILD"/script/liblodestar_script.a; do
    printf '  %-40s %8s bytes\n' "$(basename "$lib")" "$(stat -c %s "$lib")"
done
echo
echo "Script call through the dispatch wrapper versus a direct handler call:"
"$BUILD"/bench/dispatch_bench --benchmark_min_time=0.2
