"""Walks the web interface in headless Chromium as a person would: the start page, the sign-in
form, then every link breadth-first from the first page after sign-in, skipping links that delete,
disable, stop, sign out or save something. Usage: shell_walk.py JOB.json, the job holding base,
user, password, name (of the account), profile, shots (folder), expect (the pages the account must
reach, each "cfg area action" or "stats area action"), refused (one address the account has no
right to), limit (the most pages) and budget (seconds).

Prints one line per finding and "done" at the end:
  page <prefix> <area> <action>    a page reached
  missing <prefix> <area> <action> an expected page never reached
  reply <status> <url>             an answer of 400 or more
  failed <error> <url>             a resource that did not load
  script <message>                 a script error or a dialog
  check <what>                     a check of the shell that failed (among them a page or one of
                                   its frames without a viewport)
  words <word> (on <url>): <line>  a key, kind key, icon code or stored field name a person reads
                                   (text, tooltips, pictures' texts; page_words.py), records
                                   (the folder of the record files) naming the fields
  units <label> (on <url>)         a number field whose label names a measured quantity without
                                   its unit (page_words.unitless)
"""
import json
import sys
import time
import urllib.parse
from collections import deque

import chromium
import page_words
from selenium.webdriver.common.by import By

job = json.load(open(sys.argv[1]))
base = job['base']
findings = []


def say(line):
    findings.append(line)
    print(line, flush=True)


def key_of(url):
    """(prefix, area, action) of an interface address, or None."""
    u = urllib.parse.urlsplit(url)
    prefix = {'/cfg/cgi': 'cfg', '/stats/cgi': 'stats'}.get(u.path)
    if not prefix:
        return None
    q = urllib.parse.parse_qs(u.query)
    area, action = q.get('area', [''])[0].lower(), q.get('action', [''])[0].lower()
    return (prefix, area, action) if area and action else None


# Links a person exploring the interface would not click on a whim: they delete, disable, stop,
# sign out, store or download something, or open a second session.
SKIP_ACTIONS = {'del', 'disable', 'enable', 'suspend', 'logout', 'orphan', 'roll', 'clearbg', 'dbginfo',
                'backup', 'clone', 'unlink', 'setbg', 'setmap', 'stop', 'restart', 'export', 'extend'}
SKIP_FIELDS = {'save', 'apply', 'remove', 'delete', 'cmd', 'event', 'download', 'cancel'}


def walkable(url):
    u = urllib.parse.urlsplit(url)
    if u.scheme not in ('http', 'https') or not url.startswith(base):
        return False
    k = key_of(url)
    if not k:
        return False
    q = urllib.parse.parse_qs(u.query, keep_blank_values=True)
    if q.get('sid', [''])[0] == 'challenge':
        return False
    if k[2] in SKIP_ACTIONS:
        return False
    return not any(f.lower() in SKIP_FIELDS for f in q)


d = chromium.start_logged(job['profile'])
log = chromium.PageLog(d, say)
deliberate = log.deliberate
drain = log.drain


def settle():
    """Waits until the document has loaded and a status view has drawn its first rows (the lists
    with rows of their own come with them); a busy machine has 180 s for it."""
    chromium.holds(d, '!document.getElementById("rows") || !document.getElementById("updated") ||'
                      ' !!document.getElementById("updated").getAttribute("data-polls")', 180,
                   dialog=lambda: None)
    chromium.drawn(d)


def dialogs(context):
    try:
        for m in chromium.dialogs(d):
            say('script dialog %s (on %s)' % (m, context))
        d.execute_script("sessionStorage.removeItem('kxDialogs');")
    except Exception as e:
        say('check no dialogs could be read on %s: %r' % (context, e))


def shot(name):
    for width, height in ((1400, 900), (390, 844)):
        chromium.resize(d, width, height)
        d.save_screenshot('%s/%s-%d.png' % (job['shots'], name, width))
    chromium.resize(d, 1400, 900)


def menu_ids():
    """The ids of the side menu's links on the page in view."""
    try:
        return set(d.execute_script('return Array.prototype.map.call(document.querySelectorAll("#sidemenu a[id]"),'
                                    ' function (a) { return a.id; });') or [])
    except Exception:
        return set()


def has(css):
    return len(d.find_elements(By.CSS_SELECTOR, css)) > 0


# The addresses of the page and of each frame inside it that has no viewport of its own.
NO_VIEWPORT = """
var out = [];
function look(doc) {
  if (!doc || !doc.documentElement) return;
  if (!/^about:/.test(doc.location.href) && !doc.querySelector('meta[name=viewport]')) out.push(doc.location.href);
  doc.querySelectorAll('iframe,frame').forEach(function (f) { try { look(f.contentDocument); } catch (e) {} });
}
look(document);
return out;
"""


def viewport(context):
    try:
        for url in d.execute_script(NO_VIEWPORT):
            say('check the page %s has no viewport (on %s)' % (url, context))
    except Exception as e:
        say('check the viewport of %s could not be read: %r' % (context, e))


record_fields = page_words.record_fields(job['records']) if job.get('records') else set()
READABLE = """
var out = [document.title], names = [];
function grab(doc) {
  if (!doc || !doc.body) return;
  out.push(doc.body.innerText);
  doc.querySelectorAll('[title],[alt],[placeholder]').forEach(function (e) {
    ['title', 'alt', 'placeholder'].forEach(function (a) { var v = e.getAttribute(a); if (v) out.push(v); });
  });
  doc.querySelectorAll('[name]').forEach(function (e) { names.push(e.getAttribute('name')); });
  doc.querySelectorAll('iframe,frame').forEach(function (f) { try { grab(f.contentDocument); } catch (e) {} });
}
grab(document);
return [out.join('\\n'), names];
"""


# (label, value) of every shown text box inside a label, the label's lists left out.
LABELS = """
var out = [];
function grab(doc) {
  if (!doc || !doc.body) return;
  doc.querySelectorAll('input').forEach(function (e) {
    var t = (e.getAttribute('type') || 'text').toLowerCase();
    if ((t !== 'text' && t !== 'number') || !e.labels || !e.labels.length || e.offsetParent === null) return;
    var l = e.labels[0].cloneNode(true);
    l.querySelectorAll('select').forEach(function (x) { x.remove(); });
    out.push([l.textContent.replace(/\\s+/g, ' ').trim(), e.value]);
  });
  doc.querySelectorAll('iframe,frame').forEach(function (f) { try { grab(f.contentDocument); } catch (e) {} });
}
grab(document);
return out;
"""


def words(context):
    """Reports what the page shows that is a key or a stored field name."""
    try:
        text, names = d.execute_script(READABLE)
    except Exception as e:
        say('check the text of %s could not be read: %r' % (context, e))
        return
    lines = text.split('\n')
    for w in dict.fromkeys(page_words.key_words(text, record_fields | set(names))):
        line = next((l for l in lines if w in l), '')
        say('words %s (on %s): %s' % (w, context, line.strip()[:160]))
    try:
        labels = d.execute_script(LABELS)
    except Exception as e:
        say('check the fields of %s could not be read: %r' % (context, e))
        return
    for label in dict.fromkeys(page_words.unitless([tuple(x) for x in labels])):
        say('units %s (on %s)' % (label, context))


try:
    d.set_window_size(1400, 900)
    # "/" leads to the sign-in, which names the product and offers no secure connection without
    # an HTTPS server.
    d.get(base + '/')
    settle()
    if not d.current_url.startswith(base + '/login_form.htm'):
        say('check "/" led to %s' % d.current_url)
    if 'Kestrix' not in d.find_element(By.TAG_NAME, 'body').text:
        say('check the sign-in page does not name the product')
    if has('#secure'):
        say('check the sign-in page offers a secure connection without an HTTPS server')
    shot('walk-signin')
    drain('the sign-in page')
    words('the sign-in page')
    viewport('the sign-in page')

    chromium.sign_in(d, base, job['user'], job['password'], key_of)
    settle()
    first = d.current_url
    sid = chromium.session_of(first)
    for css, what in (('#shellbar', 'bar'), ('#sidemenu', 'side menu'), ('#signout', 'sign-out')):
        if not has(css):
            say('check the first page %s has no %s' % (first, what))
    if has('#shell-user') and d.find_element(By.ID, 'shell-user').text != job['name']:
        say('check the first page names the user %r' % d.find_element(By.ID, 'shell-user').text)
    shot('walk-%s-first' % job['tag'])
    first_menu = menu_ids()

    seen_keys = {}
    queued = {first}
    queue = deque([first])
    reached = set()
    started = time.time()
    pages = 0
    bookmark = None
    shots = {('stats', 'stats', 'groups'), ('cfg', 'devices', 'manage'), ('cfg', 'groups', 'edit'),
             ('stats', 'stats', 'detail'), ('cfg', 'monitors', 'edit'), ('cfg', 'site', 'edit')}
    while queue and pages < job['limit'] and time.time() - started < job['budget']:
        url = queue.popleft()
        if url != first:
            try:
                d.get(url)
            except Exception as e:
                say('failed %s %s' % (type(e).__name__, url))
                continue
            settle()
        pages += 1
        here = d.current_url
        k = key_of(here)
        # A link whose address leads on to another page (the lists that open the Device Manager at
        # their place) reaches its own address too.
        followed = key_of(url)
        if followed and followed != k and followed not in reached:
            say('page %s %s %s' % followed)
            reached.add(followed)
        drain(here)
        dialogs(here)
        words(here)
        viewport(here)
        if k:
            if k not in reached:
                say('page %s %s %s' % k)
                if k in shots:
                    shot('walk-%s-%s-%s' % (job['tag'], k[1], k[2]))
            reached.add(k)
            if not d.title or 'Tabbed Interface' in d.title:
                say('check the page %s has the title %r' % (here, d.title))
            # The report browser's windows and the icon picker stand alone; every other page is
            # inside the shell.
            if k[1] != 'recent' and k[2] != 'tnpicker' and not has('#shellbar'):
                say('check the page %s is not inside the shell' % here)
            # One account's side menu offers the same pages wherever it is drawn.
            menu = menu_ids() if has('#sidemenu') else first_menu
            if menu != first_menu:
                say('check the side menu of %s lacks %s and adds %s beside the first page\'s'
                    % (here, sorted(first_menu - menu), sorted(menu - first_menu)))
            if k == ('cfg', 'devices', 'manage') and has('#permalink'):
                bookmark = (k, d.find_element(By.ID, 'permalink').get_attribute('href'))
        try:
            hrefs = d.execute_script('return Array.prototype.map.call(document.querySelectorAll("a[href]"),'
                                     ' function (a) { return a.href; });')
        except Exception:
            hrefs = []
        for h in hrefs:
            href = urllib.parse.urldefrag(h)[0]
            if not href or href in queued or not walkable(href):
                continue
            hk = key_of(href)
            # Each page kind once (a device's page and a group's are one kind): bounded, and every
            # kind of row still has to lead somewhere for its page to be reached.
            if seen_keys.get(hk, 0) >= 1:
                continue
            seen_keys[hk] = seen_keys.get(hk, 0) + 1
            queued.add(href)
            queue.append(href)
    print('walked %d pages in %.0f s' % (pages, time.time() - started), flush=True)
    for e in job['expect']:
        k = tuple(e.split())
        if k not in reached:
            say('missing %s %s %s' % k)

    # The page's own link opens it again in this signed-in browser, in a session of its own.
    if bookmark:
        d.get(bookmark[1])
        settle()
        if key_of(d.current_url) != bookmark[0] or not has('#shellbar'):
            say('check the link of a page led to %s' % d.current_url)
        drain('the link of a page')

    # A page the account has no right to, and one that does not exist: inside the shell, with a way
    # on.
    for path in (job['refused'], '/cfg/cgi?sid=%s&area=nosuch&action=nothing' % sid):
        url = base + path.replace('{sid}', sid)
        deliberate.add(url)
        d.get(url)
        settle()
        chromium.holds(d, 'document.getElementById("sidemenu")', 60, dialog=lambda: None)
        if not has('#shellbar') or not has('#sidemenu') or not has('#home'):
            say('check the error page of %s is not inside the shell' % url)
        shot('walk-%s-error-%s' % (job['tag'], 'refused' if path == job['refused'] else 'missing'))
        drain(url)
except Exception as e:
    say('check the walk stopped: %r' % e)
finally:
    d.quit()
print('done', flush=True)
