#!/bin/sh
# Makes the example update file's payload (examples/update.xml): a cabinet holding version.txt and
# readme.txt, signed with the demo publisher's code-signing key under examples/keys (demo material),
# written to $1. Needs gcab and osslsigncode (scripts/setup.sh installs them).
set -eu
OUT=$1
KEYS=$(cd "$(dirname "$0")/keys" && pwd)
WORK=$(mktemp -d /tmp/lodestar-payload.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
printf '$FileVersion=1.2.0 (example payload)\n' >"$WORK/version.txt"
printf 'The example payload that examples/update.xml downloads and unpacks.\n' >"$WORK/readme.txt"
(cd "$WORK" && gcab -c -z unsigned.cab version.txt readme.txt)
rm -f "$OUT"
osslsigncode sign -certs "$KEYS/demo-code-signing.pem" -key "$KEYS/demo-code-signing-key.pem" -h sha256 \
    -n "Lodestar example payload" -in "$WORK/unsigned.cab" -out "$OUT" >/dev/null
