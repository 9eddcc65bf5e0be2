#!/usr/bin/env python3
"""Writes the seal of the archive the program embeds: "SEAL", then the archive's size and CRC-32 (the CRC of zip
and PNG) as 32-bit little-endian words. The program checks its archive resource against it at start.

    make_archive_seal.py ARCHIVE SEAL"""
import struct
import sys
import zlib


def main():
    archive, seal = sys.argv[1:3]
    data = open(archive, "rb").read()
    with open(seal, "wb") as out:
        out.write(b"SEAL" + struct.pack("<II", len(data), zlib.crc32(data) & 0xFFFFFFFF))


main()
