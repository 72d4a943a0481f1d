# The "Change not saved" page (web/files/wwwroot/editrejected.htm) in headless Chromium, served from
# loopback by Python as the web server serves it: opens it once per query given and prints, per
# query, the page's visible text on one line and whether the reason's line holds any markup; for the
# query BACK, where its Back link leads from the page before it.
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
base = 'http://127.0.0.1:%d/' % server.server_port
for q in queries:
    if q == 'BACK':  # from a page to this one, then its Back link: the address it leads to
        d.get(base + 'sessionwarn.htm?from=the-form')
        d.get(base + 'editrejected.htm?why=x')
        d.find_element(By.ID, 'back').click()
        chromium.WebDriverWait(d, 30).until(lambda drv: 'editrejected' not in drv.current_url)
        seen.append({'text': d.current_url[len(base):], 'markup': False})
        continue
    d.get(base + 'editrejected.htm%s' % q)
    main = d.find_element(By.TAG_NAME, 'main')
    seen.append({'text': main.text.replace('\n', ' '),
                 'markup': d.execute_script("return document.getElementById('why').children.length") > 0})
d.quit()
server.shutdown()
print(json.dumps(seen))
