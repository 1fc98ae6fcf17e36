#!/usr/bin/env python3
"""Writes SHA-256 test vectors computed by Python's hashlib, one per line: name, hex input, hex digest.

The inputs cover the padding boundaries (55, 56, 63, 64 and 119/120 bytes), multi-block messages and a
large one; the native tests compare ow_sha256 with these on both builds."""
import hashlib
import sys


def pattern(length, seed):
    return bytes((i * 31 + seed) & 0xFF for i in range(length))


cases = [("empty", b""), ("abc", b"abc"),
         ("two-blocks", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")]
for length in (1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 65536, 1048577):
    cases.append((f"pattern-{length}", pattern(length, length)))

with open(sys.argv[1], "w") as out:
    for name, data in cases:
        out.write(f"{name} {data.hex() or '-'} {hashlib.sha256(data).hexdigest()}\n")
