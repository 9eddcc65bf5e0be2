#!/usr/bin/env bash
# Stops the wineserver of a test prefix (first argument) at the end of a test run.
export WINEPREFIX="$1" WINEARCH=win32 WINEDEBUG=-all
[ -d "$1" ] && wineserver -k 2>/dev/null
exit 0
