# The update server double of the update page tests: answers POSTs to "/updates7.asmx" and
# "/tips7.asmx" over HTTP, or HTTPS with a given certificate, and records each request.
#   update_server_double.py PORTFILE LOGFILE MODEFILE [CERT KEY]
# Binds 127.0.0.1 port 0 and writes the port to PORTFILE. Each request appends one JSON line to
# LOGFILE: {"path", "headers": {lower-case name: value}, "body"}. MODEFILE's first line says how to
# answer: "ok" (builds or tips from MODEFILE's further lines, an XML fragment), "error" (a result with
# an "error" value holding the further lines as text), "notenvelope", or a status number such as 404.
import http.server
import json
import ssl
import sys
import xml.sax.saxutils

port_file, log_file, mode_file = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length).decode('utf-8', 'replace')
        with open(log_file, 'a') as f:
            f.write(json.dumps({'path': self.path, 'headers': {k.lower(): v for k, v in self.headers.items()},
                                'body': body}) + '\n')
        lines = open(mode_file).read().split('\n', 1)
        mode = lines[0].strip()
        extra = lines[1] if len(lines) > 1 else ''
        function = 'GetTipInfo' if self.path.startswith('/tips7') else 'GetUpdateBuildInfo'
        if mode.isdigit():
            self.reply(int(mode), 'text/plain', b'refused')
            return
        if mode == 'notenvelope':
            self.reply(200, 'text/xml', b'<?xml version="1.0"?><html><body>not soap</body></html>')
            return
        inner = '<error>' + xml.sax.saxutils.escape(extra) + '</error>' if mode == 'error' else extra
        text = ('<?xml version="1.0" encoding="utf-8"?>'
                '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
                'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
                '<soap:Body><%sResponse xmlns="urn:double"><%sResult>%s</%sResult></%sResponse></soap:Body>'
                '</soap:Envelope>') % (function, function, inner, function, function)
        self.reply(200, 'text/xml; charset=utf-8', text.encode())

    def reply(self, code, kind, data):
        self.send_response(code)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
if len(sys.argv) > 5:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
