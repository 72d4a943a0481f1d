#!/usr/bin/python3
"""A stand-in for the monitoring service on the report link, for tests of the reporting service.

It connects to the reporting service on 127.0.0.1, reads its banner line and then speaks the link's
framing in both directions:
    request  b"Q<seq> <command> <length>\\r\\n" + body   (sequence numbers count from 1 per side)
    answer   b"A<seq> pass <length>\\r\\n" + body       (any word but "pass" is a failure)
It is written from the framing rules alone, not from the service's code.

Control is line-based JSON over standard input and output (bodies as hex):
  out: {"ev": "connected", "port": N} / {"ev": "refused"} / {"ev": "closed"}
       {"ev": "banner", "text": "..."}                 the first line the service sent
       {"ev": "request", "seq": N, "cmd": "...", "body": "<hex>"}   a request of the service
       {"ev": "answer", "seq": N, "pass": true|false, "word": "...", "body": "<hex>"}
       {"ev": "sent", "seq": N}                         the number a request of ours went out with
       {"ev": "ruled", "cmd": "..."}                    a reply, props, layouts or gethtml rule holds
       {"ev": "bad", "text": "..."}                     a header that breaks the framing
  in:  {"op": "connect", "port": N}                     (again after a close: a new connection)
       {"op": "request", "cmd": "setdefcon.1", "body": "<hex>"}
       {"op": "reply", "cmd": "flush", "pass": true, "body": "<hex>", "after_ms": 0}   how to answer
       {"op": "reply", "cmd": "getprops", "none": true}                                never answer
       {"op": "props", "objects": {"<id>": {"typeid": "200", "stats/enabled": "true"}}}
           answer "getprops" from this table: per object of the request's list that the table
           holds, one <c> per requested property (by path), empty where the bit is clear or the
           table has no value
       {"op": "layouts", "groups": {"<id>": {"m": [ids], "d": [ids], "e": [ids]}}}
           answer "getgrp" with these members for the ids asked
       {"op": "gethtml", "html": "<hex>", "css": "<hex>", "html_length": n, "after_ms": 0, "none": false}
           answer "gethtml.1" as the monitoring service does: fail with an empty body unless the body
           is <req><req>system.status</req></req> (any case); else pass with the two lengths (the
           HTML length may be given larger than the bytes) and the texts
       {"op": "raw", "data": "<hex>"}                   write bytes as they are
       {"op": "close"} / {"op": "quit"}
Without a reply rule a request of the service is answered pass with an empty body.

Each connection first proves the installation's link key (tests/harness/link_proof.py) with the key
of --keys DIR; {"op": "connect", "port": N, "proof": "none"} skips the proof, "wrong" proves a key of
its own; a proof that fails gives {"ev": "proof_refused", "why": "..."} and the connection closes.

Arguments: --port N (connect at once when given), --keys DIR (default "keys").
"""
import argparse
import html
import json
import re
import selectors
import socket
import struct
import sys
import time
import xml.etree.ElementTree as ET
import os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import link_proof  # noqa: E402

MAX_BODY = 0x800000


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class Peer:
    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.sel.register(sys.stdin, selectors.EVENT_READ, "control")
        self.conn = None
        self.buf = b""
        self.seq = 0
        self.banner_seen = False
        self.rules = {}
        self.later = []  # [due, bytes]
        self.control = b""
        self.running = True

    def connect(self, port, proof="good"):
        self.close()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            s.close()
            emit({"ev": "refused"})
            return
        if proof != "none":
            emit({"ev": "connected", "port": port})
            try:
                key = os.urandom(64) if proof == "wrong" else link_proof.load_key(self.keys)
            except OSError:  # a peer of another account cannot read the folder
                key = os.urandom(64)
            ok, why = link_proof.prove_connecting(s, key)
            if not ok:
                s.close()
                emit({"ev": "proof_refused", "why": why})
                emit({"ev": "closed"})
                return
        s.setblocking(False)
        self.conn = s
        self.buf = b""
        self.seq = 0
        self.banner_seen = False
        self.sel.register(s, selectors.EVENT_READ, "conn")
        if proof == "none":
            emit({"ev": "connected", "port": port})

    def close(self):
        if self.conn is not None:
            self.sel.unregister(self.conn)
            self.conn.close()
            self.conn = None
            self.later = []
            emit({"ev": "closed"})

    def send(self, data):
        if self.conn is None:
            return
        try:
            self.conn.setblocking(True)
            self.conn.sendall(data)
            self.conn.setblocking(False)
        except OSError:
            self.close()

    def answer(self, seq, ok, body, after_ms=0):
        data = b"A%d %s %d\r\n" % (seq, b"pass" if ok else b"fail", len(body)) + body
        if after_ms:
            self.later.append([time.monotonic() + after_ms / 1000.0, data])
        else:
            self.send(data)

    def on_request(self, seq, cmd, body):
        emit({"ev": "request", "seq": seq, "cmd": cmd, "body": body.hex()})
        rule = self.rules.get(cmd.lower(), {"pass": True, "body": ""})
        if rule.get("none"):
            return
        if rule.get("op") == "props":
            self.answer(seq, True, props_answer(body, rule["objects"]))
        elif rule.get("op") == "layouts":
            self.answer(seq, True, layouts_answer(body, rule["groups"]))
        elif rule.get("op") == "gethtml":
            ok, answer = gethtml_answer(body, rule)
            self.answer(seq, ok, answer, rule.get("after_ms", 0))
        else:
            self.answer(seq, rule.get("pass", True), bytes.fromhex(rule.get("body", "")), rule.get("after_ms", 0))

    def parse(self):
        while True:
            if not self.banner_seen:
                end = self.buf.find(b"\r\n")
                if end < 0:
                    return
                emit({"ev": "banner", "text": self.buf[:end].decode("latin-1")})
                self.buf = self.buf[end + 2:]
                self.banner_seen = True
                continue
            end = self.buf.find(b"\r\n")
            if end < 0:
                return
            line = self.buf[:end].decode("latin-1").lstrip(" \t")
            fields = line.replace("\t", " ").split(" ", 2)
            if len(fields) < 3 or not fields[0] or fields[0][0] not in "QqAa":
                emit({"ev": "bad", "text": line})
                self.close()
                return
            number, word, length = fields[0][1:], fields[1], fields[2]
            if not (number == "" or number.isdigit()) or not (length == "" or length.isdigit()):
                emit({"ev": "bad", "text": line})
                self.close()
                return
            n = int(length or "0")
            if n > MAX_BODY:
                emit({"ev": "bad", "text": line})
                self.close()
                return
            if len(self.buf) < end + 2 + n:
                return
            body = self.buf[end + 2:end + 2 + n]
            self.buf = self.buf[end + 2 + n:]
            seq = int(number or "0")
            if fields[0][0] in "Qq":
                self.on_request(seq, word, body)
            else:
                emit({"ev": "answer", "seq": seq, "pass": word == "pass", "word": word, "body": body.hex()})

    def on_control(self, op):
        kind = op.get("op")
        if kind == "connect":
            self.connect(int(op["port"]), op.get("proof", "good"))
        elif kind == "request":
            if self.conn is None:
                emit({"ev": "sent", "seq": 0})
                return
            self.seq += 1
            body = bytes.fromhex(op.get("body", ""))
            self.send(b"Q%d %s %d\r\n" % (self.seq, op["cmd"].encode(), len(body)) + body)
            emit({"ev": "sent", "seq": self.seq})
        elif kind in ("reply", "props", "layouts", "gethtml"):
            cmd = {"props": "getprops", "layouts": "getgrp", "gethtml": "gethtml.1"}.get(kind) or op["cmd"]
            self.rules[cmd.lower()] = op
            emit({"ev": "ruled", "cmd": cmd})
        elif kind == "raw":
            self.send(bytes.fromhex(op.get("data", "")))
        elif kind == "close":
            self.close()
        elif kind == "quit":
            self.running = False

    def run(self):
        while self.running:
            timeout = None
            if self.later:
                timeout = max(0.0, min(d for d, _ in self.later) - time.monotonic())
            for key, _ in self.sel.select(timeout):
                if key.data == "control":
                    chunk = sys.stdin.buffer.read1(65536)
                    if not chunk:
                        self.running = False
                        break
                    self.control += chunk
                    while b"\n" in self.control:
                        line, self.control = self.control.split(b"\n", 1)
                        if line.strip():
                            self.on_control(json.loads(line))
                elif key.data == "conn" and self.conn is not None:
                    try:
                        data = self.conn.recv(1 << 20)
                    except BlockingIOError:
                        continue
                    except OSError:
                        data = b""
                    if not data:
                        self.buf_close_parse()
                        continue
                    self.buf += data
                    self.parse()
            now = time.monotonic()
            due = [x for x in self.later if x[0] <= now]
            self.later = [x for x in self.later if x[0] > now]
            for _, data in due:
                self.send(data)

    def buf_close_parse(self):
        self.parse()
        self.close()


def props_answer(body, objects):
    """<req><c>p(&quot;path&quot;)</c>...<q>id:HEX,...</q></req> -> <r><o n="id"><c>v</c>...</o></r>."""
    req = ET.fromstring(body.decode("utf-8"))
    paths = []
    for c in req.findall("c"):
        m = re.fullmatch(r'\s*\w+\("(.*)"\)\s*', c.text or "", re.S)
        paths.append(m.group(1).replace('\\"', '"').replace("\\\\", "\\") if m else "")
    out = ["<r>"]
    for item in filter(None, (req.findtext("q") or "").split(",")):
        ident, bits = item.split(":")
        values = objects.get(ident)
        if values is None:
            continue
        mask = bytes.fromhex(bits) if bits else b""
        out.append('<o n="%s">' % ident)
        for i, path in enumerate(paths):
            wanted = i // 8 < len(mask) and mask[i // 8] & (0x80 >> (i % 8))
            v = values.get(path) if wanted else None
            out.append("<c>%s</c>" % html.escape(v, quote=False) if v is not None else "<c></c>")
        out.append("</o>")
    out.append("</r>")
    return "".join(out).encode("utf-8")


def layouts_answer(body, groups):
    out = ["<r>"]
    for ident in filter(None, body.decode("latin-1").split(",")):
        g = groups.get(ident)
        if g is None:
            continue
        out.append('<g id="%s">' % ident)
        for key in ("e", "d", "m"):
            if g.get(key):
                out.append("<%s>%s</%s>" % (key, ",".join(str(x) for x in g[key]), key))
        out.append("</g>")
    out.append("</r>")
    return "".join(out).encode("latin-1")


def gethtml_answer(body, rule):
    try:
        req = ET.fromstring(body.decode("utf-8"))
        asked = req.findtext("req") if req.tag == "req" else None
    except (ET.ParseError, UnicodeDecodeError):
        asked = None
    if asked is None or asked.lower() != "system.status":
        return False, b""
    page = bytes.fromhex(rule.get("html", ""))
    css = bytes.fromhex(rule.get("css", ""))
    return True, struct.pack("<II", rule.get("html_length", len(page)), len(css)) + page + css


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--keys", default="keys")
    args = ap.parse_args()
    peer = Peer()
    peer.keys = args.keys
    emit({"ev": "ready"})
    if args.port:
        peer.connect(args.port)
    peer.run()


if __name__ == "__main__":
    main()
