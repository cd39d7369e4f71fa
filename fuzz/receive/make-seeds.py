#!/usr/bin/env python3
"""Seeds of the receive fuzzer: the RTPS messages of the traffic recordings and crafted malformed ones,
each behind the byte that picks the input channel (see ReceiveChainFuzzer.cpp): 0 user unicast,
1 discovery unicast, 2 discovery multicast of the static engine; 3, 4 and 5 those of the dynamic one.

The crafted ones: DATA_FRAG with inline QoS and no payload (from a GUID prefix nobody announced, to
every kind of channel), the mixes of data and key-only fragments of one sequence number of a recorded
writer that the engine's readers have matched (a mix is one message with both fragments), a Fast DDS
statistics submessage that is not the message's last, a HEARTBEAT whose first sequence number is far
ahead; and of that writer: fragments whose index of the next missing fragment lies past the sample,
fragments of one sequence number in two geometries, HEARTBEATs Fast DDS ignores and GAPs far ahead or
over what the reader has; and a message of its header alone, as sent or once the check has left nothing
else in it.

usage: make-seeds.py <recordings folder> <output folder>"""
import pathlib
import struct
import sys

USER, DISCOVERY, MULTICAST, DYNAMIC_USER = 0, 1, 2, 3

E, Q = 0x01, 0x02
FRAG_K, FRAG_N = 0x04, 0x08  # DATA_FRAG key and non-standard payload flags
DATA_D = 0x04

UNANNOUNCED = bytes.fromhex("0a0b0c0d0e0f101112131415")


def payloads(path):
    """UDP payloads of the recording's unfragmented IPv4 frames that hold an RTPS message, and whether
    each went to a multicast address."""
    data = path.read_bytes()
    offset = 24
    while offset + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, offset + 8)[0]
        frame = data[offset + 16:offset + 16 + caplen]
        offset += 16 + caplen
        if len(frame) < 42 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        header = (ip[0] & 0x0F) * 4
        if ip[9] != 17 or (struct.unpack_from(">H", ip, 6)[0] & 0x3FFF) != 0:
            continue
        udp = ip[header:]
        length = struct.unpack_from(">H", udp, 4)[0]
        payload = udp[8:length]
        if payload[:4] == b"RTPS":
            yield payload, 224 <= ip[16] <= 239


def first_user_writer(messages):
    """GUID prefix and entity id of the first user DATA writer (entity kind 0x02 or 0x03)."""
    for message in messages:
        at = 20
        while at + 4 <= len(message):
            sid, flags = message[at], message[at + 1]
            length = struct.unpack_from("<H" if flags & E else ">H", message, at + 2)[0]
            body = message[at + 4:at + 4 + length]
            if sid == 0x15 and len(body) >= 20 and body[11] in (0x02, 0x03):
                return message[8:20], body[8:12]
            if length == 0:
                break
            at += 4 + length
    raise SystemExit("no user writer in the recording")


def header(prefix):
    return b"RTPS\x02\x03\x01\x0f" + prefix


def data_frag(writer, sn, flags=0, inline=None, payload=b"", start=1, count=1, frag_size=None, sample_size=None,
              to_inline=28):
    if frag_size is None:
        frag_size = max(len(payload), 1)
    if sample_size is None:
        sample_size = len(payload)
    body = struct.pack("<HH", 0, to_inline) + b"\x00" * 4 + writer + struct.pack("<iI", 0, sn)
    body += struct.pack("<IHHI", start, count, frag_size, sample_size)
    if inline is not None:
        flags |= Q
        body += inline
    body += payload
    return bytes([0x16, E | flags]) + struct.pack("<H", len(body)) + body


def data(writer, sn, flags=0, inline=None, payload=b""):
    body = struct.pack("<HH", 0, 16) + b"\x00" * 4 + writer + struct.pack("<iI", 0, sn)
    if inline is not None:
        flags |= Q
        body += inline
    if payload:
        flags |= DATA_D
    body += payload
    return bytes([0x15, E | flags]) + struct.pack("<H", len(body)) + body


SENTINEL = struct.pack("<HH", 1, 0)
STATUS_DISPOSED = struct.pack("<HH", 0x71, 4) + b"\x00\x00\x00\x01" + SENTINEL
ODD_PARAMETER = struct.pack("<HH", 0x0077, 3) + b"\x01\x02\x03" + SENTINEL


def key_payload(keyval):
    return b"\x00\x01\x00\x00" + struct.pack("<I", keyval)


def sample(seq, keyval, fill):
    return b"\x00\x01\x00\x00" + struct.pack("<III", seq, keyval, len(fill)) + fill


def crafted(writer_prefix, writer_id):
    """Named messages (header included) and the channels each goes to."""
    unknown_writer = b"\x00\x00\x01\x02"
    every = (USER, DISCOVERY, MULTICAST, DYNAMIC_USER)
    cases = {}
    # A DATA_FRAG with inline QoS and no payload byte, from nobody announced: 60 to 68 bytes.
    for name, flags, inline, size in (
            ("frag-q-sentinel", 0, SENTINEL, 1024),
            ("frag-q-status", 0, STATUS_DISPOSED, 1024),
            ("frag-q-size0", 0, SENTINEL, 0),
            ("frag-qk-over-1mib", FRAG_K, SENTINEL, (1 << 20) + 16),
            ("frag-qk-status-over-1mib", FRAG_K, STATUS_DISPOSED, 2 << 20)):
        cases[name] = (header(UNANNOUNCED) + data_frag(unknown_writer, 1, flags, inline, sample_size=size), every)
    # The same as a DATA, which Fast DDS reads safely.
    cases["data-q-no-payload"] = (header(UNANNOUNCED) + data(unknown_writer, 1, inline=SENTINEL), every)

    # Data fragment 1 of 2, then a key-only fragment 2 of the same sequence number, of a matched writer.
    first = data_frag(writer_id, 1000, payload=sample(1000, 7, b"x" * 8)[:16], count=1, frag_size=16, sample_size=32)
    mixes = {
        "mix-key-n-payload": data_frag(writer_id, 1000, FRAG_K | FRAG_N, payload=key_payload(7), start=2,
                                       frag_size=16, sample_size=32),
        "mix-key-n-empty": data_frag(writer_id, 1000, FRAG_K | FRAG_N, SENTINEL, start=2, frag_size=16,
                                     sample_size=32),
        "mix-key-odd-parameter": data_frag(writer_id, 1000, FRAG_K, ODD_PARAMETER, key_payload(7), start=2,
                                           frag_size=16, sample_size=32),
        "mix-key-size0": data_frag(writer_id, 1000, FRAG_K, payload=key_payload(7), start=2, frag_size=16,
                                   sample_size=0),
        "mix-key-inline-at-16": data_frag(writer_id, 1000, FRAG_K, payload=key_payload(7), start=2, frag_size=16,
                                          sample_size=32, to_inline=16),
        "mix-key-over-long-n-last": data_frag(writer_id, 1000, FRAG_K | FRAG_N, payload=b"\x00\x01\x00\x00" +
                                              b"k" * 60, start=2, frag_size=64, sample_size=(1 << 20) + 64),
    }
    for name, second in mixes.items():
        cases[name] = (header(writer_prefix) + first + second, (USER, DYNAMIC_USER))
        cases[name + "-second-alone"] = (header(writer_prefix) + second, (USER,))
    big_first = data_frag(writer_id, 1001, payload=b"\x00\x01\x00\x00" + b"b" * 1020, count=1, frag_size=1024,
                          sample_size=(1 << 20) + 1024)
    cases["mix-over-1mib-empty-key-last"] = (
        header(writer_prefix) + big_first + data_frag(writer_id, 1001, FRAG_K, SENTINEL, start=1025,
                                                      frag_size=1024, sample_size=(1 << 20) + 1024),
        (USER, DYNAMIC_USER))
    cases["key-over-long-first-empty"] = (
        header(writer_prefix) + data_frag(writer_id, 1002, FRAG_K, SENTINEL, frag_size=1024,
                                          sample_size=(1 << 20) + 1024), (USER, DYNAMIC_USER))
    # Fast DDS's statistics submessage (vendor submessage 0x80 of 56 bytes, from a Fast DDS sender)
    # with another submessage after it.
    fastdds = b"RTPS\x02\x03\x01\x0f" + UNANNOUNCED
    cases["statistics-not-last"] = (fastdds + b"\x80\x01\x38\x00" + b"\x00" * 56 + b"\x01\x01\x00\x00", every)
    # A HEARTBEAT of a matched writer whose first sequence number is far ahead of what the reader has.
    heartbeat = b"\x00" * 4 + writer_id + struct.pack("<iIiIi", 0, 1 << 30, 0, (1 << 30) + 1, 1 << 20)
    cases["heartbeat-first-far-ahead"] = (header(writer_prefix) + bytes([0x07, E | 0x02]) +
                                          struct.pack("<H", len(heartbeat)) + heartbeat, (USER,))

    # Fragments whose index of the next missing fragment (at the fragment's offset rounded up to 4) lies
    # past the sample: the whole sample of 4092 bytes as fragment 1 of 2 in fragments of 4089; fragment 1
    # and the last fragment of 1 byte of a sample of 4097 in fragments of 1024.
    whole = sample(2000, 7, b"s" * 4076)
    cases["frag-index-past-sample"] = (
        header(writer_prefix) + data_frag(writer_id, 2000, payload=whole, frag_size=4089, sample_size=4092),
        (USER, DYNAMIC_USER))
    longer = sample(2001, 7, b"s" * 4081)
    cases["frag-last-of-1-byte"] = (
        header(writer_prefix) + data_frag(writer_id, 2001, payload=longer[:1024], frag_size=1024, sample_size=4097) +
        data_frag(writer_id, 2001, payload=longer[4096:], start=5, frag_size=1024, sample_size=4097), (USER,))
    cases["frag-size-5"] = (
        header(writer_prefix) + data_frag(writer_id, 2002, payload=sample(2002, 7, b"s" * 4)[:10], count=2,
                                          frag_size=5, sample_size=20), (USER,))
    # Fragments 1 to 3 of 1024 bytes of a sample of 4096, then fragment 4 of a sample of 32 in fragments
    # of 8, after a DATA the check drops or not.
    four = sample(2003, 7, b"g" * 4080)
    thirds = b"".join(data_frag(writer_id, 2003, payload=four[(n - 1) * 1024:n * 1024], start=n, frag_size=1024,
                                sample_size=4096) for n in (1, 2, 3))
    other = data_frag(writer_id, 2003, payload=b"z" * 8, start=4, frag_size=8, sample_size=32)
    malformed = data(writer_id, 2004, payload=b"\x00" * 8)
    malformed = malformed[:1] + bytes([malformed[1] | 0x08]) + malformed[2:]  # data and key flags
    cases["frag-two-geometries"] = (header(writer_prefix) + thirds + other, (USER, DYNAMIC_USER))
    cases["frag-two-geometries-behind-malformed-data"] = (header(writer_prefix) + thirds + malformed + other, (USER,))

    def heartbeat_of(first, count):
        body = b"\x00" * 4 + writer_id + struct.pack("<iIiII", 0, first, 0, first, count)
        return bytes([0x07, E]) + struct.pack("<H", len(body)) + body

    def gap_of(start, base):
        body = b"\x00" * 4 + writer_id + struct.pack("<iIiII", 0, start, 0, base, 0)
        return bytes([0x08, E]) + struct.pack("<H", len(body)) + body

    # HEARTBEATs Fast DDS ignores (an old count, another participant named by INFO_DST), and GAPs far
    # ahead of what the reader has or over what it has.
    cases["heartbeat-old-count-far-ahead"] = (header(writer_prefix) + heartbeat_of(1 << 25, 0), (USER,))
    info_dst = bytes([0x0E, E]) + struct.pack("<H", 12) + b"\x5d" * 12
    cases["heartbeat-to-another-participant"] = (header(writer_prefix) + info_dst + heartbeat_of(1 << 25, 7), (USER,))
    cases["gap-far-ahead"] = (header(writer_prefix) + gap_of(1 << 30, (1 << 30) + 65536), (USER,))
    cases["gap-over-what-the-reader-has"] = (header(writer_prefix) + gap_of(1, 65537), (USER,))
    # A message of its header alone, as received and as left once its one submessage is dropped: Fast DDS
    # 2.9.1 reads the byte after the header.
    cases["header-alone"] = (header(writer_prefix), every)
    cases["header-and-a-short-heartbeat"] = (header(writer_prefix) + bytes([0x07, E]) + struct.pack("<H", 8) + b"\x00" * 8,
                                             every)
    return cases


def main():
    source, target = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    target.mkdir(parents=True, exist_ok=True)
    seen = set()
    for recording in sorted(source.glob("*.pcap")):
        messages = list(payloads(recording))
        for n, (message, multicast) in enumerate(messages):
            # Messages of discovery writers (kind 0xC2 in the writer id's last byte) go to discovery.
            discovery = multicast or b"\xc2" in message[20:]
            channels = (MULTICAST,) if multicast else (DISCOVERY, DYNAMIC_USER + 1) if discovery else (USER, DYNAMIC_USER)
            for channel in channels:
                seed = bytes([channel]) + message
                if seed not in seen:
                    seen.add(seed)
                    (target / f"{recording.stem}-{n:04d}-{channel}").write_bytes(seed)
    keyed = [m for m, _ in payloads(source / "ddsperf-keyedseq.pcap")]
    prefix, writer = first_user_writer(keyed)
    for name, (message, channels) in crafted(prefix, writer).items():
        for channel in channels:
            (target / f"{name}-{channel}").write_bytes(bytes([channel]) + message)
    (target / ".stamp").write_text("")


if __name__ == "__main__":
    main()
