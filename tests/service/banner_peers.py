"""Loopback banner servers for the monitor kinds that judge a greeting.

Usage: banner_peers.py READY_FILE NAME=PORT ...  Each NAME is one of the greetings below; every
server answers any number of connections: the greeting at once, then "221 bye" to whatever the
client sends, then the close. READY_FILE is written once every port listens.
"""
import socket
import socketserver
import sys
import threading

GREETINGS = {
    "finger": b"x\r\n",
    "ftp": b"220 ready\r\n",
    "gopher": b"iWelcome\tfake\t(NULL)\t0\r\n.\r\n",
    "imap4": b"* OK IMAP4rev1 ready\r\n",
    "nntp": b"200 ready\r\n",
    "notes": b"",
    "pop3": b"+OK POP3 ready\r\n",
    "rwhois": b"%rwhois V-1.5 test\n",
    "smtp": b"220 ready\r\n",
    "snpp": b"220 ready\r\n",
    "telnet": b"",
    "whois": b"NetRange: 127.0.0.0 - 127.255.255.255\n",
}


def handler_for(greeting):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            s = self.request
            s.settimeout(5)
            try:
                if greeting:
                    s.sendall(greeting)
                if s.recv(4096):
                    s.sendall(b"221 bye\r\n")
            except OSError:
                pass
    return Handler


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    servers = []
    for arg in sys.argv[2:]:
        name, port = arg.split("=")
        server = Server(("127.0.0.1", int(port)), handler_for(GREETINGS[name]))
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(sys.argv[1], "w") as f:
        f.write("ready\n")
    threading.Event().wait()


if __name__ == "__main__":
    main()
