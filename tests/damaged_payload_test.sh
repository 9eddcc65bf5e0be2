#!/usr/bin/env bash
# One-byte damage to the archive the build embeds, member by member: a case bit flipped in its name, each of the 13
# bytes of its record header changed, and the archive cut where its record starts. Every such archive must make
# the member's name damaged: list, verify and extract fail, and extract writes no file of that name (with
# --partial at most NAME.partial, or the member whole when it was read before damage to the archive's records). The archives and their list (cases.txt: LABEL<TAB>MEMBER<TAB>FILE, the intact
# archive first as "intact") stay in WORKDIR/cases for damaged_payload_installers_test, which runs the installers'
# logic over each. A change that alters nothing a user gets (a stored packing type changed into another that also
# means stored, an unused length field of a carried record) may pass, but then verify must say ok and extract must
# give every member exactly as the intact archive holds it.
# Usage: damaged_payload_test.sh INSTPACK ARCHIVE WORKDIR
set -u
export LC_ALL=C
tool=$1 archive=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
damage=$here/support/damage_archive.py
rm -rf "$work"
mkdir -p "$work/cases"
cd "$work"
source "$here/support/test_tally.sh"

names=(viewer.txt NPTorvixP.dll NNTorvix.jar TVXUninst.exe torv.inf IETorv.dll IETorvDate)
cp "$archive" cases/intact.arc
printf 'intact\t-\t%s\n' "$work/cases/intact.arc" >cases.txt
for name in "${names[@]}"; do
  kinds=("flip-name-case" "cut-record")
  for k in $(seq 0 12); do kinds+=("flip-header $k"); done
  for kind in "${kinds[@]}"; do
    read -r action byte <<<"$kind"
    label="$name-$action${byte:+-$byte}"
    python3 "$damage" "$archive" "cases/$label.arc" "$action" "$name" ${byte:+"$byte"} ||
      { check "$label: damage" false; continue; }
    printf '%s\t%s\t%s\n' "$label" "$name" "$work/cases/$label.arc" >>cases.txt
  done
done

"$tool" verify --quiet cases/intact.arc >/dev/null 2>&1
check "intact: verify exit status 0" [ $? -eq 0 ]
"$tool" extract --quiet cases/intact.arc intact >/dev/null 2>&1
check "intact: extract exit status 0" [ $? -eq 0 ]

# Whether FOLDER lacks a file of the member's name, in any case.
lacks() { [ ! -d "$1" ] || [ -z "$(ls -A "$1" | grep -i -x -F -- "$2")" ]; }
harmless=0

while IFS=$'\t' read -r label name file; do
  [ "$label" = intact ] && continue
  dir=$work/out/$label
  mkdir -p "$dir"
  "$tool" verify --quiet "$file" >/dev/null 2>"$dir/verify.err"
  got=$?
  if [ $got -eq 0 ]; then
    harmless=$((harmless + 1))
    "$tool" extract --quiet "$file" "$dir/all" >/dev/null 2>&1
    check "$label: verify says ok, so extract succeeds" [ $? -eq 0 ]
    check "$label: verify says ok, so every member is as intact" diff -r intact "$dir/all"
    continue
  fi
  check "$label: verify exit status $got, expected 1" [ $got -eq 1 ]
  "$tool" list "$file" >/dev/null 2>"$dir/list.err"
  got=$?
  check "$label: list exit status $got, expected 1" [ $got -eq 1 ]
  "$tool" extract --quiet "$file" "$dir/all" >/dev/null 2>&1
  got=$?
  check "$label: extract exit status $got, expected 1" [ $got -eq 1 ]
  check "$label: extract writes no $name" lacks "$dir/all" "$name"
  "$tool" extract --quiet "$file" "$dir/one" "$name" >/dev/null 2>&1
  got=$?
  check "$label: extract $name exit status $got, expected 1" [ $got -eq 1 ]
  check "$label: extract $name writes nothing of that name" lacks "$dir/one" "$name"
  "$tool" extract --quiet --partial "$file" "$dir/partial" >/dev/null 2>&1
  got=$?
  check "$label: extract --partial exit status $got, expected 1" [ $got -eq 1 ]
  # An archive damaged in its records gives, with --partial, the members read before the damage: one of them may be
  # this member, whole, but never other bytes under its name.
  if lacks "$dir/partial" "$name"; then
    pass
  else
    check "$label: extract --partial writes $name only as the intact one" cmp -s "intact/$name" "$dir/partial/$name"
    check "$label: ... and only from an archive damaged in its records" grep -q "cut short or damaged at offset" \
      "$dir/verify.err"
  fi
done <cases.txt
echo "$harmless of $(($(wc -l <cases.txt) - 1)) changes alter nothing a user gets"

finish
