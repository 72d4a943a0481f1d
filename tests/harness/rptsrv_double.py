#!/usr/bin/python3
"""A stand-in for the reporting service on the report link, for tests.

It listens on 127.0.0.1, sends its banner to each connection and then speaks the link's framing:
    request  b"Q<seq> <command> <length>\\r\\n" + body
    answer   b"A<seq> pass <length>\\r\\n" + body   (any word but "pass" is a failure)
It is written from the framing rules alone, not from the service's code.

Control is line-based JSON over standard input and output (bodies as hex):
  out: {"ev": "listening", "port": N}           once, after binding
       {"ev": "connected"} / {"ev": "closed"}
       {"ev": "request", "seq": N, "cmd": "...", "body": "<hex>"}   a request of the service
       {"ev": "answer", "seq": N, "pass": true|false, "word": "...", "body": "<hex>"}
       {"ev": "line", "text": "..."}              a header that is neither Q nor A
       {"ev": "ruled", "cmd": "..."}              a reply rule holds
       {"ev": "late_sent", "seq": N}              an answer held for its after_ms went out
  in:  {"op": "reply", "cmd": "render.1", "pass": true, "body": "<hex>"}   how to answer a command
       {"op": "reply", "cmd": "render.1", "none": true}                    leave it unanswered
       {"op": "reply", "cmd": "render.1", "pass": true, "body": "", "after_ms": 500}  answer later
       {"op": "request", "cmd": "getgrp", "body": "<hex>"}   send a request (its number is echoed as
                                                             {"ev": "sent", "seq": N})
       {"op": "raw", "data": "<hex>"}              write bytes as they are
       {"op": "close"}                             close the current connection
       {"op": "quit"}
Without a reply rule a request is answered pass with an empty body, except "render.1", which is
answered pass with the body "REPORT" (tests set their own rule).

Before its lines and banner each connection proves the installation's link key (link_proof.py):
--keys DIR names the keys folder (the key is made there when missing); --proof none skips the proof
(a reporting service of another kind), --proof wrong proves a key of its own (another
installation's); a connection whose proof fails is closed: {"ev": "proof_refused", "why": "..."}.

Arguments: --port N (0: any free port), --banner TEXT (default "200 Reporting Services Available"),
--pre-line TEXT (a line sent after the proof, before the banner; repeatable), --keys DIR, --proof.
"""
import argparse
import json
import os
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import link_proof  # noqa: E402


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--banner", default="200 Reporting Services Available")
    ap.add_argument("--pre-line", action="append", default=[])
    ap.add_argument("--keys", default="keys")
    ap.add_argument("--proof", choices=["good", "none", "wrong"], default="good")
    args = ap.parse_args()
    own_key = os.urandom(64)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    emit({"ev": "listening", "port": listener.getsockname()[1]})

    rules = {"render.1": {"pass": True, "body": b"REPORT".hex()}}
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ, "listen")
    sel.register(sys.stdin, selectors.EVENT_READ, "control")
    state = {"conn": None, "buf": b"", "seq": 0, "control": b""}
    later = []  # [due (monotonic seconds), connection, bytes] of answers that wait

    def close_conn():
        if state["conn"] is not None:
            sel.unregister(state["conn"])
            state["conn"].close()
            state["conn"] = None
            state["buf"] = b""
            emit({"ev": "closed"})

    def send(data):
        if state["conn"] is not None:
            try:
                state["conn"].sendall(data)
            except OSError:
                close_conn()

    def answer(seq, ok, body, after_ms=0):
        data = b"A%d %s %d\r\n" % (seq, b"pass" if ok else b"fail", len(body)) + body
        if after_ms:
            later.append([time.monotonic() + after_ms / 1000.0, state["conn"], data, seq])
        else:
            send(data)

    def parse():
        buf = state["buf"]
        while True:
            end = buf.find(b"\r\n")
            if end < 0:
                break
            line = buf[:end]
            text = line.lstrip(b" \t")
            fields = text.replace(b"\t", b" ").split(b" ", 2)
            first = text[:1]
            if first in (b"Q", b"q", b"A", b"a") and len(fields) == 3:
                length = int(fields[2] or b"0")
                if len(buf) < end + 2 + length:
                    break
                body = buf[end + 2:end + 2 + length]
                buf = buf[end + 2 + length:]
                seq = int(fields[0][1:] or b"0")
                word = fields[1].decode("latin-1")
                if first in (b"Q", b"q"):
                    emit({"ev": "request", "seq": seq, "cmd": word, "body": body.hex()})
                    rule = rules.get(word.lower(), {"pass": True, "body": ""})
                    if not rule.get("none"):
                        answer(seq, rule.get("pass", True), bytes.fromhex(rule.get("body", "")),
                               rule.get("after_ms", 0))
                else:
                    emit({"ev": "answer", "seq": seq, "pass": word == "pass", "word": word,
                          "body": body.hex()})
            else:
                buf = buf[end + 2:]
                emit({"ev": "line", "text": line.decode("latin-1")})
        state["buf"] = buf

    def control(op):
        if op["op"] == "reply":
            rules[op["cmd"].lower()] = op
            emit({"ev": "ruled", "cmd": op["cmd"]})
        elif op["op"] == "request":
            state["seq"] += 1
            body = bytes.fromhex(op.get("body", ""))
            send(b"Q%d %s %d\r\n" % (state["seq"], op["cmd"].encode("latin-1"), len(body)) + body)
            emit({"ev": "sent", "seq": state["seq"]})
        elif op["op"] == "raw":
            send(bytes.fromhex(op["data"]))
        elif op["op"] == "close":
            close_conn()
        elif op["op"] == "quit":
            return True
        return False

    while True:
        now = time.monotonic()
        for item in [x for x in later if x[0] <= now]:
            later.remove(item)
            if item[1] is state["conn"]:  # an answer for a connection that went is dropped
                send(item[2])
                emit({"ev": "late_sent", "seq": item[3]})
        timeout = max(0.0, min(x[0] for x in later) - now) if later else None
        for key, _ in sel.select(timeout):
            if key.data == "listen":
                conn, _ = listener.accept()
                if args.proof != "none":
                    try:
                        key = own_key if args.proof == "wrong" else link_proof.load_key(args.keys)
                    except OSError:  # a double of another account cannot read the folder
                        key = own_key
                    ok, why = link_proof.prove_accepting(conn, key)
                    if not ok:
                        conn.close()
                        emit({"ev": "proof_refused", "why": why})
                        continue
                    conn.settimeout(None)
                close_conn()
                state["conn"] = conn
                sel.register(conn, selectors.EVENT_READ, "conn")
                for pre in args.pre_line:
                    send(pre.encode("latin-1") + b"\r\n")
                send(args.banner.encode("latin-1") + b"\r\n")
                emit({"ev": "connected"})
            elif key.data == "conn":
                try:
                    data = state["conn"].recv(65536)
                except OSError:
                    data = b""
                if not data:
                    close_conn()
                    continue
                state["buf"] += data
                parse()
            else:
                # Raw reads: a buffered reader would keep lines the selector no longer reports.
                chunk = os.read(sys.stdin.fileno(), 65536)
                if not chunk:
                    return
                state["control"] += chunk
                while b"\n" in state["control"]:
                    line, state["control"] = state["control"].split(b"\n", 1)
                    if line.strip() and control(json.loads(line)):
                        return


if __name__ == "__main__":
    main()
