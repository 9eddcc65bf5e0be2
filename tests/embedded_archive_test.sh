#!/usr/bin/env bash
# The archive tool reads the archive embedded in the built installer: list shows the seven members in order, and
# extract gives back each member byte for byte; copies whose archive no longer matches the program's seal.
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

# Copies of the program whose archive has one byte changed in place (the same size), the seal left as built. With
# the checksum record's tag changed the archive has no record left, and the seal condemns every member; with a byte
# changed inside a member's packed body the intact record judges the members one by one.
here=$(cd "$(dirname "$0")" && pwd)
python3 - "$setup" "$work" "$here/support/damage_archive.py" "$members/../payload.bin" <<'PY' ||
import subprocess, sys
setup, work, damage, payload = sys.argv[1:5]
exe = open(setup, "rb").read()
# The archive resource holds the build's payload archive (beside the members folder) byte for byte.
archive = open(payload, "rb").read()
at = exe.find(archive)
assert at > 0 and exe.find(archive, at + 1) < 0, "the archive is not found once in the program"
for label, action in (("no-record", ["flip-checksums-tag"]), ("jar-body", ["flip-member-in-place", "NNTorvix.jar"])):
    subprocess.run([sys.executable, damage, payload, work + "/bad.arc"] + action, check=True)
    bad = open(work + "/bad.arc", "rb").read()
    assert len(bad) == len(archive)
    open("%s/%s.exe" % (work, label), "wb").write(exe[:at] + bad + exe[at + len(archive):])
PY
  { echo "FAILED: damaged copies"; failed=1; }
"$tool" verify "$work/no-record.exe" >/dev/null 2>"$work/no-record.err"
[ $? -eq 1 ] || { echo "FAILED: verify of a copy without its checksum record, against its seal"; failed=1; }
grep -q "does not match the seal" "$work/no-record.err" || { echo "FAILED: the seal is not named"; failed=1; }
[ "$(grep -c 'member .*differs from the one the program was built with' "$work/no-record.err")" -eq 7 ] ||
  { echo "FAILED: not every member is damaged"; failed=1; }
"$tool" list "$work/no-record.exe" >/dev/null 2>&1
[ $? -eq 1 ] || { echo "FAILED: list of a copy without its checksum record"; failed=1; }
"$tool" extract --quiet "$work/no-record.exe" "$work/no-record" >/dev/null 2>&1
[ $? -eq 1 ] && [ -z "$(ls -A "$work/no-record" 2>/dev/null)" ] ||
  { echo "FAILED: extract from a copy without its checksum record wrote members"; failed=1; }
"$tool" verify "$work/jar-body.exe" >/dev/null 2>"$work/jar-body.err"
[ $? -eq 1 ] && grep -q 'member "NNTorvix.jar"' "$work/jar-body.err" &&
  [ "$(grep -c 'member "' "$work/jar-body.err")" -eq 1 ] && ! grep -q "seal" "$work/jar-body.err" ||
  { echo "FAILED: with the record intact only the changed member is damaged"; failed=1; }

[ $failed -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
