# An HTTP/1.1 peer that checks the client's logins: Digest (stale nonces, missing qop, nonce counts),
# offers of schemes the client does not speak, and NTLMv2 verified over one connection.
# User "alice", domain "LAB", password "s3cret!" everywhere.
import base64
import hashlib
import hmac
import http.server
import os
import socketserver
import struct
import sys

USER, DOMAIN, PASSWORD, REALM = "alice", "LAB", "s3cret!", "kx-test"


def md4(data):
    # RFC 1320, written out: the runtime's OpenSSL no longer offers MD4.
    def rol(x, n):
        x &= 0xFFFFFFFF
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg += b"\0"
    msg += struct.pack("<Q", len(data) * 8)
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        a, b, c, d = h
        for i in range(16):
            k = i
            a, b, c, d = d, rol(a + ((b & c) | (~b & d)) + x[k], (3, 7, 11, 19)[i % 4]), b, c
        for i in range(16):
            k = (i % 4) * 4 + i // 4
            a, b, c, d = d, rol(a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5A827999, (3, 5, 9, 13)[i % 4]), b, c
        for i in range(16):
            k = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i]
            a, b, c, d = d, rol(a + (b ^ c ^ d) + x[k] + 0x6ED9EBA1, (3, 9, 11, 15)[i % 4]), b, c
        h = [(v + n) & 0xFFFFFFFF for v, n in zip(h, (a, b, c, d))]
    return struct.pack("<4I", *h)


def ntowfv2(user, domain, password):
    nt = md4(password.encode("utf-16-le"))
    return hmac.new(nt, (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()


def md5hex(s):
    return hashlib.md5(s.encode()).hexdigest()


def sec_buffer(msg, at):
    length, _, offset = struct.unpack("<HHI", msg[at:at + 8])
    return msg[offset:offset + length]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def ok(self, extra=""):
        text = "ok port=%d auth=%s %s body=%s\n" % (self.client_address[1], self.headers.get("Authorization", "-"),
                                                  extra, self.body.decode())
        self.reply(200, text.encode())

    # ---- Digest -------------------------------------------------------------------------------
    def digest_check(self, nonces):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Digest "):
            return None
        params = {}
        for part in auth[7:].split(", "):
            k, _, v = part.partition("=")
            params[k] = v.strip('"')
        ha1 = md5hex("%s:%s:%s" % (params["username"], REALM, PASSWORD))
        ha2 = md5hex("%s:%s" % (self.command, params["uri"]))
        want = md5hex(":".join([ha1, params["nonce"], params["nc"], params["cnonce"], "auth", ha2]))
        if params["response"] != want or params["uri"] != self.path or params.get("opaque") != "op4que":
            return "bad"
        if params["nonce"] not in nonces:
            return "stale"
        self.server.nc_seen.append(params["nc"])
        return "good"

    def digest(self, stale_first):
        verdict = self.digest_check(self.server.nonces)
        if verdict == "good" and stale_first and not self.server.stale_sent:
            verdict = "stale"
        if verdict == "good":
            return self.ok("nc=" + ",".join(self.server.nc_seen))
        nonce = os.urandom(8).hex()
        stale = ""
        if verdict == "stale":
            self.server.stale_sent = True
            self.server.nonces = [nonce]
            stale = ", stale=true"
        else:
            self.server.nonces.append(nonce)
        self.reply(401, b"login", [("WWW-Authenticate", 'Digest realm="%s", qop="auth", nonce="%s", '
                                                         'opaque="op4que"%s' % (REALM, nonce, stale))])

    # ---- NTLM ---------------------------------------------------------------------------------
    def ntlm(self, close_on_challenge):
        if getattr(self, "ntlm_ok", False):
            return self.ok("ntlm-connection")
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("NTLM "):
            return self.reply(401, b"login", [("WWW-Authenticate", "NTLM"), ("Connection", "keep-alive")])
        msg = base64.b64decode(auth[5:])
        kind = struct.unpack("<I", msg[8:12])[0]
        if kind == 1:
            self.challenge = os.urandom(8)
            info = (struct.pack("<HH", 2, 6) + "LAB".encode("utf-16-le") +
                    struct.pack("<HH", 1, 8) + "PEER".encode("utf-16-le") + struct.pack("<HH", 0, 0))
            target = "LAB".encode("utf-16-le")
            flags = 0xA2898205
            head_len = 48
            m = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), head_len) +
                 struct.pack("<I", flags) + self.challenge + b"\0" * 8 +
                 struct.pack("<HHI", len(info), len(info), head_len + len(target)) + target + info)
            hdrs = [("WWW-Authenticate", "NTLM " + base64.b64encode(m).decode())]
            if close_on_challenge:
                hdrs.append(("Connection", "close"))
                self.close_connection = True
            return self.reply(401, b"challenge", hdrs)
        if kind == 3 and getattr(self, "challenge", None):
            nt = sec_buffer(msg, 20)
            domain = sec_buffer(msg, 28).decode("utf-16-le")
            user = sec_buffer(msg, 36).decode("utf-16-le")
            key = ntowfv2(user, domain, PASSWORD)
            proof = hmac.new(key, self.challenge + nt[16:], hashlib.md5).digest()
            if user == USER and domain == DOMAIN and proof == nt[:16]:
                self.ntlm_ok = True
                return self.ok("ntlm-verified")
        self.challenge = None
        return self.reply(401, b"refused", [("WWW-Authenticate", "NTLM")])

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0") or 0)
        self.body = body = self.rfile.read(n) if n else b""
        p = self.path.split("?")[0]
        if p == "/negotiate-basic":
            good = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            if self.headers.get("Authorization") == good:
                return self.ok()
            return self.reply(401, b"", [("WWW-Authenticate", "Negotiate"),
                                         ("WWW-Authenticate", 'Basic realm="%s"' % REALM)])
        if p == "/negotiate-only":
            return self.reply(401, b"", [("WWW-Authenticate", "Negotiate")])
        if p == "/digest":
            return self.digest(False)
        if p == "/digest-stale":
            return self.digest(True)
        if p == "/digest-noqop":
            return self.reply(401, b"", [("WWW-Authenticate", 'Digest realm="%s", nonce="abc"' % REALM)])
        if p == "/ntlm":
            return self.ntlm(False)
        if p == "/ntlm-close":
            return self.ntlm(True)
        self.reply(404, b"no such page")

    do_GET = do_POST = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    nonces = []
    nc_seen = []
    stale_sent = False


srv = Server(("127.0.0.1", 0), Handler)
print(srv.server_address[1], flush=True)
srv.serve_forever()
