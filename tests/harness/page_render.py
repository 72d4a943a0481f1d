# Renders pages of the web interface in headless Chromium after a real form login, for the tests'
# page kit (page_kit.h) and the hostile names run. Reads a JSON job: base, user, password, profile,
# shots (folder), payloads (optional), scan (optional) and pages, each {name, path, ready, idle,
# then}; "{sid}" in a path is the session id of the login; "ready" is a script expression the page
# must make true (within 180 s: the limit only ends a wait for a page that never comes) before it is
# read, once it has loaded whole and drawn two frames, so the handlers its load queued (an image's
# onerror) have run (read again when the page loads itself anew meanwhile; an
# empty path stays on the document the previous page's "then" led to); "idle" (optional) the most
# seconds to wait, after "ready", until the page and its frames have no request of their scripts
# open and every picture answered; "then" a script run after it was read
# that leads to another document (a form's submit), whose load is awaited. Writes a JSON report to
# the second argument: {login: {sid, error}, pages: [{name, url, title, type, text, dialogs,
# unescaped, injected, errors, shot, error, bodies}]}, bodies being the number of raw answers
# searched and type the document's content type as the browser took it.
#
# A dialog is any alert, confirm or prompt of the page or its frames (recorded by a script set into
# every document before its own, and any dialog left open). An unescaped payload is the job's
# "payloads" markup found outside the script elements of the raw bytes of a document the page loaded
# (frames included), or its script end found anywhere in them; the answers the page's scripts fetch
# are data, read as text by the page (the dialog check covers them). With "scan", injected lists the
# elements of the document and its frames that carry script a name may have brought (an on...
# attribute or a javascript: address that calls alert, any element marked data-kxp) and errors the
# page's uncaught script errors.
import json, re, sys, time, traceback
import chromium
from selenium.common.exceptions import UnexpectedAlertPresentException, NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

job = json.load(open(sys.argv[1]))
# The most seconds a wait for a page or its state takes: each one ends at the event it waits for,
# and the limit only names the page that never came, so it leaves room for a busy machine.
LIMIT = 180
report = {'login': {'sid': '', 'error': ''}, 'pages': []}

HOOK = r"""
(function () {
  function rec(kind) {
    return function (m) {
      try {
        var k = 'kxDialogs', v = JSON.parse(sessionStorage.getItem(k) || '[]');
        v.push(kind + ':' + String(m));
        sessionStorage.setItem(k, JSON.stringify(v));
      } catch (e) {}
      return kind === 'confirm' ? false : null;
    };
  }
  window.alert = rec('alert'); window.confirm = rec('confirm'); window.prompt = rec('prompt');
  // The requests of the document's scripts still open, for a wait until the page is idle.
  var open = 0;
  window.__kxOpen = function () { return open; };
  var send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function () {
    var ended = false, end = function () { if (!ended) { ended = true; open--; } };
    open++;
    this.addEventListener('loadend', end);
    try { return send.apply(this, arguments); } catch (e) { end(); throw e; }
  };
  if (window.fetch) {
    var get = window.fetch;
    window.fetch = function () {
      open++;
      return get.apply(this, arguments).finally(function () { open--; });
    };
  }
})();
"""
# Calls back once the document and its frames are idle: loaded, no request of their scripts open
# and every picture answered, three looks 50 ms apart, then two frames drawn (the handlers those
# answers queued have run); or at the deadline (arguments[0] seconds), with false.
IDLE = r"""
var done = arguments[arguments.length - 1], end = Date.now() + arguments[0] * 1000, quiet = 0;
function busy(w) {
  try {
    var doc = w.document;
    if (doc.readyState !== 'complete' || (w.__kxOpen && w.__kxOpen() > 0)) return true;
    if (![].every.call(doc.images, function (i) { return i.complete; })) return true;
    for (var k = 0; k < w.frames.length; k++) if (busy(w.frames[k])) return true;
  } catch (e) {}
  return false;
}
(function look() {
  quiet = busy(window) ? 0 : quiet + 1;
  if (quiet < 3 && Date.now() < end) return setTimeout(look, 50);
  requestAnimationFrame(function () { requestAnimationFrame(function () { done(quiet >= 3); }); });
})();
"""
SCAN = r"""
function scan(w, out) {
  var all = w.document.getElementsByTagName('*');
  for (var i = 0; i < all.length; i++) {
    var e = all[i];
    for (var j = 0; j < e.attributes.length; j++) {
      var a = e.attributes[j], n = a.name.toLowerCase(), v = String(a.value);
      if ((n.indexOf('on') === 0 || /^\s*javascript:/i.test(v)) && /alert|\\u0028/.test(v))
        out.push(e.tagName + ' ' + n + '=' + v);
    }
    if (e.getAttribute('data-kxp') !== null) out.push(e.tagName + ' data-kxp');
  }
  for (var f = 0; f < w.frames.length; f++) { try { scan(w.frames[f], out); } catch (x) {} }
  return out;
}
return scan(window, []);
"""
# The text of a document without a body (an XML answer) is its whole text.
TEXT = r"""
function t(w) {
  var s = w.document.body ? w.document.body.innerText
                          : (w.document.documentElement ? w.document.documentElement.textContent : '');
  for (var i = 0; i < w.frames.length; i++) { try { s += '\n' + t(w.frames[i]); } catch (e) {} }
  return s;
}
return t(window);
"""

d = chromium.start(job['profile'], capabilities={'unhandledPromptBehavior': 'ignore',
                                                 'goog:loggingPrefs': {'performance': 'ALL', 'browser': 'ALL'}})


def open_dialog():
    try:
        a = d.switch_to.alert
        text = a.text
        a.accept()
        return ['open:' + text]
    except NoAlertPresentException:
        return []


def recorded():
    try:
        v = d.execute_script("var v = sessionStorage.getItem('kxDialogs') || '[]';"
                             " sessionStorage.removeItem('kxDialogs'); return v;")
        return json.loads(v)
    except UnexpectedAlertPresentException:
        return open_dialog()


SCRIPT = re.compile(r'<script\b[^>]*>.*?</script\s*>', re.I | re.S)


# The payloads a document holds as the browser reads them: the tag outside script elements (text in
# a script string is no tag), the script end anywhere.
def unescaped(body):
    found = []
    if not job.get('payloads'):
        return found
    outside = SCRIPT.sub('', body)
    if job['payloads']['markup'] in outside:
        found.append(job['payloads']['markup'])
    if job['payloads']['script_end'] in body:
        found.append(job['payloads']['script_end'])
    return found


# Documents answered whose bytes were not read yet: a body asked for before it arrived is asked
# for again at the next read of the page.
unread = []


def bodies():
    found = []
    for entry in d.get_log('performance'):
        m = json.loads(entry['message'])['message']
        if m.get('method') == 'Network.responseReceived' and m['params'].get('type') == 'Document':
            unread.append(m['params'])
    for p in list(unread):
        try:
            b = d.execute_cdp_cmd('Network.getResponseBody', {'requestId': p['requestId']})
            found.append((p['response']['url'], b.get('body', '')))
            unread.remove(p)
        except Exception:
            pass
    return found


def script_errors():
    # What the page's Content-Security-Policy refused counts as a script error too.
    return [e['message'] for e in d.get_log('browser')
            if e.get('source') == 'javascript' or 'Uncaught' in e.get('message', '')
            or (e.get('source') == 'security' and 'Content Security Policy' in e.get('message', ''))]


def origin():
    return d.execute_script('return performance.timeOrigin;')


# Reads the page into `seen` as one document: a page that loads itself again meanwhile (a job's
# wait reloading) is read again once the new document is complete.
def read(page, seen):
    for attempt in range(8):
        try:
            before = origin()
            seen['dialogs'] += recorded() + open_dialog()
            seen['url'] = d.current_url
            seen['title'] = d.title
            seen['type'] = d.execute_script('return document.contentType;')
            seen['text'] = d.execute_script(TEXT)
            if job.get('scan'):
                seen['injected'] = d.execute_script(SCAN)
            read_now = 0
            for where, body in bodies():
                read_now += 1
                for p in unescaped(body):
                    seen['unescaped'].append(p + ' in ' + where)
            seen['bodies'] += read_now
            if read_now and origin() == before:
                return
        except UnexpectedAlertPresentException:
            seen['dialogs'] += open_dialog()
        except Exception:
            pass
        if not chromium.holds(d, page.get('ready') or 'true', LIMIT, True, lambda: seen['dialogs'].extend(open_dialog())):
            # The document that replaced the one being read is not the page asked for (a wait
            # that ended meanwhile): say so rather than wait for it again.
            seen['error'] = (seen['error'] + ' changed while read, no longer ready: ' +
                             (page.get('ready') or 'loaded')).strip()
            return


try:
    d.set_page_load_timeout(120)
    d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': HOOK})
    d.get(job['base'] + '/login_form.htm')
    d.find_element(By.ID, 'user').send_keys(job['user'])
    d.find_element(By.ID, 'pass').send_keys(job['password'])
    d.find_element(By.ID, 'login').click()
    if chromium.holds(d, 'location.href.indexOf("sid=") >= 0', LIMIT, False):
        report['login']['sid'] = d.current_url.split('sid=')[1].split('&')[0]
    else:
        report['login']['error'] = 'no session after the login form: ' + d.current_url
    d.get_log('performance')
    recorded()
    d.get_log('browser')
    for page in job['pages'] if report['login']['sid'] else []:
        del unread[:]
        seen = {'name': page['name'], 'url': '', 'title': '', 'type': '', 'text': '', 'dialogs': [],
                'unescaped': [], 'injected': [], 'errors': [], 'shot': '', 'error': '', 'bodies': 0}
        dialog = lambda: seen['dialogs'].extend(open_dialog())
        try:
            url = job['base'] + page['path'].replace('{sid}', report['login']['sid'])
            try:
                if page['path']:  # an empty path reads the document the last "then" led to
                    d.get(url)
            except UnexpectedAlertPresentException:
                seen['dialogs'] += open_dialog()
            if page.get('ready') and not chromium.holds(d, page['ready'], LIMIT, False, dialog):
                seen['error'] = 'not ready: ' + page['ready']
            if page.get('idle'):
                try:
                    d.set_script_timeout(page['idle'] + 30)
                    d.execute_async_script(IDLE, page['idle'])
                except UnexpectedAlertPresentException:
                    seen['dialogs'] += open_dialog()
                except Exception:
                    pass  # a page still busy at the deadline is read as it stands
            # The handlers the load queued (an image's onerror) have their turn before the read.
            chromium.holds(d, 'true', LIMIT, True, dialog)
            chromium.drawn(d)
            read(page, seen)
            if job.get('scan'):
                seen['errors'] = script_errors()
            seen['shot'] = job['shots'] + '/' + page['name'] + '.png'
            d.save_screenshot(seen['shot'])
            if page.get('then'):
                before = chromium.origin(d)
                d.execute_script(page['then'])
                if not chromium.left(d, before, 'true', LIMIT, dialog):
                    raise TimeoutError('no new page within %d s after: %s' % (LIMIT, page['then']))
        except Exception:
            seen['error'] = (seen['error'] + ' ' + traceback.format_exc()).strip()
        report['pages'].append(seen)
except Exception:
    report['login']['error'] = (report['login']['error'] + ' ' + traceback.format_exc()).strip()
finally:
    d.quit()
    json.dump(report, open(sys.argv[2], 'w'))
