#!/bin/sh
# Runs every fuzz target built by the "fuzz" preset on its seed corpus for a bounded time.
#   FUZZ_SECONDS   seconds per target (default 10)
#   FUZZ_ONLY      run only the targets whose name contains this text
# New inputs go to a scratch folder, never into the committed corpus; a crash stops the run with
# the crashing input saved under build/fuzz/findings/.
set -eu
cd "$(dirname "$0")/.."
BUILD=build/fuzz
SECONDS_EACH=${FUZZ_SECONDS:-10}
FINDINGS=$BUILD/findings
mkdir -p "$FINDINGS"
SCRATCH=$(mktemp -d /tmp/lodestar-fuzz.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT INT TERM

count=0
for exe in "$BUILD"/fuzz/*/*_fuzz; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe")
    area=$(basename "$(dirname "$exe")")
    case "$name" in *"${FUZZ_ONLY:-}"*) ;; *) continue ;; esac
    seeds=fuzz/$area/corpus/$name
    mkdir -p "$SCRATCH/$name"
    printf 'fuzz: %-32s ' "$name"
    if ! "$exe" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -artifact_prefix="$FINDINGS/$name-" \
            "$SCRATCH/$name" "$seeds" >"$SCRATCH/$name.log" 2>&1; then
        echo "FAILED"
        tail -n 60 "$SCRATCH/$name.log"
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$SCRATCH/$name.log" | sed 's/.*: */executions: /'
    count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "fuzz: no targets built under $BUILD"; exit 1; }
echo "fuzz: $count targets ran ${SECONDS_EACH}s each without a finding"
