#!/usr/bin/env bash
# Runs a Windows program under Wine in a throw-away 32-bit prefix (first argument), creating the prefix once.
# Used as the cross-compiling emulator of the win32 build, so CTest runs Windows test executables through it.
#   wine-run.sh PREFIX --start      create the prefix if needed and keep its wineserver running (until wine-stop.sh)
#   wine-run.sh PREFIX --dpi N ...  first set the display scale the prefix's programs see to N dots per inch (96,
#                                   120, 144, ...), then do what the rest of the arguments say (nothing if none)
#   wine-run.sh PREFIX PROGRAM ARGS run PROGRAM; its exit status is this script's
#   wine-run.sh PREFIX --desktop LAUNCHER PROGRAM ARGS
#                                   the same inside a Wine virtual desktop of its own on an Xvfb display of its own:
#                                   windows of other runs are neither found nor drawn over its own (pixels read back
#                                   are its own), and Wine shows and hides top-level windows at once instead of
#                                   waiting for a window manager. LAUNCHER is desktop_launcher.exe, which hands the
#                                   program's exit status back through a file.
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

if [ "${1:-}" = "--dpi" ]; then
  # Wine 8 takes the system DPI from the user's LogPixels before the machine's (Hardware Profiles\Current).
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$2" /f </dev/null >/dev/null 2>&1 || exit 1
  shift 2
  [ $# -eq 0 ] && exit 0
fi

if [ "${1:-}" = "--start" ]; then
  # A persistent server and its service processes started here, detached from the caller's output, so that no test
  # inherits them (a test whose output pipe a service holds open would not end until the server does).
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  exit $?
fi

# A host path as the prefix sees it through drive Z:.
windows_path() { local path; path=$(realpath -m "$1"); echo "Z:${path//\//\\}"; }

# The program's output goes through files: Wine's own helper processes that may start with it would otherwise keep
# the caller's pipes open after the program has ended.
out=$(mktemp)
err=$(mktemp)
if [ "${1:-}" = "--desktop" ]; then
  launcher=$2
  program=$3
  shift 3
  record=$(mktemp)
  rm -f "$record"
  source "$(dirname "$0")/../scripts/private_display.sh"
  start_private_display || exit 1
  wine explorer "/desktop=torvix$$,1024x768" "$(windows_path "$launcher")" "$(windows_path "$record")" \
    "$(windows_path "$program")" "$@" >"$out" 2>"$err"
  stop_private_display
  status=$({ tr -d "\r\n" <"$record"; } 2>/dev/null)
  rm -f "$record"
  if [ -z "$status" ]; then
    echo "wine-run.sh: $program left no exit status (it did not start or did not end)" >>"$err"
    status=1
  fi
else
  wine "$@" >"$out" 2>"$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
