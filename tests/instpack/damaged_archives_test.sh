#!/usr/bin/env bash
# Damaged archives through the tool: for each kind of damage (a cut inside a member, a changed byte inside each
# packing's body and inside a multi-stream, a changed byte in the checksum record, the record missing, a member the
# record does not list), what verify and list report, and what extract writes with and without --partial.
# Usage: damaged_archives_test.sh INSTPACK WORKDIR
set -u
export LC_ALL=C
tool=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
support=$(cd "$here/../support" && pwd)
export TORVIX_TEST_SUPPORT=$support  # independent_writer.py, for archives create does not write
rm -rf "$work"
mkdir -p "$work/in"
cd "$work"

source "$support/test_tally.sh"

python3 - <<'PY'
import random
r = random.Random(16)
open("in/a.bin", "wb").write(bytes(r.getrandbits(8) for _ in range(3000)))
open("in/b.txt", "wb").write(b"".join(b"line %d of the agreement text\n" % i for i in range(200)))
open("in/c.dat", "wb").write(bytes(r.choice(b"\0\0\0\1") for _ in range(4000)))
PY
inputs=(in/a.bin in/b.txt in/c.dat)

# LABEL ; create options ; damage ; its argument ; the damaged members ; verify's message (none: silent) ; status ;
# members that go missing
cases=(
  "cut-store;--packing store;cut-member;b.txt;b.txt;member \"b.txt\": cut short at offset [0-9]+ of its 6090 bytes;1;"
  "cut-lz;;cut-member;b.txt:1;b.txt;member \"b.txt\": cut short at offset;1;"
  # one sub-stream at a time: the cut ends b.txt inside its body and c.dat before its name
  "cut-mstr;--multistream --max-active 1;cut-member;b.txt;b.txt;member \"c.dat\" is listed in the checksum record but missing;1;c.dat"
  "flip-store;--packing store;flip-member;a.bin;a.bin;member \"a.bin\": contents differ from the checksum;1;"
  "flip-lz;;flip-member;b.txt:1;b.txt;member \"b.txt\": (contents differ|size differs|cut short);1;"
  "flip-rle;--packing rle;flip-member;c.dat:2;c.dat;member \"c.dat\": (contents differ|size differs|cut short);1;"
  "flip-mstr;--multistream;flip-member;c.dat;c.dat;member \"c.dat\": contents differ from the checksum;1;"
  "flip-checksums;;flip-checksums;;b.txt;the checksum record is damaged;1;"
  "no-checksums;;drop-checksums;;;;0;"
  # an intact record is the list of what the archive holds: a member it does not list is damaged
  "unlisted;;unlist;a.bin;a.bin;member \"a.bin\": not listed in the checksum record;1;"
)

for row in "${cases[@]}"; do
  IFS=';' read -r label options action arg damaged pattern status missing <<<"$row"
  read -r -a opts <<<"$options"
  dir=$work/$label
  mkdir -p "$dir"
  "$tool" create --quiet "${opts[@]}" -o "$dir/good.arc" "${inputs[@]}" || { check "$label: create" false; continue; }
  python3 "$support/damage_archive.py" "$dir/good.arc" "$dir/bad.arc" $action $arg ||
    { check "$label: damage" false; continue; }

  "$tool" verify --quiet "$dir/bad.arc" >"$dir/verify.out" 2>"$dir/verify.err"
  got=$?
  check "$label: verify exit status $got, expected $status" [ "$got" -eq "$status" ]
  if [ -n "$pattern" ]; then
    check "$label: verify says /$pattern/" grep -q -E -- "$pattern" "$dir/verify.err"
  else
    check "$label: verify warns of nothing" [ ! -s "$dir/verify.err" ]
  fi
  if [ "$status" -eq 0 ]; then
    check "$label: verify prints ok" grep -q ": ok, 3 members" "$dir/verify.out"
  else
    check "$label: verify prints no ok" [ ! -s "$dir/verify.out" ]
  fi
  # list fails where verify does, and names what is missing.
  "$tool" list "$dir/bad.arc" >/dev/null 2>"$dir/list.err"
  got=$?
  check "$label: list exit status $got, expected $status" [ "$got" -eq "$status" ]
  for m in $missing; do
    check "$label: list names $m as missing" \
      grep -q "member \"$m\" is listed in the checksum record but missing" "$dir/list.err"
  done
  read -r -a damaged_list <<<"$damaged"
  if [ -n "$damaged" ]; then
    "$tool" list --long "$dir/bad.arc" >"$dir/list.out" 2>/dev/null
    for d in "${damaged_list[@]}"; do
      check "$label: list --long marks $d" grep -q -P "\t$d\tdamaged: " "$dir/list.out"
    done
    check "$label: list --long marks only $damaged" \
      [ "$(grep -c -P '\t[^\t]+\tdamaged: ' "$dir/list.out")" -eq ${#damaged_list[@]} ]
  fi

  # The cut sub-stream leaves a member without a name (c.dat's record ends before it): not listed, so damaged.
  if [ "$label" = cut-mstr ]; then
    check "$label: list --long marks the nameless member" \
      grep -q -P '\t\tdamaged: not listed in the checksum record$' "$dir/list.out"
  fi

  # extract names a member that went missing as list does, with the archive shown the one way ("-" as
  # "standard input").
  for m in $missing; do
    "$tool" extract --quiet - "$dir/out-stdin" <"$dir/bad.arc" >/dev/null 2>"$dir/extract-stdin.err"
    check "$label: extract from standard input names $m as missing" \
      grep -q "^instpack: standard input: member \"$m\" is listed in the checksum record but missing" \
      "$dir/extract-stdin.err"
  done

  # Without --partial: every whole member written, the damaged one not at all.
  "$tool" extract --quiet "$dir/bad.arc" "$dir/out" >/dev/null 2>"$dir/extract.err"
  got=$?
  want=0
  [ -n "$damaged" ] && want=1
  # An archive cut inside a record is damaged as a whole: nothing is extracted without --partial.
  whole=1
  case $label in cut-store | cut-lz) whole=0 ;; esac
  check "$label: extract exit status $got, expected $want" [ "$got" -eq "$want" ]
  written=()
  for f in "${inputs[@]}"; do
    name=$(basename "$f")
    if [[ " $damaged $missing " == *" $name "* ]] || [ $whole -eq 0 ]; then
      check "$label: extract leaves out $name" [ ! -e "$dir/out/$name" ] && [ ! -e "$dir/out/$name.partial" ]
    else
      check "$label: extract writes $name whole" cmp -s "$f" "$dir/out/$name"
      written+=("$name")
    fi
  done
  # Members are written as temporaries while the archive loads: none may stay behind, and an archive that yields
  # nothing leaves no folder either.
  if [ $whole -eq 0 ]; then
    check "$label: extract makes no folder" [ ! -e "$dir/out" ]
  else
    check "$label: extract leaves only the whole members" \
      [ "$(ls -A "$dir/out" | sort)" = "$(printf '%s\n' "${written[@]}" | sort)" ]
  fi

  # With --partial: the damaged member as NAME.partial, what arrived of it and no more.
  "$tool" extract --quiet --partial "$dir/bad.arc" "$dir/partial" >/dev/null 2>"$dir/partial.err"
  got=$?
  check "$label: extract --partial exit status $got, expected $want" [ "$got" -eq "$want" ]
  for d in "${damaged_list[@]}"; do
    check "$label: extract --partial names $d" grep -q "member \"$d\": .*written as $d.partial" "$dir/partial.err"
    check "$label: no $d under its own name" [ ! -e "$dir/partial/$d" ]
    check "$label: $d.partial written" [ -f "$dir/partial/$d.partial" ]
  done
  check "$label: extract --partial leaves no temporaries" \
    [ -z "$(ls -A "$dir/partial" | grep -v -x -E "$(printf '%s|' a.bin b.txt c.dat "${damaged_list[@]/%/.partial}")")" ]
  case $label in
    cut-*)
      d=${damaged_list[0]}
      size=$(stat -c %s "$dir/partial/$d.partial")
      check "$label: $d.partial is a cut of the original, not padded" \
        bash -c "[ $size -lt $(stat -c %s "in/$d") ] && cmp -s -n $size '$dir/partial/$d.partial' 'in/$d'"
      ;;
  esac
done

# Three shapes where names and checksum entries meet, written by the independent writer: a member whose name
# differs from its entry only in case, a listed member that is missing, and a later unlisted member that wins a
# listed name. Each name is damaged: verify and list fail and name it, extract writes nothing under it.
# LABEL ; members NAME:BYTES,... ; entries NAME:BYTES,... ; the damaged name ; verify's message
shapes=(
  "name-case;viewer.txt:agree,NNtorvix.jar:jarbytes;viewer.txt:agree,NNTorvix.jar:jarbytes;NNTorvix.jar;member \"NNtorvix.jar\": not listed in the checksum record"
  "listed-missing;viewer.txt:agree;viewer.txt:agree,NNTorvix.jar:jarbytes;NNTorvix.jar;member \"NNTorvix.jar\" is listed in the checksum record but missing"
  "unlisted-wins;viewer.txt:agree,NNTorvix.jar:jarbytes,nntorvix.jar:14 other bytes;viewer.txt:agree,NNTorvix.jar:jarbytes;NNTorvix.jar;member \"nntorvix.jar\": not listed in the checksum record"
)
for row in "${shapes[@]}"; do
  IFS=';' read -r label members entries name pattern <<<"$row"
  dir=$work/shape-$label
  mkdir -p "$dir"
  python3 - "$dir/bad.arc" "$members" "$entries" <<'PY' || { check "$label: write" false; continue; }
import os, sys
sys.path.insert(0, os.environ["TORVIX_TEST_SUPPORT"])
import independent_writer as w
out, members, entries = sys.argv[1], sys.argv[2].split(","), sys.argv[3].split(",")
pairs = lambda items: [(n, c.encode()) for n, c in (item.split(":", 1) for item in items)]
records = b"".join(w.current_record(b"BIN ", 0, 1, w.bin_body(n, c)) for n, c in pairs(members))
records += w.current_record(b"CSUM", 0, 0, w.checksum_body(pairs(entries))) + b"END "
open(out, "wb").write(w.packed_file(b"INST", b"0300", 0x54565831, records))
PY
  "$tool" verify --quiet "$dir/bad.arc" >/dev/null 2>"$dir/verify.err"
  check "$label: verify exit status 1" [ $? -eq 1 ]
  check "$label: verify says /$pattern/" grep -q -F -- "$pattern" "$dir/verify.err"
  "$tool" list "$dir/bad.arc" >/dev/null 2>"$dir/list.err"
  check "$label: list exit status 1" [ $? -eq 1 ]
  check "$label: list says /$pattern/" grep -q -F -- "$pattern" "$dir/list.err"
  for opts in "" "--partial"; do
    "$tool" extract --quiet $opts "$dir/bad.arc" "$dir/out$opts" >/dev/null 2>&1
    check "$label: extract $opts exit status 1" [ $? -eq 1 ]
    check "$label: extract $opts writes viewer.txt" cmp -s <(printf agree) "$dir/out$opts/viewer.txt"
    check "$label: extract $opts writes nothing named $name" \
      [ -z "$(find "$dir/out$opts" -maxdepth 1 -iname "$name")" ]
    "$tool" extract --quiet $opts "$dir/bad.arc" "$dir/one$opts" "$name" >/dev/null 2>&1
    check "$label: extract $opts $name exit status 1" [ $? -eq 1 ]
    check "$label: extract $opts $name writes nothing named $name" \
      [ -z "$(find "$dir/one$opts" -maxdepth 1 -iname "$name" 2>/dev/null)" ]
  done
done

finish
