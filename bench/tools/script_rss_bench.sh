#!/bin/sh
# Idle resident memory of lodestar-script (a small script with an interval timer, no trace
# session) beside a bare process holding one JavaScriptCore context that ran a script of the same
# size, both read after 2 s. Written as Google Benchmark JSON with the counter rss_bytes
# (BM_LodestarScriptIdle, BM_BareJscContextIdle).
# Usage: bench/tools/script_rss_bench.sh BUILD_DIR RESULTS_DIR
set -eu
BUILD=${1:-build/release}
RESULTS=${2:-$BUILD/bench-results}
SCRIPT="$BUILD/tools/lodestar-script/lodestar-script"
BARE="$BUILD/bench/script/bare_jsc_idle"
[ -x "$SCRIPT" ] && [ -x "$BARE" ] || { echo "build lodestar-script and bare_jsc_idle first" >&2; exit 1; }
ROOT=$(mktemp -d /tmp/lodestar-rss.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$RESULTS"
cat > "$ROOT/idle.js" <<'JS'
var ticks = 0;
function tl_engine_start() { timer.setInterval(100, { OnTimeout: function () { ticks++; } }); }
function tl_engine_queuehandler(e) {}
JS
rss_kb() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }

LODESTAR_ROOT="$ROOT" "$SCRIPT" --timeout 3 "$ROOT/idle.js" >/dev/null &
PID=$!
sleep 2
ENGINE=$(rss_kb $PID)
wait $PID || true
"$BARE" 3 &
PID=$!
sleep 2
BAREKB=$(rss_kb $PID)
wait $PID || true
echo "idle resident memory: lodestar-script ${ENGINE} kB, bare JavaScriptCore context ${BAREKB} kB"
printf '{"context": {"program": "script_rss_bench"}, "benchmarks": [%s, %s]}\n' \
    "{\"name\": \"BM_LodestarScriptIdle\", \"rss_bytes\": $((ENGINE * 1024)), \"iterations\": 1}" \
    "{\"name\": \"BM_BareJscContextIdle\", \"rss_bytes\": $((BAREKB * 1024)), \"iterations\": 1}" \
    >"$RESULTS/script_rss_bench.json"
