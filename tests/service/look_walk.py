"""Looks at the main pages of the web interface in headless Chromium as a person would, signed in
through the form, at 1400 and at 390 pixels wide. Usage: look_walk.py JOB.json, the job holding base,
user, password, profile, shots (folder), pages (each {name, path, ready}; "{sid}" in a path is the
session id), before (pages seen before the sign-in, same form), suspend (the path of a monitor's page
whose suspension form the walk uses first, "" for none), states (state words that must show on
the pages named, {page: [word, ...]}) and marks (what named places of a page must show, {page:
{css: word, ...}}: each element the selector finds carries the word's state class or reads as
the word).

Prints one line per finding and "done" at the end:
  page <name> <url>                 a page looked at
  shown <name> <word> <word> ...     the state words its marks show
  scroll <name> <width> <px>         the page scrolls sideways at a width
  contrast <name> <ratio> <text>     text and its background below WCAG 2.1 AA
  colour <name> <word> <what>        a state's mark without its state's colour or picture
  missing <name> <word>              a state that should show and does not (" at <css>": not
                                     at that place)
  viewport <name>                    the page has no viewport
  reply <status> <url>               an answer of 400 or more
  failed <error> <url>               a resource that did not load
  script <message>                   a script error or a dialog
  check <what>                       anything else that went wrong
"""
import json
import sys
import time

import chromium
from selenium.webdriver.common.by import By

job = json.load(open(sys.argv[1]))
base = job['base']

# The one colour and picture of each state word, as the interface promises them.
STATES = {
    'up': ('#2e7d32', 'state_up.png'), 'listening': ('#2e7d32', 'state_up.png'),
    'warn': ('#ef8f00', 'state_warn.png'), 'down': ('#c62828', 'state_down.png'),
    'lost': ('#6a1b9a', 'state_lost.png'), 'maintenance': ('#1565c0', 'state_maintenance.png'),
    'disabled': ('#616161', 'state_disabled.png'), 'suspended': ('#616161', 'state_disabled.png'),
    'unknown': ('#9e9e9e', 'state_unknown.png'), 'uninitialized': ('#9e9e9e', 'state_unknown.png'),
    'offline': ('#9e9e9e', 'state_unknown.png'),
}


def say(line):
    print(line, flush=True)


# Reads in the page: every state mark and picture with its word, colour and picture; every piece of
# text with the contrast against the background it is drawn on (WCAG 2.1 relative luminance; the
# background is the first one up the tree that is not transparent, blended over what is below it).
LOOK_JS = r"""
function rgba(s) {
  var m = /rgba?\(([^)]+)\)/.exec(s || '');
  if (!m) return [0, 0, 0, 0];
  var p = m[1].split(',').map(function (x) { return parseFloat(x); });
  return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
}
function over(top, below) {
  var a = top[3] + below[3] * (1 - top[3]);
  if (!a) return [255, 255, 255, 1];
  return [0, 1, 2].map(function (i) { return (top[i] * top[3] + below[i] * below[3] * (1 - top[3])) / a; }).concat([a]);
}
function background(e) {
  var layers = [];
  for (; e && e.nodeType === 1; e = e.parentElement) {
    var c = rgba(getComputedStyle(e).backgroundColor);
    if (c[3] > 0) layers.push(c);
    if (c[3] >= 1) break;
  }
  var b = [255, 255, 255, 1];
  for (var i = layers.length - 1; i >= 0; i--) b = over(layers[i], b);
  return b;
}
function lum(c) {
  var v = [c[0], c[1], c[2]].map(function (x) {
    x /= 255;
    return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
}
function hex(c) {
  return '#' + [c[0], c[1], c[2]].map(function (x) { return ('0' + Math.round(x).toString(16)).slice(-2); }).join('');
}
function shown(e) {
  if (!e.getClientRects().length) return false;
  for (var p = e; p && p.nodeType === 1; p = p.parentElement) {
    var s = getComputedStyle(p);
    if (s.visibility === 'hidden' || s.display === 'none' || parseFloat(s.opacity) === 0) return false;
  }
  return true;
}
function faded(e) {
  for (var p = e; p && p.nodeType === 1; p = p.parentElement)
    if (parseFloat(getComputedStyle(p).opacity) < 1 || p.disabled) return true;
  return false;
}
var out = {marks: [], low: [], viewport: !!document.querySelector('meta[name=viewport]'),
           scroll: document.documentElement.scrollWidth - window.innerWidth};
document.querySelectorAll('.state-mark, .state-icon').forEach(function (e) {
  var word = '';
  e.classList.forEach(function (c) { if (c.indexOf('state-') === 0 && c !== 'state-mark' && c !== 'state-icon') word = c.substring(6); });
  var s = getComputedStyle(e), mark = e.classList.contains('state-mark');
  out.marks.push({word: word, mark: mark, colour: mark ? hex(rgba(s.borderTopColor)) : '',
                  picture: (mark ? getComputedStyle(e, '::before') : s).backgroundImage, text: e.textContent});
});
var seen = 0;
document.querySelectorAll('body *').forEach(function (e) {
  if (/^(SCRIPT|STYLE|OPTION|TITLE|NOSCRIPT|BR)$/.test(e.tagName)) return;
  var text = '', hint = false;
  for (var n = e.firstChild; n; n = n.nextSibling) if (n.nodeType === 3) text += n.nodeValue;
  if (e.tagName === 'INPUT' && /^(submit|button|reset)$/.test(e.type)) text = e.value;
  if (/^(INPUT|TEXTAREA|SELECT)$/.test(e.tagName) && !/^(submit|button|reset|checkbox|radio|hidden|file)$/.test(e.type)) {
    hint = !e.value && !!e.getAttribute('placeholder');
    text = e.value || e.getAttribute('placeholder') || (e.tagName === 'SELECT' && e.options.length ? 'x' : '');
  }
  text = text.trim();
  if (!text || !shown(e) || faded(e)) return;
  seen++;
  // An empty field shows its placeholder in the placeholder's own colour.
  var s = getComputedStyle(e), fg = rgba((hint ? getComputedStyle(e, '::placeholder') : s).color), bg = background(e);
  fg = over(fg, bg);
  var a = lum(fg), b = lum(bg), ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  var size = parseFloat(s.fontSize), bold = parseInt(s.fontWeight, 10) >= 700;
  var need = size >= 24 || (bold && size >= 18.66) ? 3 : 4.5;
  if (ratio < need) out.low.push({ratio: Math.round(ratio * 100) / 100, text: text.substring(0, 60),
                                  fg: hex(fg), bg: hex(bg), tag: e.tagName + (e.id ? '#' + e.id : '') + (e.className ? '.' + String(e.className).split(' ').join('.') : '')});
});
out.texts = seen;
return out;
"""

# What the elements a selector finds show instead of a word: their classes and text, or "nothing"
# when it finds none.
PLACE_JS = r"""
var found = document.querySelectorAll(arguments[0]), word = arguments[1], out = [];
found.forEach(function (e) {
  if (!e.classList.contains('state-' + word) && e.textContent.trim() !== word)
    out.push((e.className || e.tagName) + ' ' + JSON.stringify(e.textContent.trim()));
});
if (!found.length) out.push('nothing');
return out;
"""

d = chromium.start_logged(job['profile'])
log = chromium.PageLog(d, say)
deliberate = log.deliberate


def drain(context):
    log.drain(context)
    try:
        for m in chromium.dialogs(d):
            say('script dialog %s (on %s)' % (m, context))
        d.execute_script("sessionStorage.removeItem('kxDialogs');")
    except Exception:
        pass


def wait(js, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if d.execute_script('return document.readyState === "complete" && !!(' + (js or 'true') + ');'):
                return True
        except Exception:
            pass
        time.sleep(0.1)
    return False


def look(page, sid):
    url = base + page['path'].replace('{sid}', sid)
    if page.get('deliberate'):
        deliberate.add(url)
    d.set_window_size(1400, 900)
    d.get(url)
    if not wait(page.get('ready')):
        say('check %s was not ready (%s) at %s' % (page['name'], page.get('ready'), d.current_url))
    chromium.drawn(d)
    say('page %s %s' % (page['name'], d.current_url))
    words = set()
    for width, height in ((1400, 900), (390, 844)):
        chromium.resize(d, width, height)
        r = d.execute_script(LOOK_JS)
        d.save_screenshot('%s/look-%s-%d.png' % (job['shots'], page['name'], width))
        if not r['viewport']:
            say('viewport %s' % page['name'])
        if width == 390 and r['scroll'] > 0:
            say('scroll %s %d %d' % (page['name'], width, r['scroll']))
        for low in r['low']:
            say('contrast %s %s %r %s on %s (%s)' % (page['name'], low['ratio'], low['text'], low['fg'], low['bg'], low['tag']))
        if r['texts'] == 0:
            say('check %s shows no text' % page['name'])
        for m in r['marks']:
            want = STATES.get(m['word'])
            words.add(m['word'])
            if not want:
                say('colour %s %s no such state' % (page['name'], m['word']))
                continue
            if m['mark'] and m['colour'] != want[0]:
                say('colour %s %s border %s' % (page['name'], m['word'], m['colour']))
            if want[1] not in m['picture']:
                say('colour %s %s picture %s' % (page['name'], m['word'], m['picture']))
    chromium.resize(d, 1400, 900)
    for css, word in job.get('marks', {}).get(page['name'], {}).items():
        for got in d.execute_script(PLACE_JS, css, word):
            say('missing %s %s at %s: %s' % (page['name'], word, css, got))
    say('shown %s %s' % (page['name'], ' '.join(sorted(words))))
    for w in job['states'].get(page['name'], []):
        if w not in words:
            say('missing %s %s' % (page['name'], w))
    drain(page['name'])


try:
    for page in job['before']:
        look(page, '')
    d.set_window_size(1400, 900)
    sid = chromium.session_of(chromium.sign_in(d, base, job['user'], job['password']))
    if not sid:
        say('check the sign-in led to %s' % d.current_url)
    drain('the sign-in')
    if job.get('suspend'):
        d.get(base + job['suspend'].replace('{sid}', sid))
        wait('document.getElementById("duration")')
        d.find_element(By.ID, 'duration').send_keys('86400')
        d.find_element(By.ID, 'suspend').click()
        wait('document.getElementById("monform")')
        drain('the suspension')
    for page in job['pages']:
        look(page, sid)
except Exception as e:
    say('check the walk stopped: %r' % e)
finally:
    d.quit()
print('done', flush=True)
