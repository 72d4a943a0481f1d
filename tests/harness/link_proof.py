"""The proof of the installation's link key at the report link's connect, for the test peers.

Written from the proof's rules: the accepting end sends "100 kxproof <32 hex>", the connecting end
answers "kxproof <its 32 hex> <mac>" with mac = HMAC-SHA256(key, b"kxservice\\n" + theirs + b"\\n" +
ours), the accepting end answers "101 <mac>" (b"kxrptsrv\\n", the challenges swapped) or "403 ...".
The key is the 64-byte file "kxrptlink" of the installation's keys folder, made here (mode 0600)
when it is missing.
"""
import hashlib
import hmac
import os
import secrets
import time

KEY_NAME = "kxrptlink"


def load_key(keys_dir):
    path = os.path.join(keys_dir, KEY_NAME)
    if not os.path.exists(path):
        os.makedirs(keys_dir, mode=0o700, exist_ok=True)
        tmp = "%s.%d.tmp" % (path, os.getpid())
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, secrets.token_bytes(64))
        os.close(fd)
        try:
            os.link(tmp, path)  # whoever comes first makes the key
        except FileExistsError:
            pass
        os.unlink(tmp)
    with open(path, "rb") as f:
        return f.read()


def mac(key, role, first, second):
    return hmac.new(key, role + b"\n" + first + b"\n" + second, hashlib.sha256).hexdigest().encode()


def read_line(sock, timeout=10.0):
    """One line without CR LF, read a byte at a time (the banner behind it stays in the socket)."""
    end = time.monotonic() + timeout
    line = b""
    sock.settimeout(timeout)
    try:
        while time.monotonic() < end:
            c = sock.recv(1)
            if not c:
                return None
            if c == b"\n":
                return line[:-1] if line.endswith(b"\r") else line
            line += c
    except OSError:
        return None
    return None


def prove_connecting(sock, key):
    """The monitoring service's part; (True, "") or (False, why)."""
    line = read_line(sock)
    if line is None or not line.startswith(b"100 kxproof "):
        return False, "no challenge: %r" % line
    theirs = line[12:]
    ours = secrets.token_hex(16).encode()
    sock.sendall(b"kxproof " + ours + b" " + mac(key, b"kxservice", theirs, ours) + b"\r\n")
    answer = read_line(sock)
    if answer is None or not answer.startswith(b"101 "):
        return False, "refused: %r" % answer
    if not hmac.compare_digest(answer[4:], mac(key, b"kxrptsrv", ours, theirs)):
        return False, "the other end does not hold the key"
    return True, ""


def prove_accepting(sock, key):
    """The reporting service's part; (True, "") or (False, why) after sending the 403 line (or
    finding the other end gone, as a client that refused this listener leaves it)."""
    ours = secrets.token_hex(16).encode()
    try:
        sock.sendall(b"100 kxproof " + ours + b"\r\n")
        line = read_line(sock)
        parts = line.split(b" ") if line else []
        if len(parts) != 3 or parts[0] != b"kxproof" or not hmac.compare_digest(parts[2], mac(key, b"kxservice", ours, parts[1])):
            sock.sendall(b"403 Report link refused\r\n")
            return False, "bad proof: %r" % line
        sock.sendall(b"101 " + mac(key, b"kxrptsrv", parts[1], ours) + b"\r\n")
    except OSError as e:
        return False, "the other end went: %s" % e
    return True, ""
