#!/bin/sh
# Resident memory of lodestar-script idling on a small script (a script with an interval timer,
# so the runner stays up). Usage: bench/tools/lodestar_script_rss.sh [BUILD_DIR]
set -eu
BUILD=${1:-build/release}
ROOT=$(mktemp -d /tmp/lodestar-rss.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
cat > "$ROOT/idle.js" <<'JS'
var ticks = 0;
function tl_engine_start() { timer.setInterval(100, { OnTimeout: function () { ticks++; } }); }
function tl_engine_queuehandler(e) {}
JS
LODESTAR_ROOT="$ROOT" "$BUILD"/tools/lodestar-script/lodestar-script --timeout 3 "$ROOT/idle.js" &
PID=$!
sleep 2
RSS=$(sed -n 's/^VmRSS:[[:space:]]*//p' /proc/$PID/status)
HWM=$(sed -n 's/^VmHWM:[[:space:]]*//p' /proc/$PID/status)
wait $PID
echo "lodestar-script idling on a small script: VmRSS $RSS (peak $HWM)"
