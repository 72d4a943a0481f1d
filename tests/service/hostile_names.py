# Opens pages and requests of the web interface in headless Chromium after a form login and notes
# everything a device name could have made the browser run or build. Job (JSON, first argument):
# base, user, password, profile, shots, pages [{name, path, settle}], "{sid}" in a path being the
# session id. Prints one JSON report: {login, pages: [{name, url, type, text, dialogs, injected,
# errors, error}]}, where dialogs are the alerts, confirms and prompts of the page or its frames,
# injected the elements with an event handler or a script address that calls alert, errors the
# uncaught script errors, and type the document's content type as the browser took it.
import json, sys, time, traceback

import chromium
from selenium.common.exceptions import NoAlertPresentException, UnexpectedAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

job = json.load(open(sys.argv[1]))
report = {'login': '', 'pages': []}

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
})();
"""

# Elements of the document and its frames that carry script a name may have brought: an on...
# attribute or a javascript: address that calls alert, and any element of the payloads' own tags.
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
TEXT = r"""
function t(w) {
  var s = w.document.body ? w.document.body.innerText : (w.document.documentElement ? w.document.documentElement.textContent : '');
  for (var i = 0; i < w.frames.length; i++) { try { s += '\n' + t(w.frames[i]); } catch (e) {} }
  return s;
}
return t(window);
"""

d = chromium.start(job['profile'], capabilities={'unhandledPromptBehavior': 'ignore',
                                                 'goog:loggingPrefs': {'browser': 'ALL'}})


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


def script_errors():
    return [e['message'] for e in d.get_log('browser')
            if e.get('source') == 'javascript' or 'Uncaught' in e.get('message', '')]


try:
    d.set_page_load_timeout(60)
    d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': HOOK})
    d.get(job['base'] + '/login_form.htm')
    d.find_element(By.ID, 'user').send_keys(job['user'])
    d.find_element(By.ID, 'pass').send_keys(job['password'])
    d.find_element(By.ID, 'login').click()
    sid = ''
    try:
        WebDriverWait(d, 60).until(lambda d: 'sid=' in d.current_url)
        sid = d.current_url.split('sid=')[1].split('&')[0]
    except Exception:
        report['login'] = 'no session after the login form: ' + d.current_url
    time.sleep(1)
    recorded()
    d.get_log('browser')
    for page in job['pages'] if sid else []:
        seen = {'name': page['name'], 'url': '', 'type': '', 'text': '', 'dialogs': [], 'injected': [],
                'errors': [], 'error': ''}
        try:
            try:
                d.get(job['base'] + page['path'].replace('{sid}', sid))
            except UnexpectedAlertPresentException:
                seen['dialogs'] += open_dialog()
            try:
                WebDriverWait(d, 60).until(lambda d: d.execute_script('return document.readyState === "complete";'))
            except UnexpectedAlertPresentException:
                seen['dialogs'] += open_dialog()
            # The page's own requests (a status view's poll, a tree's branches) have their turn.
            time.sleep(page.get('settle', 0.5))
            seen['dialogs'] += recorded() + open_dialog()
            seen['url'] = d.current_url
            seen['type'] = d.execute_script('return document.contentType;')
            seen['text'] = d.execute_script(TEXT)
            seen['injected'] = d.execute_script(SCAN)
            seen['errors'] = script_errors()
            d.save_screenshot(job['shots'] + '/names-' + page['name'] + '.png')
        except UnexpectedAlertPresentException:
            seen['dialogs'] += open_dialog()
        except Exception:
            seen['error'] = traceback.format_exc()
        report['pages'].append(seen)
except Exception:
    report['login'] = (report['login'] + ' ' + traceback.format_exc()).strip()
finally:
    d.quit()
    print(json.dumps(report))
