"""What the truth walks share: a listening port the monitors under test connect to, the sign-in
of a data session that waits for the service to listen, and the monitor's detail item of its
dashboard as the page's script reads it."""
import json
import re
import socket
import threading


class Door:
    """A listening port that takes every connection and closes it, counting them; closed,
    connecting is refused."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.accepted = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            conn.close()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def signed_in(c, user, password):
    """route_walk.Client's form sign-in; False while the service does not listen yet."""
    try:
        return c.sign_in(user, password)
    except OSError:
        return False


def detail(c, mid):
    """The detail item of the monitor's dashboard, its single-quoted texts read as JSON string bodies."""
    text = c.send("GET", "/cfg/cgi?sid=%s&area=ajax&action=dashboard&tid=%d" % (c.sid, mid))[1]
    m = re.search(r"t:'details_monitor'\}\);dashctx\[t1\]=\{(.*?)\};", text)
    if not m:
        return None
    # The result entries are objects of their own: only the item's own keys count.
    own = re.sub(r"last_res:\[.*?\](?=,\w+:)", "", m.group(1))
    return {k: json.loads('"' + v + '"') for k, v in re.findall(r"(\w+):'((?:[^'\\]|\\.)*)'", own)}
