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

import os

import argparse
import struct
import sys

RT_BITMAP = 2
IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_MEM_EXECUTE = 0x20000000


class PeError(Exception):
    pass


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe,) = self.unpack("<I", 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        _, section_count, _, _, _, optional_size, _ = self.unpack("<HHIIIHH", pe + 4)
        optional = pe + 24
        (magic,) = self.unpack("<H", optional)
        directories = optional + (96 if magic == 0x10B else 112)
        self.resource_rva, self.resource_size = self.unpack("<II", directories + 2 * 8)
        self.security_offset, self.security_size = self.unpack("<II", directories + 4 * 8)
        self.sections = []
        table = optional + optional_size
        for i in range(section_count):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, rva, raw_size, raw_offset = self.unpack("<IIII", entry + 8)
            (flags,) = self.unpack("<I", entry + 36)
            self.sections.append((name, rva, virtual_size, raw_offset, raw_size, flags))

    def unpack(self, layout, offset):
        size = struct.calcsize(layout)
        if offset < 0 or offset + size > len(self.data):
            raise PeError("structure at %d lies outside the file" % offset)
        return struct.unpack_from(layout, self.data, offset)

    def offset_of(self, rva):
        for _, start, virtual_size, raw_offset, raw_size, _ in self.sections:
            if start <= rva < start + max(virtual_size, raw_size):
                return raw_offset + rva - start
        raise PeError("address 0x%x is in no section" % rva)

    def code_bytes(self):
        return sum(raw_size for _, _, _, _, raw_size, flags in self.sections
                   if flags & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE))

    def resources(self):
        """Yields (type, id, size) of every resource; names are given as strings, ids as numbers."""
        if self.resource_rva == 0:
            return
        base = self.offset_of(self.resource_rva)

        def entries(directory):
            named, numbered = self.unpack("<HH", directory + 12)
            for i in range(named + numbered):
                key, target = self.unpack("<II", directory + 16 + 8 * i)
                if key & 0x80000000:
                    name_at = base + (key & 0x7FFFFFFF)
                    (length,) = self.unpack("<H", name_at)
                    key = self.data[name_at + 2:name_at + 2 + 2 * length].decode("utf-16-le")
                yield key, target

        for type_key, type_target in entries(base):
            for id_key, id_target in entries(base + (type_target & 0x7FFFFFFF)):
                for _, leaf in entries(base + (id_target & 0x7FFFFFFF)):
                    _, size = self.unpack("<II", base + leaf)
                    yield type_key, id_key, size


def split(data):
    pe = Pe(data)
    archive = 0
    bitmaps = 0
    for type_key, id_key, size in pe.resources():
        if isinstance(type_key, str) and type_key.upper() == "BINARY" and id_key == 113:
            archive += size
        elif type_key == RT_BITMAP:
            bitmaps += size
    signature = pe.security_size if pe.security_offset else 0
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
        "beyond": (pe.security_offset if signature else total) - archive - bitmaps,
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
