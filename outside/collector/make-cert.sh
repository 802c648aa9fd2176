#!/bin/sh
# Makes the loopback collector's self-signed certificate and key (P-256; localhost, 127.0.0.1, ::1)
# unless both exist already.
#   outside/collector/make-cert.sh DIR     writes DIR/collector-cert.pem and DIR/collector-key.pem
set -eu
dir=${1:?usage: make-cert.sh DIR}
cert="$dir/collector-cert.pem"
key="$dir/collector-key.pem"
[ -s "$cert" ] && [ -s "$key" ] && exit 0
mkdir -p "$dir"
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 825 \
    -subj "/CN=localhost/O=Lodestar loopback collector" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" \
    -addext "extendedKeyUsage=serverAuth" \
    -keyout "$key.tmp" -out "$cert.tmp" 2>/dev/null
chmod 644 "$cert.tmp"
mv "$key.tmp" "$key"
mv "$cert.tmp" "$cert"
echo "collector certificate: $cert"
