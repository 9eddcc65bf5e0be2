#!/usr/bin/env bash
# The archive tool as a release engineer uses it: round trips of text and binary files of 0 bytes to 20 MB through
# every packing, with and without the multi-stream, listings, and bad inputs each with its exit status and message.
# Usage: instpack_cli_test.sh INSTPACK WORKDIR
set -u
tool=$1
work=$2
# independent_writer.py, for archives create refuses to write
export TORVIX_TEST_SUPPORT=$(cd "$(dirname "$0")/../support" && pwd)
rm -rf "$work"
mkdir -p "$work/in" "$work/out"
cd "$work"

source "$TORVIX_TEST_SUPPORT/test_tally.sh"
# expect STATUS PATTERN DESCRIPTION -- COMMAND...: exit status and a stderr line matching PATTERN
expect() {
  local status=$1 pattern=$2 what=$3
  shift 4
  "$@" >"$work/stdout" 2>"$work/stderr"
  local got=$?
  if [ "$got" -eq "$status" ] && { [ -z "$pattern" ] || grep -q -E -- "$pattern" "$work/stderr"; }; then
    pass
  else
    fail "$what (status $got, expected $status; stderr:)"
    sed 's/^/    /' "$work/stderr"
  fi
}

# Inputs: empty, text, binary, repetitive, and a 20 MB mix; generated the same way every run.
: >in/empty.bin
cat /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/Apache-2.0 >in/licence.txt 2>/dev/null ||
  seq 1 20000 >in/licence.txt
python3 - <<'PY'
import random
r = random.Random(20061218)
open("in/random.bin", "wb").write(bytes(r.getrandbits(8) for _ in range(300000)))
open("in/zeros.bin", "wb").write(bytes(70000))
words = [b"chunk", b"stream", b"torvix", b"viewer", b"plugin", b"\x00\x01\x02\x03"]
big = bytearray()
while len(big) < 20 * 1024 * 1024:
    if r.random() < 0.5:
        big += r.choice(words) * r.randint(1, 40)
    else:
        big += bytes(r.getrandbits(8) for _ in range(r.randint(1, 64)))
open("in/big.bin", "wb").write(big[:20 * 1024 * 1024])
PY
small=(in/empty.bin in/licence.txt in/random.bin in/zeros.bin)

roundtrip() {  # roundtrip LABEL CREATE-OPTIONS... -- FILES...
  local label=$1
  shift
  local options=()
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  local archive="out/$label.arc" dir="out/$label"
  expect 0 "" "$label: create" -- "$tool" create --quiet -o "$archive" "${options[@]}" "$@"
  expect 0 "" "$label: verify" -- "$tool" verify --quiet "$archive"
  expect 0 "" "$label: list" -- "$tool" list "$archive"
  local expected=""
  for f in "$@"; do expected+="$(stat -c %s "$f")"$'\t'"$(basename "$f")"$'\n'; done
  check "$label: list shows the inputs in order" [ "$(cat "$work/stdout")"$'\n' = "$expected" ]
  expect 0 "" "$label: extract" -- "$tool" extract --quiet "$archive" "$dir"
  for f in "$@"; do check "$label: $(basename "$f") byte-identical" cmp -s "$f" "$dir/$(basename "$f")"; done
}

for packing in store lz rle; do
  roundtrip "$packing" --packing "$packing" -- "${small[@]}"
  roundtrip "$packing-mstr" --packing "$packing" --multistream -- "${small[@]}"
  roundtrip "$packing-mstr1" --packing "$packing" --multistream --max-active 1 -- "${small[@]}"
done
roundtrip lz-fast --fast -- "${small[@]}"
roundtrip big-lz --fast -- in/big.bin in/licence.txt
roundtrip big-store-mstr --packing store --multistream --max-active 2 -- in/big.bin in/empty.bin

# The encoder's threads change no byte, in either mode, plain or multi-stream.
head -c 3000000 in/big.bin >in/three-blocks.bin
for options in "" "--fast" "--multistream" "--fast --multistream"; do
  read -r -a opts <<<"$options"
  "$tool" create --quiet "${opts[@]}" --threads 1 -o out/one.arc in/three-blocks.bin in/licence.txt
  "$tool" create --quiet "${opts[@]}" --threads 5 -o out/five.arc in/three-blocks.bin in/licence.txt
  check "one thread and five write the same archive ($options)" cmp -s out/one.arc out/five.arc
done

# The checksum record: written by default, last; leaving it out changes no member's index or bytes.
for options in "" "--packing store" "--multistream" "--multistream --max-active 1 --packing rle"; do
  read -r -a opts <<<"$options"
  "$tool" create --quiet "${opts[@]}" -o out/sums.arc "${small[@]}"
  "$tool" create --quiet "${opts[@]}" --no-checksums -o out/bare.arc "${small[@]}"
  expect 0 "" "verify with checksums ($options)" -- "$tool" verify out/sums.arc
  check "verify says every member matches ($options)" grep -q "ok, 4 members, .*every member matches its checksum" \
    "$work/stdout"
  expect 0 "" "verify without checksums ($options)" -- "$tool" verify out/bare.arc
  check "verify says damage cannot be seen without checksums ($options)" \
    grep -q "no checksum record: damage inside packed bodies cannot be seen" "$work/stdout"
  "$tool" list --long out/sums.arc | cut -f1-4,6- >out/sums.long
  "$tool" list --long out/bare.arc | cut -f1-4,6- >out/bare.long
  check "the checksum record changes no index or packing ($options)" cmp -s out/sums.long out/bare.long
  check "list --long shows each member's CRC-32 from the checksum record ($options)" \
    [ "$("$tool" list --long out/sums.arc | grep -v ^total | cut -f5,6)" = "$(for f in "${small[@]}"; do
      python3 -c 'import sys, zlib; print("%08x\t%s" % (zlib.crc32(open(sys.argv[1], "rb").read()), sys.argv[2]))' \
        "$f" "$(basename "$f")"; done)" ]
  check "list --long shows no CRC-32 without the record ($options)" \
    [ "$("$tool" list --long out/bare.arc | grep -v ^total | cut -f5 | sort -u)" = "-" ]
  # The bodies agree up to the bare archive's "END ": the record comes after everything else.
  check "the checksum record is the archive's tail ($options)" \
    cmp -s -i 20 -n $(($(stat -c %s out/bare.arc) - 24)) out/sums.arc out/bare.arc
done

# The same inputs and options give the same bytes; another seed gives other bytes with the same contents.
"$tool" create --quiet -o out/again.arc "${small[@]}"
"$tool" create --quiet -o out/first.arc "${small[@]}"
check "create is deterministic" cmp -s out/again.arc out/first.arc
"$tool" create --quiet --seed 7 -o out/seed7.arc "${small[@]}"
check "the seed changes the bytes" bash -c '! cmp -s out/seed7.arc out/first.arc'
expect 0 "" "another seed still verifies" -- "$tool" verify out/seed7.arc

# Archives the tool itself would not write (nameless and hostile members), made by the independent writer.
# make_archive OUT NAME=TEXT...: one stored "BIN " member per argument, the name taken as bytes.
make_archive() {
  python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ["TORVIX_TEST_SUPPORT"])
import independent_writer as w
out, members = sys.argv[1], [os.fsencode(a) for a in sys.argv[2:]]
records = b"".join(w.current_record(b"BIN ", 0, 0, w.bin_body(n.rpartition(b"=")[0], n.rpartition(b"=")[2]))
                   for n in members) + b"END "
open(out, "wb").write(w.packed_file(b"INST", b"0300", 0x54565831, records))
PY
}


# Names: FILE=NAME, nameless members, and a lookup that ignores case with the later member winning.
printf 'first' >in/a.txt
printf 'second' >in/b.txt
expect 0 "two members named" "duplicate names warn" -- "$tool" create -o out/names.arc in/a.txt=Viewer.TXT in/b.txt=viewer.txt
expect 1 "has no name" "create refuses a member without a name" -- "$tool" create -o out/nameless.arc in/a.txt=
check "a refused name leaves no archive" [ ! -e out/nameless.arc ]
expect 0 "" "list of names" -- "$tool" list out/names.arc
check "list prints SIZE<TAB>NAME" [ "$(cat "$work/stdout")" = "$(printf '5\tViewer.TXT\n6\tviewer.txt')" ]
make_archive out/names.arc Viewer.TXT=first viewer.txt=second =first
expect 0 "" "list of a nameless member" -- "$tool" list out/names.arc
check "list prints a nameless member with an empty name" \
  [ "$(cat "$work/stdout")" = "$(printf '5\tViewer.TXT\n6\tviewer.txt\n5\t')" ]
expect 0 "" "list --long" -- "$tool" list --long out/names.arc
check "list --long adds packed size, packing, index and CRC-32" grep -q -P '^5\t23\tstore\t1\t-\tViewer.TXT$' "$work/stdout"
check "list --long ends with the totals" [ "$(tail -n 1 "$work/stdout")" = "$(printf 'total\t16\t60\t3 members')" ]
expect 0 "" "list --long of LZ members" -- "$tool" list --long out/lz.arc
check "list --long shows the record's packing" grep -q -P '^46507\t[0-9]+\tlz\t2\t[0-9a-f]{8}\tlicence.txt$' "$work/stdout"
expect 0 "" "list --long of members carried by MSTR" -- "$tool" list --long out/store-mstr.arc
check "list --long shows the multi-stream's packing for its members" \
  grep -q -P '^46507\t-\tlz \(MSTR\)\t[0-9]+\t[0-9a-f]{8}\tlicence.txt$' "$work/stdout"
packed=$(stat -c %s out/store-mstr.arc)
check "the totals count the multi-stream's packed body" \
  awk -F'\t' -v a="$packed" '$1 == "total" && $2 == 416507 && $3 > 0 && $3 < a && $4 == "4 members" {found = 1}
    END {exit !found}' "$work/stdout"
expect 0 "" "list --long --header" -- "$tool" list --long --header out/lz.arc
check "the header names the columns of --long" [ "$(head -n 1 "$work/stdout")" = "$(printf 'SIZE\tPACKED\tPACKING\tINDEX\tCRC32\tNAME')" ]
# list --json: one JSON document holding what --long shows, field by field, for archives with and without checksums,
# carried members, nameless members and damage.
head -c $(($(stat -c %s out/lz.arc) - 10)) out/lz.arc >out/lz-cut.arc
for arc in out/lz.arc out/store-mstr.arc out/names.arc out/sums.arc out/bare.arc out/lz-cut.arc; do
  "$tool" list --long "$arc" >out/json.long 2>/dev/null
  longStatus=$?
  "$tool" list --json "$arc" >out/json.out 2>/dev/null
  jsonStatus=$?
  check "list --json of $arc: same exit status as --long" [ "$longStatus" = "$jsonStatus" ]
  check "list --json of $arc: the fields of --long" python3 - out/json.out out/json.long "$arc" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
lines = open(sys.argv[2]).read().splitlines()
rows, total = lines[:-1], lines[-1].split("\t")
assert doc["archive"] == sys.argv[3] and doc["embedded"] is False, doc
assert len(doc["members"]) == len(rows), (doc, rows)
for m, row in zip(doc["members"], rows):
    f = row.split("\t")
    damaged = f[6][len("damaged: "):] if len(f) > 6 else None
    want = [int(f[0]), None if f[1] == "-" else int(f[1]), f[2], int(f[3]), None if f[4] == "-" else f[4],
            f[5] or None, damaged]
    got = [m["size"], m["packed"], m["packing"], m["index"], m["crc32"], m["name"], m["damaged"]]
    assert got == want, (got, want)
assert [doc["total"]["size"], doc["total"]["packed"], "%d member%s" % (doc["total"]["members"],
        "" if doc["total"]["members"] == 1 else "s")] == [int(total[1]), None if total[2] == "-" else int(total[2]),
        total[3]], (doc["total"], total)
PY
done
expect 2 "goes alone" "list --json takes no --long" -- "$tool" list --json --long out/lz.arc
expect 0 "" "extract by a name in another case" -- "$tool" extract out/names.arc out/names VIEWER.txt
check "the later member wins, written under the name asked for" [ "$(cat out/names/VIEWER.txt 2>/dev/null)" = "second" ]
expect 1 "no name" "extracting everything skips nameless members, and says so by its status" -- "$tool" extract out/names.arc out/all-names
check "one file per name, the later member's" [ "$(ls out/all-names)" = "viewer.txt" ] && [ "$(cat out/all-names/viewer.txt)" = "second" ]
expect 1 "exists" "no overwrite without --force" -- "$tool" extract out/names.arc out/names VIEWER.txt
expect 0 "" "overwrite with --force" -- "$tool" extract --force out/names.arc out/names VIEWER.txt
expect 1 "no member named" "a missing name" -- "$tool" extract out/names.arc out/names missing.txt

# Bad inputs, as a new user would try them.
: >out/empty.arc
expect 1 "empty" "empty file" -- "$tool" list out/empty.arc
printf 'ABCD0300aaaaaaaaaaaa' >out/magic.arc
expect 1 'magic "ABCD", expected "INST"' "wrong magic" -- "$tool" list out/magic.arc
"$tool" create --quiet --version 0400 -o out/v0400.arc in/a.txt
expect 1 'version "0400"' "newer major version" -- "$tool" verify out/v0400.arc
"$tool" create --quiet --version 0301 -o out/v0301.arc in/a.txt
expect 0 'warning: .*"0301"' "newer minor version loads with a warning" -- "$tool" verify out/v0301.arc
size=$(stat -c %s out/lz.arc)
for cut in 5 8 12 19 20 21 40 100 $((size / 2)) $((size - 1)); do
  head -c "$cut" out/lz.arc >out/cut.arc
  if [ "$cut" -lt 8 ]; then pattern="shorter than its header"; else pattern="cut short or damaged at offset [0-9]+"; fi
  expect 1 "$pattern" "truncated at $cut" -- "$tool" verify out/cut.arc
  expect 1 "" "list of an archive truncated at $cut" -- "$tool" list out/cut.arc
done
# A file is read in place, standard input and a FIFO through memory: whole or cut, each way gives the same report
# (the source's name aside) and the same exit status.
same_report() {  # same_report LABEL ARCHIVE COMMAND...
  local label=$1 archive=$2
  shift 2
  "$tool" "$@" "$archive" >out/as-file.out 2>out/as-file.err
  local fileStatus=$?
  "$tool" "$@" - <"$archive" >out/as-stdin.out 2>out/as-stdin.err
  local stdinStatus=$?
  rm -f out/as.fifo && mkfifo out/as.fifo
  cat "$archive" >out/as.fifo &
  "$tool" "$@" out/as.fifo >out/as-fifo.out 2>out/as-fifo.err
  local fifoStatus=$?
  wait
  sed -i "s|$archive|ARCHIVE|g" out/as-file.out out/as-file.err
  sed -i "s|standard input|ARCHIVE|g" out/as-stdin.out out/as-stdin.err
  sed -i "s|out/as.fifo|ARCHIVE|g" out/as-fifo.out out/as-fifo.err
  check "$label: file, standard input and FIFO report alike" \
    bash -c '[ '"$fileStatus"' = '"$stdinStatus"' ] && [ '"$fileStatus"' = '"$fifoStatus"' ] &&
      cmp -s out/as-file.out out/as-stdin.out && cmp -s out/as-file.err out/as-stdin.err &&
      cmp -s out/as-file.out out/as-fifo.out && cmp -s out/as-file.err out/as-fifo.err'
}
same_report "verify, whole" out/lz.arc verify
same_report "list --long, whole" out/lz.arc list --long
for cut in 30 $((size / 3)) $((size - 10)); do
  head -c "$cut" out/lz.arc >out/cut-$cut.arc
  same_report "verify, cut at $cut" out/cut-$cut.arc verify
  same_report "list, cut at $cut" out/cut-$cut.arc list
done
head -c $((size - 10)) out/lz.arc >out/cut.arc
expect 1 "nothing extracted" "extract of a damaged archive needs --partial" -- "$tool" extract out/cut.arc out/cut
# The cut takes the checksum record's end: the last member's entry is lost with it, so that member is unconfirmed.
expect 1 'member "zeros.bin": cannot be confirmed' "extract --partial of a damaged archive names the damaged member" -- "$tool" extract --partial out/cut.arc out/partial
check "--partial writes the members read before the damage" [ -f out/partial/licence.txt ]
check "--partial writes the unconfirmed member only as NAME.partial" \
  bash -c '[ -f out/partial/zeros.bin.partial ] && [ ! -e out/partial/zeros.bin ]'
head -c 5000 in/random.bin >out/random.arc
expect 1 "not an archive" "random bytes" -- "$tool" list out/random.arc
expect 1 "is a folder" "a folder instead of a file" -- "$tool" list in
expect 1 "cannot open" "a missing file" -- "$tool" list out/no-such.arc
expect 1 "cannot open" "a missing input" -- "$tool" create -o out/x.arc in/no-such.bin
check "a failed create leaves no archive" [ ! -e out/x.arc ]

# Hostile member names never write outside the target folder.
mkdir -p out/hostile/inside
absolute=$work/abs/instpack-abs.txt  # an absolute name of this run's own, so runs side by side cannot disturb it
hostile=(../evil.txt "$absolute" C:evil.txt sub/evil.txt 'sub\evil.txt' CON nul.txt "ctl$(printf '\001')x" ..)
inputs=()
for name in "${hostile[@]}"; do inputs+=("in/a.txt=$name"); done
expect 1 "refused" "create refuses hostile names" -- "$tool" create -o out/not-made.arc "${inputs[@]}" in/a.txt=good.txt
check "create reports each hostile name" [ "$(grep -c refused "$work/stderr")" -eq 9 ]
check "a refused create leaves no archive" [ ! -e out/not-made.arc ]
inputs=()
for name in "${hostile[@]}" good.txt; do inputs+=("$name=first"); done
make_archive out/hostile.arc "${inputs[@]}"
expect 1 "refused" "extract refuses hostile names" -- "$tool" extract out/hostile.arc out/hostile/inside
check "nothing written beside the target" [ ! -e out/hostile/evil.txt ]
check "nothing written at an absolute path" [ ! -e "$absolute" ]
check "only the plain name is written" [ "$(ls out/hostile/inside)" = "good.txt" ]
check "each hostile name is reported" [ "$(grep -c refused "$work/stderr")" -eq 9 ]

# A file size limit (ulimit -f) ends the program with SIGXFSZ part way through a write: like the other ending
# signals it takes the temporaries along, for an archive written and for members extracted.
mkdir -p out/limited
(ulimit -c 0; ulimit -f 64; exec "$tool" create --quiet --packing store -o out/limited/big.arc in/random.bin) 2>/dev/null
status=$?
check "create under ulimit -f ends by SIGXFSZ (status $status)" [ "$status" -eq $((128 + $(kill -l XFSZ))) ]
"$tool" create --quiet -o out/limit-src.arc in/random.bin
(ulimit -c 0; ulimit -f 64; exec "$tool" extract --quiet out/limit-src.arc out/limited/x) 2>/dev/null
status=$?
check "extract under ulimit -f ends by SIGXFSZ (status $status)" [ "$status" -eq $((128 + $(kill -l XFSZ))) ]
check "no temporary left behind by SIGXFSZ" [ -z "$(find out/limited -name '*.instpack-*')" ]

# Usage errors.
expect 2 "" "no command" -- "$tool"
expect 2 "unknown command" "unknown command" -- "$tool" frobnicate
expect 2 "needs -o" "create without -o" -- "$tool" create in/a.txt
expect 2 "packing" "unknown packing" -- "$tool" create -o out/y.arc --packing zip in/a.txt
expect 2 "0300 and later" "legacy version refused for writing" -- "$tool" create -o out/y.arc --version 0200 in/a.txt
expect 2 "multistream" "--max-active without --multistream" -- "$tool" create -o out/y.arc --max-active 2 in/a.txt
for n in 0 65 x ""; do
  expect 2 "--threads takes" "--threads '$n'" -- "$tool" create -o out/y.arc --threads "$n" in/a.txt
done
expect 2 "" "list without archive" -- "$tool" list
expect 0 "" "--help" -- "$tool" --help
expect 0 "" "create --help" -- "$tool" create --help
expect 0 "" "--version" -- "$tool" --version

finish
