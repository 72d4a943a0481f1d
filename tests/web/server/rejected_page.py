# The "Change not saved" page (web/files/wwwroot/editrejected.htm) in headless Chromium, served from
# loopback by Python as the web server serves it: opens it once per query given and prints, per
# query, the page's visible text on one line and whether the reason's line holds any markup.
import functools, http.server, json, sys, threading
sys.path.insert(0, sys.argv[1] + '/tests/harness')
import chromium
from selenium.webdriver.common.by import By

source, profile, queries = sys.argv[1], sys.argv[2], sys.argv[3:]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=source + '/web/files/wwwroot')
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
d = chromium.start(profile)
d.set_page_load_timeout(60)
seen = []
for q in queries:
    d.get('http://127.0.0.1:%d/editrejected.htm%s' % (server.server_port, q))
    main = d.find_element(By.TAG_NAME, 'main')
    seen.append({'text': main.text.replace('\n', ' '),
                 'markup': d.execute_script("return document.getElementById('why').children.length") > 0})
d.quit()
server.shutdown()
print(json.dumps(seen))
