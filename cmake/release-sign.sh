#!/usr/bin/env bash
# Signs the release setup with Authenticode and writes its SHA-256 sum beside it.
#   release-sign.sh UNSIGNED OUTPUT CERT KEY [PASSWORD_FILE]
# CERT holds the certificate (and any intermediate certificates, PEM or DER), KEY the private key; PASSWORD_FILE, if
# given, the key's password. The signing time is SOURCE_DATE_EPOCH when set, else the time of the source tree's last
# commit, so that the same sources signed with the same key give the same bytes; without either it is the current
# time. The time used is written to OUTPUT.signing-time; the sums go to SHA256SUMS in OUTPUT's folder.
# TORVIX_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 timestamp server whose countersignature is added (osslsigncode
# -ts): without one a signature stops verifying once its certificate expires. The server's token makes every signing's
# bytes different.
set -euo pipefail
unsigned=$1 output=$2 cert=$3 key=$4 password_file=${5:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)

time=${SOURCE_DATE_EPOCH:-}
if [ -z "$time" ] && git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  time=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || true)
fi

options=(-certs "$cert" -key "$key" -h sha256 -n "Torvix Viewers Setup")
[ -n "$password_file" ] && options+=(-readpass "$password_file")
[ -n "$time" ] && options+=(-time "$time")
[ -n "${TORVIX_SIGN_TIMESTAMP_URL:-}" ] && options+=(-ts "$TORVIX_SIGN_TIMESTAMP_URL")

folder=$(dirname "$output")
mkdir -p "$folder"
temporary=$(mktemp "$output.XXXXXX")
trap 'rm -f "$temporary"' EXIT
# osslsigncode refuses to write over an existing file.
rm -f "$temporary"
if ! log=$(osslsigncode sign "${options[@]}" -in "$unsigned" -out "$temporary" 2>&1); then
  echo "release-sign.sh: signing $unsigned failed:" >&2
  echo "$log" >&2
  exit 1
fi
mv -f "$temporary" "$output"
trap - EXIT
echo "${time:-now}" >"$output.signing-time"
(cd "$folder" && sha256sum "$(basename "$output")" >SHA256SUMS)
echo "Signed $output (signing time ${time:-now}); SHA-256: $(cut -d' ' -f1 "$folder/SHA256SUMS")"
