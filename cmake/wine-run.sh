#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away 32-bit prefix (first argument), creating the prefix once.
# Used as the cross-compiling emulator of the win32 build, so CTest runs Windows test executables through it.
set -u
prefix=$1
shift
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
