#!/usr/bin/env python3
"""Writes the codec fuzz target's seeds from the recordings' payload files.

    make-seeds.py <folder of *.payloads> <folder of expected/*.jsonl> <output folder>

Each seed is the sample's type name, a NUL, an options byte (1 for Fast DDS's 4-byte wide
characters) and the serialized data as recorded.
"""
import json
import pathlib
import sys

payloads, expected, out = (pathlib.Path(a) for a in sys.argv[1:4])
out.mkdir(parents=True, exist_ok=True)
for recording in sorted(payloads.glob("*.payloads")):
    types = {}
    for line in (expected / (recording.stem + ".jsonl")).read_text().splitlines():
        record = json.loads(line)
        types.setdefault(record["writer_guid"], record["type"])
    for n, line in enumerate(recording.read_text().splitlines()):
        guid, _seq, vendor, data = line.split()
        if guid not in types:
            continue
        options = b"\x01" if vendor == "010f" else b"\x00"
        seed = types[guid].encode() + b"\0" + options + bytes.fromhex(data)
        (out / f"{recording.stem}-{n:03d}").write_bytes(seed)
(out / ".stamp").write_text("")
