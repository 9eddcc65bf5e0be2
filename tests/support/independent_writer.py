#!/usr/bin/env python3
"""A second, independent writer of the installer's chunk archives, for cross-checking the reader.

It knows the format only as the format is described (outer packed file, current and legacy record framings, "BIN "
members, "MSTR" multi-streams, the LZ and word run-length packings) and shares no code with the C++ library. Next to
each archive it writes what a correct reader must make of it, worked out by a small model of the loader: the top-level
"BIN " members in document order with their object-table indices, and the bytes a lookup by name returns.

    independent_writer.py selftest        round trips of its own encoders and the format's worked examples
    independent_writer.py read ARCHIVE DIR [MAX_ACTIVE]
                                          reads a flat archive (top-level members, one multi-stream) strictly:
                                          SIZE<TAB>NAME lines, contents in DIR/0, 1, ..., rule breaks on stderr
    independent_writer.py gen OUTDIR      one directory per case: archive.inst, expect.list, expect.long,
                                          expect.verify (status, empty: not checked), expect.members
                                          (NAME<TAB>FILE under members/; absent: extraction not checked),
                                          expect.partial (members cut short: NAME<TAB>pFILE, what arrived),
                                          expect.extract (extract's status, empty: not checked)
"""
import os
import random
import struct
import sys
import zlib

REGISTERED = (b"BIN ", b"MSTR")  # the tags the library makes chunks for; every other tag is skipped
END = b"END "
V0300 = struct.unpack("<I", b"0300")[0]


def word(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def version_word(v):
    return struct.unpack("<I", v)[0]


# ---------------------------------------------------------------------------------------------- scrambling

def scramble(body, seed):
    state = seed & 0xFFFFFFFF
    out = bytearray(body)
    for k in range(len(out)):
        state = ((state * 1103515245 + 12345) & 0xFFFFFFFF) % 2147483647
        out[k] ^= state & 0xFF
    return bytes(out)


def packed_file(magic, version, seed, records, end_token=True, word3_delta=None):
    """The outer layer: raw header, seed, 0, body byte count, scrambled body (LZ-packed below "0300").
    word3_delta: word 3 as the body size plus this, or 0 (a writer that never patched it) when it is "zero"."""
    body = records if version_word(version) >= V0300 else lz_encode(records, end_token=end_token)
    count = len(body) + (word3_delta or 0) if word3_delta != "zero" else 0
    return magic + version + word(seed) + word(0) + word(count) + scramble(body, seed)


# ---------------------------------------------------------------------------------------------- LZ bit format

class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0

    def put(self, value, n):
        self.acc = (self.acc << n) | (value & ((1 << n) - 1))
        self.bits += n
        while self.bits >= 8:
            self.bits -= 8
            self.out.append((self.acc >> self.bits) & 0xFF)
        self.acc &= (1 << self.bits) - 1

    def finish(self):
        if self.bits:
            self.put(0, 8 - self.bits)
        return bytes(self.out)


def lz_encode(data, mode="greedy", end_token=True, candidates=48):
    """Literal runs of up to 8 bytes and greedy matches of 2 to 17 bytes; output byte i sits at window
    position (i + 1) mod 4096, so a match from earlier output s starts at position (s + 1) mod 4096, never 0."""
    bw = BitWriter()
    pending = bytearray()

    def flush():
        while pending:
            run = pending[:8]
            del pending[:8]
            bw.put(1, 1)
            bw.put(len(run) - 1, 3)
            for b in run:
                bw.put(b, 8)

    chains = {}
    n = len(data)

    def remember(k):
        if k + 1 < n:
            chains.setdefault(data[k:k + 2], []).append(k)

    i = 0
    while i < n:
        best_len, best_src = 0, 0
        if mode == "greedy" and i + 1 < n:
            for s in reversed(chains.get(data[i:i + 2], [])[-candidates:]):
                if i - s > 4095:
                    break
                if (s + 1) % 4096 == 0:
                    continue
                length = 0
                while length < 17 and i + length < n and data[s + length] == data[i + length]:
                    length += 1
                if length > best_len:
                    best_len, best_src = length, s
                    if length == 17:
                        break
        if best_len >= 2:
            flush()
            bw.put(0, 1)
            bw.put((best_src + 1) % 4096, 12)
            bw.put(best_len - 2, 4)
            for k in range(i, i + best_len):
                remember(k)
            i += best_len
        else:
            pending.append(data[i])
            remember(i)
            i += 1
    flush()
    if end_token:
        bw.put(0, 1)
        bw.put(0, 12)
    return bw.finish()


def lz_decode(packed):
    """Reference decoder for the self-test (a missing field reads as 0, as the reader does)."""
    bitpos = 0
    total = len(packed) * 8

    def take(n):
        nonlocal bitpos
        v = 0
        for _ in range(n):
            if bitpos >= total:
                return 0
            v = (v << 1) | ((packed[bitpos >> 3] >> (7 - (bitpos & 7))) & 1)
            bitpos += 1
        return v

    window = bytearray(4096)
    wp = 1
    out = bytearray()
    while True:
        if take(1):
            for _ in range(take(3) + 1):
                b = take(8)
                window[wp] = b
                wp = (wp + 1) % 4096
                out.append(b)
        else:
            p = take(12)
            if p == 0:
                return bytes(out)
            for k in range(take(4) + 2):
                b = window[(p + k) % 4096]
                window[wp] = b
                wp = (wp + 1) % 4096
                out.append(b)


# ---------------------------------------------------------------------------------------------- word run-length

def rle_encode(data):
    n = len(data)
    if n == 0:
        return b""
    count = (n + 3) // 4
    padded = bytes(data) + bytes(4 * count - n)
    words = [padded[4 * k:4 * k + 4] for k in range(count)]
    out = bytearray()
    pending = []

    def emit_literals():
        out.append(len(pending) - 1)
        for w in pending:
            out.extend(w)
        pending.clear()

    k = 0
    while k < count:
        if len(pending) == 16:
            emit_literals()
        if k == count - 1 or words[k] != words[k + 1]:
            pending.append(words[k])
        else:
            if pending:
                emit_literals()
            repeats = 0
            w = words[k]
            while k + 1 < count and words[k + 1] == w and repeats < 240:
                repeats += 1
                k += 1
            out.append(15 + repeats)
            out.extend(w)
        k += 1
    if pending:
        emit_literals()
    return word(n) + bytes(out)


def rle_decode(packed):
    if not packed:
        return b""
    n = struct.unpack("<I", packed[:4])[0]
    out = bytearray()
    p = 4
    while len(out) < n:
        t = packed[p]
        p += 1
        if t >= 16:
            out.extend(packed[p:p + 4] * (t - 14))
            p += 4
        else:
            out.extend(packed[p:p + 4 * (t + 1)])
            p += 4 * (t + 1)
    return bytes(out[:n])


# ---------------------------------------------------------------------------------------------- bodies and records

def bin_body(name, contents, zero_terminated=False, size=None):
    """A "BIN " body: size, the name (length form, or characters and a zero byte in "0100"), contents."""
    size = len(contents) if size is None else size
    name = name.encode("latin-1") if isinstance(name, str) else (name or b"")
    if zero_terminated:
        return word(size) + name + b"\0" + contents
    return word(size) + word(len(name)) + name + contents


def checksum_body(entries):
    """A "CSUM" body for (name, contents) entries: the count; per entry the name's length, the name, the size and the
    CRC-32 of the contents; then the CRC-32 of every byte before it."""
    listed = word(len(entries))
    for name, contents in entries:
        name = name.encode("latin-1") if isinstance(name, str) else (name or b"")
        listed += word(len(name)) + name + word(len(contents)) + word(zlib.crc32(contents) & 0xFFFFFFFF)
    return listed + word(zlib.crc32(listed) & 0xFFFFFFFF)


def pack(body, packing_type, lz_mode="greedy", lz_end=True):
    if packing_type == 1:
        return lz_encode(body, lz_mode, lz_end)
    if packing_type == 2:
        return rle_encode(body)
    return body


def current_record(tag, parent, packing_byte, body, **lz):
    packed = pack(body, packing_byte & 0x7F, **lz)
    return tag + word(5 + len(packed)) + word(parent) + bytes([packing_byte]) + packed


class Reader:
    """What a chunk body reader sees: reads past the end give zeros and end the stream."""

    def __init__(self, data):
        self.data, self.pos, self.ended = data, 0, False

    def int32(self):
        if self.ended:
            return 0
        if len(self.data) - self.pos < 4:
            self.ended, self.pos = True, len(self.data)
            return 0
        v = struct.unpack("<i", self.data[self.pos:self.pos + 4])[0]
        self.pos += 4
        return v

    def byte(self):
        if self.ended or self.pos >= len(self.data):
            self.ended = True
            return 0
        self.pos += 1
        return self.data[self.pos - 1]

    def bytes(self, n):
        self.arrived = 0
        if self.ended:
            return bytes(n)
        got = self.data[self.pos:self.pos + max(n, 0)]
        self.pos += len(got)
        self.arrived = len(got)
        if n > len(got) or n <= 0:
            self.ended = True
        return got + bytes(n - len(got))


class RleReader:
    """A body read through the word run-length decoder exactly as the reader runs it: the group state lives on
    across the end of one packed stream, and a read at the end of one takes the next length word."""

    def __init__(self, packed):
        self.src = Reader(packed)
        self.remaining = self.group = self.index = 0
        self.is_run = False
        self.word = bytearray(4)
        self.ended = False

    def _word(self):
        for k in range(3):
            self.word[k] = self.src.byte()
        if self.src.ended:
            return False
        self.word[3] = self.src.byte()
        return True

    def _read(self, count):
        if self.remaining == 0:
            if self.src.ended:
                return b""
            self.remaining = self.src.int32() & 0xFFFFFFFF
        ask = min(count, self.remaining)
        self.remaining -= ask
        out = bytearray()
        while len(out) < ask:
            if self.group == 0:
                t = self.src.byte()
                self.index = 0
                if not self._word():
                    return bytes(out)
                self.is_run, self.group = (True, t - 14) if t >= 16 else (False, t + 1)
            out.append(self.word[self.index])
            self.index += 1
            if self.index == 4:
                self.group -= 1
                self.index = 0
                if not self.is_run and self.group > 0 and not self._word():
                    return bytes(out)
        return bytes(out)

    # the reading primitives of a stream over the codec: a short delivery zero-fills and ends the stream
    def bytes(self, n):
        self.arrived = 0
        if self.ended or n <= 0:
            self.ended = True
            return bytes(max(n, 0))
        got = self._read(n)
        self.arrived = len(got)
        if len(got) != n:
            self.ended = True
        return got + bytes(n - len(got))

    def int32(self):
        if self.ended:
            return 0
        got = self._read(4)
        if len(got) != 4:
            self.ended = True
            return 0
        return struct.unpack("<i", got)[0]


def read_bin(data, zero_terminated, reader=None):
    """The member a "BIN " body reads back as: (size, name or None, contents or None)."""
    r = reader or Reader(data)
    size = r.int32()
    if zero_terminated:
        chars = bytearray()
        while len(chars) < 2046:
            b = r.byte()
            if b == 0:
                break
            chars.append(b)
        name = bytes(chars) or None
    else:
        n = r.int32()
        name = r.bytes(n).split(b"\0")[0] if n > 0 else None  # the name is a zero-terminated text
    contents = r.bytes(size) if size > 0 else (b"" if size == 0 else None)
    if size > 0:
        contents = contents[:r.arrived]  # a body cut short holds what arrived: the member is damaged
    return size, name, contents


def is_cut(member):
    """A member whose record ended before its size field's count (or with a negative size) is damaged."""
    size, _, contents = member
    if contents is None:
        return size < 0  # size 0 without contents: a member whose body was never read, simply absent
    return len(contents) < size


# ---------------------------------------------------------------------------------------------- the loader model

class Node:
    def __init__(self, kind, index=0, member=None):
        self.kind, self.index, self.member = kind, index, member
        self.children, self.attachments = [], []
        self.parent, self.alive = None, True
        if kind == "BIN" and member is None:
            self.member = (0, None, None)  # a file member whose body was never read


class Archive:
    """Builds an archive record by record while modelling what the loader makes of it.

    Parents are given as object-table indices or as labels of chunks added earlier (or carried in the same
    multi-stream); a label resolves to the index that chunk receives."""

    def __init__(self, version=b"0300", seed=0x54565831, magic=b"INST"):
        self.version, self.seed, self.magic = version, seed, magic
        self.legacy = version_word(version) < V0300
        self.data = bytearray()
        self.doc = Node("DOC")
        self.table = {0: self.doc}
        self.next_index = 1
        self.labels = {}
        self.ended = False  # an "END " tag was written: later records are not read

    # -- object table
    def take_index(self):
        self.next_index += 1
        return self.next_index - 1

    def entry(self, i):
        node = self.table.get(i)
        return node if node is not None and node.alive else None

    def resolve(self, parent):
        return self.labels[parent] if isinstance(parent, str) else parent

    def attach(self, node, parent_index, attachment):
        p = self.entry(parent_index)
        if p is None or p is node:  # a record naming its own index finds no parent (no cycle in the tree)
            return False
        (p.attachments if attachment else p.children).append(node)
        node.parent = p
        return True

    def destroy(self, node):
        if node.parent is not None:
            for lst in (node.parent.children, node.parent.attachments):
                if node in lst:
                    lst.remove(node)
        stack = [node]
        while stack:
            n = stack.pop()
            n.alive = False
            stack += n.children + n.attachments

    # -- current framing
    def record(self, tag, parent=0, packing=0, body=b"", label=None, raw=None, **lz):
        """Any record; a "BIN " body is modelled as a member. raw replaces the whole record's bytes."""
        parent = self.resolve(parent)
        rec = raw if raw is not None else current_record(tag, parent, packing, body, **lz)
        self.data += rec
        if self.ended:
            return None
        i = self.take_index()
        if label:
            self.labels[label] = i
        if tag not in REGISTERED:
            self.table[i] = None
            return i
        node = Node(tag.decode().strip(), i)
        self.table[i] = node
        if raw is not None:  # a raw record is a child of the document; its body is modelled by the caller
            parent, packing, body = 0, 0, b""
        if not self.attach(node, parent, packing & 0x80):
            self.table[i] = None
            return i
        if tag == b"BIN ":
            node.member = read_bin(body, False, RleReader(rec[13:]) if packing & 0x7F == 2 else None)
        return i

    def bin(self, name, contents, parent=0, packing=1, label=None, size=None, trailing=b"", **lz):
        return self.record(b"BIN ", parent, packing, bin_body(name, contents, size=size) + trailing, label, **lz)

    def end(self):
        self.data += END
        self.ended = True

    def mstr(self, subs, schedule, parent=0, packing=1, label=None, count=None, tail=b""):
        """A multi-stream record. subs: dicts with tag, parent, packing (byte), body, label, length (the unused
        length word). schedule(lengths) gives blocks (stream, offset, length) and end markers (stream, None, n)."""
        lengths = [13 + len(s.get("body", b"")) for s in subs]
        blocks = schedule(lengths)
        n_streams = len(subs) if count is None else count
        mstr_parent = self.resolve(parent)
        reading = not self.ended
        if self.legacy:  # a legacy record: no index; a child of the reading chunk that stays in the tree
            node = Node("MSTR")
            node.parent = self.doc
            self.doc.children.append(node)
            attached = True
        elif reading:
            m = self.take_index()
            if label:
                self.labels[label] = m
            node = Node("MSTR", m)
            self.table[m] = node
            attached = self.attach(node, mstr_parent, packing & 0x80)
            if not attached:
                self.table[m] = None

        # Index pass: which block completes each header, in the order the reader takes indices.
        def index_pass():
            got = [0] * len(subs)
            done = [False] * len(subs)
            order = []  # (stream or None for an index given to no chunk)
            for j, off, n in blocks:
                if j < 0 or j >= n_streams:
                    break
                if off is None:
                    continue
                got[j] += n
                if not done[j] and got[j] >= 13 and subs[j]["tag"] != END:
                    order.append(j)
                    if subs[j]["tag"] in REGISTERED:
                        done[j] = True
            return order

        carried = {}
        if reading and attached:
            base = self.next_index
            seen = set()
            for k, j in enumerate(index_pass()):
                if j not in seen and subs[j]["tag"] in REGISTERED:
                    seen.add(j)
                    carried[j] = base + k
                    if subs[j].get("label"):
                        self.labels[subs[j]["label"]] = base + k
        streams = []
        for j, s in enumerate(subs):
            p = self.resolve(s.get("parent", 0))
            streams.append(s["tag"] + word(s.get("length", len(s.get("body", b"")) + 5)) + word(p)
                           + bytes([s.get("packing", 0)]) + s.get("body", b""))
        body = bytearray(word(n_streams))
        for j, off, n in blocks:
            if off is None:
                body += word(j) + word(n)
            else:
                body += word(j) + word(n) + streams[j][off:off + n]
        body += tail
        if not self.legacy:
            self.data += current_record(b"MSTR", mstr_parent, packing, bytes(body))
        if not reading or not attached:
            return bytes(body)

        # Delivery pass, as the reader runs it.
        st = [dict(buf=bytearray(), done=False, progressive=True, chunk=None) for _ in subs]
        for j, off, n in blocks:
            if j < 0 or j >= n_streams:
                break
            s = st[j]
            if off is None:
                continue
            s["buf"] += streams[j][off:off + n]
            if not s["done"] and len(s["buf"]) >= 13 and subs[j]["tag"] != END:
                i = self.take_index()
                if subs[j]["tag"] in REGISTERED:
                    assert i == carried[j]
                    k = Node(subs[j]["tag"].decode().strip(), i)
                    self.table[i] = k
                    s["done"] = True
                    hdr = bytes(s["buf"][:13])
                    pi = struct.unpack("<i", hdr[8:12])[0]
                    if not self.attach(k, pi, hdr[12] & 0x80):
                        self.table[i] = None
                    elif k.kind == "MSTR":
                        self.destroy(k)
                        self.table[i] = None
                    else:
                        s["chunk"] = k
                else:
                    self.table[i] = None
            if s["done"] and len(s["buf"]) > 13 and s["progressive"] and s["chunk"] is not None:
                s["progressive"] = False  # a file member asks for its body at the end
        for s in st:
            if not s["progressive"]:
                self.take_index()
                if s["chunk"] is not None:
                    s["chunk"].member = read_bin(bytes(s["buf"][13:]), False)
        if self.legacy:
            return bytes(body)
        self.destroy(node)
        self.table[m] = None
        return bytes(body)

    # -- legacy framings
    def legacy_record(self, tag, body=b"", attachments=b"", children=b""):
        if self.version == b"0200":
            return tag + word(len(body)) + body + word(len(attachments)) + attachments + word(
                len(children)) + children
        return tag + word(len(body)) + body

    def legacy_bin(self, name, contents, attachments=b"", children=b"", size=None):
        body = bin_body(name, contents, zero_terminated=self.version == b"0100", size=size)
        return self.legacy_record(b"BIN ", body, attachments, children)

    def legacy_member(self, name, contents, **kw):
        """The record of a top-level legacy member, entered in the model at once."""
        rec = self.legacy_bin(name, contents, **kw)
        node = Node("BIN", 0, read_bin(bin_body(name, contents, self.version == b"0100", kw.get("size")),
                                       self.version == b"0100"))
        node.parent = self.doc
        self.doc.children.append(node)
        return rec

    def legacy_top(self, records, members):
        """The document's section: the record bytes and the top-level members in order (size, name, contents)."""
        self.data += records
        for size, name, contents in members:
            node = Node("BIN", 0, (size, name, contents))
            node.parent = self.doc
            self.doc.children.append(node)

    # -- results
    def archive(self):
        return packed_file(self.magic, self.version, self.seed, bytes(self.data),
                           getattr(self, "lz_end_token", True), getattr(self, "word3_delta", None))

    def top_members(self):
        return [n for n in self.doc.children if n.kind == "BIN" and n.alive]

    def winners(self):
        """Name (lower case) -> (name, contents, size) of the member a lookup finds: the later member of a name."""
        found = {}
        for n in self.top_members():
            size, name, contents = n.member
            if name:
                found[name.lower()] = (name, contents, size)
        return found

    def lookups(self):
        """Name (lower case) -> (name, contents) of every whole member a lookup finds."""
        return {k: v[:2] for k, v in self.winners().items() if v[1] is not None and len(v[1]) == v[2]}

    def cut_lookups(self):
        """Name (lower case) -> what arrived of a winning member cut short (extracted only as NAME.partial)."""
        return {k: v[:2] for k, v in self.winners().items() if v[1] is not None and len(v[1]) < v[2]}


# ------------------------------------------------------------------- block orders of a multi-stream (schedules)

def writer_order(max_active=None, pieces=(500,)):
    """The multi-stream writer's order: headers first in stream order, then passes over the streams with at most
    max_active open, blocks of the sizes in pieces (cycled), an end marker when a stream runs dry."""

    def schedule(lengths):
        n = len(lengths)
        limit = n if max_active is None else max_active
        pos = [0] * n
        ended = [False] * n
        blocks = []
        cycle = [0]

        def piece():
            size = pieces[cycle[0] % len(pieces)]
            cycle[0] += 1
            return size

        wrote = False
        for j in range(n):
            take = min(13, lengths[j])
            if take:
                blocks.append((j, 0, take))
                pos[j] = take
                wrote = True
            elif not ended[j]:
                blocks.append((j, None, 0))
                ended[j] = True
        active = []
        while wrote:
            wrote = False
            for j in range(n):
                if j not in active and len(active) < limit and not ended[j]:
                    active.append(j)
                if j in active:
                    take = min(piece(), lengths[j] - pos[j])
                    if take > 0:
                        blocks.append((j, pos[j], take))
                        pos[j] += take
                    else:
                        blocks.append((j, None, 0))
                        ended[j] = True
                        active.remove(j)
                    wrote = True
        return blocks

    return schedule


def random_order(seed, end_markers="some"):
    """Any order a reader must take: random interleaving and block sizes (headers cut anywhere), end markers 0 or
    negative, or none."""

    def schedule(lengths):
        r = random.Random(seed)
        pos = [0] * len(lengths)
        blocks = []
        open_streams = [j for j in range(len(lengths))]
        while open_streams:
            j = r.choice(open_streams)
            left = lengths[j] - pos[j]
            if left == 0:
                open_streams.remove(j)
                if end_markers == "all" or (end_markers == "some" and r.random() < 0.6):
                    blocks.append((j, None, r.choice((0, 0, -1, -700))))
                continue
            take = min(left, r.choice((1, 2, 5, 12, 13, 100, 499, 500, 501, 900, 1200)))
            blocks.append((j, pos[j], take))
            pos[j] += take
        return blocks

    return schedule


def listed_order(blocks):
    """Exactly the blocks listed: (stream, n) with n > 0 a block of the stream's next n bytes, n <= 0 an end marker."""

    def schedule(lengths):
        pos = [0] * len(lengths)
        out = []
        for j, n in blocks:
            if n > 0:
                n = min(n, lengths[j] - pos[j]) if 0 <= j < len(lengths) else n
                if n > 0:
                    out.append((j, pos[j], n))
                    pos[j] += n
            else:
                out.append((j, None, n))
        return out

    return schedule


def sub_bin(name, contents, parent=0, packing=0, label=None, length=None):
    s = dict(tag=b"BIN ", parent=parent, packing=packing, body=bin_body(name, contents), label=label)
    if length is not None:
        s["length"] = length
    return s


# ---------------------------------------------------------------------------------------------- contents

def rand_bytes(seed, n):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n))


TEXT = (b"Torvix Viewers licence agreement.\r\nRead this text before you install the plug-ins.\r\n" * 5)
ZEROS = bytes(5000)
REPEAT = b"abcd" * 1500 + b"xyz" + b"\x00\x01" * 800
MIXED = b"".join(rand_bytes(k, k % 37 + 1) + b"torvix" * (k % 9) for k in range(400))


def standard_members(a):
    a.bin("viewer.txt", TEXT)
    a.bin("empty.dat", b"")
    a.bin("random.bin", rand_bytes(1, 3000), packing=0)
    a.bin("repeat.bin", REPEAT, packing=2)
    a.bin("mixed.bin", MIXED)


# ---------------------------------------------------------------------------------------------- the cases

def cases():
    out = {}

    def case(name, verify=0):
        def register(build):
            out[name] = (build, verify)
            return build
        return register

    for seed in (0, 1, 12345, 0x54565831, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF):
        @case("seed_%08x" % seed)
        def _(seed=seed):
            a = Archive(seed=seed)
            standard_members(a)
            a.end()
            return a

    @case("packing_mixed")
    def _():
        a = Archive()
        for packing in (0, 1, 2, 3, 0x05, 0x7F):
            a.bin("p%d.txt" % packing, TEXT[:150 + packing], packing=packing)
        a.bin("lit.bin", MIXED[:3000], packing=1, lz_mode="literal")
        a.bin("noend.bin", REPEAT[:2000], packing=1, lz_end=False)
        a.bin("wrap.bin", MIXED * 3, packing=1)  # matches from window positions across 4095 -> 0
        for n in range(0, 10):
            a.bin("rle%d.bin" % n, bytes(range(1, n + 1)), packing=2)
        a.bin("rle964.bin", b"WXYZ" * 241, packing=2)
        a.bin("rle968.bin", b"WXYZ" * 242, packing=2)
        a.bin("rle972.bin", b"WXYZ" * 243, packing=2)
        a.bin("rle17.bin", b"".join(struct.pack("<I", k) for k in range(17)), packing=2)
        a.bin("rle16.bin", b"".join(struct.pack("<I", k) for k in range(16)) + b"\1\2", packing=2)
        a.bin("rlezero.bin", ZEROS + b"\1", packing=2)
        a.end()
        return a

    @case("no_end_tag")
    def _():
        a = Archive(seed=7)
        standard_members(a)
        return a

    @case("empty_archive")
    def _():
        a = Archive()
        a.end()
        return a

    @case("names_case_and_duplicates")
    def _():
        a = Archive()
        a.bin("Viewer.TXT", b"first")
        a.bin("viewer.txt", b"second", packing=2)
        a.bin("VIEWER.txt", b"third and last", packing=0)
        a.bin("a.txt", b"top-level a")
        a.bin("A.TXT", b"nested A, not found", parent=2)  # a child of the second member
        a.bin("b.txt", b"top-level b")
        a.bin("B.txt", b"attachment B, not found", packing=0x81)
        a.bin("", b"a member without a name")
        a.end()
        return a

    @case("nesting_and_parents")
    def _():
        a = Archive()
        a.bin("top.txt", b"top", label="top")
        a.bin("child.txt", b"child of top", parent="top")
        a.bin("attach.txt", b"attachment of top", parent="top", packing=0x81)
        a.bin("docattach.txt", b"attachment of the document", packing=0x80)
        a.bin("grandchild.txt", b"grandchild", parent=2)
        a.record(b"ABCD", body=b"unknown tag, index taken", label="unknown")
        a.bin("under_unknown.txt", b"dropped", parent="unknown")
        a.bin("negative.txt", b"dropped", parent=-1)
        a.bin("far.txt", b"dropped", parent=1000000)
        a.bin("future.txt", b"dropped", parent=a.next_index + 1)
        a.bin("after.txt", b"still read", packing=2)
        a.end()
        return a

    @case("self_parent")
    def _():
        a = Archive()
        a.bin("one.txt", b"one")
        a.bin("self.txt", b"names its own index", parent=a.next_index)
        a.mstr([sub_bin("carried_self.txt", b"names its own index", parent=a.next_index + 1),
                sub_bin("carried.txt", b"carried")], writer_order(None))
        a.bin("two.txt", b"two")
        a.end()
        return a

    @case("unknown_tags")
    def _():
        a = Archive()
        a.record(b"ABCD", body=b"x" * 100)
        a.bin("one.txt", b"one")
        for tag in (b"CONT", b"CONB", b"bin ", b"BIN\0", b"mstr", b"\0\0\0\0", b"\xff\xff\xff\xff"):
            a.record(tag, packing=1, body=rand_bytes(len(a.data), 40))
        a.record(b"EMPT")
        a.bin("two.txt", b"two")
        a.end()
        return a

    @case("zero_length_and_unnamed")
    def _():
        a = Archive()
        a.bin("first.txt", b"first")
        a.record(b"BIN ", raw=b"BIN " + word(0))  # no parent, packing or body: a child of the document
        a.bin("", b"no name")
        a.bin(None, b"")
        a.bin("last.txt", b"last")
        a.end()
        return a

    @case("body_longer_than_member")
    def _():
        a = Archive()
        a.bin("stored.txt", b"stored", packing=0, trailing=b"garbage" * 3)
        a.bin("lz.txt", b"lz member", packing=1, trailing=b"garbage" * 30)
        a.bin("rle.txt", b"rle member", packing=2, trailing=b"garbage" * 30)
        a.bin("next.txt", b"next")
        a.end()
        return a

    @case("body_shorter_than_member", verify=None)
    def _():
        a = Archive()
        a.bin("short.txt", b"abcd", packing=0, size=10)  # the missing 6 bytes read as zeros
        a.bin("shortlz.txt", b"abcd", packing=1, size=9)
        a.bin("next.txt", b"next")
        a.end()
        return a

    @case("records_after_end", verify=None)
    def _():
        a = Archive()
        a.bin("before.txt", b"before")
        a.end()
        a.bin("after.txt", b"after")
        return a

    @case("rle_segments")
    def _():
        # a run-length body may be several packed streams one after the other: each ends where the member's
        # reads end, and the next read takes a new length word
        a = Archive()
        # cut at whole words the streams join seamlessly; cut inside a word, the decoder goes on delivering the
        # rest of that word (its zero fill) at the start of the next stream
        for name, contents, cuts in (("fields.bin", TEXT, (4, 8, 18)), ("two.bin", REPEAT, (18,)),
                                     ("tail.bin", b"x" * 9 + MIXED[:50], (4, 18, 18 + 9)),
                                     ("fld4.bin", TEXT, (4, 8, 16)), ("wrd4.bin", REPEAT, (16, 400)),
                                     ("t4.bin", b"x" * 9 + MIXED[:50], (4, 8, 12, 24, 28))):
            body = bin_body(name, contents)
            cuts = (0,) + cuts + (len(body),)
            packed = b"".join(rle_encode(body[cuts[k]:cuts[k + 1]]) for k in range(len(cuts) - 1))
            a.record(b"BIN ", raw=b"BIN " + word(5 + len(packed)) + word(0) + b"\x02" + packed)
            a.doc.children[-1].member = read_bin(None, False, RleReader(packed))
        a.bin("after.txt", b"after", packing=2)
        a.end()
        return a

    @case("junk_after_packed_data")
    def _():
        a = Archive()
        for packing, name in ((1, "lz.txt"), (2, "rle.txt")):
            body = bin_body(name, TEXT)
            packed = pack(body, packing) + b"\x55junk after the packed data" * 3
            a.record(b"BIN ", raw=b"BIN " + word(5 + len(packed)) + word(0) + bytes([packing]) + packed)
            a.doc.children[-1].member = read_bin(body, False)
        a.bin("stored_ff.txt", b"attachment, packing byte 0xFF", packing=0xFF)
        a.bin("after.txt", b"after")
        a.end()
        return a

    @case("trailing_bytes_without_end_tag", verify=None)
    def _():
        a = Archive()
        a.bin("one.txt", b"one")
        a.bin("two.txt", b"two")
        a.data += b"BI"  # fewer than 4 bytes: no tag can be read, the records end here
        return a

    # Word 3 is not needed to read an archive; instpack takes a word 3 above the body's size for an archive cut
    # short (and says so), and one below it, such as the 0 of a writer that never patched it, as complete.
    for delta, status in (("zero", 0), (-10, 0), (1, 1)):
        @case("word3_%s" % ("zero" if delta == "zero" else "%+d" % delta), verify=status)
        def _(delta=delta):
            a = Archive()
            standard_members(a)
            a.end()
            a.word3_delta = delta
            return a

    @case("many_records")
    def _():
        a = Archive(seed=2)
        for k in range(1500):
            a.record(b"ZZ%02d" % (k % 100), body=b"z" * (k % 7))
        a.bin("deep.txt", b"index above 1500", label="deep")
        for k in range(300):
            a.bin("m%03d.txt" % k, b"member %d" % k, packing=k % 3)
        a.bin("nested.txt", b"child of deep", parent="deep")
        a.mstr([sub_bin("s%03d.txt" % k, b"carried %d " % k * (k % 5)) for k in range(200)],
               writer_order(5, (500, 3, 40)), parent="deep")
        a.bin("last.txt", b"last", label="last")
        a.mstr([sub_bin("check.txt", b"delivered under last.txt")], writer_order(None), parent="last")
        a.end()
        return a

    @case("rle_without_padding", verify=None)
    def _():
        # a writer that leaves out the zero bytes completing the last word: the decoder checks the source after
        # the third byte of a word, so one missing byte reads as the zero it stands for, while with two or three
        # missing the word's real bytes are lost too (read as zeros)
        a = Archive()
        for name, contents, cut in (("pad1.txt", b"ABCDEFG", 1), ("pad2.txt", b"ABCDEF", 2),
                                    ("pad3.txt", b"ABCDE", 3), ("pad1run.txt", b"WXYZ" * 20 + b"abc", 1)):
            body = bin_body(name, contents)
            packed = rle_encode(body)
            packed = packed[:len(packed) - cut]
            a.record(b"BIN ", raw=b"BIN " + word(5 + len(packed)) + word(0) + b"\x02" + packed)
            a.doc.children[-1].member = read_bin(None, False, RleReader(packed))
        a.bin("after.txt", b"after")
        a.end()
        return a

    @case("large_members")
    def _():
        a = Archive(seed=99)
        a.bin("big_random.bin", rand_bytes(5, 70000), packing=0)
        a.bin("big_mixed.bin", MIXED * 12, packing=1)
        a.bin("big_zero.bin", bytes(100000), packing=2)
        a.end()
        return a

    for version in (b"0301", b"0210"):  # a newer minor version: read with a warning, current framing
        @case("version_" + version.decode())
        def _(version=version):
            a = Archive(version=version)
            standard_members(a)
            a.end()
            return a

    @case("bad_magic", verify=1)
    def _():
        a = Archive(magic=b"INSU")
        a.bin("x.txt", b"x")
        a.end()
        a.doc.children.clear()
        return a

    @case("newer_major_version", verify=1)
    def _():
        a = Archive(version=b"0400")
        a.bin("x.txt", b"x")
        a.end()
        a.doc.children.clear()
        return a

    # -- multi-streams
    def mstr_subs(k):
        return [sub_bin("s%d_text.txt" % k, TEXT),
                sub_bin("s%d_empty.dat" % k, b""),
                sub_bin("s%d_random.bin" % k, rand_bytes(k, 1700)),
                sub_bin("s%d_repeat.bin" % k, REPEAT[:2600]),
                sub_bin("s%d_one.bin" % k, b"1")]

    for max_active in (None, 1, 2, 3):
        for pieces in ((500,), (1, 7, 500, 13, 499, 900, 2)):
            name = "mstr_writer_order_active%s_%s" % (max_active or "all", "500" if len(pieces) == 1 else "varied")

            @case(name)
            def _(max_active=max_active, pieces=pieces):
                a = Archive()
                a.bin("before.txt", b"before")
                a.mstr(mstr_subs(1), writer_order(max_active, pieces))
                a.bin("after.txt", b"after")
                a.end()
                return a

    for packing in (0, 2, 0x03):
        @case("mstr_record_packing_%d" % packing)
        def _(packing=packing):
            a = Archive()
            a.mstr(mstr_subs(2), writer_order(2), packing=packing)
            a.end()
            return a

    for seed in range(6):
        @case("mstr_random_%d" % seed)
        def _(seed=seed):
            a = Archive(seed=seed)
            a.bin("head.txt", b"head")
            a.mstr(mstr_subs(seed) + [sub_bin("dup.txt", b"dup %d" % k) for k in range(3)],
                   random_order(seed, ("some", "all", "none")[seed % 3]))
            a.bin("tail.txt", b"tail")
            a.end()
            return a

    @case("mstr_header_completion_order")
    def _():
        a = Archive()
        subs = [sub_bin("dup.txt", b"stream 0"), sub_bin("dup.TXT", b"stream 1"), sub_bin("two.bin", TEXT)]
        # headers complete in the order 2, 1, 0: the chunks are made, indexed and listed in that order
        a.mstr(subs, listed_order([(0, 5), (2, 13), (1, 12), (0, 7), (1, 1), (0, 1), (2, 100), (0, 3),
                                        (1, 4), (2, 500), (1, 0), (0, 900), (2, 0), (0, -1)]))
        a.end()
        return a

    @case("mstr_indices_and_later_parents")
    def _():
        a = Archive()
        a.bin("first.txt", b"first", label="first")
        a.mstr([sub_bin("c0.txt", b"carried zero", label="c0"),
                sub_bin("c1.txt", b"carried one", label="c1"),
                dict(tag=b"BIN ", parent=0, packing=0, body=b"", label="hdr_only"),  # 13 bytes: listed, no body
                sub_bin("c3.txt", b"carried three", parent="c0", label="c3")],  # a child of c0
               writer_order(None), label="m1")
        # records after the multi-stream, referring to what it carried
        a.bin("child_of_c1.txt", b"nested", parent="c1")
        a.bin("attach_of_hdr.txt", b"attached", parent="hdr_only", packing=0x81)
        a.mstr([sub_bin("via_c1.txt", b"delivered: the parent c1 exists")], writer_order(None), parent="c1")
        a.mstr([sub_bin("via_c3.txt", b"delivered: c3 is c0's child")], writer_order(None), parent="c3")
        a.mstr([sub_bin("via_m1.txt", b"not delivered: m1 is gone")], writer_order(None), parent="m1")
        deferred = a.labels["c3"] + 1  # the first index taken for a body read at the end: given to no chunk
        a.mstr([sub_bin("via_deferred.txt", b"not delivered")], writer_order(None), parent=deferred)
        a.bin("last.txt", b"last")
        a.end()
        return a

    @case("mstr_unusual_substreams")
    def _():
        a = Archive()
        subs = [
            dict(tag=b"XYZW", parent=0, packing=0, body=b"u" * 40),  # unknown: one more index per block
            sub_bin("bogus_length.txt", b"length word not used", length=0x7FFFFFF0, label="bl"),
            sub_bin("packing_bits.txt", b"stored whatever bits 0-6 say", packing=0x01),
            sub_bin("packing_rle_bits.txt", b"stored too", packing=0x02),
            sub_bin("attachment.txt", b"attachment of the document", packing=0x80),
            dict(tag=b"MSTR", parent=0, packing=0, body=word(1) + word(0) + word(13) + b"BIN " + word(5)
                 + word(0) + b"\0"),  # nested multi-stream: dropped with what it carries
            sub_bin("under_mstr.txt", b"child of the dropped multi-stream", parent="m"),
            sub_bin("child_of_bl.txt", b"nested", parent="bl"),
            sub_bin("plain.txt", b"plain"),
        ]
        a.mstr(subs, listed_order([(0, 13), (0, 10), (1, 13), (0, 10), (2, 13), (3, 13), (4, 13), (5, 13),
                                        (6, 13), (7, 13), (8, 13), (0, 7), (1, 600), (2, 100), (3, 100), (4, 100),
                                        (5, 100), (6, 100), (7, 100), (8, 100)]), label="m")
        a.bin("after.txt", b"after", label="after")
        a.mstr([sub_bin("check.txt", b"delivered: the index of after.txt")], writer_order(None),
               parent="after")
        a.end()
        return a

    @case("mstr_end_markers_and_order")
    def _():
        a = Archive()
        subs = [sub_bin("late_body.txt", b"the body comes after the end marker"),
                sub_bin("marker_first.txt", b"an end marker before the header does nothing"),
                dict(tag=END, parent=0, packing=0, body=b"e" * 30),  # never a chunk, never an index
                sub_bin("forward.txt", b"names a chunk whose header is still to come", parent="later"),
                sub_bin("later.txt", b"later", label="later"),
                sub_bin("after_later.txt", b"names a chunk made before it", parent="later", packing=0x80)]
        a.mstr(subs, listed_order([(1, 0), (1, -5), (0, 13), (0, 0), (2, 13), (2, 30), (3, 13), (4, 13),
                                        (5, 13), (0, 100), (1, 13), (1, 200), (3, 200), (4, 200), (5, 200),
                                        (0, 0), (4, 0)]))
        a.bin("after.txt", b"after", label="after")
        a.mstr([sub_bin("check.txt", b"delivered under after.txt")], writer_order(None), parent="after")
        a.end()
        return a

    @case("mstr_odd_counts")
    def _():
        a = Archive()
        a.mstr([sub_bin("never.txt", b"a negative count carries nothing")], writer_order(None), count=-1)
        a.bin("between.txt", b"between", label="between")
        subs = [sub_bin("only.txt", b"the only stream used of 1000")]
        a.mstr(subs, writer_order(None), count=1000)
        a.bin("last.txt", b"last", label="last")
        a.mstr([sub_bin("check.txt", b"delivered under last.txt")], writer_order(None), parent="last")
        a.end()
        return a

    @case("mstr_carried_under_itself")
    def _():
        a = Archive()
        a.mstr([sub_bin("under.txt", b"child of the multi-stream", parent="m", label="under"),
                sub_bin("visible.txt", b"visible")], writer_order(None), label="m")
        # the chunk made for under.txt went with the multi-stream: its index names no chunk any more
        a.mstr([sub_bin("via_gone.txt", b"must not be delivered")], writer_order(None), parent="under")
        a.bin("last.txt", b"last")
        a.end()
        return a

    @case("mstr_stream_number_out_of_range", verify=None)
    def _():
        a = Archive()
        subs = [sub_bin("cut.txt", b"0123456789" * 10), sub_bin("whole.txt", b"whole")]
        a.mstr(subs, listed_order([(0, 13), (1, 13), (1, 13), (0, 50), (2, 0), (0, 57), (1, 0)]))
        a.bin("after.txt", b"after")
        a.end()
        return a

    @case("mstr_edge_counts")
    def _():
        a = Archive()
        a.mstr([], writer_order(None))  # N = 0
        a.bin("between.txt", b"between", label="between")
        a.mstr([sub_bin("under_bin.txt", b"a multi-stream whose parent is a member")], writer_order(None),
               parent="between")
        a.mstr([sub_bin("lost.txt", b"its multi-stream has no parent")], writer_order(None), parent=777)
        a.mstr([sub_bin("noend.txt", b"no end markers at all"), sub_bin("noend2.txt", TEXT)],
               random_order(11, "none"))
        a.bin("last.txt", b"last")
        return a

    # -- legacy archives
    for version in (b"0100", b"0200", b"0000"):
        v = version.decode()

        @case("legacy_%s_members" % v)
        def _(version=version):
            a = Archive(version=version, seed=0x1234)
            recs, members = [], []

            def member(name, contents, **kw):
                recs.append(a.legacy_bin(name, contents, **kw))
                members.append(read_bin(bin_body(name, contents, version == b"0100"), version == b"0100"))

            member("viewer.txt", TEXT)
            member("empty.dat", b"")
            recs.append(a.legacy_record(b"ABCD", b"unknown", b"", b""))
            member("random.bin", rand_bytes(3, 2500))
            member("repeat.bin", REPEAT)
            member("Dup.txt", b"first")
            member("DUP.txt", b"second wins")
            member("", b"unnamed")
            member("n" * 200, b"long name")
            a.legacy_top(b"".join(recs) + END, members)
            return a

    for version in (b"0100", b"0200"):
        @case("legacy_%s_multistream" % version.decode())
        def _(version=version):
            # a legacy document reads a multi-stream record like any other chunk: the records it carries take
            # object-table indices from 1 and their names have the length form whatever the archive's version
            a = Archive(version=version)
            recs = [a.legacy_member("first.txt", b"first")]
            body = a.mstr([sub_bin("c0.txt", b"carried zero", label="c0"), sub_bin("c1.txt", TEXT),
                           sub_bin("c2.txt", b"child of c0", parent="c0"),
                           sub_bin("c3.txt", b"attachment", packing=0x80)], writer_order(2, (7, 500)))
            recs.append(a.legacy_record(b"MSTR", body))
            recs.append(a.legacy_member("last.txt", b"last"))
            a.data += b"".join(recs) + END
            return a

    @case("legacy_0200_multistream_in_a_section")
    def _():
        # the records a multi-stream carries attach by object-table index, so one read inside a member's children
        # section still delivers children of the document (index 0)
        a = Archive(version=b"0200")
        recs = [a.legacy_member("first.txt", b"first")]
        at = len(a.doc.children)
        body = a.mstr([sub_bin("carried.txt", b"a top-level member from a nested multi-stream"),
                       sub_bin("carried_att.txt", b"an attachment of the document", packing=0x80)],
                      writer_order(None))
        a.doc.children.pop(at)  # the multi-stream itself sits in the section, not at the top
        recs.append(a.legacy_bin("holder.txt", b"holds it", children=a.legacy_record(b"MSTR", body)))
        holder = Node("BIN", 0, (8, b"holder.txt", b"holds it"))
        holder.parent = a.doc
        a.doc.children.insert(at, holder)
        recs.append(a.legacy_member("last.txt", b"last"))
        a.data += b"".join(recs) + END
        return a

    @case("legacy_0100_lz_without_end_token")
    def _():
        a = Archive(version=b"0100", seed=77)
        a.data += b"".join([a.legacy_member("a.txt", REPEAT), a.legacy_member("b.txt", MIXED)])
        a.lz_end_token = False
        return a

    @case("negative_size", verify=None)
    def _():
        a = Archive()
        a.bin("neg.txt", b"an earlier member of the name")
        a.bin("neg.txt", b"", size=-5)  # the later member wins, and it has no contents
        a.bin("other.txt", b"other")
        a.end()
        return a

    @case("names_beyond_ascii")
    def _():
        a = Archive()
        a.bin(b"caf\xe9.txt", b"lower e acute")
        a.bin(b"CAF\xc9.TXT", b"upper E acute: another name, only ASCII letters fold")
        a.bin(b"Caf\xe9.TXT", b"the later of the first name")
        a.end()
        return a

    @case("legacy_0100_no_end")
    def _():
        a = Archive(version=b"0100", seed=0xFFFFFFFF)
        recs = [a.legacy_bin("a.txt", b"alpha"), a.legacy_record(b"XXXX", b"skipped"), a.legacy_bin("b.txt", MIXED)]
        a.legacy_top(b"".join(recs), [(5, b"a.txt", b"alpha"), (len(MIXED), b"b.txt", MIXED)])
        return a

    @case("legacy_0200_sections", verify=None)
    def _():
        a = Archive(version=b"0200", seed=3)
        leaf = a.legacy_bin("leaf.txt", b"nested two levels")
        unknown = a.legacy_record(b"QQQQ", b"body", a.legacy_bin("u_att.txt", b"x"), a.legacy_bin("u_ch.txt", b"y"))
        recs = [
            a.legacy_bin("parent.txt", b"has sections",
                         attachments=a.legacy_bin("att.txt", b"attachment") + END + a.legacy_bin("x.txt", b"x"),
                         children=a.legacy_bin("child.txt", b"child", children=leaf) + unknown),
            unknown,
            a.legacy_bin("PARENT.TXT", b"the later parent.txt", children=a.legacy_bin("parent.txt", b"nested")),
            a.legacy_bin("big.bin", MIXED * 8),
        ]
        a.legacy_top(b"".join(recs) + END + a.legacy_bin("after_end.txt", b"z"),
                     [(12, b"parent.txt", b"has sections"), (20, b"PARENT.TXT", b"the later parent.txt"),
                      (len(MIXED) * 8, b"big.bin", MIXED * 8)])
        return a

    @case("legacy_0100_long_name", verify=0)
    def _():
        a = Archive(version=b"0100")
        recs = [a.legacy_bin("L" * 2046, b"longest name"), a.legacy_bin("x.txt", b"x")]
        a.legacy_top(b"".join(recs) + END, [(12, b"L" * 2046, b"longest name"), (1, b"x.txt", b"x")])
        a.no_extract = True
        return a

    return out


# ---------------------------------------------------------------------------------------------- a strict reader

class Strict:
    """Reads an archive as the format describes it and notes every place where the writer left the format's
    rules: LZ copies from window positions not yet written, missing end tokens or non-zero padding, run-length
    bodies other than the format's encoder gives, header words, multi-stream blocks in another order than the
    multi-stream writer's."""

    def __init__(self, data, max_active=None):
        self.notes = []
        self.members = []
        self.max_active = max_active
        magic, self.version = data[0:4], data[4:8]
        if magic != b"INST":
            self.note("magic %r" % magic)
        seed, w2, w3 = struct.unpack("<III", data[8:20])
        body = scramble(data[20:], seed)
        if w2 != 0:
            self.note("word 2 is %d, not 0" % w2)
        if w3 != len(body):
            self.note("word 3 is %d, the body has %d bytes" % (w3, len(body)))
        self.legacy = version_word(self.version) < V0300
        stream = self.lz(body, "legacy body") if self.legacy else body
        if self.legacy:
            self.legacy_section(stream, top=True)
        else:
            self.current(stream)

    def note(self, text):
        self.notes.append(text)

    def lz(self, packed, what):
        bitpos, total = 0, len(packed) * 8

        def take(n):
            nonlocal bitpos
            if bitpos + n > total:
                self.note("%s: LZ data ends inside a token" % what)
                bitpos = total
                return None
            v = 0
            for _ in range(n):
                v = (v << 1) | ((packed[bitpos >> 3] >> (7 - (bitpos & 7))) & 1)
                bitpos += 1
            return v

        window = [None] * 4096  # None: never written
        wp, out = 1, bytearray()
        while True:
            flag = take(1)
            if flag is None:
                return bytes(out)
            if flag:
                n = take(3)
                for _ in range((n or 0) + 1):
                    b = take(8)
                    if b is None:
                        return bytes(out)
                    window[wp] = b
                    wp = (wp + 1) % 4096
                    out.append(b)
                continue
            p = take(12)
            if p is None:
                return bytes(out)
            if p == 0:
                break
            n = take(4)
            if n is None:
                return bytes(out)
            for k in range(n + 2):
                b = window[(p + k) % 4096]
                if b is None:
                    self.note("%s: a match copies window position %d, never written" % (what, (p + k) % 4096))
                    b = 0
                window[wp] = b
                wp = (wp + 1) % 4096
                out.append(b)
        rest = total - bitpos
        if rest >= 8:
            self.note("%s: %d bytes after the end token" % (what, rest // 8))
        elif rest and packed[-1] & ((1 << rest) - 1):
            self.note("%s: padding after the end token is not zero" % what)
        return bytes(out)

    def unpack(self, packing_type, packed, what):
        if packing_type == 1:
            return self.lz(packed, what)
        if packing_type == 2:
            body = rle_decode(packed)
            if rle_encode(body) != packed:
                self.note("%s: run-length body differs from the format's encoding of the same bytes" % what)
            return body
        return packed

    def member(self, body, what, zero_terminated=False):
        size, name, contents = read_bin(body, zero_terminated)
        self.members.append((size, name, contents))
        used = 4 + (len(name) + 1 if zero_terminated else 4 + len(name or b"")) + max(size, 0)
        if used != len(body):
            self.note("%s: body of %d bytes for a member of %d" % (what, len(body), used))

    def current(self, data):
        pos = 0
        while pos + 4 <= len(data):
            tag = data[pos:pos + 4]
            if tag == END:
                pos += 4
                break
            length = struct.unpack("<I", data[pos + 4:pos + 8])[0]
            rec = data[pos + 8:pos + 8 + length]
            pos += 8 + length
            parent, pbyte = struct.unpack("<i", rec[0:4])[0], rec[4]
            what = "record %s at %d" % (tag, pos)
            body = self.unpack(pbyte & 0x7F, rec[5:], what)
            if parent != 0 or pbyte & 0x80:
                self.note("%s: parent %d, packing byte %#x" % (what, parent, pbyte))
            if tag == b"BIN ":
                self.member(body, what)
            elif tag == b"MSTR":
                self.multistream(body)
            elif tag == b"CSUM":
                if data[pos:pos + 4] != END:
                    self.note("%s: the checksum record is not the last record" % what)
                if pbyte != 0:
                    self.note("%s: the checksum record is not stored (packing byte %#x)" % (what, pbyte))
                self.checksums(body, what)
            else:
                self.note("%s: unknown tag" % what)
        else:
            self.note("no END tag")
        if pos != len(data):
            self.note("%d bytes after the END tag" % (len(data) - pos))

    def checksums(self, body, what):
        """The checksum record: the count, then name length, name, size and CRC-32 of every member in archive
        order, then the CRC-32 of all that."""
        n, pos, listed = struct.unpack("<I", body[0:4])[0], 4, []
        for _ in range(n):
            k = struct.unpack("<I", body[pos:pos + 4])[0]
            name = body[pos + 4:pos + 4 + k] or None
            size, crc = struct.unpack("<iI", body[pos + 4 + k:pos + 12 + k])
            listed.append((size, name, crc))
            pos += 12 + k
        if struct.unpack("<I", body[pos:pos + 4])[0] != zlib.crc32(body[:pos]) or pos + 4 != len(body):
            self.note("%s: the record's own CRC-32 or length is wrong" % what)
        actual = [(size, name, zlib.crc32(contents or b"")) for size, name, contents in self.members]
        if listed != actual:
            self.note("%s: the entries differ from the members %r" % (what, [a for a in zip(listed, actual)][:3]))

    def multistream(self, body):
        n = struct.unpack("<i", body[0:4])[0]
        pos, bufs, blocks = 4, [bytearray() for _ in range(max(n, 0))], []
        while pos + 8 <= len(body):
            j, m = struct.unpack("<ii", body[pos:pos + 8])
            pos += 8
            blocks.append((j, pos if m > 0 else None, m))
            if m > 0:
                bufs[j] += body[pos:pos + m]
                pos += m
        if pos != len(body):
            self.note("multi-stream: %d bytes that are no block" % (len(body) - pos))
        expect = writer_order(self.max_active)([len(b) for b in bufs])
        if [(j, m) for j, _, m in blocks] != [(j, m) for j, _, m in expect]:
            self.note("multi-stream: blocks differ from the multi-stream writer's order")
        for j, rec in enumerate(bufs):
            what = "multi-stream record %d" % j
            if rec[0:4] != b"BIN ":
                self.note("%s: tag %r" % (what, rec[0:4]))
                continue
            if struct.unpack("<i", rec[8:12])[0] != 0 or rec[12] & 0x80:
                self.note("%s: not a child of the document" % what)
            self.member(bytes(rec[13:]), what)

    def legacy_section(self, data, top=False):
        pos, zero = 0, self.version == b"0100"
        while pos + 4 <= len(data) and data[pos:pos + 4] != END:
            tag = data[pos:pos + 4]
            sections = []
            pos += 4
            for _ in range(3 if self.version == b"0200" else 1):
                length = struct.unpack("<I", data[pos:pos + 4])[0]
                sections.append(data[pos + 4:pos + 4 + length])
                pos += 4 + length
            if tag == b"BIN " and top:
                self.member(sections[0], "legacy record", zero)


def read_strict(path, outdir, max_active):
    """Prints the members as SIZE<TAB>NAME, writes their contents to outdir/0, 1, ... and the notes to stderr."""
    r = Strict(open(path, "rb").read(), max_active)
    os.makedirs(outdir, exist_ok=True)
    for k, (size, name, contents) in enumerate(r.members):
        sys.stdout.buffer.write(b"%d\t%s\n" % (size, name or b""))
        with open(os.path.join(outdir, str(k)), "wb") as f:
            f.write(contents or b"")
    for text in r.notes:
        print("note: %s: %s" % (path, text), file=sys.stderr)
    return not r.notes


# ---------------------------------------------------------------------------------------------- driver

def generate(outdir):
    for name, (build, verify) in sorted(cases().items()):
        a = build()
        d = os.path.join(outdir, name)
        os.makedirs(os.path.join(d, "members"), exist_ok=True)
        with open(os.path.join(d, "archive.inst"), "wb") as f:
            f.write(a.archive())
        with open(os.path.join(d, "expect.list"), "wb") as f, open(os.path.join(d, "expect.long"), "wb") as g:
            for n in a.top_members():
                size, mname, _ = n.member
                f.write(b"%d\t%s\n" % (size, mname or b""))
                g.write(b"%d\t%d\t%s%s\n" % (size, n.index, mname or b"", b"\tdamaged" if is_cut(n.member) else b""))
        # verify names every damaged member and fails
        cut = any(is_cut(n.member) for n in a.top_members())
        with open(os.path.join(d, "expect.verify"), "w") as f:
            f.write("" if verify is None else str(1 if cut else verify))
        if not getattr(a, "no_extract", False) and verify != 1:
            with open(os.path.join(d, "expect.members"), "wb") as f:
                for k, (lower, (mname, contents)) in enumerate(sorted(a.lookups().items())):
                    with open(os.path.join(d, "members", "%d" % k), "wb") as m:
                        m.write(contents)
                    f.write(b"%s\t%d\n" % (mname, k))
            # extract fails when a member it would write is damaged (a nameless one is never written)
            with open(os.path.join(d, "expect.extract"), "w") as f:
                f.write("" if verify is None else str(1 if a.cut_lookups() else verify))
            with open(os.path.join(d, "expect.partial"), "wb") as f:
                for k, (lower, (mname, contents)) in enumerate(sorted(a.cut_lookups().items())):
                    with open(os.path.join(d, "members", "p%d" % k), "wb") as m:
                        m.write(contents)
                    f.write(b"%s\t%d\n" % (mname, k))
        print(name)


def selftest():
    failures = 0

    def check(what, ok):
        nonlocal failures
        if not ok:
            failures += 1
            print("selftest FAILED:", what)

    check("lz abc", lz_encode(b"abc") == bytes.fromhex("A6162630 0000"))
    check("lz abc x3", lz_encode(b"abcabcabc") == bytes.fromhex("A6162630 00A00000"))
    examples = [(b"abc", "0300000000616263 00"), (b"ab", "02000000006162 0000"),
                (b"abcd" * 3, "0C0000001161626364"), (bytes(8), "080000001000000000"),
                (bytes.fromhex("010203040102030405"), "09000000100102030400 05000000")]
    for data, packed in examples:
        check("rle %r" % data, rle_encode(data) == bytes.fromhex(packed))
    check("rle 241", rle_encode(b"WXYZ" * 241) == bytes.fromhex("C4030000FF") + b"WXYZ")
    check("rle 242", rle_encode(b"WXYZ" * 242) == bytes.fromhex("C8030000FF") + b"WXYZ\0WXYZ")
    check("rle 243", rle_encode(b"WXYZ" * 243)[4:] == b"\xffWXYZ\x10WXYZ")
    check("rle empty", rle_encode(b"") == b"")
    samples = [b"", b"a", TEXT, ZEROS, REPEAT, MIXED, MIXED * 5, rand_bytes(9, 9000), bytes(range(256)) * 40]
    for k, data in enumerate(samples):
        for mode in ("greedy", "literal"):
            for end in (True, False):
                check("lz round trip %d %s %s" % (k, mode, end), lz_decode(lz_encode(data, mode, end)) == data)
        check("rle round trip %d" % k, rle_decode(rle_encode(data)) == data)
    check("scramble inverse", scramble(scramble(MIXED, 77), 77) == MIXED)
    print("selftest: %d failures" % failures)
    return failures == 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "selftest":
        sys.exit(0 if selftest() else 1)
    if len(sys.argv) in (4, 5) and sys.argv[1] == "read":
        sys.exit(0 if read_strict(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) == 5 else None)
                 else 1)
    if len(sys.argv) == 3 and sys.argv[1] == "gen":
        sys.exit(0 if selftest() and generate(sys.argv[2]) is None else 1)
    print(__doc__)
    sys.exit(2)
