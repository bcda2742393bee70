#!/usr/bin/env python3
"""The naive peer of `parallaxor read google --extract`: walks the JPEG segments up to SOS,
joins the extended XMP chunks by their offsets, finds GImage:Data and GDepth:Data in the joined
packet with a regular expression and base64-decodes them into DIR/clear-image.jpg and
DIR/depth-map.png. No validation beyond what the walk needs.

usage: naive-extract.py PHOTO DIR"""
import base64, os, re, struct, sys

EXT = b"http://ns.adobe.com/xmp/extension/\0"

def extended_packet(data):
    chunks, pos = {}, 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker, length = data[pos + 1], struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if marker == 0xDA:
            break
        payload = data[pos + 4:pos + 2 + length]
        if marker == 0xE1 and payload.startswith(EXT):
            guid = payload[35:67]
            total, offset = struct.unpack(">II", payload[67:75])
            chunks.setdefault(guid, (total, []))[1].append((offset, payload[75:]))
        pos += 2 + length
    if not chunks:
        return b""
    total, parts = max(chunks.values(), key=lambda c: c[0])
    packet = bytearray(total)
    for offset, part in parts:
        packet[offset:offset + len(part)] = part
    return bytes(packet)

def main():
    photo, out = sys.argv[1], sys.argv[2]
    with open(photo, "rb") as f:
        packet = extended_packet(f.read())
    os.makedirs(out, exist_ok=True)
    for prefix, name in ((b"GImage", "clear-image.jpg"), (b"GDepth", "depth-map.png")):
        m = re.search(prefix + rb':Data(?:="([^"]*)"|>([^<]*)<)', packet)
        if m:
            with open(os.path.join(out, name), "wb") as f:
                f.write(base64.b64decode(m.group(1) or m.group(2)))

if __name__ == "__main__":
    main()
