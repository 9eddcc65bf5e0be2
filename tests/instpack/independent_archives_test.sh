#!/usr/bin/env bash
# Archives from a second writer (independent_writer.py, which knows the format only from its description) read by
# instpack: for every case the member list with object-table indices, the outcome of verify, and the bytes of every
# member an extraction finds by name (all at once, and by upper-cased names one call), against what the writer meant;
# then archives made by instpack create, read back by the writer's own strict reader.
# Usage: independent_archives_test.sh INSTPACK WORKDIR
set -u
export LC_ALL=C
tool=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

source "$here/../support/test_tally.sh"

if ! python3 "$here/../support/independent_writer.py" gen "$work/cases" >"$work/gen.log" 2>&1; then
  cat "$work/gen.log"
  echo "0 passed, 1 failed"
  exit 1
fi

# check_members CASE DIR [partial]: DIR holds exactly the expected whole members, each found by name without regard
# to case, and with "partial" also what arrived of each member cut short, as NAME.partial
check_members() {
  local c=$1 dir=$2 with_partial=${3:-} count=0
  check_files "$c" "$dir" "$c/expect.members" "" ""
  [ -n "$with_partial" ] && check_files "$c" "$dir" "$c/expect.partial" .partial p
  local got
  got=$(find "$dir" -maxdepth 1 -type f | wc -l)
  if [ "$got" -eq "$count" ]; then pass; else fail "$c: $got files extracted to $dir, expected $count"; fi
}

# check_files CASE DIR LIST SUFFIX PREFIX: each NAME<TAB>FILE of LIST is in DIR as NAME+SUFFIX (any case), holding
# members/PREFIX+FILE; counts into check_members' count
check_files() {
  local c=$1 dir=$2 list=$3 suffix=$4 prefix=$5 name file found
  while IFS=$'\t' read -r name file; do
    count=$((count + 1))
    found=$(find "$dir" -maxdepth 1 -type f -iname "$name$suffix" 2>/dev/null)
    if [ -z "$found" ] || [ "$(printf '%s\n' "$found" | wc -l)" -ne 1 ]; then
      fail "$c: member '$name' not extracted to $dir as $name$suffix"
    elif cmp -s "$found" "$c/members/$prefix$file"; then
      pass
    else
      fail "$c: $name$suffix differs ($(cmp "$found" "$c/members/$prefix$file" 2>&1))"
    fi
  done <"$list"
}

for c in "$work"/cases/*/; do
  c=${c%/}
  name=$(basename "$c")
  arc=$c/archive.inst
  want=$(cat "$c/expect.verify")

  "$tool" verify --quiet "$arc" >"$c/verify.out" 2>&1
  got=$?
  if [ -z "$want" ] || [ "$got" -eq "$want" ]; then pass; else
    fail "$name: verify exit status $got, expected $want"
    sed 's/^/    /' "$c/verify.out"
  fi

  "$tool" list "$arc" >"$c/list.out" 2>"$c/list.err"
  got=$?
  if cmp -s "$c/list.out" "$c/expect.list" && { [ -z "$want" ] || [ "$got" -eq "$want" ]; }; then pass; else
    fail "$name: list (exit status $got)"
    diff "$c/expect.list" "$c/list.out" | sed 's/^/    /'
  fi

  # SIZE<TAB>PACKED<TAB>PACKING<TAB>INDEX<TAB>CRC32<TAB>NAME[<TAB>damaged: REASON] and a totals line: packed size,
  # packing and the reason are the tool's own account, the CRC-32 the checksum record's, the rest is the format's
  "$tool" list --long "$arc" 2>/dev/null | grep -v '^total' | cut -f1,4,6- | sed 's/\tdamaged: .*/\tdamaged/' >"$c/long.out"
  if cmp -s "$c/long.out" "$c/expect.long"; then pass; else
    fail "$name: list --long (size, index, name)"
    diff "$c/expect.long" "$c/long.out" | sed 's/^/    /'
  fi

  [ -f "$c/expect.members" ] || continue
  # A winning member cut short is damaged: extract writes it only with --partial, as NAME.partial, and fails.
  cut=""
  [ -s "$c/expect.partial" ] && cut=1
  extract_want=$(cat "$c/expect.extract")
  partial=()
  [ -n "$want" ] && [ -z "$cut" ] || partial=(--partial)
  if [ -n "$cut" ] && [ -n "$want" ]; then
    "$tool" extract --quiet "$arc" "$c/strict" >"$c/strict.out" 2>&1
    got=$?
    if [ "$got" -eq 1 ]; then pass; else fail "$name: extract without --partial, exit status $got, expected 1"; fi
    check_members "$c" "$c/strict"
  fi
  # Extracting everything cannot write a member without a name: that is told by the exit status too.
  all_want=$extract_want
  if [ -n "$all_want" ] && grep -q $'\t$' "$c/expect.list"; then all_want=1; fi
  "$tool" extract --quiet "${partial[@]}" "$arc" "$c/all" >"$c/extract.out" 2>&1
  got=$?
  if [ -z "$all_want" ] || [ "$got" -eq "$all_want" ]; then pass; else
    fail "$name: extract exit status $got, expected $all_want"
    sed 's/^/    /' "$c/extract.out"
  fi
  check_members "$c" "$c/all" "${partial[@]}"
  # A member whose record ends before its size field's count is named as cut short by verify and extract.
  if [ "$name" = body_shorter_than_member ]; then
    for member in short.txt shortlz.txt; do
      if grep -q "member \"$member\": cut short" "$c/extract.out" &&
         grep -q "member \"$member\": cut short" "$c/verify.out"; then pass; else
        fail "$name: no message that $member is cut short"
      fi
    done
    if grep -q 'next.txt": cut short' "$c/extract.out"; then fail "$name: a whole member is called cut short"; else pass; fi
  fi

  if [ -s "$c/expect.members" ]; then
    upper=()
    while IFS=$'\t' read -r member _; do upper+=("${member^^}"); done <"$c/expect.members"
    if [ ${#partial[@]} -gt 0 ]; then
      while IFS=$'\t' read -r member _; do upper+=("${member^^}"); done <"$c/expect.partial"
    fi
    "$tool" extract --quiet "${partial[@]}" "$arc" "$c/named" "${upper[@]}" >"$c/named.out" 2>&1
    got=$?
    if [ -z "$extract_want" ] || [ "$got" -eq "$extract_want" ]; then pass; else
      fail "$name: extract by upper-case names, exit status $got"
      sed 's/^/    /' "$c/named.out"
    fi
    check_members "$c" "$c/named" "${partial[@]}"
  fi
done

# The other way round: archives made by instpack create, read by the writer's strict reader, which also reports
# any departure from the format's rules (LZ copies from unwritten window positions, end tokens and padding,
# run-length bodies other than the format's encoding, header words, multi-stream block order).
mkdir -p "$work/create/in"
inputs=()
for c in "$work"/cases/seed_00000000 "$work"/cases/large_members "$work"/cases/packing_mixed; do
  while IFS=$'\t' read -r member file; do
    cp "$c/members/$file" "$work/create/in/$member"
    inputs+=("$work/create/in/$member")
  done <"$c/expect.members"
done
opts_list=("" "--packing store" "--packing rle" "--fast" "--seed 0xFFFFFFFF --version 0301" "--multistream"
           "--multistream --max-active 1" "--multistream --max-active 2 --packing rle" "--multistream --fast")
for k in "${!opts_list[@]}"; do
  read -r -a opts <<<"${opts_list[$k]}"
  arc=$work/create/$k.inst
  if ! "$tool" create --quiet "${opts[@]}" -o "$arc" "${inputs[@]}" >"$work/create/$k.log" 2>&1; then
    fail "create ${opts_list[$k]}"
    continue
  fi
  active=$(sed -n 's/.*--max-active \([0-9]*\).*/\1/p' <<<"${opts_list[$k]}")
  python3 "$here/../support/independent_writer.py" read "$arc" "$work/create/$k" $active >"$work/create/$k.list" \
    2>"$work/create/$k.notes"
  if [ $? -eq 0 ]; then pass; else
    fail "create ${opts_list[$k]}: the archive breaks the format's rules"
    sed 's/^/    /' "$work/create/$k.notes"
  fi
  i=0
  ok=1
  for f in "${inputs[@]}"; do
    line=$(sed -n "$((i + 1))p" "$work/create/$k.list")
    if [ "$line" != "$(stat -c %s "$f")"$'\t'"$(basename "$f")" ] || ! cmp -s "$f" "$work/create/$k/$i"; then
      ok=0
      fail "create ${opts_list[$k]}: member $i ($(basename "$f")) read back as '$line'"
    fi
    i=$((i + 1))
  done
  [ "$(wc -l <"$work/create/$k.list")" -eq "$i" ] || { ok=0; fail "create ${opts_list[$k]}: member count"; }
  [ $ok -eq 1 ] && pass
done

finish
