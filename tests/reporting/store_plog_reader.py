#!/usr/bin/python3
"""An independent reader of the store's day files, written from the format's description.

Prints one JSON document: the header words, the samples with their monitor ids, the catalogue
entries (monitor id, byte offset), the state periods and the interval values. Exits 1 with a
message on the first violation of the format.
"""
import json
import struct
import sys
import zlib


def fail(why):
    print(json.dumps({"error": why}))
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 56 or struct.unpack_from("<II", data, 0) != (0x3849F101, 0x000A6264) or data[8] != 1:
        fail("header")
    h = {"state": data[9], "created": struct.unpack_from("<I", data, 12)[0],
         "earliest": struct.unpack_from("<I", data, 16)[0], "latest": struct.unpack_from("<I", data, 20)[0],
         "id": struct.unpack_from("<q", data, 24)[0], "w32": struct.unpack_from("<I", data, 32)[0],
         "w36": struct.unpack_from("<I", data, 36)[0], "catalogue_at": struct.unpack_from("<I", data, 40)[0],
         "periods_at": struct.unpack_from("<I", data, 48)[0], "day": struct.unpack_from("<I", data, 52)[0]}
    slots = {}
    out = {"header": h, "samples": [], "catalogue": [], "periods": [], "intervals": [], "blocks_at": [],
           "close_reason": None}
    pos = 56
    while pos < len(data):
        t = data[pos]
        if t == 5:
            slot, mid = struct.unpack_from("<H", data, pos + 2)[0], struct.unpack_from("<q", data, pos + 8)[0]
            slots[slot] = mid
            pos += 16
        elif t == 6:
            units, raw_len, crc = struct.unpack_from("<III", data, pos + 4)
            pad = data[pos + 1]
            packed = data[pos + 24: pos + units * 8 - pad]
            raw = zlib.decompressobj(-15).decompress(packed)
            if len(raw) != raw_len or (zlib.crc32(raw) ^ 0xFFFFFFFF) != crc:
                fail("block at %d" % pos)
            out["blocks_at"].append(pos // 8)
            p = 0
            while p < len(raw):
                r = raw[p]
                if r == 2:
                    slot, time, value = struct.unpack_from("<HII", raw, p + 2)
                    dur = raw[p + 12] | raw[p + 13] << 8 | raw[p + 14] << 16
                    out["samples"].append({"id": slots[slot], "time": time, "dur": dur, "value": value,
                                           "pass": raw[p + 15], "block": pos // 8})
                    p += 16
                elif r in (3, 4, 15):
                    p += 16
                elif r == 14:
                    slot, start, end, code = struct.unpack_from("<HIII", raw, p + 2)
                    out["intervals"].append({"id": slots[slot], "start": start, "end": end, "code": code,
                                             "value": struct.unpack_from("<Q", raw, p + 16)[0]})
                    p += 24
                elif r == 11:
                    cu = struct.unpack_from("<I", raw, p + 4)[0]
                    n = (cu * 8 - 8 - raw[p + 1]) // 16
                    for i in range(n):
                        mid, off = struct.unpack_from("<qQ", raw, p + 8 + 16 * i)
                        out["catalogue"].append([mid, off])
                    out["catalogue_block"] = pos // 8
                    p += cu * 8
                elif r == 12:
                    flag, start, mid, length, code, os = (raw[p + 1],) + struct.unpack_from("<IqIII", raw, p + 4)
                    out["periods"].append({"flag": flag, "start": start, "id": mid, "length": length,
                                           "code": code, "os": os})
                    out["periods_block"] = pos // 8
                    p += 32
                else:
                    fail("record %d in block at %d" % (r, pos))
            pos += units * 8
        elif t == 8:
            pos += 16
        elif t == 9:
            out["close_reason"] = struct.unpack_from("<H", data, pos + 2)[0]
            pos += 16
        else:
            fail("record %d at %d" % (t, pos))
    print(json.dumps(out))


if __name__ == "__main__":
    main()
