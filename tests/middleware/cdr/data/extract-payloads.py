#!/usr/bin/env python3
"""Extracts the serialized data of every user DATA sub-message of the traffic recordings.

Run once (needs tshark; IPv4 fragments are reassembled by tshark):
    ./extract-payloads.py tests/data/fixtures/traffic
It writes <recording>.payloads next to itself, one line per DATA with serialized data, in wire order:
    <writer guid, 32 hex digits> <writer sequence number> <RTPS vendor id, 4 hex digits> <data in hex>
where the data begins with its 4-byte encapsulation header. The test reads these files, not the pcaps.
"""
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ET


def children(node, name):
    return [c for c in node if c.get("name") == name]


def user_data(pcap):
    pdml = subprocess.run(["tshark", "-r", str(pcap), "-Y", "rtps", "-T", "pdml"],
                          check=True, capture_output=True).stdout
    for packet in ET.fromstring(pdml).iter("packet"):
        for rtps in (p for p in packet.findall("proto") if p.get("name") == "rtps"):
            prefix = children(rtps, "rtps.guidPrefix.src")[0].get("value")
            vendor = children(rtps, "rtps.vendorId")[0].get("value")
            for sm in children(rtps, "rtps.sm.id"):
                if sm.get("value", "")[:2] != "15":
                    continue
                flags = int(children(sm, "rtps.sm.flags")[0].get("value"), 16)
                writer = children(sm, "rtps.sm.wrEntityId")[0].get("value")
                if writer[-2:] not in ("02", "03") or not flags & 0x04:
                    continue
                seq = children(sm, "rtps.sm.seqNumber")[0].get("show")
                data = [c for c in sm if c.get("show") == "serializedData"][0].get("value")
                yield f"{prefix}{writer} {seq} {vendor} {data}"


def main():
    traffic = pathlib.Path(sys.argv[1])
    here = pathlib.Path(__file__).resolve().parent
    for pcap in sorted(traffic.glob("*.pcap")):
        lines = list(user_data(pcap))
        (here / (pcap.stem + ".payloads")).write_text("\n".join(lines) + "\n")
        print(pcap.name, len(lines))


if __name__ == "__main__":
    main()
