#!/usr/bin/env python3
"""Writes base64 test vectors computed by Python's base64 module, one per line, fields hex-encoded ("-" for
empty):

    encode <bytes> <text>                    b64encode of random byte strings of many lengths
    decode <text> <python> <expected> <bytes>

For a decode line, <python> is 1 when b64decode(text, validate=True) accepts the text, and <expected>
is 1 when our strict decoder must accept it: Python accepts it and the text has exactly the length
of the canonical encoding of its bytes. Python (3.11) also accepts excess padding after a whole group
("QUJD=", "QUJD===="), which is not RFC 4648 base64; like Python, the unused low bits of the last group
are not checked ("QR==" decodes as "A")."""
import base64
import binascii
import random
import sys

rng = random.Random(4648)
lines = []

lengths = list(range(0, 66)) + [255, 256, 257, 1000, 3071, 3072, 3073, 49152]
for length in lengths:
    data = bytes(rng.getrandbits(8) for _ in range(length))
    lines.append(f"encode {data.hex() or '-'} {base64.b64encode(data).hex() or '-'}")

texts = [
    "", "QQ==", "QUI=", "QUJD", "QR==", "QUJ=", "Qf==", "QUL=", "////", "++++", "+/+/AA==",
    "QQ", "QQ=", "Q", "QUJDQ", "QUJDQQ", "QUJDQUI", "QQ===", "QUJD=", "QUJD==", "QUJD====", "Q===",
    "=", "==", "====", "=QQQ", "Q=Q=", "QQ=a", "AA=A", "QQ==QQ==", "QUI=QUI=", "QUI=QUJD",
    "QUJD\n", "\nQUJD", "QUJD\r\n", "QU JD", " QUJD", "QUJD ", "QU\tJD", "QUJD\x00", "QQ=\x00",
    "-_AA", "QUJ-", "QUJ_", "QUJD.", "QUJ*", "QUJ\u00e9", "\uff21\uff21==",
    "QUJDRA==", "QUJDRA=", "QUJDREVG", "QUJDREVGRw==", "QUJDREVGR0g=", "QUJDREVGR0g==",
    "AAAA", "AA==", "AAA=", "A", "AA", "AAA",
]
for length in (1, 2, 3, 4, 5, 47, 48, 49):
    data = bytes(rng.getrandbits(8) for _ in range(length))
    good = base64.b64encode(data).decode()
    texts.append(good)
    texts.append(good[:-1])
    texts.append(good + "=")
    texts.append(good[: len(good) // 2] + "\n" + good[len(good) // 2:])
    texts.append(good.rstrip("="))

for text in texts:
    raw = text.encode("utf-8")
    try:
        decoded = base64.b64decode(raw, validate=True)
        python = 1
    except (binascii.Error, ValueError):
        decoded = None
        python = 0
    expected = int(python == 1 and len(raw) == len(base64.b64encode(decoded)))
    shown = decoded.hex() if expected and decoded else "-"
    lines.append(f"decode {raw.hex() or '-'} {python} {expected} {shown}")

with open(sys.argv[1], "w") as out:
    out.write("\n".join(lines) + "\n")
