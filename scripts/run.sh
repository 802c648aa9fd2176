#!/bin/sh
# The main job: the Lodestar module running its example bootstrap script inside the host runner,
# in a sandbox root, with sample message bus traffic; the script's Google Analytics hits go to a
# local collector and its records to the data aggregator, which a second run queries over the bus
# and lodestar-da shows as a table and a chart; the script also runs an example update file that
# the collector serves (it unpacks a signed cabinet), which lodestar-update then walks again; its
# web cache fetches a file from a local web server on 127.0.0.1:443 (held only while the module
# runs, under the lock tests take for that port). Then the engine's benchmarks.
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

# A local Measurement Protocol collector over HTTPS, with a self-signed certificate made once; it
# also serves the example update file.
outside/collector/make-cert.sh "$CERTS"
PORT=$((20000 + $$ % 20000))
mkdir -p "$ROOT/www"
cp examples/update.xml "$ROOT/www/update.xml"
examples/make-payload.sh "$ROOT/www/payload.cab"
"$BUILD"/outside/collector/lodestar-collector --cert "$CERTS/collector-cert.pem" --key "$CERTS/collector-key.pem" \
    --port "$PORT" --out "$ROOT/collected-hits.jsonl" --serve "$ROOT/www" >"$ROOT/collector.log" 2>&1 &
COLLECTOR_PID=$!

# The engine's Google Analytics sender posts to the collector and trusts its certificate.
REG="$BUILD/tools/lodestar-reg/lodestar-reg"
"$REG" add 'HKLM\SOFTWARE\Veltra\Trellis' /v CollectEndpoint /t REG_SZ /d "https://127.0.0.1:$PORT/collect" /f >/dev/null
# The GA4 sender posts its JSON batches to the same collector.
"$REG" add 'HKLM\SOFTWARE\Veltra\Trellis' /v CollectEndpoint4 /t REG_SZ /d "https://127.0.0.1:$PORT/mp/collect" /f >/dev/null
"$REG" add 'HKLM\SOFTWARE\Veltra\Trellis' /v CABundle /t REG_SZ /d "$(pwd)/$CERTS/collector-cert.pem" /f >/dev/null

# The example script hands this update file to its "xmlUpdate" plugin.
"$REG" add 'HKLM\SOFTWARE\Veltra\Trellis' /v UpdateUrl /t REG_SZ /d "https://127.0.0.1:$PORT/update.xml" /f >/dev/null

# The client services platform's stand-in, registered as the COM server of its classes; it keeps the
# event documents the engine reports in $(FOLDERID_ProgramData)\Veltra\Halyard\events.jsonl.
"$BUILD"/outside/halyard/halyard-register

# The bootstrap script at the engine's default place: $(FOLDERID_ProgramFilesCommon)\Veltra\Trellis.
# The aggregator's configuration beside it; its data goes to $(FOLDERID_ProgramData)\Veltra\Trellis.
mkdir -p "$ROOT/opt/common/Veltra/Trellis" "$ROOT/var/lib/Veltra"
cp examples/tl_bootstrap.js "$ROOT/opt/common/Veltra/Trellis/tl_bootstrap.js"
cp examples/DAConfig.json "$ROOT/opt/common/Veltra/Trellis/DAConfig.json"

# Simulated history for the aggregator: page views and purchases on each of the 13 days before
# today, stamped at local noon.
HISTORY=""
for k in 13 12 11 10 9 8 7 6 5 4 3 2 1; do
    HISTORY="$HISTORY${HISTORY:+,}[$(date -d "12:00 $k days ago" +%s),$(( (k * 7) % 9 + 3 )),$(( k % 3 )),$(( 5 + k % 4 * 5 ))]"
done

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
    --publish "Demo.History={\"days\":[$HISTORY]}" \
    --publish 'Demo.PageView={"page":"/home","value":1}' \
    --publish 'Demo.PageView={"page":"/pricing","value":2}' \
    --publish 'Demo.Purchase={"item":"book","value":12}' \
    --publish 'Demo.Ignored={"nobody":"listens"}' 9>&-
stop_web

echo
echo "== hits the collector received: ga on /collect, ga4 batches on /mp/collect (one JSON line each)"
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
echo "== the data aggregator over the bus: a second run loads the saved series and answers requests"
"$BUILD"/outside/host/plinth-host --name Lodestar --publish-delay 0.5 --run-for 1 \
    --request 'Data_Aggregator={"Version":"1.0","Method":"QueryAvailable"}' \
    --request 'Data_Aggregator={"Version":"1.0","Method":"QueryData","Params":[{"ID":1,"Aggregation":"AG_WEEKLY","Start":3,"End":0,"ZeroFilling":true},{"ID":3,"Aggregation":"AG_TOTAL","Start":0,"End":0}]}' \
    >"$ROOT/requests.out" 2>"$ROOT/requests.err" || cat "$ROOT/requests.err"
# The replies, without the script's own lines of this second run.
grep -E '^[[{]' "$ROOT/requests.out" || echo "(no replies)"

echo
echo "== lodestar-da: the series, and page views per day over the last 14 days (chart: $BUILD/da-page-views.svg)"
DA="$BUILD/tools/lodestar-da/lodestar-da"
"$DA" ids
echo
"$DA" query 1 --last 14 --zero-fill --chart "$BUILD/da-page-views.svg"

echo
echo "== lodestar-update: the same update file, walked again into a folder of its own"
"$BUILD"/tools/lodestar-update/lodestar-update run "https://127.0.0.1:$PORT/update.xml" \
    --extract-dir "$ROOT/lodestar-update" --var "base=https://127.0.0.1:$PORT/" || true

echo
echo "== event queue throughput (PostEvent through the script thread into the queue handler)"
"$BUILD"/bench/engine/engine_bench --benchmark_min_time=0.3
echo
bench/tools/lodestar_script_rss.sh "$BUILD"
