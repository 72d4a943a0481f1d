"""The mail relay set on the site settings page and alert actions of several kinds tested from their
own pages, in one headless Chromium walk signed in through the form and by clicking only.
Usage: alert_sends_walk.py JOB.json; the job holds base, admin and password (the administrator's
sign-in), profile, shots (folder), relay (the mail relay's port), mailto, subject (of the test
mail), logdir (the folder the text log action writes to) and kinds: [kind words in the action list, action name] in order.

On the site settings page the relay's port is typed out of range first (the page must keep it from
being stored and say why beside the field), then right; the page says it saved. A new alert watching
the device "web one" gets one action of each kind through its form; each action's own page leads
to its test, where the monitor "web port" is picked in the walk and the test sent.

Prints one line per finding and "done" at the end:
  seen <what> <text>        what a step found
  shot <name>               a screenshot written (alertsend-<name>-<width>.png, 1400 and 390 px)
  check <what>              a fault: a wait that ran out, a missing field, a page wider than a
                            narrow screen, a choice shown as a bare number
  reply/failed/script ...   as chromium.PageLog reports them, and dialogs
"""
import json
import re
import sys
import traceback

import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

job = json.load(open(sys.argv[1]))
base = job['base']


def say(line):
    print(line, flush=True)


d = chromium.start_logged(job['profile'])
d.set_page_load_timeout(180)
log = chromium.PageLog(d, say)


def until(what, js, seconds=60):
    return chromium.until(d, say, what, js, seconds, complete=True)


def click(css, what):
    return chromium.click_css(d, say, css, what)


def typed(css, text):
    e = chromium.first(d, css)
    if e is None:
        say('check no field %s on %s' % (css, d.current_url))
        return None
    e.clear()
    e.send_keys(text)
    return e


def text_of(css):
    try:
        return d.execute_script("var e = document.querySelector(arguments[0]);"
                                " return e && e.getClientRects().length ? e.innerText : '';", css).strip()
    except Exception:
        return ''


def shot(name):
    """The page at 1400 and 390 px; at 390 it must not be wider than the screen."""
    chromium.resize(d, 1400, 900)
    d.save_screenshot('%s/alertsend-%s-1400.png' % (job['shots'], name))
    chromium.resize(d, 390, 844)
    d.save_screenshot('%s/alertsend-%s-390.png' % (job['shots'], name))
    wider = d.execute_script('return document.documentElement.scrollWidth - window.innerWidth;')
    if wider > 0:
        say('check %s is %d px wider than a 390 px screen' % (name, wider))
    chromium.resize(d, 1400, 900)
    log.drain(name)
    say('shot %s' % name)


def menu(entry):
    if not until('the menu entry ' + entry, "document.getElementById('%s')" % entry, 30):
        return False
    d.execute_script("document.getElementById(arguments[0]).click();", entry)
    return True


# Options of the page's choice lists that show a bare number instead of words.
BARE = ("return [...document.querySelectorAll('select option')].filter(o => /^\\s*\\d+\\s*$/.test(o.textContent))"
        ".map(o => o.parentNode.id + ' ' + o.textContent.trim());")


def site_relay():
    """The relay typed on the site settings page: an out-of-range port first, then the right one."""
    if not menu('m-site') or not until('the site settings', "document.getElementById('mail-smtp-port')"):
        return
    shot('site')
    typed('#mail-smtp-addr', '127.0.0.1')
    typed('#emailfrom', 'kx@example.test')
    typed('#mail-smtp-port', '70000')
    click('#apply', 'Apply')
    chromium.drawn(d)
    # The browser keeps the form from going and says why beside the field: nothing said saved.
    # (A form that went anyway is a new page: the field is looked up again.)
    said = d.execute_script('var e = document.getElementById("mail-smtp-port"); return e ? e.validationMessage : "";')
    say('seen badport %s | %s' % (said, text_of('#once')))
    port = typed('#mail-smtp-port', str(job['relay']))
    if port is None:
        return
    click('#apply', 'Apply')
    if until('the site settings saved', "document.getElementById('once')"):
        say('seen site %s' % text_of('#once'))
    say('seen proxies %s' % ' '.join(e.get_attribute('name') for e in
                                      d.find_elements(By.CSS_SELECTOR, '#proxy input[name]')))


def new_alert():
    """A new alert watching the device "web one", with one action of each kind of the job."""
    if not menu('m-alerts') or not until('the alert list', "document.getElementById('new')"):
        return []
    click('#new', 'New alert')
    if not until('the new alert form', "document.getElementById('nv-ui-name')"):
        return []
    typed('#nv-ui-name', 'Web one down')
    wait = lambda what, js: until(what, js, 30)
    if not chromium.choose_named(d, wait, 'pick-container', 'web one'):
        say('check the walk does not offer the device web one')
        return []
    click('#add-container', 'Add (group or device)')
    for kind, name in job['kinds']:
        Select(chromium.first(d, '#addtype')).select_by_visible_text(kind)
        click('#addaction', 'Add the action')
        if not until('the form of a new ' + kind, "document.getElementById('kind')"):
            return []
        say('seen form %s | %s' % (kind, text_of('#kind')))
        for bare in d.execute_script(BARE):
            say('check a bare number in a list of the %s form: %s' % (kind, bare))
        typed('#nv-ui-name', name)
        if kind == 'E-mail':
            typed('#nv-sendmail-emailto', job['mailto'])
        elif kind == 'Line in a log file':
            typed('#nv-dir', job['logdir'])
            typed('#nv-file', 'alerts')
        shot('action-' + re.sub(r'\W+', '-', kind).strip('-').lower())
        click('#save', 'Save')
        if not until('the alert after saving ' + name, "document.getElementById('addtype')"):
            return []
    names = [n for _, n in job['kinds']]
    return [(a.text, a.get_attribute('href')) for a in d.find_elements(By.CSS_SELECTOR, 'a') if a.text in names]


def test_action(name, href):
    """The action's page, its test link, the monitor picked in the walk and the test sent."""
    d.get(href)
    if not until('the action ' + name, "document.getElementById('test')"):
        return
    click('#test', 'Test this action')
    if not until('the test of ' + name, "document.getElementById('monitorid')"):
        return
    say('seen testkind %s' % text_of('#kind'))
    wait = lambda what, js: until(what, js, 30)
    if not chromium.choose_named(d, wait, 'monitorid', 'web port', pick='monpick-pick'):
        say('check the test walk does not offer the monitor web port')
        return
    # The alert itself may mail too (its monitor fails): the test's mail has a subject of its own.
    typed('#subject', job['subject'])
    click('#run', 'Send the test')
    if not until('the test result of ' + name, "document.getElementById('event') &&"
                 " document.getElementById('event').getAttribute('data-status') !== 'inprogress'", 120):
        return
    say('seen result %s | %s | %s' % (text_of('#desc'), text_of('#msg'), text_of('#errortext')))
    shot('test-' + re.sub(r'\W+', '-', name).strip('-').lower())


try:
    d.set_window_size(1400, 900)
    chromium.sign_in(d, base, job['admin'], job['password'])
    if until('the first page', "document.getElementById('sidemenu')"):
        log.drain('the sign-in')
        site_relay()
        for name, href in new_alert():
            test_action(name, href)
except Exception as e:
    here = [f for f in traceback.extract_tb(e.__traceback__) if f.filename == __file__]
    say('check the walk stopped: %r %s(line %s)' % (e, ' '.join(str(e).split())[:300] + ' ', here[-1].lineno if here else '?'))
finally:
    try:
        for m in chromium.dialogs(d):
            say('script dialog %s' % m)
    except Exception:
        pass
    d.quit()
print('done', flush=True)
