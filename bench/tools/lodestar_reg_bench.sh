#!/bin/sh
# lodestar-reg over a key with many subkeys: import, query /s and export of N subkeys (one value
# each), timed as whole program runs in a temporary LODESTAR_ROOT, written as Google Benchmark JSON
# (BM_Import/N, BM_QueryRecursive/N, BM_Export/N; real_time in ms) beside Budget/1s, the one-second
# budget the recursive query of 20 000 keys is held to.
# Usage: bench/tools/lodestar_reg_bench.sh BUILD_DIR RESULTS_DIR
set -eu
BUILD=${1:-build/release}
RESULTS=${2:-$BUILD/bench-results}
REG="$BUILD/tools/lodestar-reg/lodestar-reg"
[ -x "$REG" ] || { echo "no $REG" >&2; exit 1; }
ROOT=$(mktemp -d /tmp/lodestar-regbench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$RESULTS"

now_ms() { date +%s%3N; }
entries=""
for N in 5000 20000; do
    rm -rf "$ROOT/r"
    mkdir -p "$ROOT/r"
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n'
        i=0
        awk -v n="$N" 'BEGIN { for (i = 0; i < n; i++) printf "[HKEY_LOCAL_MACHINE\\SOFTWARE\\RegBench\\Key%05d]\r\n\"Value\"=dword:%08x\r\n\r\n", i, i }'
    } > "$ROOT/in.reg"
    t0=$(now_ms)
    LODESTAR_ROOT="$ROOT/r" "$REG" import "$ROOT/in.reg" >/dev/null
    t1=$(now_ms)
    LODESTAR_ROOT="$ROOT/r" "$REG" query 'HKLM\SOFTWARE\RegBench' /s >"$ROOT/query.txt"
    t2=$(now_ms)
    LODESTAR_ROOT="$ROOT/r" "$REG" export 'HKLM\SOFTWARE\RegBench' "$ROOT/out.reg" /y >/dev/null
    t3=$(now_ms)
    keys=$(grep -c 'RegBench\\Key' "$ROOT/query.txt" || true)
    [ "$keys" -eq "$N" ] || { echo "query /s listed $keys keys, not $N" >&2; exit 1; }
    echo "lodestar-reg with $N subkeys: import $((t1 - t0)) ms, query /s $((t2 - t1)) ms, export $((t3 - t2)) ms"
    for pair in "BM_Import/$N:$((t1 - t0))" "BM_QueryRecursive/$N:$((t2 - t1))" "BM_Export/$N:$((t3 - t2))"; do
        entries="$entries{\"name\": \"${pair%%:*}\", \"real_time\": ${pair##*:}, \"time_unit\": \"ms\", \"iterations\": 1},"
    done
done
entries="$entries{\"name\": \"Budget/1s\", \"real_time\": 1000, \"time_unit\": \"ms\", \"iterations\": 1}"
printf '{"context": {"program": "lodestar_reg_bench"}, "benchmarks": [%s]}\n' "$entries" >"$RESULTS/lodestar_reg_bench.json"
