#!/usr/bin/env python3
"""Writes the serdata fuzz target's seeds: samples and serialized keys of the types in types.xml.

    make-seeds.py <output folder>

Each seed is the type's index, an options byte (bits 0-1 the sending vendor: unknown, Eclipse,
eProsima, other; bits 2-4 the pieces less one; bit 5 overlapping fragments), the sample's 16-byte
key hash, then the sample or its key members alone, encapsulation header included, as writers send
them: XCDR1 in both byte orders, XCDR2, keys as our writers and as others write them, and Fast DDS
2.x's 4-byte wide characters under its vendor.
"""
import hashlib
import pathlib
import struct
import sys

UNKNOWN, ECLIPSE, EPROSIMA, OTHER = range(4)


class Cdr:
    """A CDR body: XCDR1 aligns 8-byte values to 8, XCDR2 to 4."""

    def __init__(self, xcdr2, little, wide=2):
        self.out = bytearray()
        self.max_align = 4 if xcdr2 else 8
        self.order = "<" if little else ">"
        self.wide = wide

    def align(self, n):
        n = min(n, self.max_align)
        self.out += bytes(-len(self.out) % n)

    def put(self, fmt, value):
        size = struct.calcsize(fmt)
        self.align(size)
        self.out += struct.pack(self.order + fmt, value)

    def string(self, text):
        data = text.encode() + b"\0"
        self.put("I", len(data))
        self.out += data

    def wchar(self, c):
        self.put("I" if self.wide == 4 else "H", ord(c))

    def wstring(self, text):
        if self.wide == 4:
            # A count of characters, each a UTF-32 code point.
            self.put("I", len(text))
            for c in text:
                self.put("I", ord(c))
        else:
            # Bytes of UTF-16 code units, no terminator.
            units = text.encode("utf-16-le" if self.order == "<" else "utf-16-be")
            self.put("I", len(units))
            self.out += units

    def sequence(self, fmt, values):
        self.put("I", len(values))
        for v in values:
            self.put(fmt, v)

    def delimited(self, body):
        """An appendable structure's members behind their XCDR2 size header."""
        inner = Cdr(True, self.order == "<", self.wide)
        body(inner)
        self.put("I", len(inner.out))
        self.out += inner.out


def encapsulated(xcdr2, little, body, delimited=False, wide=2):
    """Header, then the body padded to 4 bytes, the padding counted in the options as writers do."""
    c = Cdr(xcdr2, little, wide)
    if delimited and xcdr2:
        c.delimited(body)
    else:
        body(c)
    pad = -len(c.out) % 4
    kind = (0x08 if delimited else 0x06) if xcdr2 else 0x00
    return struct.pack(">HH", kind | int(little), pad) + bytes(c.out) + bytes(pad)


def key_hash(key_body, holds_key, xcdr1_layout=False):
    """Big-endian key members in XCDR2's alignment: the hash itself where they always fit 16 bytes, else
    their MD5. Fast DDS 2.x lays them out with XCDR1's alignment instead."""
    c = Cdr(not xcdr1_layout, False)
    key_body(c)
    return bytes(c.out).ljust(16, b"\0") if holds_key else hashlib.md5(bytes(c.out)).digest()


def short_key(id_, text, values):
    def key(c):
        c.put("I", id_)

    def body(c):
        key(c)
        c.string(text)
        c.sequence("h", values)
    return key, body


def stamped_key(site, stamp, value):
    def key(c):
        c.put("i", site)
        c.put("q", stamp)

    def body(c):
        key(c)
        c.put("d", value)
    return key, body


def long_key(name, serial, channel, note, grid, reading, blob):
    def key(c):
        c.string(name)
        c.put("Q", serial)
        c.put("H", channel)
        for v in grid:
            c.put("i", v)

    def body(c):
        c.string(name)
        c.put("Q", serial)
        c.put("H", channel)
        c.string(note)
        for v in grid:
            c.put("i", v)
        disc, value = reading
        c.put("i", disc)
        if disc == 1:
            c.put("f", value)
        elif disc == 2:
            c.put("Q", value)
        else:
            c.string(value)
        c.sequence("B", blob)
    return key, body


def no_key(text, values, flag, ratio):
    def body(c):
        c.string(text)
        c.sequence("i", values)
        c.put("?", flag)
        c.put("d", ratio)
    return (lambda c: None), body


def wide_key(letter, label, text, count):
    def key(c):
        c.wchar(letter)
        c.wstring(label)

    def body(c):
        key(c)
        c.wstring(text)
        c.put("I", count)
    return key, body


# (type index, holds its key in the hash, appendable, samples)
TYPES = [
    (0, True, False, [short_key(7, "alpha", [1, -2, 3]), short_key(0xFFFFFFFF, "", []),
                      short_key(42, "sixteen-chars-xx", list(range(40)))]),
    (1, True, False, [stamped_key(3, 1700000000123456789, 21.5), stamped_key(-1, -2, float("nan"))]),
    (2, False, False, [long_key("pump/station-4", 0x0102030405060708, 9, "north", [1, 2, 3, 4], (1, 36.6), b"\x00\xff" * 5),
                       long_key("", 0, 0, "", [0, 0, 0, 0], (2, 1 << 63), b""),
                       long_key("valve", 77, 65535, "a longer note", [-1, -2, -3, -4], (9, "idle"), bytes(range(32)))]),
    (3, False, False, [no_key("hello", [1, 2, 3], True, 0.25), no_key("", [], False, -1e300)]),
    (4, True, True, [wide_key("\u00e9", "d\u00e9j\u00e0", "\u6f22\u5b57 text", 3), wide_key("A", "", "", 0),
                     wide_key("\u03a9", "wxyz", "\u00fcber \u2603", 0xFFFFFFFF)]),
]


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for index, holds_key, appendable, samples in TYPES:
        for n, (key, body) in enumerate(samples):
            kh = key_hash(key, holds_key)
            # (name, options, key hash, payload)
            seeds = [
                ("xcdr1-le", ECLIPSE, kh, encapsulated(False, True, body, appendable)),
                ("xcdr1-be-frag", UNKNOWN | 2 << 2 | 0x20, kh, encapsulated(False, False, body, appendable)),
                ("xcdr2-le", ECLIPSE | 1 << 2, kh, encapsulated(True, True, body, appendable)),
                ("xcdr2-be", OTHER, kh, encapsulated(True, False, body, appendable)),
            ]
            if index != 3:
                # Keys as our writers send them (XCDR1 little endian) and as an XCDR2 writer does.
                seeds.append(("key-xcdr1-le", ECLIPSE, kh, encapsulated(False, True, key)))
                seeds.append(("key-xcdr2-be-frag", OTHER | 1 << 2, kh, encapsulated(True, False, key)))
            if index in (1, 2):
                # The hash a Fast DDS 2.x dispose names the instance by once its samples came.
                seeds.append(("fastdds-hash", EPROSIMA, key_hash(key, holds_key, True), encapsulated(False, True, key)))
            if index == 4:
                seeds.append(("fastdds-xcdr1-le", EPROSIMA, kh, encapsulated(False, True, body, appendable, wide=4)))
                seeds.append(("fastdds-key", EPROSIMA | 3 << 2, kh, encapsulated(False, True, key, wide=4)))
            for name, options, hash_, payload in seeds:
                (out / f"type{index}-{n}-{name}").write_bytes(bytes([index, options]) + hash_ + payload)
    (out / ".stamp").write_text("")


main()
