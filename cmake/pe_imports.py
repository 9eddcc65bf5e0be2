#!/usr/bin/env python3
"""The functions a Windows executable or DLL imports, from its import and delay-import tables (Python's standard
library only), checked against an allow-list: one DLL!Name a line (DLL names compare without regard to case; '#'
starts a comment). Prints every import outside the list as FILE: DLL!Name and exits 1 when there is one; 2 when a
file cannot be read. With --list, prints every import of the files instead, one DLL!Name a line, sorted.

Usage: pe_imports.py --allow LIST FILE...
       pe_imports.py --list FILE..."""

import argparse
import struct
import sys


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
        if magic not in (0x10B, 0x20B):
            raise PeError("unknown optional header 0x%x" % magic)
        self.wide = magic == 0x20B
        directories = optional + (112 if self.wide else 96)
        (directory_count,) = self.unpack("<I", directories - 4)
        self.directories = [self.unpack("<II", directories + 8 * i) for i in range(min(directory_count, 16))]
        self.sections = []
        table = optional + optional_size
        for i in range(section_count):
            virtual_size, rva, raw_size, raw_offset = self.unpack("<IIII", table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def unpack(self, layout, offset):
        size = struct.calcsize(layout)
        if offset < 0 or offset + size > len(self.data):
            raise PeError("structure at %d lies outside the file" % offset)
        return struct.unpack_from(layout, self.data, offset)

    def offset_of(self, rva):
        for start, size, raw_offset in self.sections:
            if start <= rva < start + size:
                return raw_offset + rva - start
        raise PeError("address 0x%x is in no section" % rva)

    def text(self, rva):
        at = self.offset_of(rva)
        end = self.data.find(b"\0", at)
        if end < 0:
            raise PeError("unterminated name at 0x%x" % rva)
        return self.data[at:end].decode("ascii", "replace")

    def names(self, dll, thunks_rva):
        """The names (or #ordinals) of one DLL's imports, from its table of thunks."""
        layout, ordinal_bit = ("<Q", 1 << 63) if self.wide else ("<I", 1 << 31)
        step = struct.calcsize(layout)
        at = self.offset_of(thunks_rva)
        while True:
            (thunk,) = self.unpack(layout, at)
            if thunk == 0:
                return
            if thunk & ordinal_bit:
                yield "%s!#%d" % (dll, thunk & 0xFFFF)
            else:
                yield "%s!%s" % (dll, self.text((thunk & 0x7FFFFFFF) + 2))
            at += step

    def imports(self):
        found = []
        if len(self.directories) > 1 and self.directories[1][0]:
            at = self.offset_of(self.directories[1][0])
            while True:
                lookup, _, _, name, first = self.unpack("<IIIII", at)
                if name == 0:
                    break
                found.extend(self.names(self.text(name), lookup or first))
                at += 20
        if len(self.directories) > 13 and self.directories[13][0]:
            at = self.offset_of(self.directories[13][0])
            while True:
                _, name, _, _, names, _, _, _ = self.unpack("<IIIIIIII", at)
                if name == 0:
                    break
                found.extend(self.names(self.text(name), names))
                at += 32
        return found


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
                imports = Pe(f.read()).imports()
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
