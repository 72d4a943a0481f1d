#!/usr/bin/python3
"""Every page of the web interface at a size (not a test).

Prepares an installation with kxConfig setup (its first-run defaults), adds MONITORS TCP monitors in
devices of 10, 50 groups of devices below the Global Group (testing a closed port once an hour),
starts kxservice, signs in as admin and walks the interface from the start page as its links go (each
kind of page once: area, action and the names of its fields), leaving out what changes or ends
something. Each page found is then fetched ROUNDS times with nothing else asking (server CPU per
request, reply bytes) and ROUNDS times beside 20 sessions polling the groups, detail, NOC and
dashboard views (p95; each view's polls also as their longest, the longest first one of a session,
the five slowest with when they were asked and what else was then being measured, and how many took
over 100 ms, alone or in waves of 10 or more sessions waiting at once). The SOAP
configuration service's list operations are measured the same way.

Usage: scripts/bench_pages.py BUILD MONITORS [ROUNDS] [--keep] [--json OUT]
  BENCH_POLL=groups,detail,noc,dashboard   the views the 20 sessions poll (default: all four)
  BENCH_PAGES=pattern                      only the pages (and SOAP operations) it matches
  BENCH_CRAWL=0                            no walk of the links: the data requests, views and save only
  BENCH_POLLS=file                         every poll (view, ms, seconds in, first of a session) as JSON
  BENCH_POLL_THREADS=1                     the 20 sessions as threads of this process, not 20 processes
                                           (their times then include the waits for its one interpreter)
"""
import hashlib, http.client, json, multiprocessing, os, re, shutil, socket, struct, subprocess, sys, tempfile, threading, time
import urllib.parse

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SCRAMBLE = hashlib.sha256(struct.pack('<Q', 0x6B78636F6E666967)).digest()
HZ = os.sysconf('SC_CLK_TCK')
# Links that change or end something, or wait on the network: never followed.
SKIP_ACTIONS = re.compile(r'^(del|delete|logout|disable|enable|suspend|roll|clone|test|import|backup|restore|'
                          r'scancontinue|discover|extend|uichange|setmap|setbg|clearbg|link|massedit|masstags|'
                          r'emailtrip|upgrade|control|sqlpreview|orphan|assign|save|apply|run|now|start|stop)$')
MAKES = re.compile(r'^(add|new|addwiz|newwiz|addserver)$')
SKIP_FIELDS = {'delete', 'del', 'confirm', 'commit', 'save', 'remove', 'go', 'restart', 'stop'}


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    p = s.getsockname()[1]
    s.close()
    return p


def record_text(path):
    b = open(path, 'rb').read()
    if len(b) <= 23 or struct.unpack('<II', b[:8]) != (0x016D0078, 0x0337026C):
        return b.decode()
    d = Cipher(algorithms.AES(SCRAMBLE), modes.CTR(b'\0' * 16)).decryptor()
    return (d.update(b[24:]) + d.finalize()).decode()


def prepare(build, inst, root, monitors, port):
    shutil.copytree(os.path.join(build, 'install'), inst, symlinks=True)
    env = dict(os.environ, KX_PLATFORM_ROOT=root, KX_SERVICE_MANAGER='local', KX_WEB_PORT=str(port),
               KX_ADMIN_PASSWORD='pw')
    subprocess.run(['./kxConfig', 'setup'], cwd=inst, env=env, check=True, stdout=subprocess.DEVNULL)
    cfg = os.path.join(inst, 'config.xml')
    text = open(cfg).read()
    text = re.sub(r'<reportingsrv>.*?</reportingsrv>', f'<reportingsrv><port>{free_port()}</port></reportingsrv>',
                  text, flags=re.S)
    open(cfg, 'w').write(text)
    groups_dir = os.path.join(inst, 'config', 'groups')
    root_file = None
    for name in os.listdir(groups_dir):
        t = record_text(os.path.join(groups_dir, name))
        if '<typeid>3899998</typeid>' in t:
            root_file, root_text = os.path.join(groups_dir, name), t
    root_id = re.search(r'<id>(\d+)</id>', root_text).group(1)
    closed = free_port()
    devices = monitors // 10
    ngroups = 50
    col = []
    mon_dir = os.path.join(inst, 'config', 'monitors')
    for g in range(ngroups):
        gid = 900 + g
        dcol = []
        for d in range(g, devices, ngroups):
            dev = 10000 + d
            dcol.append(dev)
            mcol = []
            for m in range(10):
                mid = 1000000 + d * 10 + m
                mcol.append(mid)
                with open(os.path.join(mon_dir, f'{mid}.x'), 'w') as f:
                    f.write(f'<monitor><id>{mid}</id><typeid>31</typeid><enabled>true</enabled><testing><up>3600</up>'
                            f'<warn>3600</warn><down>3600</down><lost>3600</lost></testing><notifyfailures>3</notifyfailures><maxalerts>1</maxalerts><maxtest>5</maxtest><nv><ui>'
                            f'<name>mon {mid}</name></ui><addr>127.0.0.1</addr><port>{closed}</port></nv>'
                            f'<parentid>{dev}</parentid></monitor>')
            with open(os.path.join(groups_dir, f'{dev}.x'), 'w') as f:
                f.write(f'<device><id>{dev}</id><typeid>3899973</typeid><nv><ui><name>device {dev}</name></ui><addr>'
                        f'127.0.0.1</addr></nv><parentid>{gid}</parentid><col>' +
                        ''.join(f'<id>{m}</id>' for m in mcol) + '</col></device>')
        col.append(gid)
        with open(os.path.join(groups_dir, f'{gid}.x'), 'w') as f:
            f.write(f'<group><id>{gid}</id><typeid>3899997</typeid><parentid>{root_id}</parentid><nv><ui><name>group '
                    f'{gid}</name></ui></nv><col>' + ''.join(f'<id>{d}</id>' for d in dcol) + '</col></group>')
    root_text = root_text.replace('</col>', ''.join(f'<id>{g}</id>' for g in col) + '</col>')
    with open(root_file, 'w') as f:
        f.write(root_text)
    return env


def ticks(pid):
    with open(f'/proc/{pid}/stat') as f:
        rest = f.read().rsplit(')', 1)[1].split()
    return int(rest[11]) + int(rest[12])


class Session:
    def __init__(self, port, user='admin', password='pw'):
        self.port = port
        self.conn = None
        body = urllib.parse.urlencode({'user': user, 'pass': password})
        status, head, page = self.request('POST', '/login_form.htm', body)
        m = re.search(r'sid=([^&"]*)&amp;area=self&amp;action=firstpage', page.decode('latin-1'))
        if not m:
            raise RuntimeError(f'sign-in failed: {status}')
        self.sid = m.group(1)
        self.cookies = '; '.join(v.split(';', 1)[0] for k, v in head if k.lower() == 'set-cookie')

    def request(self, method, path, body=None, headers=None):
        # A fresh connection per request: a connection left idle between the phases was found
        # unanswered, and the pages' own requests come that way too.
        h = {'User-Agent': 'kx-bench/1', 'Host': '127.0.0.1', 'Connection': 'close'}
        if getattr(self, 'cookies', None):
            h['Cookie'] = self.cookies
        if body is not None:
            h.setdefault('Content-Type', 'application/x-www-form-urlencoded')
        h.update(headers or {})
        for attempt in range(2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection('127.0.0.1', self.port, timeout=120)
                self.conn.request(method, path, body, h)
                r = self.conn.getresponse()
                data = r.read()
                if h.get('Connection', '').lower() == 'close' or r.getheader('Connection', '').lower() == 'close':
                    self.conn.close()
                    self.conn = None
                return r.status, r.getheaders(), data
            except (http.client.HTTPException, OSError):
                self.conn = None
                if attempt:
                    raise

    def get(self, query):
        return self.request('GET', f'/cfg/cgi?sid={self.sid}&{query}')


def links_of(page):
    out = []
    for m in re.finditer(r'(?:/cfg/)?cgi\?([^"\'<> ]+)', page):
        q = m.group(1).replace('&amp;', '&')
        fields = urllib.parse.parse_qsl(q, keep_blank_values=True)
        fields = [(k, v) for k, v in fields if k != 'sid']
        d = dict(fields)
        if 'area' not in d or 'action' not in d or '{' in q or '+' in d.get('action', '') or '"' in q:
            continue
        out.append(fields)
    return out


def crawl(s, limit):
    seen, pages = set(), []
    todo = [[('area', 'self'), ('action', 'firstpage')]]
    while todo and len(pages) < limit:
        fields = todo.pop(0)
        d = dict(fields)
        if SKIP_ACTIONS.match(d['action']) or SKIP_FIELDS & set(d) or 'cmd' in d:
            continue
        key = (d['area'], d['action'], tuple(sorted(k for k, _ in fields)))
        if key in seen:
            continue
        seen.add(key)
        status, head, body = s.get(urllib.parse.urlencode(fields))
        pages.append((fields, status, len(body)))
        if status in (301, 302, 303):
            loc = dict((k.lower(), v) for k, v in head).get('location', '')
            print('redirect', loc, file=sys.stderr)
            todo.extend(links_of(loc))
        if status == 200:
            todo.extend(links_of(body.decode('latin-1')))
    return pages


# The four views as the status pages poll them (tests/service/bench/status_views_bench.cpp).
VIEWS = [('groups', 'area=ajax&action=json&preset=groups&k=groups'),
         ('detail', 'area=ajax&action=json&preset=detail&q=10000&c=p(name)&c=p(state.text)'),
         ('noc', 'area=ajax&action=json&preset=noc&q='), ('dashboard', 'area=ajax&action=dashboard')]


def poller(port, stop, lat, t0):
    s = Session(port)
    views = VIEWS
    # BENCH_POLL names the views polled (all four unless given).
    wanted = os.environ.get('BENCH_POLL', '').split(',')
    views = [v for v in views if v[0] in wanted] if wanted != [''] else views
    # A fresh connection per request, as the pages' own polling makes them: a kept connection
    # would hold one of the server's workers between polls.
    close = {'Connection': 'close'}
    first = True
    while not stop.is_set():
        for name, q in views:
            a = time.monotonic()
            try:
                s.request('GET', f'/cfg/cgi?sid={s.sid}&{q}', headers=close)
            except OSError:  # unanswered within the client's timeout: counted at that time
                pass
            # The view, the wait, when it was asked (seconds into the polling), the session's first round.
            lat.append((name, (time.monotonic() - a) * 1000, a - t0, first))
        first = False


def poller_process(port, stop, t0, conn):
    lat = []
    try:
        poller(port, stop, lat, t0)
    finally:
        conn.send(lat)
        conn.close()


def start_pollers(port, n, t0):
    """The sessions polling: n processes (time.monotonic is the machine's, so their times line up), or
    with BENCH_POLL_THREADS=1 threads of this one. Answers a function that stops them and answers
    every poll."""
    if os.environ.get('BENCH_POLL_THREADS') == '1':
        stop, polled = threading.Event(), []
        threads = [threading.Thread(target=poller, args=(port, stop, polled, t0), daemon=True) for _ in range(n)]
        for t in threads:
            t.start()
        def end():
            stop.set()
            for t in threads:
                t.join()
            return polled
        return end
    # Forked before this process starts any thread of its own.
    ctx = multiprocessing.get_context('fork')
    stop = ctx.Event()
    procs = []
    for _ in range(n):
        mine, theirs = ctx.Pipe(duplex=False)
        p = ctx.Process(target=poller_process, args=(port, stop, t0, theirs), daemon=True)
        p.start()
        theirs.close()
        procs.append((p, mine))
    def end():
        stop.set()
        polled = []
        for p, mine in procs:
            try:
                polled.extend(mine.recv())
            except EOFError:
                print(f'a polling session ended with {p.exitcode} and no polls', file=sys.stderr)
            p.join()
        return polled
    return end


SOAP_LISTS = ['GroupList', 'GroupListDesc', 'MonitorList', 'MonitorListDesc', 'ProfileList', 'ProfileListDesc',
              'MaintenanceList', 'MaintenanceListDesc', 'ReportList', 'ReportListDesc']
SOAP_OF_GROUP = ['GroupListMembers', 'GroupListMembersDesc', 'GroupListDepends', 'GroupListDependsDesc']


def soap_body(action, arg):
    inner = f'<group_id>{arg}</group_id>' if arg is not None else ''
    return ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            f'<{action} xmlns="http://kestrix.invalid/soap/">{inner}</{action}></soap:Body></soap:Envelope>')


def soap_call(s, action, body):
    # Digest: a challenge, then the answer to it (each nonce serves once).
    hdr = {'Content-Type': 'text/xml; charset=utf-8', 'SOAPAction': f'"http://kestrix.invalid/soap/{action}"'}
    status, head, data = s.request('POST', '/soap/config.asmx', body, dict(hdr, Cookie=''))
    chal = dict(head).get('WWW-Authenticate', '') or dict((k.lower(), v) for k, v in head).get('www-authenticate', '')
    f = dict(re.findall(r'(\w+)="?([^",]*)"?', chal))
    md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
    ha1, ha2 = md5(f"admin:{f.get('realm')}:pw"), md5('POST:/soap/config.asmx')
    cnonce, nc = '0a4f113b', '00000001'
    if 'qop' in f:
        resp = md5(f"{ha1}:{f['nonce']}:{nc}:{cnonce}:auth:{ha2}")
        auth = (f'Digest username="admin", realm="{f["realm"]}", nonce="{f["nonce"]}", uri="/soap/config.asmx", '
                f'qop=auth, nc={nc}, cnonce="{cnonce}", response="{resp}"')
    else:
        resp = md5(f"{ha1}:{f.get('nonce')}:{ha2}")
        auth = (f'Digest username="admin", realm="{f.get("realm")}", nonce="{f.get("nonce")}", '
                f'uri="/soap/config.asmx", response="{resp}"')
    return s.request('POST', '/soap/config.asmx', body, dict(hdr, Cookie='', Authorization=auth))


def measure(s, pid, label, fn, rounds, limit_s=None):
    t0 = ticks(pid)
    size = 0
    lat = []
    start = time.monotonic()
    # At least the rounds asked for, and half a second of requests, for the CPU clock's ticks; with
    # a limit, no new request after it (at least one is made).
    while len(lat) < rounds or (time.monotonic() - start < 0.5 and len(lat) < 50 * rounds):
        if limit_s is not None and lat and time.monotonic() - start > limit_s:
            break
        a = time.monotonic()
        try:
            status, _, body = fn()
        except OSError as e:  # unanswered within the client's timeout: counted as its own row
            status, body = f'no answer ({e})', b''
        lat.append((time.monotonic() - a) * 1000)
        size = len(body)
    cpu = (ticks(pid) - t0) / HZ / len(lat) * 1000
    lat.sort()
    return {'label': label, 'status': status, 'bytes': size, 'cpu_ms': cpu, 'n': len(lat),
            'p95_ms': lat[min(len(lat) - 1, int(0.95 * len(lat)))], 'max_ms': lat[-1]}


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    build, monitors = args[0], int(args[1])
    rounds = int(args[2]) if len(args) > 2 else 10
    keep = '--keep' in sys.argv
    out_json = sys.argv[sys.argv.index('--json') + 1] if '--json' in sys.argv else None
    work = tempfile.mkdtemp(prefix='kxpages.')
    inst, root = os.path.join(work, 'inst'), os.path.join(work, 'root')
    port = free_port()
    env = prepare(build, inst, root, monitors, port)
    log = open(os.path.join(work, 'kx.out'), 'w')
    kx = subprocess.Popen(['./kxservice', 'debug'], cwd=inst, env=env, stdout=log, stderr=subprocess.STDOUT)
    started = time.monotonic()
    try:
        for _ in range(1200):
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        s = Session(port)
        # The start's first tests done: CPU below a tenth of a core over a second.
        for _ in range(60):
            t0 = ticks(kx.pid)
            time.sleep(1)
            if ticks(kx.pid) - t0 < HZ / 10:
                break
        print(f'signed in, idle after {time.monotonic() - started:.0f} s, load average '
              f'{os.getloadavg()[0]:.0f}', file=sys.stderr)
        # BENCH_CRAWL=0: only the data requests, the views and the save, not the pages the links reach.
        pages = crawl(s, 400) if os.environ.get('BENCH_CRAWL', '1') != '0' else []
        for f, status, size in pages:
            print(f'crawl {status} {size:9d} {urllib.parse.urlencode(f)}', file=sys.stderr)
        dev = '10000'
        results = []
        # Pages that make a record at each request are walked once, not measured.
        items = [(urllib.parse.urlencode(f), f) for f, status, _ in pages
                 if status == 200 and not MAKES.match(dict(f)['action'])]
        # The data requests the pages' scripts make (the walk sees only links): a device of 10
        # monitors (10000) and a group of its devices (900).
        data = [('GET', 'area=ajax&action=proto&q=10000', None), ('GET', 'area=ajax&action=proto&q=900', None),
                ('POST', 'area=ajax&action=atom&forcedel=true', 'id=10000'),
                ('POST', 'area=ajax&action=atom', 'id=1000000&id=1000001'),
                ('POST', 'area=ajax&action=export', 'id=10000&depth=1'),
                ('GET', 'area=ajax&action=treeinfo&selected=10000', None),
                ('GET', 'area=ajax&action=gettree', None),
                ('GET', 'area=ajax&action=grouplist', None),
                ('POST', 'area=filters&action=quickload', 'qfkey=mon%201000001&by=all'),
                ('GET', 'area=ajax&action=proto', None)]
        # The status views the pollers ask for, each alone as well.
        data += [('GET', q, None) for _, q in VIEWS]
        for method, q, body in data:
            items.append((q, (method, body)))
        # A page that writes: a monitor's edit opened, then saved with a new name (the save's write
        # hold is what waits behind the pollers' readers).
        items.append(('monitors/edit then its save', 'save'))
        saves = [0]
        def fetch(q, how):
            if how == 'save':
                saves[0] += 1
                s.get('area=monitors&action=edit&id=1000001')
                return s.request('POST', f'/cfg/cgi?sid={s.sid}&area=monitors&action=edit&id=1000001&save=true',
                                 urllib.parse.urlencode({'object/nv/ui/name': f'mon 1000001 {saves[0]}'}))
            if isinstance(how, tuple):
                return s.request(how[0], f'/cfg/cgi?sid={s.sid}&{q}', how[1])
            return s.get(q)
        # BENCH_PAGES: a pattern of the pages measured (every page unless given).
        only = re.compile(os.environ.get('BENCH_PAGES', ''))
        items = [(q, how) for q, how in items if only.search(q)]
        for q, how in items:
            results.append(measure(s, kx.pid, q, lambda q=q, how=how: fetch(q, how), rounds))
        for a in (SOAP_LISTS + SOAP_OF_GROUP if only.search('SOAP') else []):
            arg = None if a in SOAP_LISTS else dev
            body = soap_body(a, arg)
            results.append(measure(s, kx.pid, 'SOAP ' + a, lambda a=a, body=body: soap_call(s, a, body), 3))
        for r in results:
            print(f"{r['cpu_ms']:9.2f} ms CPU {r['bytes']:10d} B  p95 {r['p95_ms']:8.1f} ms  {r['status']}  "
                  f"{r['label']}", file=sys.stderr)
        # The same pages beside 20 sessions polling the views.
        # What else was asked meanwhile: (seconds into the polling, page), to name the slowest polls.
        phases = [(0.0, 'sign-ins and first rounds')]
        t0 = time.monotonic()
        end_polling = start_pollers(port, 20, t0)
        time.sleep(2)
        for r, (q, how) in zip(results, items):
            print('loaded', q, file=sys.stderr)
            phases.append((time.monotonic() - t0, q))
            # BENCH_LOAD_LIMIT: seconds after which no further request of a page is made under load.
            m = measure(s, kx.pid, q, lambda q=q, how=how: fetch(q, how), rounds,
                        float(os.environ.get('BENCH_LOAD_LIMIT', '60')))
            r['p95_load_ms'], r['max_load_ms'], r['n_load'] = m['p95_ms'], m['max_ms'], m['n']
            print(f"loaded p95 {r['p95_load_ms']:8.1f} ms, longest {m['max_ms']:.1f} ms of {m['n']}  {q}",
                  file=sys.stderr)
        polled = end_polling()
        def during(at):
            return [label for start, label in phases if start <= at][-1]
        for view in sorted({p[0] for p in polled}):
            t = sorted(p[1] for p in polled if p[0] == view)
            first = max(p[1] for p in polled if p[0] == view and p[3])
            print(f'polled {view}: {len(t)} requests, p95 {t[int(0.95 * len(t))]:.1f} ms, longest {t[-1]:.1f} ms, '
                  f'longest first of a session {first:.1f} ms')
            slow = sorted((p for p in polled if p[0] == view), key=lambda p: -p[1])[:5]
            print('  slowest: ' + '; '.join(f'{p[1]:.0f} ms at {p[2]:.1f} s ({during(p[2])})' for p in slow))
            # Polls over 100 ms, and the waves among them: overlapping slow polls of 10 or more
            # sessions at once (a session polls one view at a time, so the overlapping are distinct).
            waves, alone, cluster = 0, 0, []
            def close(cluster):
                ends = sorted([(a, 1) for a, _ in cluster] + [(e, -1) for _, e in cluster])
                most = now = 0
                for _, d in ends:
                    now += d
                    most = max(most, now)
                return most
            for a, e in sorted((p[2], p[2] + p[1] / 1000) for p in polled if p[0] == view and p[1] > 100):
                if cluster and a > max(x[1] for x in cluster):
                    most = close(cluster)
                    waves, alone = waves + (most >= 10), alone + (most < 10) * len(cluster)
                    cluster = []
                cluster.append((a, e))
            if cluster:
                most = close(cluster)
                waves, alone = waves + (most >= 10), alone + (most < 10) * len(cluster)
            slow_n = sum(1 for p in polled if p[0] == view and p[1] > 100)
            print(f'  over 100 ms: {slow_n} polls, {waves} waves of 10 or more sessions at once, {alone} outside them')
        print(f'load average at the end {os.getloadavg()[0]:.0f}')
        if os.environ.get('BENCH_POLLS'):
            json.dump([{'view': p[0], 'ms': p[1], 'at': p[2], 'first': p[3], 'during': during(p[2])} for p in polled],
                      open(os.environ['BENCH_POLLS'], 'w'))
        for r in results:
            print(f"{r['cpu_ms']:9.2f} ms CPU {r['bytes']:10d} B  p95 {r['p95_ms']:8.1f} / loaded "
                  f"{r.get('p95_load_ms', 0):8.1f} ms (longest {r.get('max_load_ms', 0):.1f} of {r.get('n_load', 0)})"
                  f"  {r['status']}  {r['label']}")
        if out_json:
            json.dump(results, open(out_json, 'w'), indent=1)
    finally:
        kx.terminate()
        kx.wait(timeout=120)
        if keep:
            print('kept', work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
