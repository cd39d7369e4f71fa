#!/usr/bin/env python3
"""Seeds of the passive fuzzer from the traffic recordings: frames as the fuzzer reads them
(a little-endian 16-bit length, then the frame's bytes), one seed per recording and one per run
of 16 frames, so that short inputs reach every kind of message.

usage: make-seeds.py <recordings folder> <output folder>"""
import pathlib
import struct
import sys


def frames(path):
    data = path.read_bytes()
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    offset = 24
    while offset + 16 <= len(data):
        _, _, caplen, _ = struct.unpack_from(order + "IIII", data, offset)
        offset += 16
        yield data[offset:offset + caplen]
        offset += caplen


def encode(chunk):
    return b"".join(struct.pack("<H", len(f)) + f for f in chunk if len(f) <= 0xFFFF)


def main():
    source, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    target.mkdir(parents=True, exist_ok=True)
    for recording in sorted(source.glob("*.pcap")):
        all_frames = list(frames(recording))
        (target / recording.stem).write_bytes(encode(all_frames))
        for start in range(0, len(all_frames), 16):
            (target / f"{recording.stem}-{start:04d}").write_bytes(encode(all_frames[start:start + 16]))
    (target / ".stamp").write_text("")


if __name__ == "__main__":
    main()
