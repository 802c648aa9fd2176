#!/bin/sh
# The main job, until the host runner exists: run the example bootstrap script on the engine with
# some sample events, in a sandbox root, then show the engine's event throughput.
set -eu
cd "$(dirname "$0")/.."
BUILD=build/release
ROOT=$(mktemp -d /tmp/lodestar-run.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
export LODESTAR_ROOT="$ROOT"

echo "== lodestar-script examples/tl_bootstrap.js (sandbox root $ROOT)"
"$BUILD"/tools/lodestar-script/lodestar-script --timeout 10 \
    --event '{"name":"page_view","page":"/home","value":3}' \
    --event '{"name":"purchase","value":42}' \
    --event 'plain text event' \
    examples/tl_bootstrap.js
echo
echo "== event queue throughput (PostEvent through the script thread into the queue handler)"
"$BUILD"/bench/engine/engine_bench --benchmark_min_time=0.3
echo
bench/tools/lodestar_script_rss.sh "$BUILD"
