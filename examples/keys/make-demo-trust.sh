#!/bin/sh
# Makes the demo code-signing material in this folder: a root CA and a code-signing certificate it
# issued. DEMO MATERIAL: the private keys are committed on purpose and protect nothing.
# Both certificates are valid from 2020-01-01 to 2045-12-31, so that tests can sign at past
# times. Running this again makes new keys: the pinned thumbprint default follows the new root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: > index.txt
cat > ca.cnf <<CNF
[ ca ]
default_ca = demo
[ demo ]
database = index.txt
new_certs_dir = .
rand_serial = yes
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
organizationName = optional
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ root ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[ codesigning ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
start=20200101000000Z
end=20451231235959Z
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out root-key.pem 2>/dev/null
openssl req -new -config ca.cnf -key root-key.pem -subj "/CN=Lodestar Demo Root CA/O=Lodestar Demo" -out root.csr
openssl ca -batch -config ca.cnf -selfsign -keyfile root-key.pem -in root.csr -extensions root \
    -startdate $start -enddate $end -notext -out root.pem 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out signing-key.pem 2>/dev/null
openssl req -new -config ca.cnf -key signing-key.pem \
    -subj "/CN=Lodestar Demo Publisher/O=Lodestar Demo Publisher" -out signing.csr
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root-key.pem -in signing.csr -extensions codesigning \
    -startdate $start -enddate $end -notext -out signing.pem 2>/dev/null
cp root.pem "$here/demo-root-ca.pem"
cp root-key.pem "$here/demo-root-ca-key.pem"
cat signing.pem root.pem > "$here/demo-code-signing.pem"
cp signing-key.pem "$here/demo-code-signing-key.pem"
