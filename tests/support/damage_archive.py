#!/usr/bin/env python3
"""Makes a damaged copy of an archive written by instpack (version "0300", current framing), for the tests.

    damage_archive.py IN OUT flip-member NAME   change one byte in the middle of NAME's (packed) record body
    damage_archive.py IN OUT cut-member NAME    cut the archive in the middle of NAME's record body
    damage_archive.py IN OUT flip-checksums     change one byte in the middle of the checksum record's body
    damage_archive.py IN OUT drop-checksums     remove the checksum record
    damage_archive.py IN OUT flip-checksums-tag change a byte of the checksum record's tag (an unknown record,
                                                skipped; the archive keeps its size)
    damage_archive.py IN OUT unlist NAME        the checksum record without NAME's entry (its own CRC-32 right)
    damage_archive.py IN OUT flip-name-case NAME  flip the case bit of the first letter of NAME in its record (a
                                                packed body is unpacked, changed and packed again)
    damage_archive.py IN OUT flip-header NAME K change byte K (0 to 12: tag, length, parent index, packing byte) of
                                                NAME's record header
    damage_archive.py IN OUT cut-record NAME    cut the archive where NAME's record starts
    damage_archive.py IN OUT flip-member-in-place NAME
                                                change one byte so that, decoded, only bytes of NAME's record body
                                                differ, the archive keeping its size: in a top-level packed record the
                                                middle byte of its body; in an LZ-packed multi-stream one bit of a
                                                literal of NAME's contents that no later match copies elsewhere

Members are found by name, packed or not, at the top level or carried by a stored or packed multi-stream.

Members carried by a multi-stream record are found in their sub-stream's blocks."""
import struct
import sys
import zlib

from independent_writer import lz_decode, lz_encode, rle_decode, rle_encode, scramble


def u32(data, pos):
    return struct.unpack("<I", data[pos:pos + 4])[0]


def bin_name(body):
    """The name of a "BIN " body (size, name length, name, contents)."""
    n = u32(body, 4)
    return body[8:8 + n].decode("latin-1")


def records(plain):
    """(tag, start, body start, end) of every top-level record of the decoded stream."""
    pos, found = 8, []
    while pos + 4 <= len(plain) and plain[pos:pos + 4] != b"END ":
        length = u32(plain, pos + 4)
        found.append((plain[pos:pos + 4], pos, pos + 13, pos + 8 + length))
        pos += 8 + length
    return found


def unpack_multistream(plain):
    """The decoded stream with the multi-stream record's body unpacked (stored), so its blocks can be found."""
    for tag, start, body, end in records(plain):
        if tag == b"MSTR" and plain[body - 1] & 0x7F == 1:
            unpacked = lz_decode(bytes(plain[body:end]))
            rec = plain[start + 8:body - 1] + bytes([plain[body - 1] & 0x80]) + unpacked
            plain[start:end] = b"MSTR" + struct.pack("<I", len(rec)) + rec
            return True
    return False


def repack_multistream(plain):
    for tag, start, body, end in records(plain):
        if tag == b"MSTR":
            packed = lz_encode(bytes(plain[body:end]))
            rec = plain[start + 8:body - 1] + bytes([plain[body - 1] | 1]) + packed
            plain[start:end] = b"MSTR" + struct.pack("<I", len(rec)) + rec


def multistream_end(plain):
    for tag, start, body, end in records(plain):
        if tag == b"MSTR":
            return end


def cut_multistream_body(plain, at):
    """Inside a packed multi-stream a cut ends its body at `at` (its length field follows): the archive around it
    stays whole."""
    end = multistream_end(plain)
    del plain[at:end]
    start = [r for r in records(plain[:at] + b"END ") if r[0] == b"MSTR"][0][1]
    plain[start + 4:start + 8] = struct.pack("<I", at - start - 8)


def member_span(plain, name):
    """Decoded-stream offsets of the bytes that carry NAME's record body, in order."""
    for tag, start, body, end in records(plain):
        if tag == b"BIN " and plain[body - 1] & 0x7F == 0 and bin_name(plain[body:end]) == name:
            return list(range(body, end))
        if tag == b"BIN " and plain[body - 1] & 0x7F != 0:
            # A packed body: the name is not readable without unpacking; the tests name packed members by order.
            continue
        if tag == b"MSTR" and plain[body - 1] & 0x7F == 0:  # a stored multi-stream body
            count, pos = u32(plain, body), body + 4
            streams = [([], bytearray()) for _ in range(count)]
            while pos + 8 <= end:
                j, n = struct.unpack("<ii", plain[pos:pos + 8])
                pos += 8
                if n > 0:
                    streams[j][0].extend(range(pos, pos + n))
                    streams[j][1].extend(plain[pos:pos + n])
                    pos += n
            for offsets, data in streams:
                if data[0:4] == b"BIN " and bin_name(bytes(data[13:])) == name:
                    return offsets[13:]
    raise SystemExit("no member %r found" % name)


def unpacked_body(plain, body, end):
    packing = plain[body - 1] & 0x7F
    raw = bytes(plain[body:end])
    return raw if packing not in (1, 2) else (lz_decode(raw) if packing == 1 else rle_decode(raw))


def carried_records(plain):
    """For a stored multi-stream body: (offsets, data) of each sub-stream, offsets into the decoded stream."""
    for tag, start, body, end in records(plain):
        if tag == b"MSTR" and plain[body - 1] & 0x7F == 0:
            count, pos = u32(plain, body), body + 4
            streams = {}
            while pos + 8 <= end:
                j, n = struct.unpack("<ii", plain[pos:pos + 8])
                pos += 8
                if n > 0:
                    offsets, data = streams.setdefault(j, ([], bytearray()))
                    offsets.extend(range(pos, pos + n))
                    data.extend(plain[pos:pos + n])
                    pos += n
            return [streams[j] for j in sorted(streams)], start
    return [], None


def find_record(plain, name):
    """NAME's record: ("top", start, body, end) for a top-level record, ("carried", offsets) for one in a stored
    multi-stream (offsets of its bytes in the decoded stream, from its tag on)."""
    for tag, start, body, end in records(plain):
        if tag == b"BIN " and bin_name(unpacked_body(plain, body, end)) == name:
            return ("top", start, body, end)
    streams, _ = carried_records(plain)
    for offsets, data in streams:
        if data[0:4] == b"BIN " and len(data) >= 21 and bin_name(bytes(data[13:])) == name:
            return ("carried", offsets)
    raise SystemExit("no member %r found" % name)


def flip_name_case(plain, name):
    letter = next(i for i, c in enumerate(name) if c.isalpha())
    found = find_record(plain, name)
    if found[0] == "carried":
        plain[found[1][13 + 8 + letter]] ^= 0x20
        return
    _, start, body, end = found
    packing = plain[body - 1] & 0x7F
    contents = bytearray(unpacked_body(plain, body, end))
    contents[8 + letter] ^= 0x20
    packed = lz_encode(bytes(contents)) if packing == 1 else rle_encode(bytes(contents)) if packing == 2 else contents
    rec = plain[start + 8:body] + packed
    plain[start:end] = b"BIN " + struct.pack("<I", len(rec)) + rec


def record_start(plain, name):
    found = find_record(plain, name)
    return found[1] if found[0] == "top" else found[1][0]


def header_offset(plain, name, k):
    found = find_record(plain, name)
    return found[1] + k if found[0] == "top" else found[1][k]


def packed_member_span(plain, name, order):
    """A packed member is found by its position among the top-level records (ORDER, from 0)."""
    bins = [r for r in records(plain) if r[0] == b"BIN "]
    _, _, body, end = bins[order]
    return list(range(body, end))


def flip_member_in_place(plain, name):
    found = find_record(plain, name)
    if found[0] == "top":
        _, _, body, end = found
        plain[(body + end) // 2] ^= 0x5A
        return
    raise SystemExit("member %r is carried by a stored multi-stream: use flip-member" % name)


def literal_bits(packed):
    """{output index: bit position in `packed`} of every byte the LZ stream gives as a literal (same reading as
    lz_decode: a missing field reads as 0)."""
    bitpos, total, out, literals = 0, len(packed) * 8, 0, {}

    def take(n):
        nonlocal bitpos
        v = 0
        for _ in range(n):
            v = (v << 1) | (((packed[bitpos >> 3] >> (7 - (bitpos & 7))) & 1) if bitpos < total else 0)
            bitpos += 1
        return v

    while bitpos < total:
        if take(1):
            for _ in range(take(3) + 1):
                literals[out] = bitpos
                take(8)
                out += 1
        else:
            p = take(12)
            if p == 0:
                break
            out += take(4) + 2
    return literals


def flip_carried_in_place(plain, name):
    """In an LZ-packed multi-stream body, flips the top bit of one literal byte of NAME's carried contents, chosen
    so that the body decodes to the same length and differs only inside those contents (no later match copies it
    elsewhere). False when the archive has no LZ-packed multi-stream."""
    mstr = [(start, body, end) for tag, start, body, end in records(plain)
            if tag == b"MSTR" and plain[body - 1] & 0x7F == 1]
    if not mstr:
        return False
    start, body, end = mstr[0]
    packed = bytes(plain[body:end])
    decoded = lz_decode(packed)
    unpacked = bytearray(plain)
    unpack_multistream(unpacked)
    offsets = member_span(unpacked, name)
    # Only the contents: the size field and the name stay as they are.
    record_body = bytes(unpacked[offset] for offset in offsets)
    allowed = set(offset - body for offset in offsets[8 + u32(record_body, 4):])
    literals = literal_bits(packed)
    for index in sorted((i for i in literals if i in allowed), reverse=True):
        bit = literals[index]
        trial = bytearray(packed)
        trial[bit >> 3] ^= 0x80 >> (bit & 7)
        out = lz_decode(bytes(trial))
        changed = [i for i in range(len(out)) if out[i] != decoded[i]] if len(out) == len(decoded) else None
        if changed and all(i in allowed for i in changed):
            plain[body + (bit >> 3)] ^= 0x80 >> (bit & 7)
            return True
    raise SystemExit("no byte of the multi-stream body changes only member %r" % name)


def checksum_record(plain):
    for tag, start, body, end in records(plain):
        if tag == b"CSUM":
            return start, body, end
    raise SystemExit("no checksum record")


def main():
    source, target, action = sys.argv[1:4]
    arg = sys.argv[4] if len(sys.argv) > 4 else None
    data = open(source, "rb").read()
    seed = u32(data, 8)
    plain = bytearray(data[0:8] + scramble(data[20:], seed))
    cut = None
    if action == "flip-member-in-place":
        if not flip_carried_in_place(plain, arg):
            flip_member_in_place(plain, arg)
    elif action in ("flip-member", "cut-member"):
        repack = unpack_multistream(plain)
        if ":" in arg:  # NAME:ORDER for a packed member; one carried by a multi-stream is found by its name
            arg, order = arg.split(":")
            span = member_span(plain, arg) if repack else packed_member_span(plain, arg, int(order))
        else:
            span = member_span(plain, arg)
        middle = span[len(span) // 2]
        if action == "flip-member":
            plain[middle] ^= 0x5A
        elif repack:
            cut_multistream_body(plain, middle)
        else:
            cut = middle
        if repack:
            repack_multistream(plain)
    elif action in ("flip-name-case", "flip-header", "cut-record"):
        repack = unpack_multistream(plain)
        if action == "flip-name-case":
            flip_name_case(plain, arg)
        elif action == "flip-header":
            plain[header_offset(plain, arg, int(sys.argv[5]))] ^= 0x5A
        else:
            at = record_start(plain, arg)
            if repack:
                cut_multistream_body(plain, at)
            else:
                cut = at
        if repack:
            repack_multistream(plain)
    elif action == "flip-checksums":
        _, body, end = checksum_record(plain)
        plain[(body + end) // 2] ^= 0x5A
    elif action == "flip-checksums-tag":
        start, _, _ = checksum_record(plain)
        plain[start] ^= 0x5A
    elif action in ("drop-checksums", "unlist"):
        start, body, end = checksum_record(plain)
        replacement = b""
        if action == "unlist":
            rec = plain[body:end]
            count, pos, kept = u32(rec, 0), 4, []
            for _ in range(count):
                n = u32(rec, pos)
                entry = bytes(rec[pos:pos + 12 + n])
                if rec[pos + 4:pos + 4 + n].decode("latin-1") != arg:
                    kept.append(entry)
                pos += 12 + n
            listed = struct.pack("<I", len(kept)) + b"".join(kept)
            new_body = listed + struct.pack("<I", zlib.crc32(listed))
            replacement = b"CSUM" + struct.pack("<I", 5 + len(new_body)) + bytes(plain[start + 8:body]) + new_body
        plain[start:end] = replacement
    else:
        raise SystemExit("unknown action " + action)
    body = bytes(plain[8:])
    out = bytes(plain[0:8]) + data[8:16] + struct.pack("<I", len(body)) + scramble(body, seed)
    if cut is not None:
        out = out[:cut + 12]
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
