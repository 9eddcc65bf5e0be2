#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away 32-bit prefix (first argument), creating the prefix once.
# Used as the cross-compiling emulator of the win32 build, so CTest runs Windows test executables through it.
#   wine-run.sh PREFIX --start      create the prefix if needed and keep its wineserver running (until wine-stop.sh)
#   wine-run.sh PREFIX PROGRAM ARGS run PROGRAM; its exit status is this script's
set -u
prefix=$1
shift
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 </dev/null
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi

if [ "${1:-}" = "--start" ]; then
  # A persistent server and its service processes started here, detached from the caller's output, so that no test
  # inherits them (a test whose output pipe a service holds open would not end until the server does).
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  exit $?
fi

# The program's output goes through files: Wine's own helper processes that may start with it would otherwise keep
# the caller's pipes open after the program has ended.
out=$(mktemp)
err=$(mktemp)
wine "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
