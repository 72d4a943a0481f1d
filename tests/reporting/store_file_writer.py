#!/usr/bin/python3
"""A writer of statistics record files, written from the format's description, for tests.

Reads a JSON document on stdin:
  {"path": ..., "ctime": n, "state": n, "id": n, "w32": n, "w36": n,
   "entries": [{"t": "raw", "hex": "..."},                      # top-level bytes as they stand
               {"t": "block", "hex": ["...", ...], "first": n, "last": n,
                "bad_crc": false, "garbage": false,               # records deflated into one block
                "after_stream": n,                                # n zero bytes after the stream, inside the block
                "stream_into_pad": n},                            # the stream's last n bytes declared padding
               {"t": "sync"}, {"t": "end", "reason": n, "time": n}],
   "cut": n}                                                    # optional: keep only n bytes
The running CRC register (reflected 0xEDB88320, from 0xFFFFFFFF, no final inversion) covers every
byte after the header up to each sync and end record; the header and the end record stay out of it.
"""
import json
import struct
import sys
import zlib


def register(data, reg):
    # zlib's crc32 is the register inverted before and after.
    return zlib.crc32(data, reg ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def main():
    doc = json.load(sys.stdin)
    body = bytearray()
    reg = 0xFFFFFFFF
    last_sync = 0
    earliest, latest = 0xFFFFFFFF, 0
    for e in doc["entries"]:
        kind = e["t"]
        if kind == "raw":
            b = bytes.fromhex(e["hex"])
            body += b
            reg = register(b, reg)
        elif kind == "block":
            raw = b"".join(bytes.fromhex(h) for h in e["hex"])
            c = zlib.compressobj(9, zlib.DEFLATED, -15, 8)
            packed = c.compress(raw) + c.flush()
            if e.get("garbage"):
                packed = bytes((x ^ 0x5A) for x in packed)
            packed += b"\0" * e.get("after_stream", 0)
            pad = (8 - len(packed) % 8) % 8
            into_pad = e.get("stream_into_pad", 0)
            if pad + into_pad > 7:
                raise SystemExit("stream_into_pad: %d bytes of padding at most" % (7 - pad))
            crc = register(raw, 0xFFFFFFFF)
            if e.get("bad_crc"):
                crc ^= 1
            first, last = e.get("first", 0), e.get("last", 0)
            if first:
                earliest = min(earliest, first)
            latest = max(latest, last)
            head = struct.pack("<BBHIIIII", 6, pad + into_pad, 0, (24 + len(packed) + pad) // 8, len(raw), crc, first, last)
            b = head + packed + b"\0" * pad
            body += b
            reg = register(b, reg)
        elif kind == "sync":
            here = (56 + len(body)) // 8
            b = struct.pack("<BBHIII", 8, 0, 0, here, last_sync, reg)
            last_sync = here
            body += b
            reg = register(b, reg)
        elif kind == "end":
            body += struct.pack("<BBHIII", 9, 1, e["reason"], e["time"], reg, 0)
    header = struct.pack("<IIBBHIIIQII16x", 0x3849F101, 0x000A6264, 1, doc.get("state", 2), 0, doc["ctime"],
                         earliest, latest, doc.get("id", 0) & 0xFFFFFFFFFFFFFFFF, doc.get("w32", 0),
                         doc.get("w36", 0))
    data = header + bytes(body)
    if "cut" in doc:
        data = data[: doc["cut"]]
    with open(doc["path"], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
