#!/bin/sh
# Runs every fuzz target of the asan build (build preset "fuzz") on its seed corpus for a bounded time.
#   FUZZ_SECONDS   seconds per target (default 10)
#   FUZZ_ONLY      run only the targets whose name contains this text
#   FUZZ_CORPUS    keep the inputs each run finds in FUZZ_CORPUS/<target>/ (default: a scratch
#                  folder, removed at the end), so that a later run starts from them
# New inputs never go into the committed corpus. A crash, a leak, an input slower than 25 s or an
# out-of-memory stops the run with the input saved under build/asan/findings/. Each target prints
# its executions, executions per second and coverage (libFuzzer's "cov:", edges reached).
set -eu
cd "$(dirname "$0")/.."
BUILD=build/asan
SECONDS_EACH=${FUZZ_SECONDS:-10}
FINDINGS=$BUILD/findings
mkdir -p "$FINDINGS"
SCRATCH=$(mktemp -d /tmp/lodestar-fuzz.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT INT TERM
CORPORA=${FUZZ_CORPUS:-$SCRATCH}

count=0
for exe in "$BUILD"/fuzz/*/*_fuzz; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe")
    area=$(basename "$(dirname "$exe")")
    case "$name" in *"${FUZZ_ONLY:-}"*) ;; *) continue ;; esac
    seeds=fuzz/$area/corpus/$name
    [ -d "$seeds" ] || { echo "fuzz: $name has no seed corpus in $seeds"; exit 1; }
    mkdir -p "$CORPORA/$name"
    log=$SCRATCH/$name.log
    printf 'fuzz: %-26s ' "$name"
    started=$(date +%s)
    if ! "$exe" -max_total_time="$SECONDS_EACH" -timeout=25 -print_final_stats=1 \
            -artifact_prefix="$FINDINGS/$name-" "$CORPORA/$name" "$seeds" >"$log" 2>&1; then
        echo "FAILED"
        tail -n 60 "$log"
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | sed 's/cov: //')
    echo "$(( $(date +%s) - started )) s, executions: $runs, exec/s: $rate, cov: ${cov:-?}"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "fuzz: no targets built under $BUILD"; exit 1; }
echo "fuzz: $count targets ran ${SECONDS_EACH}s each without a finding"
