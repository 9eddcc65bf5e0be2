#!/usr/bin/env bash
# The shipped programs import only functions of the project's allow-list, all of which Windows XP and Server 2003
# have (cmake/allowed_imports.txt); and, when a program built with the posix threading model's runtime is given,
# the check refuses it, naming the Vista function that runtime imports (so the check sees what the XP loader refuses).
# Usage: shipped_imports_test.sh ALLOW_LIST SHIPPED... [--refused POSIX_PROGRAM]
set -u
here=$(dirname "$0")/../cmake
allow=$1
shift
shipped=()
refused=
while [ $# -gt 0 ]; do
  case $1 in
    --refused) refused=$2; shift 2 ;;
    *) shipped+=("$1"); shift ;;
  esac
done
failed=0
for program in "${shipped[@]}"; do
  if ! python3 "$here/pe_imports.py" --allow "$allow" "$program"; then
    echo "FAILED: $program imports what the allow-list does not hold"
    failed=1
  fi
done
if [ -n "$refused" ]; then
  output=$(python3 "$here/pe_imports.py" --allow "$allow" "$refused" 2>&1)
  status=$?
  if [ $status -ne 1 ] || ! grep -q '!GetTickCount64$' <<<"$output"; then
    echo "FAILED: the posix-model program $refused passed the check (status $status): $output"
    failed=1
  fi
fi
[ $failed -eq 0 ] && echo "${#shipped[@]} programs import only allowed functions"
exit $failed
