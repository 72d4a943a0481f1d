# A small HTTP/1.1 peer for the client tests: redirect chains, cookies, chunked bodies, echo.
import sys
import http.server
import socketserver


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # head and body go out in separate writes

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if not any(k.lower() == "transfer-encoding" for k, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0") or 0)
        data = self.rfile.read(n) if n else b""
        path = self.path
        if path.startswith("/redir/"):
            k = int(path.split("/")[2])
            if k == 0:
                return self.reply(200, b"end of chain")
            return self.reply(302, b"moved", [("Location", "/redir/%d" % (k - 1))])
        if path == "/loop":
            return self.reply(302, b"", [("Location", "/loop")])
        if path == "/see-other":
            return self.reply(303, b"", [("Location", "/echo")])
        if path == "/found":
            return self.reply(302, b"", [("Location", "/echo")])
        if path == "/cross":
            return self.reply(302, b"", [("Location", "http://localhost:%d/echo" % self.server.server_address[1])])
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"hello ", b"chunked ", b"x" * 5000, b" world"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\nX-Trailer: 1\r\n\r\n")
            return
        if "/set?" in path:
            hdrs = [("Set-Cookie", v.replace("%3B", ";").replace("%20", " "))
                    for v in path.split("?", 1)[1].split("&")]
            return self.reply(200, b"set", hdrs)
        if path == "/port":
            return self.reply(200, str(self.client_address[1]).encode())
        # echo
        out = "%s %s\n" % (self.command, path)
        for k in ("Cookie", "Authorization", "X-Test"):
            out += "%s=%s\n" % (k, self.headers.get(k, "-"))
        return self.reply(200, out.encode() + data)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


srv = Server(("127.0.0.1", 0), Handler)
print(srv.server_address[1], flush=True)
srv.serve_forever()
