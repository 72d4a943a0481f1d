"""The rights walk: one account signs in through the form in headless Chromium, clicks every entry of
its side menu and notes what each page answers and which commands it offers; then it sends every
change command by hand, from the same session, and notes the answers.

Argument: a job file (JSON) with base, user, password, profile, shots (folder), name (for the
screenshots). Prints one JSON line:
  menu: the side menu's entry ids in order
  pages: {entry id: {"heading": h1 text, "refused": true when the page says 403/404}}
  offers: {entry id: [ids of the page's command elements that are present]}
  sessions: the user names the Sessions page lists
  hand: {command: HTTP status}
  error / waits: anything that went wrong on the way."""
import http.client
import json
import sys
import urllib.parse

import chromium
from page_clicks import Clicks
from selenium.webdriver.common.by import By

job = json.load(open(sys.argv[1]))
walk = chromium.Walk(job['profile'], job['shots'])
d, clicks = walk.d, Clicks(walk)
report = walk.report
report.update({'menu': [], 'pages': {}, 'offers': {}, 'sessions': [], 'hand': {}})

# The commands a page may offer, by the id of their element.
COMMANDS = ['postnote', 'del', 'add', 'roll', 'expire', 'choose', 'save', 'signout']


def loaded():
    walk.until('the page', 60, "document.readyState === 'complete' && document.getElementById('sidemenu')")


def heading():
    h = d.find_elements(By.TAG_NAME, 'h1')
    return h[0].text if h else ''


def hand(sid, name, path, body):
    """One command sent by hand from this browser's session (its cookies), as a form would post it."""
    u = urllib.parse.urlsplit(job['base'])
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    cookie = '; '.join('%s=%s' % (k['name'], k['value']) for k in d.get_cookies())
    # The sign-in is bound to the browser: the same User-Agent, as the browser's own request has it.
    agent = d.execute_script('return navigator.userAgent;')
    c.request('POST', '/cfg/cgi?sid=' + sid + '&' + path, body,
              {'Content-Type': 'application/x-www-form-urlencoded', 'Cookie': cookie, 'Origin': job['base'], 'User-Agent': agent})
    r = c.getresponse()
    r.read()
    report['hand'][name] = r.status
    c.close()


def run():
    walk.login(job['base'], job['user'], job['password'])
    walk.until('signed in', 120, "location.href.indexOf('sid=') >= 0 && document.readyState === 'complete'")
    sid = chromium.session_of(d.current_url)
    loaded()
    report['menu'] = [e.get_attribute('id') for e in d.find_elements(By.CSS_SELECTOR, '#sidemenu a[id^="m-"]')]
    for entry in report['menu']:
        clicks.menu(entry)
        walk.until('the page of ' + entry, 60,
                   "document.readyState === 'complete' && (document.getElementById('sidemenu') || document.body)")
        chromium.drawn(d)
        text = d.find_element(By.TAG_NAME, 'body').text
        refused = 'Access Forbidden' in text or 'Object not found' in text or d.title.startswith('40')
        report['pages'][entry] = {'heading': heading(), 'refused': refused}
        report['offers'][entry] = [c for c in COMMANDS if d.find_elements(By.CSS_SELECTOR, '#page #' + c)]
        if entry == 'm-notes':
            report['ticks'] = len(d.find_elements(By.CSS_SELECTOR, '#noterows input[name="id"]'))
        if entry == 'm-sessions':
            report['sessions'] = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#sessionrows tr.session .name')]
        if entry in ('m-notes', 'm-logs', 'm-sessions', 'm-users', 'm-creds', 'm-mtemplates', 'm-about'):
            for width in (1400, 390):
                chromium.resize(d, width, 900)
                walk.shot('rights-%s-%s-%d' % (job['name'], entry[2:], width))
            chromium.resize(d, 1024, 700)
        # Back to a page with the menu for the next entry.
        if not d.find_elements(By.ID, 'sidemenu'):
            d.get(job['base'] + '/cfg/cgi?sid=' + sid + '&area=self&action=firstpage')
            loaded()
    # Every change command of these pages, by hand.
    hand(sid, 'notes-add', 'area=notes&action=list&cmd=add', 'pending/post=by+hand')
    hand(sid, 'notes-del', 'area=notes&action=list&cmd=del', 'id=1')
    hand(sid, 'notes-page-add', 'area=notes&action=add&save=true', 'value=by+hand')
    hand(sid, 'logs-roll', 'area=logs&action=roll', 'id=none.log')
    hand(sid, 'logs-del', 'area=logs&action=del', 'id=none.log')
    hand(sid, 'control', 'area=tools&action=control', 'ui2/action=')
    hand(sid, 'servers', 'area=tools&action=servers', 'x=1')
    hand(sid, 'sessions-expire', 'area=self&action=sessions&cmd=expire', 'id=' + job.get('other_sid', '0'))


walk.run(run)
