# Pages rendered by a test, seen in headless Chromium with the shipped style sheets, scripts and
# pictures, as a person sees them at 1400 and at 390 px wide (page_look.h). Reads a JSON job: source
# (the source tree), profile, shots (folder) and pages, each {name, file (the page's HTML), ready (a
# script expression to wait for, optional), read (CSS selectors, optional)}. Serves each page from
# loopback at /page/<name> beside the shipped files, as the web server maps them (/js/ and the
# rest of wwwroot). Writes <name>-<width>.png into shots and prints per page and width:
#   scroll    how much wider than the window the document is
#   sideways  the elements that scroll sideways inside their own box (tag#id.class)
#   missing   the addresses the page asked for that were not there
#   read      per selector, each element's visible text, box [left, top, right, bottom], border
#             width and background colour
import functools, http.server, json, os, sys, threading
job = json.load(open(sys.argv[1]))
sys.path.insert(0, job['source'] + '/tests/harness')
import chromium

files = job['source'] + '/web/files'
pages = {p['name']: open(p['file'], 'rb').read() for p in job['pages']}
missing = []


class answer(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=files + '/wwwroot', **k)

    def translate_path(self, path):
        path = path.split('?', 1)[0]
        if path.startswith('/js/'):
            return files + '/internal/js/' + os.path.basename(path)
        return super().translate_path(path)

    def do_GET(self):
        name = self.path.split('?', 1)[0]
        if name.startswith('/page/'):
            body = pages.get(name[len('/page/'):], b'')
            self.send_response(200 if body else 404)
            self.send_header('Content-Type', 'text/html; charset=utf-8')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if not os.path.isfile(self.translate_path(self.path)):
            missing.append(name)
        super().do_GET()

    def log_message(self, *a):
        pass


READ = r"""
var out = {scroll: document.documentElement.scrollWidth - window.innerWidth, sideways: [], read: {}};
document.querySelectorAll('body *').forEach(function (e) {
  var s = getComputedStyle(e);
  if (e.getClientRects().length && (s.overflowX === 'auto' || s.overflowX === 'scroll') && e.scrollWidth > e.clientWidth + 1)
    out.sideways.push(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : ''));
});
arguments[0].forEach(function (sel) {
  out.read[sel] = [].map.call(document.querySelectorAll(sel), function (e) {
    var r = e.getBoundingClientRect(), s = getComputedStyle(e);
    return {text: e.innerText, box: [r.left, r.top, r.right, r.bottom], border: parseFloat(s.borderTopWidth) || 0,
            background: s.backgroundColor};
  });
});
return out;
"""

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), answer)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = 'http://127.0.0.1:%d' % server.server_address[1]
d = chromium.start(job['profile'])
d.set_page_load_timeout(60)
seen = {}
try:
    for p in job['pages']:
        seen[p['name']] = {}
        for width, height in ((1400, 900), (390, 844)):
            del missing[:]
            d.set_window_size(width, height)
            # A blank page first, so that a page's own window.close() finds a history and stays.
            d.get(base + '/cfg/blank.gif')
            d.get(base + '/page/' + p['name'])
            # The limit only names a page that never gets ready; a busy machine has room.
            if p.get('ready') and not chromium.holds(d, p['ready'], 180):
                raise TimeoutError('%s at %d px: not ready within 180 s: %s' % (p['name'], width, p['ready']))
            chromium.resize(d, width, height)
            chromium.drawn(d)
            d.save_screenshot('%s/%s-%d.png' % (job['shots'], p['name'], width))
            got = d.execute_script(READ, p.get('read', []))
            got['missing'] = sorted(set(missing))
            seen[p['name']][str(width)] = got
finally:
    d.quit()
    server.shutdown()
print(json.dumps(seen))
