#!/usr/bin/python3
"""Plays the monitoring service on the report link: connects to 127.0.0.1:<port>, reads the banner,
sends each command named on the command line as a request with an empty body, and prints one JSON
line per answer. The framing: a request is "Q<seq> <command> <length>\r\n" and its body; an answer
"A<seq> pass|fail <length>\r\n" and its body. Sequence numbers count from 1. Before the banner it
proves the link key of the keys folder "keys" of the current folder (tests/harness/link_proof.py)."""
import json
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import link_proof  # noqa: E402


def read_line(sock, buf):
    while b"\r\n" not in buf:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError("connection closed")
        buf += chunk
    line, rest = buf.split(b"\r\n", 1)
    return line.decode("latin-1"), rest


def main():
    port = int(sys.argv[1])
    sock = socket.create_connection(("127.0.0.1", port), timeout=120)
    ok, why = link_proof.prove_connecting(sock, link_proof.load_key("keys"))
    if not ok:
        raise SystemExit("link key not proven: " + why)
    sock.settimeout(120)
    buf = b""
    banner, buf = read_line(sock, buf)
    print(json.dumps({"banner": banner}), flush=True)
    for seq, command in enumerate(sys.argv[2:], start=1):
        sock.sendall(("Q%d %s 0\r\n" % (seq, command)).encode())
        line, buf = read_line(sock, buf)
        fields = line.split(" ")
        length = int(fields[2])
        while len(buf) < length:
            buf += sock.recv(4096)
        body, buf = buf[:length], buf[length:]
        print(json.dumps({"seq": int(fields[0][1:]), "kind": fields[0][0], "result": fields[1],
                          "body": body.hex()}), flush=True)
    sock.close()


if __name__ == "__main__":
    main()
