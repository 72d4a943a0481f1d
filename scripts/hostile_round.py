#!/usr/bin/env python3
# Hostile clients against a running web server, one kind at a time and then all at once, each
# beside an honest client (three keep-alive requests a connection) whose times it prints. Clients
# come from loopback addresses of their own (127.0.<kind>.<n>), so run it where the server listens
# on 127.0.0.1, best in a network namespace of its own with the service.
#
# Usage: hostile_round.py <port> <pid of the service> [kind ...]   (default: every kind, then all)
import os
import socket
import sys
import threading
import time

port = int(sys.argv[1])
pid = int(sys.argv[2])
HOST = '127.0.0.1'


def conn(src, rcvbuf=0, timeout=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((src, 0))
    s.settimeout(timeout)
    s.connect((HOST, port))
    return s


def status_of(s, limit=10.0):
    """The first status line s gets within limit seconds ('' when none, 'closed' when it ends)."""
    s.settimeout(limit)
    got = b''
    try:
        while b'\r\n' not in got:
            x = s.recv(4096)
            if not x:
                return got.decode('latin-1') or 'closed'
            got += x
    except (socket.timeout, OSError) as e:
        return got.decode('latin-1') or type(e).__name__
    return got.split(b'\r\n')[0].decode('latin-1')


class Replies:
    """Whole replies (head and Content-Length body) read one after another from s, what came past
    one kept for the next."""

    def __init__(self, s):
        self.s, self.got = s, b''

    def next(self):
        """(status line, body length), or None when s ends first."""
        while True:
            end = self.got.find(b'\r\n\r\n')
            if end >= 0:
                head = self.got[:end]
                n = 0
                for line in head.split(b'\r\n')[1:]:
                    if line.lower().startswith(b'content-length:'):
                        n = int(line.split(b':')[1])
                if len(self.got) >= end + 4 + n:
                    self.got = self.got[end + 4 + n:]
                    return head.split(b'\r\n')[0].decode('latin-1'), n
            x = self.s.recv(65536)
            if not x:
                return None
            self.got += x


class Honest:
    """Three requests of / on each connection, the last closing it, at a person's pace."""

    def __init__(self):
        self.lat, self.lost, self.stop = [], [], False
        self.t = threading.Thread(target=self.run, daemon=True)
        self.t.start()

    def run(self):
        while not self.stop:
            try:
                s = socket.create_connection((HOST, port), timeout=10)
                replies = Replies(s)
                for k in range(3):
                    t = time.time()
                    s.sendall(b'GET / HTTP/1.1\r\nHost: x\r\n' + (b'Connection: close\r\n' if k == 2 else b'') +
                              b'\r\n')
                    r = replies.next()
                    if r and r[0].startswith('HTTP/1.1 200'):
                        self.lat.append(time.time() - t)
                    else:
                        self.lost.append(repr(r))
                s.close()
            except OSError as e:
                self.lost.append(type(e).__name__)
            time.sleep(0.03)

    def end(self):
        self.stop = True
        self.t.join()
        v = sorted(self.lat)
        pct = (lambda p: v[min(len(v) - 1, int(len(v) * p))] * 1000) if v else (lambda p: -1)
        return 'honest: %d served, %d lost %s, p50 %.1f ms, p95 %.1f ms, max %.1f ms' % (
            len(v), len(self.lost), self.lost[:3], pct(0.5), pct(0.95), pct(1.0) if v else -1)


stop = threading.Event()
results = {}
lock = threading.Lock()


def note(kind, what):
    with lock:
        results.setdefault(kind, {}).setdefault(what, 0)
        results[kind][what] += 1


def byte_a_second(n):
    """Heads a byte a second, from 10 addresses."""
    socks = []
    for i in range(n):
        try:
            socks.append(conn('127.0.10.%d' % (i % 10 + 1)))
        except OSError as e:
            note('byte-a-second', 'connect ' + type(e).__name__)
    head = b'GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ' + b'a' * 200 + b'\r\n\r\n'
    at = 0
    while not stop.is_set() and at < len(head):
        for s in list(socks):
            try:
                s.send(head[at:at + 1], socket.MSG_DONTWAIT)
            except OSError:
                socks.remove(s)
                note('byte-a-second', 'ended by the server after %d bytes' % at)
        at += 1
        stop.wait(1.0)
    for s in socks:
        s.setblocking(True)
        note('byte-a-second', 'cut off after %d bytes: %s' % (at, status_of(s, 0.05)))
        s.close()


def big_heads(rounds):
    """Very many header fields, one very long one, a very long request line."""
    many = b'GET / HTTP/1.1\r\nHost: x\r\n' + b''.join(b'X-F%d: v\r\n' % i for i in range(5000)) + b'\r\n'
    long_field = b'GET / HTTP/1.1\r\nHost: x\r\nX-Long: ' + b'a' * 200000 + b'\r\n\r\n'
    long_line = b'GET /' + b'a' * 100000 + b' HTTP/1.1\r\nHost: x\r\n\r\n'
    for r in range(rounds):
        if stop.is_set():
            break
        for name, req in (('many fields', many), ('a long field', long_field), ('a long line', long_line)):
            try:
                s = conn('127.0.11.%d' % (r % 20 + 1), timeout=10)
                try:
                    s.sendall(req)
                except OSError as e:
                    note('big heads', name + ': send ' + type(e).__name__)
                note('big heads', name + ': ' + status_of(s))
                s.close()
            except OSError as e:
                note('big heads', name + ': ' + type(e).__name__)


def bad_lines(rounds):
    """Request lines of control characters and of bytes that are no UTF-8."""
    lines = (('control characters', b'GET /\x01\x02\x7f\x1b[2J HTTP/1.1\r\nHost: x\r\n\r\n'),
             ('a NUL in the line', b'GET /a\x00b HTTP/1.1\r\nHost: x\r\n\r\n'),
             ('invalid UTF-8 in the path', b'GET /\xff\xfe\xc0\xaf HTTP/1.1\r\nHost: x\r\n\r\n'),
             ('invalid UTF-8 in the method', b'G\xffT / HTTP/1.1\r\nHost: x\r\n\r\n'),
             ('escaped invalid UTF-8', b'GET /%ff%c0%af%00.htm HTTP/1.1\r\nHost: x\r\n\r\n'),
             ('a line of control bytes', b'\x01\x02\x03\x04\r\n\r\n'))
    for r in range(rounds):
        if stop.is_set():
            break
        for name, req in lines:
            try:
                s = conn('127.0.12.%d' % (r % 20 + 1), timeout=10)
                s.sendall(req)
                note('bad lines', name + ': ' + status_of(s))
                s.close()
            except OSError as e:
                note('bad lines', name + ': ' + type(e).__name__)


def half_closed(rounds):
    """A request, then the end of the client's sending: the reply is still due, whole."""
    for r in range(rounds):
        if stop.is_set():
            break
        try:
            s = conn('127.0.13.%d' % (r % 20 + 1), timeout=10)
            s.sendall(b'GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /main.css HTTP/1.1\r\nHost: x\r\n\r\n')
            s.shutdown(socket.SHUT_WR)
            replies = Replies(s)
            a = replies.next()
            b = replies.next()
            note('half-closed', 'both replies whole' if a and b else 'replies %r %r' % (a and a[0], b and b[0]))
            s.close()
        except OSError as e:
            note('half-closed', type(e).__name__)


def http10_crowd(threads, seconds):
    """HTTP/1.0 without keep-alive, a new connection each request, from many addresses at once."""
    def one(i):
        end = time.time() + seconds
        while time.time() < end and not stop.is_set():
            try:
                s = conn('127.0.14.%d' % (i % 50 + 1), timeout=10)
                s.sendall(b'GET / HTTP/1.0\r\n\r\n')
                got = b''
                while True:
                    x = s.recv(65536)
                    if not x:
                        break
                    got += x
                note('HTTP/1.0 crowd', got.split(b'\r\n')[0].decode('latin-1') if got else 'nothing')
                s.close()
            except OSError as e:
                note('HTTP/1.0 crowd', type(e).__name__)
    ts = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()


def stalled_downloads(n):
    """Downloads that read nothing through a small window, from 40 addresses."""
    socks = []
    for i in range(n):
        try:
            s = conn('127.0.15.%d' % (i % 40 + 1), rcvbuf=4096)
            s.sendall(b'GET /main.css HTTP/1.1\r\nHost: x\r\n\r\n' * 200)
            socks.append(s)
        except OSError as e:
            note('stalled downloads', type(e).__name__)
    stop.wait()
    for s in socks:
        s.close()


def stalled_crowd(addresses, each):
    """Stalled downloads, `each` from every one of `addresses` addresses, one opened again as soon as
    the server ends it: with the service's descriptor limit low enough they take every place."""
    import select
    socks = {}
    while not stop.is_set():
        for k in range(addresses * each):
            s = socks.get(k)
            if s is not None:
                p = select.poll()
                p.register(s, select.POLLIN)
                if not any(ev & (select.POLLERR | select.POLLHUP) for _, ev in p.poll(0)):
                    continue
                s.close()
                note('stalled crowd', 'ended by the server (opened again)')
            try:
                s = conn('127.0.16.%d' % (k % addresses + 1), rcvbuf=4096, timeout=2)
                s.sendall(b'GET /main.css HTTP/1.1\r\nHost: x\r\n\r\n' * 200)
                socks[k] = s
            except OSError as e:
                socks.pop(k, None)
                note('stalled crowd', 'refused: ' + type(e).__name__)
        stop.wait(0.01)
    for s in socks.values():
        s.close()


def cpu():
    f = open('/proc/%d/stat' % pid).read().rsplit(')', 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf('SC_CLK_TCK')


def fds():
    return len(os.listdir('/proc/%d/fd' % pid))


KINDS = {
    'byte-a-second': lambda: byte_a_second(200),
    'big heads': lambda: big_heads(30),
    'bad lines': lambda: bad_lines(30),
    'half-closed': lambda: half_closed(200),
    'HTTP/1.0 crowd': lambda: http10_crowd(40, 8),
    'stalled downloads': lambda: stalled_downloads(200),
}
# Asked for by name only: it needs the service started with a low descriptor limit.
EXTRA = {'stalled crowd': lambda: stalled_crowd(100, 4)}


def run(kinds, seconds=10):
    stop.clear()
    results.clear()
    honest = Honest()
    c0, f0 = cpu(), fds()
    ts = [threading.Thread(target={**KINDS, **EXTRA}[k], daemon=True) for k in kinds]
    for t in ts:
        t.start()
    time.sleep(seconds)  # the span measured
    f1 = fds()
    stop.set()
    for t in ts:
        t.join(30)
    print('== %s: %s; service cpu %.2f s, descriptors %d before, %d during' % (
        ' + '.join(kinds), honest.end(), cpu() - c0, f0, f1))
    for k, v in sorted(results.items()):
        for what, n in sorted(v.items(), key=lambda x: -x[1])[:8]:
            print('   %s: %d x %s' % (k, n, what))
    sys.stdout.flush()


names = sys.argv[3:] or list(KINDS) + ['all']
run([], 5)
for name in names:
    run(list(KINDS) if name == 'all' else [name], 12 if name == 'all' else 10)
c0 = cpu()
time.sleep(5)
print('service cpu in 5 s after: %.0f ms, descriptors %d' % ((cpu() - c0) * 1000, fds()))
