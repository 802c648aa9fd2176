#!/bin/sh
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: when every package is already installed, apt is not touched.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
libgtest-dev libgmock-dev libbenchmark-dev
libfmt-dev rapidjson-dev librapidxml-dev libpcre2-dev
libcurl4-openssl-dev libssl-dev libmspack-dev libsqlite3-dev
libjavascriptcoregtk-4.1-dev uuid-dev
libcpp-httplib-dev gcab cabextract osslsigncode openssl libsystemd-dev
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "setup: installing:$missing"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
