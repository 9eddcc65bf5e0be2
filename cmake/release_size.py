#!/usr/bin/env python3
"""Where the bytes of a Windows executable go: the embedded archive (resource "BINARY" 113), the bitmaps (every
RT_BITMAP resource), the code (the executable sections), the Authenticode signature, and the rest (headers, data,
imports, relocations, the other resources, alignment); and, given them, the size of each member packed into the
archive and how it was packed. With --budget N it fails (exit 1) when everything beyond the archive and the bitmaps
takes more than N bytes before signing: the signature, whose size follows the certificate chain of whoever signs, is
shown but not counted against the budget. With --total-budget N it fails when the whole file, signed as it is, takes
more than N bytes.

Usage: release_size.py EXE [--budget BYTES] [--total-budget BYTES] [--member FILE]... [--packing FILE]
                       [--report FILE]"""

import argparse
import os
import sys

from pe_file import PeError, PeFile

RT_BITMAP = 2


def split(data):
    pe = PeFile(data)
    archive = 0
    bitmaps = 0
    for type_key, id_key, size in pe.resources():
        if isinstance(type_key, str) and type_key.upper() == "BINARY" and id_key == 113:
            archive += size
        elif type_key == RT_BITMAP:
            bitmaps += size
    signature_offset, signature = pe.signature()
    code = pe.code_bytes()
    total = len(data)
    return {
        "total": total,
        "archive": archive,
        "bitmaps": bitmaps,
        "code": code,
        "signature": signature,
        "rest": total - archive - bitmaps - code - signature,
        # The signature is the certificate table at the file's end: the bytes before it are those signed.
        "beyond": (signature_offset if signature else total) - archive - bitmaps,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("exe")
    parser.add_argument("--budget", type=int)
    parser.add_argument("--total-budget", type=int)
    parser.add_argument("--member", action="append", default=[])
    parser.add_argument("--packing")
    parser.add_argument("--report")
    args = parser.parse_args()
    try:
        with open(args.exe, "rb") as f:
            data = f.read()
        parts = split(data)
        members = [(os.path.basename(path), os.path.getsize(path)) for path in args.member]
        packing = None
        if args.packing:
            with open(args.packing) as f:
                packing = f.read().strip()
    except (OSError, PeError) as error:
        print("release_size.py: %s: %s" % (args.exe, error), file=sys.stderr)
        return 1
    if parts["archive"] == 0:
        print("release_size.py: %s: no resource BINARY 113" % args.exe, file=sys.stderr)
        return 1

    first = "%s: %d bytes" % (args.exe, parts["total"])
    if args.total_budget is not None:
        first += " (budget %d)" % args.total_budget
    lines = [first]
    for key, label in (("archive", "embedded archive (BINARY 113)"), ("bitmaps", "bitmaps"),
                       ("code", "code (executable sections)"), ("signature", "Authenticode signature"),
                       ("rest", "the rest (headers, data, imports, relocations, other resources)")):
        lines.append("  %-66s %8d" % (label, parts[key]))
    beyond = "  %-66s %8d" % ("beyond the archive and the bitmaps, before signing", parts["beyond"])
    if args.budget is not None:
        beyond += " (budget %d)" % args.budget
    lines.append(beyond)
    if members:
        lines.append("the archive's members%s" % (" (%s)" % packing if packing else ""))
        for name, size in members:
            lines.append("  %-66s %8d" % (name, size))
        lines.append("  %-66s %8d" % ("all members", sum(size for _, size in members)))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text)
    if args.budget is not None and parts["beyond"] > args.budget:
        print("release_size.py: %s: %d bytes beyond the archive and the bitmaps before signing, over the budget of %d"
              % (args.exe, parts["beyond"], args.budget), file=sys.stderr)
        return 1
    if args.total_budget is not None and parts["total"] > args.total_budget:
        print("release_size.py: %s: %d bytes, over the budget of %d" % (args.exe, parts["total"], args.total_budget),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
