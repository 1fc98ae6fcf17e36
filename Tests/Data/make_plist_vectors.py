#!/usr/bin/env python3
"""Property lists written by python3's plistlib (binary and XML) and converted by plistutil (libplist),
the two oracles our property-list reader and writer are checked against. Writes, into the folder given,
for every case: <case>.bin and <case>.xml (plistlib), <case>.plistutil.xml (plistutil from the binary
file), <case>.plistutil.bin (plistutil from the XML file), and cases.txt listing the case names."""
import datetime
import os
import plistlib
import subprocess
import sys

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)

articulation_set = {
    "Name": "Hyperion Strings Elements Viola True Legato",
    "Articulations": [
        {"ID": 1, "Name": "True Legato Dynamic", "Output": [{"MB1": 24}]},
        {"ID": 2, "Name": "Sustain Dynamic + Reactive (XF)", "Output": [{"MB1": 25}]},
        {"ID": 3, "Name": " --- ", "Output": [{"MB1": 127}]},
    ],
    "Switches": [{"ID": 1, "MB1": 24}, {"ID": 2, "MB1": 25}, {"ID": 3, "MB1": 127}],
}

cases = {
    "articulation-set": articulation_set,
    "texts": ["", "plain", "a&b<c>d", "caf\u00e9 \u00fc\u00df", "\u2192 arrow", "violin \U0001F3BB", "tab\tand\nline"],
    "integers": [0, 1, -1, 255, 256, 65535, 65536, 2**31, -2**31, 2**63 - 1, -2**63, 2**64 - 1],
    "reals": [0.0, 0.1, 1.0, -2.5, 1e16, 1e15, 1e-05, 0.0001, 1.5e300, 5e-324, float("inf"), float("-inf")],
    "booleans": [True, False],
    "dates": [datetime.datetime(2001, 1, 1), datetime.datetime(1999, 12, 31, 23, 59, 59),
              datetime.datetime(2024, 2, 29, 12, 30, 5), datetime.datetime(1970, 1, 1)],
    "data": [b"", b"\x00", bytes(range(256)), b"\xff" * 100],
    "nested": {"empty array": [], "empty dict": {}, "deep": [[[{"k": [[]]}]]], "zebra": 1, "Apple": 2, "apple": 3},
    "shared": {"a": "same text", "b": "same text", "c": ["same text", 7, 7], "d": 7},
    "top-level-string": "just a string",
    "top-level-array": [1, "two", 3.5],
}

names = []
for name, value in cases.items():
    base = os.path.join(folder, name)
    with open(base + ".bin", "wb") as f:
        f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=True))
    with open(base + ".xml", "wb") as f:
        f.write(plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=True))
    subprocess.run(["plistutil", "-i", base + ".bin", "-o", base + ".plistutil.xml", "-f", "xml"], check=True)
    subprocess.run(["plistutil", "-i", base + ".xml", "-o", base + ".plistutil.bin", "-f", "bin"], check=True)
    names.append(name)

with open(os.path.join(folder, "cases.txt"), "w") as f:
    f.write("\n".join(names) + "\n")
