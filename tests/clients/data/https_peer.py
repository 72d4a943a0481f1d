# An HTTPS peer for the secure transport's tests.
# Usage: https_peer.py CERT KEY [--tls11-only] [--client-ca FILE]
# Prints its port, then serves: /count (requests served before this one), /big/N (N bytes), anything
# else echoes the request line, the client certificate's subject and selected headers.
import http.server
import socketserver
import ssl
import sys
import warnings

warnings.simplefilter("ignore")  # the old protocol versions are asked for on purpose

args = sys.argv[1:]
cert, key = args[0], args[1]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
if "--tls11-only" in args:
    ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    ctx.minimum_version = ssl.TLSVersion.TLSv1_1
    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
if "--client-ca" in args:
    ctx.load_verify_locations(args[args.index("--client-ca") + 1])
    ctx.verify_mode = ssl.CERT_REQUIRED

served = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0") or 0)
        data = self.rfile.read(n) if n else b""
        if self.path == "/count":
            body = str(served[0]).encode()
        elif self.path.startswith("/big/"):
            body = b"b" * int(self.path[5:])
        else:
            peer = self.connection.getpeercert()
            subject = ",".join("%s=%s" % kv for rdn in (peer or {}).get("subject", ()) for kv in rdn)
            body = ("%s %s\nclient=%s\nport=%d\n" % (self.command, self.path, subject or "-",
                                                    self.client_address[1])).encode()
            for k in ("Host", "User-Agent", "Accept", "Authorization", "Proxy-Authorization", "Content-Type"):
                body += ("%s=%s\n" % (k, self.headers.get(k, "-"))).encode()
            body += data
        served[0] += 1
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_HEAD = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, addr = self.socket.accept()
        return sock, addr

    def finish_request(self, request, client_address):
        try:
            tls = ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            request.close()
            return
        self.RequestHandlerClass(tls, client_address, self)


srv = Server(("127.0.0.1", 0), Handler)
print(srv.server_address[1], flush=True)
srv.serve_forever()
