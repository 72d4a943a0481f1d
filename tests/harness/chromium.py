"""Headless Chromium for the page tests: one browser with a profile folder of its own, driven
through Debian's chromium-driver."""
import json
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.common.exceptions import (StaleElementReferenceException, TimeoutException,
                                        UnexpectedAlertPresentException, WebDriverException)
from selenium.webdriver.support.ui import Select, WebDriverWait


def start(profile, insecure=False, capabilities=None):
    """A new browser; with insecure, certificates nobody signed are taken (the tests' own)."""
    o = webdriver.ChromeOptions()
    args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--no-first-run', '--window-size=1024,700',
            '--user-data-dir=' + profile]
    if insecure:
        args.append('--ignore-certificate-errors')
        o.accept_insecure_certs = True
    for a in args:
        o.add_argument(a)
    o.binary_location = '/usr/bin/chromium'
    for name, value in (capabilities or {}).items():
        o.set_capability(name, value)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)


# Set into every document before its own scripts: each alert, confirm or prompt is recorded in the
# session's storage (confirm answers false, prompt null) instead of opening.
DIALOG_HOOK = """(function () {
  function rec(m) {
    try {
      var v = JSON.parse(sessionStorage.getItem('kxDialogs') || '[]');
      v.push(String(m));
      sessionStorage.setItem('kxDialogs', JSON.stringify(v));
    } catch (e) {}
  }
  window.alert = rec;
  window.confirm = function (m) { rec(m); return false; };
  window.prompt = function (m) { rec(m); return null; };
})();"""


def record_dialogs(d):
    """From the next document on, the dialogs of `d`'s pages are recorded, not opened."""
    d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': DIALOG_HOOK})


def dialogs(d):
    """The messages of the dialogs recorded in the current document's session."""
    return json.loads(d.execute_script("return sessionStorage.getItem('kxDialogs') || '[]';"))


def start_logged(profile):
    """A new browser for a walk that reads what its pages logged (PageLog): the console and the
    network events kept, 120 s for each page to load, dialogs recorded rather than opened."""
    d = start(profile, capabilities={'goog:loggingPrefs': {'browser': 'ALL', 'performance': 'ALL'}})
    d.set_page_load_timeout(120)
    record_dialogs(d)
    return d


class PageLog:
    """What the pages of a browser from start_logged logged since the last drain, each finding a
    line handed to `say`: "reply <status> <url>" for an answer of 400 or more, "failed <error>
    <url>" for a resource that did not load, "script <message>" for a script error or anything the
    page's Content-Security-Policy refused. Addresses in
    `deliberate` (pages asked for to see their error) are not reported."""

    def __init__(self, d, say):
        self.d = d
        self.say = say
        self.urls = {}
        self.deliberate = set()

    def drain(self, context):
        """Reports what was logged since the last call; `context` names the page it belongs to."""
        for e in self.d.get_log('performance'):
            m = json.loads(e['message'])['message']
            p = m.get('params', {})
            if m['method'] == 'Network.requestWillBeSent':
                self.urls[p['requestId']] = p['request']['url']
            elif m['method'] == 'Network.responseReceived':
                r = p['response']
                if r['status'] >= 400 and r['url'] not in self.deliberate:
                    self.say('reply %d %s (on %s)' % (r['status'], r['url'], context))
            elif m['method'] == 'Network.loadingFailed':
                url = self.urls.get(p['requestId'], '?')
                # A load cut off because the walk went on to the next page is no failure, nor one
                # of the browser's own (no request of a page was seen for it).
                if (p.get('errorText') != 'net::ERR_ABORTED' and not p.get('canceled') and url != '?'
                        and url not in self.deliberate):
                    self.say('failed %s %s (on %s)' % (p.get('errorText'), url, context))
        for e in self.d.get_log('browser'):
            if e.get('source') in ('javascript', 'console-api', 'security') and e['level'] == 'SEVERE':
                self.say('script %s (on %s)' % (e['message'], context))


# Calls back once the page has its new width (or after 5 s) and has drawn two frames since: its
# resize handlers have run and a screenshot or a measure shows the new layout.
RESIZED = """
var width = arguments[0], done = arguments[arguments.length - 1], end = Date.now() + 5000;
function frames(n) { if (!n) return done(window.innerWidth); requestAnimationFrame(function () { frames(n - 1); }); }
(function check() { if (window.innerWidth === width || Date.now() > end) frames(2); else setTimeout(check, 20); })();
"""


def drawn(d, frames=2):
    """Returns once the page in view has drawn `frames` more frames: the work its scripts queued
    before (answers' handlers, timers due) has had its turn."""
    try:
        d.execute_async_script("var n = arguments[0], done = arguments[arguments.length - 1];"
                               " (function f() { if (n-- <= 0) return done(true); requestAnimationFrame(f); })();",
                               frames)
    except Exception:
        pass  # a page that goes meanwhile has nothing more to draw


def resize(d, width, height):
    """The browser window at `width` x `height`, once the page in view has laid itself out anew."""
    d.set_window_size(width, height)
    try:
        d.execute_async_script(RESIZED, width)
    except Exception:
        pass  # a page that goes meanwhile has nothing to lay out


def fill_login(d, base, user, password):
    """The login form of the server at `base`, filled in and submitted."""
    d.get(base + '/login_form.htm')
    # A browser still signed in is told so first; a person goes on to sign in as someone else.
    other = d.find_elements(By.ID, 'otheruser')
    if other:
        other[0].click()
    d.find_element(By.ID, 'user').send_keys(user)
    d.find_element(By.ID, 'pass').send_keys(password)
    d.find_element(By.ID, 'login').click()


def sign_in(d, base, user, password, reached=lambda url: "sid=" in url, seconds=120):
    """Signs in through the login form and waits (at most `seconds`) until the address the browser
    went on to is one that `reached` takes; returns that address (the last one seen if none)."""
    fill_login(d, base, user, password)
    end = time.time() + seconds
    while time.time() < end and not reached(d.current_url):
        time.sleep(0.05)
    return d.current_url


def until(d, say, what, js, seconds=120, complete=False):
    """True once the script expression `js` holds on the page in view (with `complete`, once the
    page has also loaded whole), asked as `holds` asks for at most `seconds`; otherwise says "check
    <what>: not within N s (on <address>)" and answers False."""
    if holds(d, js, seconds, complete, dialog=lambda: None):
        return True
    say('check %s: not within %d s (on %s)' % (what, seconds, d.current_url))
    return False


def holds(d, js, seconds=300, complete=True, dialog=None):
    """True once the script expression `js` holds on the page in view (with `complete`, on a page
    loaded whole), asked every 0.05 s for at most `seconds`; False at the limit. A page that goes
    meanwhile (a submit, a reload of its own) is asked again once the next one answers: a busy
    machine leaves more of the asks in such a change. An open dialog is handed to `dialog` (then
    the ask goes on) or raised."""
    test = 'return ' + ('document.readyState === "complete" && ' if complete else '') + '!!(' + js + ');'
    end = time.time() + seconds
    while True:
        try:
            if d.execute_script(test):
                return True
        except UnexpectedAlertPresentException:
            if dialog is None:
                raise
            dialog()
        except WebDriverException:
            pass  # the document went while asked
        if time.time() >= end:
            return False
        time.sleep(0.05)


def origin(d):
    """The time origin of the document in view, which every new document (a reload too) changes;
    None while no document answers."""
    try:
        return d.execute_script('return performance.timeOrigin;')
    except UnexpectedAlertPresentException:
        raise
    except WebDriverException:
        return None


def left(d, before, js='true', seconds=300, dialog=None):
    """True once the page in view is a document other than the one of time origin `before`, loaded
    whole, on which `js` holds (see holds); the wait for what a click or a submit led to, which never
    reads the old page."""
    return holds(d, '(performance.timeOrigin !== %s) && (%s)' % (json.dumps(before), js), seconds, True, dialog)


def submitted(d, css, js='true', seconds=300):
    """Clicks the first element of `css` (a submit or a link) and waits, as `left`, for the document
    it led to, loaded whole, on which `js` holds; raises TimeoutException naming both otherwise."""
    before = origin(d)
    d.find_element(By.CSS_SELECTOR, css).click()
    if not left(d, before, js, seconds):
        raise TimeoutException('%s led to no page where %s within %d s (at %s)' % (css, js, seconds, d.current_url))


def first(d, css):
    """The first element of `css` on the page in view, None when there is none."""
    found = d.find_elements(By.CSS_SELECTOR, css)
    return found[0] if found else None


def click_css(d, say, css, what):
    """The first element of `css` scrolled into view and clicked; without one, says "check no
    <what> (<css>) on <address>" and answers False."""
    e = first(d, css)
    if e is None:
        say('check no %s (%s) on %s' % (what, css, d.current_url))
        return False
    d.execute_script("arguments[0].scrollIntoView({block: 'center'});", e)
    d.execute_script('arguments[0].click();', e)
    return True


def session_of(url):
    """The session id ("sid") of an interface address; "" when it names none."""
    return urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get('sid', [''])[0]


def unfold_walk(d, select_id):
    """Opens the fold a view keeps its walk of the containers in (a <details> around it) by
    clicking its summary, as a person does before walking; nothing when the walk stands open."""
    summary = d.execute_script(
        'var w = document.querySelector(\'div.monpick[data-for="%s"]\'), f = w && w.closest("details");'
        ' return f && !f.open ? f.querySelector("summary") : null;' % select_id)
    if summary:
        summary.click()


def click_found(d, wait, what, js):
    """Clicks the element the script expression `js` finds once `wait(what, js)` saw it; when the
    page drew it anew between the look and the click (a walk redrawn as its answer came), the new
    one is waited for and clicked. False when it is not offered."""
    for _ in range(10):
        if not wait(what, js):
            return False
        try:
            d.execute_script('return ' + js + ';').click()
            return True
        except (StaleElementReferenceException, AttributeError):
            pass  # gone between the look and the click (None has no click either)
    return False


def pick_monitor(d, wait, select_id, path, monitor, pick='monpick-pick'):
    """Picks a monitor in the walk of the containers beside the select `select_id` (kxmonpick.js)
    as a person does: each container of `path` opened by clicking it, then the monitor clicked;
    each step is a container's or monitor's id (int) or its name (str). With `pick`
    'monpick-choose' the last step is a container's "Choose" button (by id). `wait(what, js)`
    waits until the script expression holds. False when a step is not offered."""
    walk = 'document.querySelector(\'div.monpick[data-for="%s"]\')' % select_id
    unfold_walk(d, select_id)

    def button(cls, step):
        match = ("b.getAttribute('data-id') === %s" % json.dumps(str(step)) if isinstance(step, int)
                 else 'b.textContent === %s' % json.dumps(step))
        return ("Array.from(%s.querySelectorAll('button.%s')).filter(function (b) { return %s; })[0]"
                % (walk, cls, match))

    for step in path:
        if not click_found(d, wait, 'the walk offering ' + str(step), button('monpick-open', step)):
            return False
        # The walk names the container it stands in once its contents are drawn.
        here = ("%s.getAttribute('data-here') === %s" % (walk, json.dumps(str(step))) if isinstance(step, int)
                else "(%s.querySelector('.monpick-here') || {}).textContent === %s" % (walk, json.dumps(step)))
        if not wait('the walk in ' + str(step), here):
            return False
    return click_found(d, wait, 'the walk offering ' + str(monitor) + ' to pick', button(pick, monitor))


def choose_named(d, wait, select_id, name, pick='monpick-choose', limit=100):
    """Chooses the group or device named `name` (with `pick` 'monpick-pick' the monitor) in the walk
    of the containers beside `select_id`, looking through the containers breadth first as a person
    who does not know where it is: the root's own "Choose" first, then each container opened in
    turn from the root. `wait(what, js)` waits until the script expression holds. False when it is
    not found within `limit` containers."""
    walk = 'document.querySelector(\'div.monpick[data-for="%s"]\')' % select_id
    root = d.execute_script('var w = %s; return w ? w.getAttribute("data-root") : null;' % walk)
    if root is None:
        return False
    unfold_walk(d, select_id)
    here = lambda step: "%s.getAttribute('data-here') === %s" % (walk, json.dumps(step))
    # The button that chooses `name` where the walk stands, by the name shown beside it.
    target = ("Array.from(%s.querySelectorAll('button.%s')).filter(function (b) {"
              " var shown = b.classList.contains('monpick-pick') ? b : b.parentNode.querySelector('button.monpick-open, strong');"
              " return shown && shown.textContent === %s; })[0]" % (walk, pick, json.dumps(name)))

    def reach(path):
        if not wait('the walk at the root', here(root) + ' || %s.querySelector(".monpick-path button.monpick-up")' % walk):
            return False
        if d.execute_script('return !(%s);' % here(root)):
            d.execute_script('%s.querySelector(".monpick-path button.monpick-up").click();' % walk)
            if not wait('the walk back at the root', here(root)):
                return False
        for step in path:
            d.execute_script('%s.querySelector(\'button.monpick-open[data-id="%s"]\').click();' % (walk, step))
            if not wait('the walk in ' + step, here(step)):
                return False
        return True

    queue, seen = [[]], set()
    while queue and limit > 0:
        path = queue.pop(0)
        limit -= 1
        if not reach(path):
            return False
        button = d.execute_script('return ' + target + ';')
        if button:
            button.click()
            return True
        for step in d.execute_script('return Array.from(%s.querySelectorAll("button.monpick-open"))'
                                     '.map(function (b) { return b.getAttribute("data-id"); });' % walk):
            if step not in seen:
                seen.add(step)
                queue.append(path + [step])
    return False


class Walk:
    """One browser for a test's own walk through pages: bounded waits (each one missed is noted in
    the report's "waits"), screenshots into the folder `shots`, dialogs recorded rather than opened,
    and run(), which walks and prints the report as one JSON line."""

    def __init__(self, profile, shots):
        self.d = start(profile, capabilities={'goog:loggingPrefs': {'browser': 'ALL'}})
        self.shots = shots
        self.report = {'waits': [], 'console': [], 'shots': []}
        record_dialogs(self.d)

    def login(self, base, user, password):
        """The login form of the server at `base`, submitted (120 s for each page to load)."""
        self.d.set_page_load_timeout(120)
        fill_login(self.d, base, user, password)

    def until(self, what, seconds, js):
        if holds(self.d, js, seconds, complete=False, dialog=lambda: None):
            return True
        self.report['waits'].append(what + ' at ' + self.d.current_url)
        return False

    def shot(self, name):
        self.d.save_screenshot(self.shots + '/' + name + '.png')
        self.report['shots'].append(name)

    def shots_at_widths(self, name):
        """Screenshots "<name>_1400" and "<name>_390" of the page in view, each once it has laid
        itself out at that width; the window is 1400 px wide again afterwards."""
        for width, height in ((1400, 900), (390, 844)):
            resize(self.d, width, height)
            self.shot('%s_%d' % (name, width))
        resize(self.d, 1400, 900)

    def menu_then_link(self, menu_id, menu_ready, text, ready, what):
        """The side menu's entry `menu_id` clicked and, once the page holds `menu_ready`, the link
        of the page's content whose text is `text` (given 10 s to appear): True once `ready` holds.
        A link not offered is noted in the report's "missing" as `what`."""
        self.d.execute_script('window.scrollTo(0, 0);')
        self.d.find_element(By.ID, menu_id).click()
        if not self.until('the page of ' + menu_id, 60, menu_ready):
            return False
        offered = lambda d: [a for a in d.find_elements(By.CSS_SELECTOR, '#page a') if a.text == text]
        try:
            link = WebDriverWait(self.d, 10, poll_frequency=0.05).until(offered)
        except Exception:
            self.report.setdefault('missing', []).append(what)
            return False
        link[0].click()
        return self.until(what, 60, ready)

    def new_monitor_form(self, device, kind):
        """The form of a new monitor of `kind` (its type id, text) on the device named `device`,
        reached from the device manager, the device's page and its choice of kinds."""
        if not self.menu_then_link('m-devices', "document.getElementById('adddeviceform')", device,
                                   "document.getElementById('addmonitor')", 'the device ' + device):
            return False
        self.d.find_element(By.ID, 'addmonitor').click()
        kind_link = "a.kind[data-type='%s']" % kind
        if not self.until('the kinds', 60, 'document.querySelector("%s")' % kind_link):
            return False
        self.d.find_element(By.CSS_SELECTOR, kind_link).click()
        return self.until('the form of kind ' + kind, 60, "document.getElementById('monform')")

    def my_setting(self, select_id, words):
        """My Settings, reached from the side menu, with the choice list `select_id` set to the
        entry `words` and saved: True once the save left the form."""
        self.d.execute_script('window.scrollTo(0, 0);')
        self.d.find_element(By.ID, 'm-mysettings').click()
        if not self.until('My Settings', 60, "document.getElementById('%s')" % select_id):
            return False
        Select(self.d.find_element(By.ID, select_id)).select_by_visible_text(words)
        self.d.find_element(By.ID, 'save').click()
        return self.until('My Settings saved', 60,
                          "!document.getElementById('%s') || document.getElementById('once')" % select_id)

    def open_panels(self):
        """Every closed panel of the page in view opened by its title, as a person opens the part
        of a form they mean to fill in: True once none is closed."""
        closed = 'fieldset[data-panel] > legend > button.panel-toggle[aria-expanded=false]'
        for b in self.d.find_elements(By.CSS_SELECTOR, closed):
            self.d.execute_script('arguments[0].scrollIntoView({block: "center"});', b)
            b.click()
        return self.until('every panel open', 30, "!document.querySelector('%s')" % closed)

    def texts(self, css):
        return [e.get_attribute('textContent') for e in self.d.find_elements(By.CSS_SELECTOR, css)]

    def pick_monitor(self, select_id, path, monitor, pick='monpick-pick'):
        """pick_monitor (below) in this walk, 30 s for each step."""
        return pick_monitor(self.d, lambda what, js: self.until(what, 30, js), select_id, path, monitor, pick)

    def choose_named(self, select_id, name, pick='monpick-choose'):
        """choose_named (above) in this walk, 30 s for each step."""
        return choose_named(self.d, lambda what, js: self.until(what, 30, js), select_id, name, pick)

    def run(self, walk):
        """Runs `walk` (no arguments), notes an exception it raised as the report's "error", then
        adds the dialogs the last page recorded and the console lines of the pages' scripts and
        their Content-Security-Policy (not the browser's other notes on resources), ends the
        browser and prints the report."""
        try:
            walk()
        except Exception as e:
            self.report['error'] = repr(e)
        try:
            self.report['dialogs'] = dialogs(self.d)
            self.report['console'] = [e['level'] + ' ' + e['message'] for e in self.d.get_log('browser')
                                      if e.get('source') in ('javascript', 'console-api')
                                      or 'Content Security Policy' in e.get('message', '')]
        except Exception as e:
            self.report.setdefault('error', repr(e))
        self.d.quit()
        print(json.dumps(self.report))
