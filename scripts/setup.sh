#!/bin/sh
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: when every package is already installed, apt is not touched. It prints one line per
# step; apt's own output goes to a log file, shown only when installing fails.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config ccache clang clang-tidy libclang-rt-14-dev
libgtest-dev libgmock-dev libbenchmark-dev
libfmt-dev rapidjson-dev librapidxml-dev libpcre2-dev
libcurl4-openssl-dev libssl-dev libmspack-dev libsqlite3-dev
libjavascriptcoregtk-4.1-dev uuid-dev
libcpp-httplib-dev gcab cabextract osslsigncode openssl libsystemd-dev
"

missing=""
count=0
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
        count=$((count + 1))
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

LOG=${SETUP_LOG:-/tmp/lodestar-setup.log}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
: >"$LOG"

step() {
    message=$1
    shift
    echo "setup: $message (log: $LOG)"
    if ! "$@" >>"$LOG" 2>&1; then
        echo "setup: failed: $message; the log follows" >&2
        tail -n 50 "$LOG" >&2
        exit 1
    fi
}

step "updating the package lists" $SUDO apt-get update
# shellcheck disable=SC2086
step "installing $count packages:$missing" $SUDO apt-get install -y --no-install-recommends $missing
echo "setup: done"
