#!/bin/sh
# The main job: the Lodestar module running its example bootstrap script inside the host runner,
# in a sandbox root, with sample message bus traffic; the script's Google Analytics hits go to a
# local collector. Then the engine's benchmarks.
set -eu
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/release}
CERTS=build/collector
ROOT=$(mktemp -d /tmp/lodestar-run.XXXXXX)
COLLECTOR_PID=""
cleanup() {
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

# The client services platform's stand-in, registered as the COM server of its classes; it keeps the
# event documents the engine reports in $(FOLDERID_ProgramData)\Veltra\Halyard\events.jsonl.
"$BUILD"/outside/halyard/halyard-register

# The bootstrap script at the engine's default place: $(FOLDERID_ProgramFilesCommon)\Veltra\Trellis.
mkdir -p "$ROOT/opt/common/Veltra/Trellis"
cp examples/tl_bootstrap.js "$ROOT/opt/common/Veltra/Trellis/tl_bootstrap.js"

echo "== plinth-host: the module runs examples/tl_bootstrap.js; sample messages are published on the bus"
"$BUILD"/outside/host/plinth-host --name Lodestar --publish-delay 1 --run-for 6 \
    --publish 'Demo.PageView={"page":"/home","value":1}' \
    --publish 'Demo.PageView={"page":"/pricing","value":2}' \
    --publish 'Demo.Purchase={"item":"book","value":12}' \
    --publish 'Demo.Ignored={"nobody":"listens"}'

echo
echo "== hits the collector received (one JSON line each)"
if [ -s "$ROOT/collected-hits.jsonl" ]; then
    cat "$ROOT/collected-hits.jsonl"
else
    echo "(none)"
fi

echo
echo "== event documents the Halyard stand-in accepted (one JSON line each)"
if [ -s "$ROOT/var/lib/Veltra/Halyard/events.jsonl" ]; then
    cat "$ROOT/var/lib/Veltra/Halyard/events.jsonl"
else
    echo "(none)"
fi

echo
echo "== event queue throughput (PostEvent through the script thread into the queue handler)"
"$BUILD"/bench/engine/engine_bench --benchmark_min_time=0.3
echo
bench/tools/lodestar_script_rss.sh "$BUILD"
