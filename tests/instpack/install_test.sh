#!/usr/bin/env bash
# cmake --install of a build into a prefix of its own: bin/instpack runs from there, share/man/man1/instpack.1
# renders without warnings, and the page names every option that the tool's help gives for each command.
# Usage: install_test.sh BUILD_DIR WORKDIR
set -u
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
source "$(dirname "$0")/../support/test_tally.sh"

check "cmake --install into $work/prefix" cmake --install "$build" --prefix "$work/prefix"
tool=$work/prefix/bin/instpack
page=$work/prefix/share/man/man1/instpack.1
check "the installed tool runs" bash -c '"$1" --version | grep -q "^instpack "' _ "$tool"
check "the manual page is installed" [ -f "$page" ]
check "the manual page renders without warnings" bash -c \
  '[ -z "$(groff -man -ww -z "$1" 2>&1)" ] && MANWIDTH=100 man -l "$1" 2>/dev/null | grep -q "instpack - pack"' _ "$page"
# The page as text, its hyphens plain, so that every option of every command's help can be looked up in it.
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')
for command in "" create list extract verify; do
  for option in $("$tool" $command --help | grep -o -E -- '(^|[ ,[])--?[a-zA-Z][a-z-]*' | sed 's/^[ ,[]//' | sort -u); do
    check "the manual page names ${command:-instpack} $option" grep -q -F -e "$option" <<<"$text"
  done
done
finish
