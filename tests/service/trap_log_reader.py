#!/usr/bin/python3
"""Reads the service's SNMP trap log back: one JSON object per entry on standard output.

An entry is the separator line (44 hyphens), a head line, for an intact trap its header fields
("name: value"), optionally "Variable Bindings:" with "oid: TYPE[n] value" lines, and the hex dump
of the datagram (16 bytes a line, 75 characters). Every line ends in CR LF. Anything else is an
error: the reader exits with status 1 and names the line.
"""
import json
import re
import sys

SEPARATOR = "-" * 44
HEAD = re.compile(r"^(Intact SNMP Trap Accepted|Intact SNMP Trap Rejected|Invalid SNMP Trap Received): "
                  r"time\(([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})\) src_ip\((\d+\.\d+\.\d+\.\d+)\)$")
FIELD = re.compile(r"^([a-z-]+): (.*)$")
BINDING = re.compile(r"^([0-9.]+): TYPE\[(\d+)\] (.*)$")
DUMP = re.compile(r"^([0-9A-F]{4}) \| ((?:[0-9A-F]{2} |   ){8}) ((?:[0-9A-F]{2} |   ){8}) \|(.{16})\|$")


def fail(number, text, why):
    sys.stderr.write("line %d: %s: %r\n" % (number, why, text))
    sys.exit(1)


def read(path):
    data = open(path, "rb").read().decode("utf-8", "surrogateescape")
    if data and not data.endswith("\r\n"):
        fail(0, data[-80:], "the log does not end with CR LF")
    lines = data.split("\r\n")[:-1] if data else []
    entries = []
    entry = None
    state = None
    for number, line in enumerate(lines, 1):
        if "\n" in line or "\r" in line:
            fail(number, line, "a bare CR or LF")
        if line == SEPARATOR:
            entry = {"fields": [], "bindings": [], "dump": ""}
            entries.append(entry)
            state = "head"
            continue
        if entry is None:
            fail(number, line, "text before the first separator")
        if state == "head":
            m = HEAD.match(line)
            if not m:
                fail(number, line, "not a head line")
            entry.update(kind=m.group(1), time=m.group(2), ip=m.group(3))
            state = "fields" if m.group(1).startswith("Intact") else "done"
        elif state == "done":
            fail(number, line, "an invalid trap has its head line only")
        elif DUMP.match(line):
            m = DUMP.match(line)
            if state == "short":
                fail(number, line, "a dump line after the last one")
            if len(line) != 75 or int(m.group(1), 16) != len(entry["dump"]) // 2:
                fail(number, line, "dump line out of step")
            hexes = (m.group(2) + m.group(3)).split()
            chars = m.group(4)
            for i, h in enumerate(hexes):
                b = int(h, 16)
                want = chr(b) if 0x20 <= b <= 0x7E else "."
                if chars[i] != want:
                    fail(number, line, "character column does not fit the bytes")
            if chars[len(hexes):].strip(" "):
                fail(number, line, "blank columns expected")
            if len(hexes) < 16:
                state = "short"
            else:
                state = "dump"
            entry["dump"] += "".join(hexes)
        elif state == "short" or state == "dump":
            fail(number, line, "text after the dump")
        elif line == "Variable Bindings:" and state == "fields":
            state = "bindings"
        elif state == "bindings":
            m = BINDING.match(line)
            if not m:
                fail(number, line, "not a binding line")
            entry["bindings"].append([m.group(1), int(m.group(2)), m.group(3)])
        else:
            m = FIELD.match(line)
            if not m:
                fail(number, line, "not a header field")
            entry["fields"].append([m.group(1), m.group(2)])
    for e in entries:
        if "kind" not in e:
            fail(len(lines), "", "an entry without head line")
        if e["kind"].startswith("Intact"):
            raw = bytes.fromhex(e["dump"])
            # The dump holds the whole datagram: its BER length says how long that is.
            if len(raw) < 2 or raw[0] != 0x30:
                fail(len(lines), e["dump"][:40], "the dump is no SNMP message")
            size = raw[1]
            if size & 0x80:
                count = size & 0x7F
                total = 2 + count + int.from_bytes(raw[2:2 + count], "big")
            else:
                total = 2 + size
            if total != len(raw):
                fail(len(lines), e["dump"][:40], "the dump is not the whole datagram")
    return entries


if __name__ == "__main__":
    json.dump(read(sys.argv[1]), sys.stdout)
