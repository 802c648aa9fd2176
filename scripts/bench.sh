#!/bin/sh
# Runs every benchmark program of the release build, then prints the summary table of the rows the
# benchmark areas declare (bench/<area>/rows.json) and writes it as build/release/bench-summary.json.
#   BENCH_ONLY       run only the programs whose name contains this text
#   BENCH_MIN_TIME   Google Benchmark's --benchmark_min_time (default 0.5)
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
RESULTS=$BUILD/bench-results
mkdir -p "$RESULTS"
for exe in "$BUILD"/bench/*/*_bench; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe")
    case "$name" in *"${BENCH_ONLY:-}"*) ;; *) continue ;; esac
    echo "== $name"
    "$exe" --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" --benchmark_out="$RESULTS/$name.json" \
        --benchmark_out_format=json
done
# Areas may add measurements that are not Google Benchmark programs (bench/<area>/*.sh writing
# results in the same JSON form into $RESULTS).
for script in bench/*/*_bench.sh; do
    [ -x "$script" ] || continue
    case "$(basename "$script")" in *"${BENCH_ONLY:-}"*) ;; *) continue ;; esac
    echo "== $(basename "$script")"
    "$script" "$BUILD" "$RESULTS"
done
echo
echo "== summary (also in $BUILD/bench-summary.json)"
"$BUILD"/bench/summary/bench_summary --out "$BUILD/bench-summary.json" bench/*/rows.json -- "$RESULTS"/*.json
