"""PeFile: the parts of a Windows executable or DLL the build's checks read (Python's standard library only): its
sections, data directories, resources and import tables. Every structure is checked to lie inside the file; a
file that is no PE file, or whose structures point outside it, raises PeError."""

import struct

IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_MEM_EXECUTE = 0x20000000
DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_SECURITY = 4
DIRECTORY_DELAY_IMPORT = 13


class PeError(Exception):
    pass


class PeFile:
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
        # (address, size) of each data directory; the security directory's address is a file offset.
        self.directories = [self.unpack("<II", directories + 8 * i) for i in range(min(directory_count, 16))]
        self.directories += [(0, 0)] * (16 - len(self.directories))
        self.sections = []  # (name, rva, virtual size, raw offset, raw size, flags)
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

    def text(self, rva):
        """The zero-terminated ASCII text at `rva`."""
        at = self.offset_of(rva)
        end = self.data.find(b"\0", at)
        if end < 0:
            raise PeError("unterminated name at 0x%x" % rva)
        return self.data[at:end].decode("ascii", "replace")

    def code_bytes(self):
        return sum(raw_size for _, _, _, _, raw_size, flags in self.sections
                   if flags & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE))

    def signature(self):
        """(file offset, size) of the Authenticode certificate table; (0, 0) when the file is not signed."""
        offset, size = self.directories[DIRECTORY_SECURITY]
        return (offset, size) if offset else (0, 0)

    def resources(self):
        """Yields (type, id, size) of every resource; names are given as strings, ids as numbers."""
        rva = self.directories[DIRECTORY_RESOURCE][0]
        if rva == 0:
            return
        base = self.offset_of(rva)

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

    def imports(self):
        """Every imported function as "DLL!Name" (or "DLL!#ordinal"), from the import and delay-import tables."""
        found = []
        rva = self.directories[DIRECTORY_IMPORT][0]
        if rva:
            at = self.offset_of(rva)
            while True:
                lookup, _, _, name, first = self.unpack("<IIIII", at)
                if name == 0:
                    break
                found.extend(self._names(self.text(name), lookup or first))
                at += 20
        rva = self.directories[DIRECTORY_DELAY_IMPORT][0]
        if rva:
            at = self.offset_of(rva)
            while True:
                _, name, _, _, names, _, _, _ = self.unpack("<IIIIIIII", at)
                if name == 0:
                    break
                found.extend(self._names(self.text(name), names))
                at += 32
        return found

    def _names(self, dll, thunks_rva):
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
