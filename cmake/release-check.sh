#!/usr/bin/env bash
# Checks of the signed release setup, one kind per call (the release build's tests):
#   release-check.sh signature EXE CAFILE WORK
#       osslsigncode verifies the signature against CAFILE, also at its signing time (the certificate was valid
#       then), SHA256SUMS beside EXE matches it, and a copy with one byte of its body changed no longer verifies.
#   release-check.sh timestamp UNSIGNED CERT KEY CAFILE WORK [PASSWORD_FILE]
#       signed with a timestamp server (a local one, TORVIX_SIGN_TIMESTAMP_URL), the signature carries its
#       countersignature and still verifies after the certificate has expired; signed without one, it does not.
#   release-check.sh size EXE BUDGET TOTAL_BUDGET PAYLOAD BITMAP...
#       the size split attributes the embedded archive and the bitmaps exactly (the sizes of PAYLOAD and of the
#       BITMAP files without their file headers), everything else before the signature fits in BUDGET bytes and the
#       whole signed EXE in TOTAL_BUDGET, a budget one byte smaller fails, and a longer signature (a longer
#       certificate chain) changes nothing in the first budget.
#   release-check.sh reproducible SOURCE_DIR BUILD_DIR UNSIGNED WORK
#       a second build of a copy of the sources, in another folder, signed with the same key at the same time, gives
#       the same unsigned and signed bytes and the same sums.
#   release-check.sh wine PREFIX EXE WORK
#       the signed setup runs under Wine (in PREFIX, on a private display) up to its component selection (a copy with a
#       damaged PE header, which cannot run, does not).
set -u
mode=$1
shift
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
finish() {
  if [ $failures -eq 0 ]; then
    echo "1 passed, 0 failed"
    exit 0
  fi
  echo "0 passed, 1 failed"
  exit 1
}

case $mode in
signature)
  exe=$1 cafile=$2 work=$3
  rm -rf "$work" && mkdir -p "$work"
  if ! log=$(osslsigncode verify -CAfile "$cafile" -in "$exe" 2>&1) || ! grep -q "Signature verification: ok" <<<"$log"; then
    fail "osslsigncode verify of $exe"
    echo "$log"
  fi
  grep -q "Text description: Torvix Viewers Setup" <<<"$log" || fail "the signature does not carry the description"
  time=$(cat "$exe.signing-time" 2>/dev/null || echo now)
  if [ "$time" != now ] && { ! log=$(osslsigncode verify -CAfile "$cafile" -time "$time" -in "$exe" 2>&1) ||
                              ! grep -q "Signature verification: ok" <<<"$log"; }; then
    fail "the signature does not verify at its signing time $time (is the certificate valid then?)"
    echo "$log" | tail -5
  fi
  (cd "$(dirname "$exe")" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match $exe"
  # One byte in the middle of the file (inside the embedded archive) changed: the digest no longer matches.
  cp "$exe" "$work/tampered.exe"
  size=$(stat -c %s "$exe")
  offset=$((size / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 "$exe" | tr -d ' ')
  printf "\\$(printf %o $(((byte + 1) % 256)))" | dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
  if osslsigncode verify -CAfile "$cafile" -in "$work/tampered.exe" >"$work/tampered.log" 2>&1; then
    fail "a changed copy of $exe still verifies"
  fi
  finish
  ;;

size)
  exe=$1 budget=$2 total_budget=$3 payload=$4
  shift 4
  script=$(dirname "$0")/release_size.py
  if ! report=$(python3 "$script" "$exe" --budget "$budget" --total-budget "$total_budget"); then
    fail "size budgets of $budget bytes beyond the archive and bitmaps and $total_budget in all"
  fi
  echo "$report"
  field() { sed -n "s/^  $1.*[[:space:]]\([0-9][0-9]*\)\( (budget [0-9]*)\)\{0,1\}$/\1/p" <<<"$report"; }
  [ "$(field 'embedded archive')" = "$(stat -c %s "$payload")" ] ||
    fail "archive counted as $(field 'embedded archive') bytes, $payload has $(stat -c %s "$payload")"
  bitmaps=0
  for bitmap in "$@"; do bitmaps=$((bitmaps + $(stat -c %s "$bitmap") - 14)); done
  [ "$(field bitmaps)" = "$bitmaps" ] || fail "bitmaps counted as $(field bitmaps) bytes, expected $bitmaps"
  [ "$(field 'Authenticode signature')" -gt 0 ] 2>/dev/null || fail "no signature counted in $exe"
  beyond=$(field 'beyond the archive')
  if python3 "$script" "$exe" --budget $((beyond - 1)) >/dev/null 2>&1; then
    fail "a budget one byte short of $beyond still passes"
  fi
  total=$(stat -c %s "$exe")
  if python3 "$script" "$exe" --total-budget $((total - 1)) >/dev/null 2>&1; then
    fail "a total budget one byte short of $total still passes"
  fi
  # The same program with 8 KiB more of certificates in its signature, as a longer chain gives.
  work=$(mktemp -d "${TMPDIR:-/tmp}/torvix-size-check.XXXXXX")
  python3 - "$exe" "$work/longer.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
(pe,) = struct.unpack_from("<I", data, 0x3C)
optional = pe + 24
(magic,) = struct.unpack_from("<H", data, optional)
directory = optional + (96 if magic == 0x10B else 112) + 4 * 8
offset, size = struct.unpack_from("<II", data, directory)
struct.pack_into("<I", data, directory + 4, size + 8192)
struct.pack_into("<I", data, offset, size + 8192)
open(sys.argv[2], "wb").write(bytes(data) + bytes(8192))
PY
  longer=$(python3 "$script" "$work/longer.exe" | sed -n 's/^  beyond the archive.*[[:space:]]\([0-9][0-9]*\)$/\1/p')
  [ "$longer" = "$beyond" ] || fail "a longer signature changes the budgeted bytes ($beyond, then $longer)"
  rm -rf "$work"
  finish
  ;;

timestamp)
  unsigned=$1 cert=$2 key=$3 cafile=$4 work=$5 password=${6:-}
  rm -rf "$work" && mkdir -p "$work/authority"
  python3 "$(dirname "$0")/release-timestamp-server.py" openssl "$work/authority" 2>"$work/authority.log" &
  server=$!
  trap 'kill $server 2>/dev/null' EXIT
  for _ in $(seq 100); do [ -f "$work/authority/url" ] && break; sleep 0.1; done
  [ -f "$work/authority/url" ] || { cat "$work/authority.log"; fail "no local timestamp server"; finish; }
  sign() {  # sign OUTPUT [URL]
    TORVIX_SIGN_TIMESTAMP_URL=${2:-} bash "$(dirname "$0")/release-sign.sh" "$unsigned" "$1" "$cert" "$key" \
      $password >"$work/sign.log" 2>&1 || { cat "$work/sign.log"; fail "signing $1"; }
  }
  sign "$work/stamped/TorvixSetup.exe" "$(cat "$work/authority/url")"
  sign "$work/plain/TorvixSetup.exe"
  verify() {  # verify EXE [OPTION...]: the verification's log, and its status
    local exe=$1
    shift
    osslsigncode verify -CAfile "$cafile" -TSA-CAfile "$work/authority/tsa.pem" "$@" -in "$exe" 2>&1
  }
  log=$(verify "$work/stamped/TorvixSetup.exe") && grep -q "Timestamp Server Signature verification: ok" <<<"$log" &&
    grep -q "Signature verification: ok" <<<"$log" || { echo "$log" | tail -8; fail "the timestamped signature"; }
  # A day after the certificate expires.
  expired=$(($(date -d "$(openssl x509 -in "$cert" -noout -enddate | cut -d= -f2)" +%s) + 86400))
  log=$(verify "$work/stamped/TorvixSetup.exe" -time "$expired") && grep -q "Signature verification: ok" <<<"$log" ||
    { echo "$log" | tail -8; fail "the timestamped signature no longer verifies once the certificate has expired"; }
  if verify "$work/plain/TorvixSetup.exe" -time "$expired" >"$work/plain.log"; then
    fail "a signature without a timestamp still verifies after its certificate expired"
  fi
  finish
  ;;

reproducible)
  source_dir=$1 build_dir=$2 unsigned=$3 work=$4
  dist=$build_dir/dist
  rm -rf "$work" && mkdir -p "$work/source"
  # The sources without any build tree or repository: what another checkout in another folder holds.
  tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/source" -xf -
  cache=$(grep -E '^TORVIX_SIGN_(CERT|KEY|PASSWORD_FILE):' "$build_dir/CMakeCache.txt" | sed 's/:[A-Z]*=/=/')
  cert=$(sed -n 's/^TORVIX_SIGN_CERT=//p' <<<"$cache")
  key=$(sed -n 's/^TORVIX_SIGN_KEY=//p' <<<"$cache")
  password=$(sed -n 's/^TORVIX_SIGN_PASSWORD_FILE=//p' <<<"$cache")
  [ -n "$cert" ] || cert=$build_dir/test-signing/certificate.pem
  [ -n "$key" ] || key=$build_dir/test-signing/key.pem
  time=$(cat "$dist/TorvixSetup.exe.signing-time")
  [ "$time" != now ] || fail "the first build was signed at the current time: set SOURCE_DATE_EPOCH"
  if ! (cd "$work/source" &&
        SOURCE_DATE_EPOCH=$time cmake --preset release -B "$work/build" -DTORVIX_SIGN_CERT="$cert" \
          -DTORVIX_SIGN_KEY="$key" -DTORVIX_SIGN_PASSWORD_FILE="$password" >"$work/configure.log" 2>&1 &&
        SOURCE_DATE_EPOCH=$time cmake --build "$work/build" -j4 --target release >"$work/build.log" 2>&1); then
    tail -30 "$work/configure.log" "$work/build.log" 2>/dev/null
    fail "second build in $work"
    finish
  fi
  cmp "$unsigned" "$work/build/shell/TorvixSetup.exe" || fail "the unsigned programs differ"
  # A timestamp server's token differs at every signing: then only the unsigned bytes can be the same.
  if ! grep -q -E '^TORVIX_SIGN_TIMESTAMP_URL:[A-Z]*=.' "$build_dir/CMakeCache.txt"; then
    cmp "$dist/TorvixSetup.exe" "$work/build/dist/TorvixSetup.exe" || fail "the signed programs differ"
    cmp "$dist/SHA256SUMS" "$work/build/dist/SHA256SUMS" || fail "the sums differ"
  fi
  # No folder of either build reaches the program.
  for folder in "$source_dir" "$build_dir" "$work"; do
    grep -qaF "$folder" "$dist/TorvixSetup.exe" && fail "$dist/TorvixSetup.exe holds the path $folder"
  done
  [ $failures -eq 0 ] && rm -rf "$work"
  finish
  ;;

wine)
  prefix=$1 exe=$2 work=$3
  # A display of its own, as every GUI test has.
  source "$(dirname "$0")/../scripts/private_display.sh"
  start_private_display || { fail "no display for the Wine run"; finish; }
  trap stop_private_display EXIT
  export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$work" && mkdir -p "$work"
  # A server started without this display would give the program a desktop without a graphics driver; the prefix
  # belongs to the release checks alone, so its server is restarted here.
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  # Windows of earlier runs on this display are not taken for this run's.
  windows() { xwininfo -root -tree 2>/dev/null | grep -F '("torvixsetup.exe"' | grep -vwF -e "${before:-none}"; }
  before=$(xwininfo -root -tree 2>/dev/null | grep -F '("torvixsetup.exe"' | awk '{print $1}')
  wine "$exe" >/dev/null 2>&1 </dev/null &
  wine_pid=$!
  reached=""
  for _ in $(seq 1 120); do
    sleep 0.5
    if windows | grep -qF '"Select items to install"'; then reached=1; break; fi
  done
  [ -n "$reached" ] || { fail "$exe did not reach its selection dialog; its windows:"; windows; }
  # The run is ended with the prefix's server; the prefix belongs to the release build's checks alone.
  wineserver -k 2>/dev/null
  wait "$wine_pid"

  # The same check fails for a program that does not run: a copy whose PE signature is damaged shows no window.
  mkdir -p "$work/damaged"
  damaged=$work/damaged/TorvixSetup.exe
  cp "$exe" "$damaged"
  pe=$(od -An -tu4 -j 60 -N4 "$exe" | tr -d ' ')
  printf X | dd of="$damaged" bs=1 seek="$pe" conv=notrunc status=none
  before=$(xwininfo -root -tree 2>/dev/null | grep -F '("torvixsetup.exe"' | awk '{print $1}')
  wine "$damaged" >/dev/null 2>&1 </dev/null &
  wine_pid=$!
  for _ in $(seq 1 20); do
    sleep 0.5
    if windows | grep -qF '"Select items to install"'; then fail "a copy with a damaged PE header showed the dialog"; break; fi
  done
  wineserver -k 2>/dev/null
  wait "$wine_pid"
  finish
  ;;

*)
  echo "release-check.sh: unknown check $mode" >&2
  exit 2
  ;;
esac
