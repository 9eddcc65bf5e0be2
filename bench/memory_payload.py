#!/usr/bin/env python3
"""Writes the inputs of the memory benchmarks into WORK: large.bin (300 MB) and many/m000.bin ... m299.bin (1 MB each).

    bench/memory_payload.py WORK

Partly compressible bytes (words repeated, random runs), generated the same way every run: one 1 MB block, each
member a rotation of it, the large member the 300 rotations one after the other. MB = 10^6 bytes."""
import os
import random
import sys

work = sys.argv[1]
r = random.Random(17)
words = [b"torvix", b"viewer", b"chunk", b"stream", b"\x00\x01\x02"]
block = bytearray()
while len(block) < 1000000:
    block += r.choice(words) * r.randint(1, 20) if r.random() < 0.5 else r.randbytes(r.randint(1, 64))
block = bytes(block[:1000000])
os.makedirs(os.path.join(work, "many"))
with open(os.path.join(work, "large.bin"), "wb") as large:
    for i in range(300):
        member = block[i * 1000:] + block[:i * 1000]
        large.write(member)
        with open(os.path.join(work, "many", "m%03d.bin" % i), "wb") as f:
            f.write(member)
