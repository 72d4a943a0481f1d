"""A crowd of hostile clients of a running kxservice, from many addresses at once, none of them
signed in but the never-reading JSON downloads (a signed-in tab that stalls): thousands of idle
connections, half heads, downloads and pipelines never read, bodies that trickle to the login form
and SOAP, half TLS handshakes, control characters and NUL, huge heads, cross-origin posts and
preflights. Prints "ready" once the held kinds stand, holds them until the file `stop` of the job
exists, then closes what is left and prints one JSON line: what each kind was answered and how long
the server took to end what it ended.

usage: hostile_crowd.py JOB.json   (run in the namespace whose addresses are the job's "crowd" and
                                    "callers")
"""
import json
import os
import resource
import select
import socket
import ssl
import sys
import threading
import time

job = json.load(open(sys.argv[1]))
server, port, tls_port = job['server'], job['port'], job.get('tls_port', 0)
crowd, callers = job['crowd'], job['callers']  # addresses holding many connections; a few each
limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

held = {}      # kind: [socket, ...], held open and unread until the end
ended = {}     # kind: seconds from its start to the server's end of each connection it noticed
answers = {}   # kind: {first line of the answer or what happened: count}
lock = threading.Lock()
began = time.time()


def note(kind, what):
    with lock:
        answers.setdefault(kind, {})
        answers[kind][what] = answers[kind].get(what, 0) + 1


def connect(src, rcvbuf=0, to_port=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((src, 0))
    s.settimeout(30)
    s.connect((server, to_port or port))
    return s


def hold(kind, s):
    with lock:
        held.setdefault(kind, []).append(s)


def request(path, extra=b'', method=b'GET', body=b''):
    return (method + b' ' + path.encode() + b' HTTP/1.1\r\nHost: ' + ('%s:%d' % (server, port)).encode() + b'\r\n' +
            extra + (b'Content-Length: %d\r\n' % len(body) if body else b'') + b'\r\n' + body)


def answer_of(s, seconds=30):
    """The first line of what the server answers on s, or how the connection ended without one."""
    got = b''
    s.settimeout(seconds)
    try:
        while b'\r\n' not in got:
            b = s.recv(4096)
            if not b:
                return 'closed unanswered' if not got else got.decode('latin-1')
            got += b
    except socket.timeout:
        return 'no answer in %d s' % seconds
    except OSError as e:
        return 'reset' if not got else got.split(b'\r\n')[0].decode('latin-1')
    return got.split(b'\r\n')[0].decode('latin-1')


def whole_answer(s, seconds=30):
    got = b''
    s.settimeout(seconds)
    try:
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += b
    except OSError:
        pass
    return got.decode('latin-1')


def safely(kind, f):
    try:
        f()
    except OSError as e:
        note(kind, 'failed: %s' % e.__class__.__name__)


# The held kinds: they stand until the server ends them.
def idle():
    for n in range(job['idle_each']):
        for src in crowd:
            s = connect(src)
            hold('idle', s)
    for src in crowd:
        s = connect(src)
        s.sendall(b'GET / HTTP/1.1\r\nHo')
        hold('half head', s)
    for _ in range(job['one_address']):
        hold('one address', connect(crowd[0]))


def downloads():
    for i in range(job['downloads']):
        s = connect(crowd[i % len(crowd)], 4096)
        s.sendall(request(job['large_file']))
        hold('download never read', s)
    for i in range(job['json_downloads']):
        s = connect(crowd[-1 - i % len(crowd)], 4096)
        s.sendall(request(job['json_view'], b'Connection: close\r\nCookie: ' + job['cookie'].encode() + b'\r\n'))
        hold('json view never read', s)
    for i in range(job['pipelines']):
        s = connect(crowd[(i * 7) % len(crowd)], 4096)
        s.setblocking(False)
        one = request(job['small_file'])
        try:
            for _ in range(500):
                s.send(one)
        except BlockingIOError:
            pass  # the server reads no further request until its replies have gone
        hold('pipeline never read', s)


slow = []  # (kind, socket, bytes left)


def slow_bodies():
    for i in range(job['slow_bodies']):
        for kind, path, heads in (('slow body login', '/login_form.htm', b'Content-Type: application/x-www-form-urlencoded\r\n'),
                                  ('slow body soap', '/soap/status.asmx',
                                   b'Content-Type: text/xml\r\nSOAPAction: "http://kestrix.invalid/soap/GetGroups"\r\n')):
            s = connect(crowd[(i * 3 + 1) % len(crowd)])
            s.sendall(b'POST ' + path.encode() + b' HTTP/1.1\r\nHost: a\r\n' + heads + b'Content-Length: 100000\r\n\r\nuser=')
            hold(kind, s)
            slow.append([kind, s, 100000])


def half_tls():
    if not tls_port:
        return
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    try:
        ctx.wrap_bio(incoming, outgoing).do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    for i in range(job['tls_downloads']):
        s = connect(crowd[(i * 11 + 3) % len(crowd)], 4096, tls_port)
        t = ctx.wrap_socket(s)
        t.sendall(request(job['large_file']))
        hold('tls download never read', t)
    for i in range(job['half_tls']):
        s = connect(crowd[(i * 5 + 2) % len(crowd)], 0, tls_port)
        s.sendall(hello[:len(hello) // 2] if i % 2 else hello)  # half a hello; a whole one, never answered
        hold('half tls handshake', s)


# The kinds answered at once, from the callers' addresses (a few connections each).
CONTROL = [
    ('nul in the target', b'GET /\x00 HTTP/1.1\r\nHost: a\r\n\r\n'),
    ('nul in a field', b'GET / HTTP/1.1\r\nHost: a\x00b\r\n\r\n'),
    ('controls in a field', b'GET / HTTP/1.1\r\nX-A: \x01\x02\x7f\x1b[31m\r\nHost: a\r\n\r\n'),
    ('control in the method', b'G\x01T / HTTP/1.1\r\nHost: a\r\n\r\n'),
    ('bare cr in the request line', b'GET / HTTP/1.1\rHost: a\r\n\r\n'),
    ('nul bytes alone', b'\x00' * 400),
    ('escapes in a cookie', b'GET /login_form.htm HTTP/1.1\r\nHost: a\r\nCookie: \x00\x1b]0;x\x07\r\n\r\n'),
    ('encoded line ends in the target', b'GET /%00%0d%0aX: y HTTP/1.1\r\nHost: a\r\n\r\n'),
    ('controls in a sign-in body', b'POST /login_form.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 18\r\n\r\n'
                                   b'user=\x00%00&pass=\x1b\x7f\x01'),
    ('nul in a field name', b'GET / HTTP/1.1\r\nHost: a\r\nX\x00Y: z\r\n\r\n'),
]


def control_characters():
    for i, (name, bytes_) in enumerate(CONTROL * 3):
        s = connect(callers[i % len(callers)])
        s.sendall(bytes_)
        note('control characters: ' + name, answer_of(s))
        s.close()


def huge_heads():
    for i, size in enumerate((200000, 1 << 20, 4 << 20)):  # past the 128 KiB a head may have
        s = connect(callers[(i + 3) % len(callers)])
        head = b'GET / HTTP/1.1\r\nHost: a\r\n' + b''.join(b'X-%d: %s\r\n' % (n, b'v' * 990) for n in range(size // 1000))
        try:
            s.sendall(head + b'\r\n')
        except OSError:
            pass  # refused before it was all sent: its answer is still there to read
        note('huge head', answer_of(s))
        s.close()
    # A request line of a megabyte.
    s = connect(callers[7 % len(callers)])
    try:
        s.sendall(b'GET /' + b'a' * (1 << 20) + b' HTTP/1.1\r\nHost: a\r\n\r\n')
    except OSError:
        pass
    note('huge head', answer_of(s))
    s.close()


def cross_origin():
    evil = b'Origin: http://evil.example\r\n'
    post = 'object/nv/ui/name=Hacked&save=true'.encode()
    for i in range(3):
        # The session's id, without its cookie, from another site.
        s = connect(callers[(i + 10) % len(callers)])
        s.sendall(request(job['edit_path'] + '&save=true', evil + b'Connection: close\r\n'
                          b'Content-Type: application/x-www-form-urlencoded\r\n', b'POST', post))
        note('cross-origin post', answer_of(s))
        s.close()
        # A preflight of a SOAP call and of the interface.
        for path in ('/soap/config.asmx', job['edit_path']):
            s = connect(callers[(i + 20) % len(callers)])
            s.sendall(request(path, evil + b'Connection: close\r\nAccess-Control-Request-Method: POST\r\n'
                              b'Access-Control-Request-Headers: content-type, soapaction\r\n', b'OPTIONS'))
            got = whole_answer(s)
            allowed = 'access-control-allow-origin' in got.lower()
            note('cross-origin preflight', got.split('\r\n')[0] + (' granting the origin' if allowed else ''))
            s.close()


def guesses():
    """Passwords guessed for the job's account through the login form, from the callers."""
    for i in range(job['guesses']):
        s = connect(callers[(i * 13) % len(callers)])
        body = ('user=%s&pass=%s%d' % (job['account'], job['guess'], i)).encode()
        s.sendall(request('/login_form.htm', b'Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n',
                          b'POST', body))
        note('wrong password', answer_of(s))
        s.close()


def stand():
    """Runs the held kinds, then the answered ones beside the trickles."""
    for f in (idle, downloads, slow_bodies, half_tls):
        safely(f.__name__, f)
    with lock:
        counts = {k: len(v) for k, v in held.items()}
    print('ready ' + json.dumps(counts, sort_keys=True), flush=True)
    workers = [threading.Thread(target=safely, args=(f.__name__, f)) for f in (control_characters, huge_heads, cross_origin, guesses)]
    for w in workers:
        w.start()
    return workers


def gone(s):
    """Whether the server ended s (its end or a reset), asked without reading a byte."""
    p = select.poll()
    try:
        p.register(s, select.POLLRDHUP)
        return any(e & (select.POLLRDHUP | select.POLLHUP | select.POLLERR) for _, e in p.poll(0))
    except (OSError, ValueError):
        return True


workers = stand()
stop = job['stop']
while not os.path.exists(stop):
    # One byte a second of each trickling body, until the server ends it.
    for entry in slow:
        kind, s, left = entry
        if left <= 0:
            continue
        try:
            s.send(b'a', socket.MSG_DONTWAIT)
            entry[2] -= 1
        except OSError:
            entry[2] = 0
            ended.setdefault(kind, []).append(round(time.time() - began, 1))
    # The kinds that read nothing: noticed once the server ended them (an end or a reset shows
    # without reading the data that waits).
    with lock:
        for kind, sockets in held.items():
            if kind.startswith('slow body'):
                continue
            for s in list(sockets):
                if gone(s):
                    ended.setdefault(kind, []).append(round(time.time() - began, 1))
                    sockets.remove(s)
                    s.close()
    time.sleep(1)  # the trickle's pace
for w in workers:
    w.join()
left = {}
with lock:
    for kind, sockets in held.items():
        left[kind] = len([s for s in sockets if not gone(s)])
        for s in sockets:
            s.close()
report = {'answers': answers, 'left open by the server': {k: v for k, v in left.items() if v},
          'ended': {k: [len(v), min(v), max(v)] for k, v in ended.items()}}
print(json.dumps(report, sort_keys=True), flush=True)
