# The map viewer's script (web/files/internal/js/kxmaps.js) with the shipped style sheet in headless
# Chromium, served from loopback by a stand-in for the map's three answers: the page, the background
# picture (300 x 200) and a saved layout that puts two objects on one spot, one past the picture's
# right and bottom edges and one with a long name near the right edge. Prints, per window width,
# the picture's box, the map's box and each label's box and whether its text overflows it, as JSON.
import http.server, io, json, sys, threading
sys.path.insert(0, sys.argv[1] + '/tests/harness')
import chromium
from PIL import Image
from selenium.webdriver.support.ui import WebDriverWait

source, profile = sys.argv[1], sys.argv[2]
script = open(source + '/web/files/internal/js/kxmaps.js', 'rb').read()
css = open(source + '/web/files/wwwroot/cfg/css/main.css', 'rb').read()
buf = io.BytesIO()
Image.new('RGB', (300, 200), (200, 220, 240)).save(buf, 'PNG')
picture = buf.getvalue()
names = {'11': 'loopback', '12': 'loopback-2', '13': 'edge device', '14': 'a device with a rather long name on it'}
layout = ('<map><item id="11" x="20" y="20"/><item id="12" x="24" y="24"/>'
          '<item id="13" x="290" y="195"/><item id="14" x="200" y="100"/></map>')
items = ''.join('<div class="mapitem" data-id="%s" style="position:absolute;left:0;top:0">'
                '<span class="state-mark"></span>%s</div>' % (i, n) for i, n in names.items())
page = ('<!DOCTYPE html><html><head><link rel="stylesheet" href="/main.css"></head><body>'
        '<div id="map" data-sid="s" data-id="3" data-mode="view" style="position:relative;display:inline-block">'
        '<img id="mapbg" alt="background" src="/cfg/cgi?sid=s&amp;area=maps&amp;action=getbg&amp;id=3">'
        + items + '</div><p id="bgsize"></p><script src="/kxmaps.js"></script></body></html>').encode()


class answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == '/main.css': body, kind = css, 'text/css'
        elif self.path == '/kxmaps.js': body, kind = script, 'text/javascript'
        elif 'action=getbg' in self.path: body, kind = picture, 'image/png'
        elif 'action=getmap' in self.path: body, kind = layout.encode(), 'text/xml'
        else: body, kind = page, 'text/html'
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), answer)
threading.Thread(target=server.serve_forever, daemon=True).start()
d = chromium.start(profile)
out = {}
try:
    for width in (1400, 390):
        d.set_window_size(width, 800)
        d.get('http://127.0.0.1:%d/' % server.server_address[1])
        # The saved layout has arrived when the long name stands at its saved height (it is free there).
        WebDriverWait(d, 60).until(lambda d: d.execute_script(
            "var b = document.getElementById('mapbg'); return b.complete && b.naturalWidth > 0 && "
            "document.querySelector('.mapitem[data-id=\"14\"]').offsetTop === 100;"))
        out[str(width)] = d.execute_script("""
          function box(e) { var r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }
          return {picture: box(document.getElementById('mapbg')), map: box(document.getElementById('map')),
                  labels: Array.prototype.map.call(document.querySelectorAll('.mapitem'), function (e) {
                    return {id: e.getAttribute('data-id'), box: box(e), text: e.textContent,
                            overflows: e.scrollWidth > e.clientWidth + 1}; })};""")
finally:
    d.quit()
    server.shutdown()
print(json.dumps(out))
