#!/usr/bin/env python3
"""Writes URL cases as python3's urllib.parse (and pathlib's file URIs) treat them, one JSON object per
line; UrlTest compares our Url with them on both builds. Byte strings are written in hex.

  encode       bytes -> quote_from_bytes with the path set and with the host set
  decode       text -> unquote_to_bytes, or null where the text has a "%" without two hex digits (python
               keeps those as they are; we refuse them)
  split        URL -> urlsplit's parts, and the decoded path and its last segment
  file         absolute path -> pathlib's as_uri(), re-encoded with the path set and with the drive letter
               in upper case (our one form per file); null for a relative path
  standardize  file URL without a host -> urljoin("file:///", url), which removes "." and ".." segments
"""
import json
import pathlib
import re
import sys
from urllib.parse import quote_from_bytes, unquote_to_bytes, urljoin, urlsplit, urlunsplit

PATH_SAFE = "/!$&'()*+,;=:@"
HOST_SAFE = "!$&'()*+,;="

cases = []

texts = ["", "Film Cue 3", "100% Mix", "Caf\u00e9", "e\u0301", "\u65e5\u672c\u8a9e", "a/b:c@d",
         "\u00dcn\u00efc\u00f6d\u00e9 \u2713 \U0001f3b5", "?#[]{}<>|\\^`\"", "tab\tnew\nline",
         "'()*+,;=!$&", "~-._", "%25", "\u0130stanbul \u03a3"]
byte_strings = [bytes([b]) for b in range(256)] + [t.encode("utf-8") for t in texts] + [b"\xff\xfe\x00"]
for data in byte_strings:
    cases.append({"kind": "encode", "input": data.hex(), "path": quote_from_bytes(data, safe=PATH_SAFE),
                  "host": quote_from_bytes(data, safe=HOST_SAFE)})

for text in ["", "film%20cue%203", "%25", "%e2%82%ac", "%E2%82%AC", "%FF%00", "a%2fb", "100%25%20done",
             "%", "%2", "%G0", "abc%", "%%41", "%4", "plain"]:
    malformed = re.search(r"%(?![0-9A-Fa-f]{2})", text) is not None
    cases.append({"kind": "decode", "input": text,
                  "expected": None if malformed else unquote_to_bytes(text).hex()})

for url in [
        "quillweave-cubase-project://name/film%20cue%203",
        "quillweave-cubase-unsaved://0f8fad5b-d9cb-469f-a165-70867728950e/Untitled1",
        "file:///C:/Users/me/Song.cpr",
        "file:///home/me/My%20Song.CPR",
        "file://server/share/Song.cpr",
        "file://localhost/tmp/a.cpr",
        "file:/C:/x.cpr",
        "http://user:pw@Example.com:8080/a/b.tar.gz?x=1&y=2#frag",
        "https://[2001:db8::1]:443/p?q#f",
        "mailto:someone@example.com",
        "urn:isbn:0451450523",
        "s:",
        "s://",
        "s:/a/b/",
        "foo+bar.baz-1:rest?#",
        "x://h/%E2%82%AC/a%2Fb.cpr",
        "x://h/caf%C3%A9%20mix.tar.CPR/",
        "x://h/.hidden",
        "x://h/Song.",
        "x://h/%FF.cpr",
        "x://h:/p?a?b#c?d/e",
]:
    parts = urlsplit(url)
    segment = parts.path.rstrip("/").rpartition("/")[2]
    cases.append({"kind": "split", "input": url, "scheme": parts.scheme, "netloc": parts.netloc,
                  "hostname": parts.hostname or "", "path": parts.path, "query": parts.query,
                  "fragment": parts.fragment, "decodedPath": unquote_to_bytes(parts.path).hex(),
                  "lastSegment": unquote_to_bytes(segment).hex()})


def reencoded(uri):
    parts = urlsplit(uri)
    path = quote_from_bytes(unquote_to_bytes(parts.path), safe=PATH_SAFE)
    return urlunsplit((parts.scheme, parts.netloc, path, "", "")) if parts.netloc else "file://" + path


windows_paths = [
    "C:\\Users\\me\\Song.cpr",
    "c:\\Users\\me\\Song.cpr",
    "D:/Music/Film Cue 3.cpr",
    "C:\\",
    "C:\\Users\\me\\Caf\u00e9 100% (final) #2 & more.cpr",
    "C:\\Projekte\\\u65e5\u672c\u8a9e\\\u00dcbung [A].cpr",
    "\\\\server\\share\\Cubase\\Song.cpr",
    "C:\\Users\\me\\..\\you\\Song.cpr",
    "Song.cpr",
    "C:Song.cpr",
]
for path in windows_paths:
    pure = pathlib.PureWindowsPath(path)
    case = {"kind": "file", "input": path, "expected": None, "back": None}
    if pure.is_absolute():
        drive_fixed = path[0].upper() + path[1:] if re.match(r"[A-Za-z]:", path) else path
        case["expected"] = reencoded(pathlib.PureWindowsPath(drive_fixed).as_uri())
        back = str(pathlib.PureWindowsPath(drive_fixed))
        # pathlib also drops "." segments and doubled separators; compare only where it changed nothing else.
        if back == drive_fixed.replace("/", "\\"):
            case["back"] = back
    cases.append(case)

for path in ["/home/me/Song.cpr", "/home/me/\u00dcn\u00efc\u00f6d\u00e9 song (1).cpr", "/tmp/a b/c%d?.cpr",
             "/", "/a/b/../c.cpr", "relative/Song.cpr"]:
    pure = pathlib.PurePosixPath(path)
    case = {"kind": "file", "input": path, "expected": None, "back": None}
    if pure.is_absolute():
        case["expected"] = reencoded(pure.as_uri())
        case["back"] = path
    cases.append(case)

for url in ["file:///a/b/../c", "file:///a/./b/./c.cpr", "file:///a/b/..", "file:///a/b/.", "file:///../a",
            "file:///a/../../b", "file:///C:/Users/me/./Projects/../Song.cpr", "file:///a/b/c/../../d.cpr",
            "file:///a/%2E%2E/b", "file:///a/.../b", "file:///a//b/../c", "file:///a/b/c"]:
    cases.append({"kind": "standardize", "input": url, "expected": urljoin("file:///", url)})

with open(sys.argv[1], "w", encoding="utf-8") as out:
    for case in cases:
        out.write(json.dumps(case, ensure_ascii=True) + "\n")
