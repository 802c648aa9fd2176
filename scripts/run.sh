#!/bin/sh
# The main job: the Lodestar module running its example bootstrap script inside the host runner,
# in a sandbox root, with sample message bus traffic; the script's Google Analytics hits go to a
# local collector, and its web cache fetches a file from a local web server on 127.0.0.1:443 (held
# only while the module runs, under the lock tests take for that port). Then the engine's benchmarks.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
CERTS=build/collector
ROOT=$(mktemp -d /tmp/lodestar-run.XXXXXX)
COLLECTOR_PID=""
WEB_PID=""
stop_web() {
    if [ -n "$WEB_PID" ]; then
        kill "$WEB_PID" 2>/dev/null || true
        wait "$WEB_PID" 2>/dev/null || true
        WEB_PID=""
    fi
    exec 9>&-  # lets other users of port 443 (tests) have it
}
cleanup() {
    stop_web
    if [ -n "$COLLECTOR_PID" ]; then
        kill "$COLLECTOR_PID" 2>/dev/null || true
        wait "$COLLECTOR_PID" 2>/dev/null || true
    fi
    rm -rf "$ROOT"
}
trap cleanup EXIT INT TERM
export LODESTAR_ROOT="$ROOT"

echo "== sandbox root $ROOT"

# A local Measurement Protocol collector over HTTPS, with a self-signed certificate made once.
outside/collector/make-cert.sh "$CERTS"
PORT=$((20000 + $$ % 20000))
"$BUILD"/outside/collector/lodestar-collector --cert "$CERTS/collector-cert.pem" --key "$CERTS/collector-key.pem" \
    --port "$PORT" --out "$ROOT/collected-hits.jsonl" >"$ROOT/collector.log" 2>&1 &
COLLECTOR_PID=$!

# The engine's Google Analytics sender posts to the collector and trusts its certificate.
REG="$BUILD/tools/lodestar-reg/lodestar-reg"
"$REG" add 'HKLM\SOFTWARE\Veltra\Trellis' /v CollectEndpoint /t REG_SZ /d "https://127.0.0.1:$PORT/collect" /f >/dev/null
"$REG" add 'HKLM\SOFTWARE\Veltra\Trellis' /v CABundle /t REG_SZ /d "$(pwd)/$CERTS/collector-cert.pem" /f >/dev/null

# The bootstrap script at the engine's default place: $(FOLDERID_ProgramFilesCommon)\Veltra\Trellis.
mkdir -p "$ROOT/opt/common/Veltra/Trellis"
cp examples/tl_bootstrap.js "$ROOT/opt/common/Veltra/Trellis/tl_bootstrap.js"

# A web server for the script's web cache: the web cache always asks port 443. Only one process may
# listen there; tests that need it take the same lock (tests/testing/Port443.h).
mkdir -p "$ROOT/www" "$ROOT/var/lib/Veltra/Trellis/WebCache"
echo "Notes served by the local web server at $(date -u '+%Y-%m-%d %H:%M:%S') UTC." >"$ROOT/www/notes.txt"
exec 9>/tmp/lodestar-port443.lock
if flock -w 120 9; then
    "$BUILD"/outside/collector/lodestar-collector --cert "$CERTS/collector-cert.pem" --key "$CERTS/collector-key.pem" \
        --port 443 --serve "$ROOT/www" --out "$ROOT/web-hits.jsonl" >"$ROOT/web.log" 2>&1 9>&- &
    WEB_PID=$!
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        grep -q "serving" "$ROOT/web.log" 2>/dev/null && break
        sleep 0.2
    done
else
    echo "(port 443 stayed busy: the web cache will report that it cannot connect)"
fi

echo "== plinth-host: the module runs examples/tl_bootstrap.js; sample messages are published on the bus"
"$BUILD"/outside/host/plinth-host --name Lodestar --publish-delay 1 --run-for 6 \
    --publish 'Demo.PageView={"page":"/home","value":1}' \
    --publish 'Demo.PageView={"page":"/pricing","value":2}' \
    --publish 'Demo.Purchase={"item":"book","value":12}' \
    --publish 'Demo.Ignored={"nobody":"listens"}' 9>&-
stop_web

echo
echo "== hits the collector received (one JSON line each)"
if [ -s "$ROOT/collected-hits.jsonl" ]; then
    cat "$ROOT/collected-hits.jsonl"
else
    echo "(none)"
fi

echo
echo "== event queue throughput (PostEvent through the script thread into the queue handler)"
"$BUILD"/bench/engine/engine_bench --benchmark_min_time=0.3
echo
bench/tools/lodestar_script_rss.sh "$BUILD"
