#!/usr/bin/env bash
# Makes the self-signed code-signing certificate and key that a release build without a signing key of its own signs
# with: valid from 2000-01-01 to the end of 2099, so that the signing time (the last commit, or SOURCE_DATE_EPOCH)
# always falls inside it, however long after that time the certificate is made.
#   release-test-cert.sh OPENSSL CERTIFICATE KEY
set -euo pipefail
openssl=$1 certificate=$2 key=$3
mkdir -p "$(dirname "$certificate")" "$(dirname "$key")"
work=$(mktemp -d "${TMPDIR:-/tmp}/torvix-test-cert.XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$work/index.txt"
echo 01 >"$work/serial"
cat >"$work/ca.cnf" <<CONFIG
[ca]
default_ca = test
[test]
database = $work/index.txt
serial = $work/serial
new_certs_dir = $work
default_md = sha256
policy = any
unique_subject = no
x509_extensions = signing
[any]
commonName = supplied
[signing]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CONFIG
"$openssl" req -new -newkey rsa:3072 -nodes -subj "/CN=Torvix Viewers test signing" -keyout "$work/key.pem" \
  -out "$work/request.pem" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
"$openssl" ca -batch -config "$work/ca.cnf" -selfsign -keyfile "$work/key.pem" -in "$work/request.pem" \
  -startdate 20000101000000Z -enddate 20991231235959Z -notext -out "$work/certificate.pem" 2>"$work/log" ||
  { cat "$work/log" >&2; exit 1; }
mv -f "$work/key.pem" "$key"
mv -f "$work/certificate.pem" "$certificate"
