#!/usr/bin/env python3
"""The functions a Windows executable or DLL imports, from its import and delay-import tables (Python's standard
library only), checked against an allow-list: one DLL!Name a line (DLL names compare without regard to case; '#'
starts a comment). Prints every import outside the list as FILE: DLL!Name and exits 1 when there is one; 2 when a
file cannot be read. With --list, prints every import of the files instead, one DLL!Name a line, sorted.

Usage: pe_imports.py --allow LIST FILE...
       pe_imports.py --list FILE..."""

import argparse
import sys

from pe_file import PeError, PeFile


def canonical(entry):
    dll, _, name = entry.partition("!")
    return dll.upper() + "!" + name


def read_allow_list(path):
    allowed = set()
    with open(path) as f:
        for line in f:
            entry = line.split("#", 1)[0].strip()
            if entry:
                allowed.add(canonical(entry))
    return allowed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--allow")
    group.add_argument("--list", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    try:
        allowed = read_allow_list(args.allow) if args.allow else None
    except OSError as error:
        print("pe_imports.py: %s" % error, file=sys.stderr)
        return 2
    listed = set()
    outside = 0
    for path in args.files:
        try:
            with open(path, "rb") as f:
                imports = PeFile(f.read()).imports()
        except (OSError, PeError) as error:
            print("pe_imports.py: %s: %s" % (path, error), file=sys.stderr)
            return 2
        if not imports:
            print("pe_imports.py: %s: imports nothing, which no Windows program does" % path, file=sys.stderr)
            return 2
        for entry in imports:
            if allowed is None:
                listed.add(entry)
            elif canonical(entry) not in allowed:
                print("%s: %s" % (path, entry))
                outside += 1
    if allowed is None:
        for entry in sorted(listed, key=canonical):
            print(entry)
        return 0
    if outside:
        print("%d imports outside %s: an import a program needs is added there on purpose, after checking that "
              "Windows XP and Server 2003 have it" % (outside, args.allow), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
