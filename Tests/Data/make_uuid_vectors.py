#!/usr/bin/env python3
"""Writes UUID texts as python3's uuid module reads them: one line per case, the text and either the
16 bytes in hex (python accepts the text) or "-" (it refuses). Only the plain 8-4-4-4-12 form is ours;
forms that python also accepts (braces, "urn:uuid:", no hyphens) are written with "-" by hand."""
import sys
import uuid

lines = []
for i in range(12):
    u = uuid.uuid4()
    text = str(u)
    if i % 3 == 1:
        text = text.upper()
    elif i % 3 == 2:
        text = text[:9] + text[9:].upper()
    lines.append(f"{text} {uuid.UUID(text).bytes.hex()}")
sample = str(uuid.uuid4())
for text in ("{" + sample + "}", "urn:uuid:" + sample, sample.replace("-", ""), sample[:-1] + "g",
             sample[:8] + "+" + sample[9:], sample + "0", sample[:-1]):
    lines.append(f"{text} -")
with open(sys.argv[1], "w") as out:
    out.write("\n".join(lines) + "\n")
