#!/usr/bin/env bash
# The archive tool reads the archive embedded in the built installer: list shows the seven members in order, and
# extract gives back each member byte for byte.
# Usage: embedded_archive_test.sh INSTPACK SETUP_EXE MEMBERS_DIR WORKDIR
set -u
tool=$1 setup=$2 members=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
failed=0
names=(viewer.txt NPTorvixP.dll NNTorvix.jar TVXUninst.exe torv.inf IETorv.dll IETorvDate)
expected=""
for name in "${names[@]}"; do expected+="$(stat -c %s "$members/$name")"$'\t'"$name"$'\n'; done
listing=$("$tool" list "$setup") || { echo "FAILED: list of $setup"; failed=1; }
if [ "$listing"$'\n' != "$expected" ]; then
  echo "FAILED: listing differs:"
  echo "$listing"
  failed=1
fi
"$tool" verify "$setup" | grep -q "ok, 7 members" || { echo "FAILED: verify"; failed=1; }
"$tool" extract --quiet "$setup" "$work/out" || { echo "FAILED: extract"; failed=1; }
for name in "${names[@]}"; do
  cmp -s "$members/$name" "$work/out/$name" || { echo "FAILED: $name differs"; failed=1; }
done
[ $failed -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
