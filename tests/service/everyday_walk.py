"""The everyday tasks in one headless Chromium walk, signed in through the form and by clicking only.
Usage: everyday_walk.py JOB.json; the job holds base, admin and password (the administrator's sign-in),
profile, shots (folder), records (the record files' folder), role ("admin" or "viewer"), listen (a
port the walk keeps open for the store's TCP monitor) and, for the administrator, mailto and maildir
(where the mail relay writes what it accepts); for the viewer, viewer and viewer_password.

As the administrator: a device added by each way through the add-device wizard (127.0.0.1 scanned,
"Next" and "Create"; 127.0.0.1 scanned again and "Add now"), each with three monitors; the
devices on the groups status, detailed status and NOC views and on a dashboard; every stock report
opened from the report list through its picker and rendered; one report mailed. As the viewer, made
through the Users pages with view and list rights only: the same views, no command it may not use.

Prints one line per finding and "done" at the end:
  seen <what> <text>        what a step found
  shot <name>               a screenshot written (<name>-<width>.png, 1400 and 390 px)
  check <what>              a fault: a page that says nothing after an action, a wait that ran out,
                            a picture not drawn, a page wider than a narrow screen, a command the
                            account may not use
  words <word> (on <page>)  a key, a stored field name or a raw boolean on a page
  reply/failed/script ...   as chromium.PageLog reports them, and dialogs
"""
import email
import email.policy
import glob
import json
import re
import sys
import time
import traceback

import chromium
import page_clicks
import page_words
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

job = json.load(open(sys.argv[1]))
base = job['base']
role = job['role']
signed_in_as = {'viewer': False}  # the viewer's commands are checked once the viewer is signed in


def say(line):
    print(line, flush=True)


d = chromium.start_logged(job['profile'])
d.set_page_load_timeout(180)  # a loaded machine may take its time over a page
log = chromium.PageLog(d, say)
fields = page_words.record_fields(job['records'])
peer = page_clicks.listen(job['listen'])


def until(what, js, seconds=60):
    return chromium.until(d, say, what, js, seconds, complete=True)


def el(css):
    return chromium.first(d, css)


def click(css, what):
    return chromium.click_css(d, say, css, what)


def menu(entry):
    """A side-menu entry, clicked (the menu may be folded away on a narrow page)."""
    if not until('the menu entry ' + entry, "document.getElementById('%s')" % entry, 30):
        return False
    d.execute_script("document.getElementById(arguments[0]).click();", entry)
    return True


def typed(css, text):
    e = el(css)
    if e is None:
        say('check no field %s on %s' % (css, d.current_url))
        return
    e.clear()
    e.send_keys(text)


def text_of(css):
    """The text of the first element of `css` ('' for none), read in one step of the page: a page
    that reloads itself while it waits (a scan, a render, a mail) may go between two steps."""
    try:
        return d.execute_script("var e = document.querySelector(arguments[0]);"
                                " return e && e.getClientRects().length ? e.innerText : '';", css).strip()
    except Exception:
        return ''


def body_text():
    return d.execute_script('return document.body ? document.body.innerText : "";')


# The pictures of the page, and those the browser could not draw.
PICTURES = ("return [...document.images].filter(i => i.getClientRects().length)"
            ".filter(i => !i.complete || !i.naturalWidth).map(i => i.getAttribute('src'));")


def read(page):
    """What a person finds wrong on the page in view: keys, stored field names and raw booleans in
    its text, pictures not drawn, dialogs and what its scripts and resources logged."""
    text = body_text()
    names = set(d.execute_script('return [].map.call(document.querySelectorAll("[name]"),'
                                 ' function (e) { return e.getAttribute("name"); });'))
    lines = text.split('\n')
    for w in dict.fromkeys(page_words.key_words(text, fields | names)):
        line = next((l for l in lines if w in l), '')
        say('words %s (on %s): %s' % (w, page, line.strip()[:160]))
    for l in lines:
        if re.search(r'(^|[\s:])(true|false)(\s|$)', l):
            say('words a raw boolean (on %s): %s' % (page, l.strip()[:160]))
    until('the pictures of ' + page, '[...document.images].every(i => i.complete)', 30)
    for src in d.execute_script(PICTURES):
        say('check a picture not drawn on %s: %s' % (page, src))
    try:
        for m in chromium.dialogs(d):
            say('script dialog %s (on %s)' % (m, page))
        d.execute_script("sessionStorage.removeItem('kxDialogs');")
    except Exception:
        pass
    viewer_done(page)
    log.drain(page)
    return text


# Commands a viewer may not use: their words begin a button's or a link's text.
CHANGES = re.compile(r'^(add|delete|clone|save|create|new|enable|disable|remove|suspend|edit layout|scan|'
                     r'rename|move|copy|import|apply)\b', re.I)
OFFERED = r"""
return [...document.querySelectorAll('a[href], button, input[type=submit], input[type=button]')]
  .filter(e => !e.closest('#sidemenu, #shellbar') && e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden' && !e.disabled)
  .map(e => (e.value || e.textContent || e.getAttribute('aria-label') || '').trim());
"""


def viewer_done(page):
    """For the viewer: no command on the page it may not use."""
    if not signed_in_as['viewer']:
        return
    for t in dict.fromkeys(t for t in d.execute_script(OFFERED) if CHANGES.match(t)):
        say('check the viewer is offered %r on %s' % (t, page))


def narrow(name):
    """The page in view at 390 px; a page wider than that screen is a fault."""
    chromium.resize(d, 390, 844)
    wider = d.execute_script('return document.documentElement.scrollWidth - window.innerWidth;')
    if wider > 0:
        say('check %s is %d px wider than a 390 px screen' % (name, wider))


def shot(name):
    """The page at 1400 and 390 px; at 390 it must not be wider than the screen."""
    chromium.resize(d, 1400, 900)
    d.save_screenshot('%s/everyday-%s-%s-1400.png' % (job['shots'], role, name))
    narrow(name)
    d.save_screenshot('%s/everyday-%s-%s-390.png' % (job['shots'], role, name))
    chromium.resize(d, 1400, 900)
    say('shot %s' % name)


def notice(after, page):
    """The words the page shows after an action; a page that says nothing is a fault."""
    said = text_of('#once') or text_of('.notice') or text_of('#notice')
    if not said:
        say('check nothing said after %s (on %s)' % (after, page))
    say('seen notice %s: %s' % (after, said))
    return said


# --- adding a device ---------------------------------------------------------------------------

def scan(addr):
    menu('m-devices')
    if not until('the device manager', "document.getElementById('adddevice')"):
        return False
    read('the device manager')
    click('#adddevice', 'Add device')
    if not until('the first page of the wizard', "document.getElementById('addr')"):
        return False
    read('the wizard\'s first page')
    typed('#addr', addr)
    click('#scan', 'Scan')
    if not until('the scan page', "document.getElementById('event')"):
        return False
    state = d.execute_script("var e = document.getElementById('event'), s = document.getElementById('status');"
                             " return e ? [e.getAttribute('data-status'), s ? s.innerText : ''] : ['', ''];")
    if state[0] == 'inprogress':
        say('seen scanning %s' % state[1].strip())
    if not until('the scan of ' + addr, "document.getElementById('event').getAttribute('data-status') === 'completed'", 240):
        return False
    say('seen scanned %s' % text_of('#status'))
    read('the scan results of ' + addr)
    return True


def three_picked():
    """"Clear all", then the ping and two more proposals ticked; the device named."""
    click('#clearall', 'Clear all')
    until('the cleared results', "document.getElementById('boxes')")
    left = [b for b in d.find_elements(By.CSS_SELECTOR, '#boxes input[type=checkbox]') if b.is_selected()]
    if left:
        say('check "Clear all" left %d ticked' % len(left))
    boxes = d.find_elements(By.CSS_SELECTOR, '#boxes li.box')
    ping = [b for b in boxes if (b.get_attribute('data-key') or '').endswith('/PING')]
    picked = (ping + [b for b in boxes if b not in ping])[:3]
    for b in picked:
        d.execute_script("arguments[0].scrollIntoView({block: 'center'});", b)
        b.find_element(By.CSS_SELECTOR, 'input').click()
    if len(picked) < 3:
        say('check only %d proposals to pick' % len(picked))


def created(name, summary=True):
    """The summary and Create (unless "Add now" added at once), the device manager's notice and the
    device's row; its page opened."""
    if summary:
        if not until('the summary', "document.getElementById('create')"):
            return None
        read('the summary of ' + name)
        shot('summary')
        click('#create', 'Create')
    if not until('the device manager after Create', "document.getElementById('devicemanager')"):
        return None
    said = notice('Create', 'the device manager')
    if name not in said:
        say('check the notice after Create does not name %s: %s' % (name, said))
    read('the device manager after Create')
    rows = [r for r in d.find_elements(By.CSS_SELECTOR, '#devices tr.device') if r.text.startswith(name)]
    if not rows:
        say('check %s is not in the device manager' % name)
        return None
    device = rows[0].get_attribute('data-id')
    d.execute_script('arguments[0].click();', rows[0].find_element(By.CSS_SELECTOR, 'a'))
    if not until('the page of ' + name, "document.getElementById('grpform')"):
        return None
    monitors = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#childrows td.name')]
    say('seen device %s %s %s' % (name, device, json.dumps(monitors)))
    if len(monitors) != 3:
        say('check %s has %d monitors, not the 3 chosen' % (name, len(monitors)))
    read('the page of ' + name)
    return {'id': device, 'name': name, 'monitors': monitors}


def add_devices():
    out = []
    if scan('127.0.0.1'):
        shot('scan')
        three_picked()
        typed('#newgroupname', 'loopback next')
        click('#done', 'Next')
        dev = created('loopback next')
        if dev:
            shot('device')
            out.append(dev)
            # Saving a monitor says so and returns to its device.
            links = d.find_elements(By.CSS_SELECTOR, '#childrows td.name a')
            if links:
                links[0].click()
                if until('the monitor form', "document.getElementById('monform')"):
                    read('the monitor form')
                    shot('monitor')
                    click('#save', 'Save')
                    if until('the page after Save', "document.getElementById('grpform') || document.getElementById('devicemanager')"):
                        notice('Save', 'the device after saving a monitor')
                        if not el('#grpform'):
                            say('check Save on a monitor went to %s, not to its device' % d.current_url)
    # The same address again, by the other way: "Add now" with three proposals ticked.
    if scan('127.0.0.1'):
        three_picked()
        typed('#newgroupname', 'loopback now')
        click('#forceadd', 'Add now')
        dev = created('loopback now', summary=False)
        if dev:
            out.append(dev)
    return out


# --- the status views, a dashboard -------------------------------------------------------------

def status_views(devices):
    names = [x['name'] for x in devices]
    menu('m-groups')
    if until('the groups status', "document.querySelector('#rows tr')"):
        # Down through the groups until the device rows show.
        for _ in range(4):
            text = d.execute_script("var r = document.getElementById('rows'); return r ? r.innerText : '';")
            if all(n in text for n in names):
                break
            went = d.execute_script("var a = document.querySelector('#rows tr a.drill'); if (!a) return false;"
                                    " a.click(); return true;")
            if not went or not until('a group\'s status', "document.querySelector('#rows tr')"):
                break
        text = read('the groups status')
        for n in names:
            if n not in text:
                say('check the groups status does not show %s' % n)
        shot('groups')
    for x in devices:
        # The rows are drawn again at every poll, and on a loaded machine a poll can replace them
        # between any two of the driver's steps: the row is found and clicked in one step of the page.
        if not until('the row of ' + x['name'], "[].some.call(document.querySelectorAll('#rows tr a.drill'),"
                     " function (a) { return a.textContent.indexOf(%s) >= 0; })" % json.dumps(x['name'])):
            continue
        if not d.execute_script("var n = arguments[0]; var a = [].find.call(document.querySelectorAll('#rows tr a.drill'),"
                                " function (a) { return a.textContent.indexOf(n) >= 0; });"
                                " if (!a) return false; a.click(); return true;", x['name']):
            say('check the row of %s went before it was clicked' % x['name'])
            continue
        if until('the status of ' + x['name'], "location.href.indexOf('id=%s') >= 0 && document.querySelector('#rows tr')" % x['id']):
            until('the first results of ' + x['name'], "document.getElementById('updated') && "
                  "document.getElementById('updated').getAttribute('data-polls')")
            text = read('the status of ' + x['name'])
            for m in x['monitors']:
                if m not in text:
                    say('check the status of %s does not show %s' % (x['name'], m))
            rows = d.execute_script("return [].map.call(document.querySelectorAll('#rows tr'),"
                                    " function (r) { return r.innerText.trim(); });")
            say('seen status %s %s' % (x['name'], json.dumps(rows)))
            if x is devices[0]:
                shot('detail')
                monitor_status(x)
        d.back()
        until('the status view again', "document.querySelector('#rows tr')")
    menu('m-detail')
    if until('the detailed status', "document.querySelector('#rows tr')"):
        read('the detailed status')
    menu('m-noc')
    if until('the NOC view', "document.body.innerText.length > 0 && document.getElementById('updated')"):
        until('the NOC view\'s first results', "document.getElementById('updated').getAttribute('data-polls')")
        text = read('the NOC view')
        say('seen noc %s' % ' / '.join(text.split('\n'))[:600])
        shot('noc')


DRAWN = 'document.getElementById("dashboard") && document.getElementById("dashboard").hasAttribute("data-cells")'


def monitor_status(x):
    """A monitor's name in a device's status leads to the monitor's own status (its dashboard with
    its last results, availability and alerts sent), for the administrator and the viewer alike;
    its settings are one click further for the administrator only. Comes back to the device."""
    name = d.execute_script("var a = document.querySelector('#rows tr[data-rel=m] a.drill,"
                            " #rows tr[data-rel=dm] a.drill'); if (!a) return null;"
                            " var n = a.textContent; a.click(); return n;")
    if not name:
        say('check the monitors of %s lead nowhere' % x['name'])
        return
    if not until('the status of the monitor ' + name, DRAWN + ' && document.querySelector('
                 '"#dashboard .dash-cell[data-kind=details_monitor] .dash-pairs, #dashboard .dash-cell[data-kind=details_monitor] table")'):
        say('check the monitor %s has no status of its own (on %s)' % (name, d.current_url))
        d.back()
        return
    detail = d.execute_script('return document.querySelector("#dashboard .dash-cell[data-kind=details_monitor]").innerText;')
    say('seen monitor status %s: %s' % (name, ' / '.join(detail.split('\n'))[:400]))
    for wanted in ('State', 'Availability', 'Alerts sent', 'Last test'):
        if wanted.lower() not in detail.lower():
            say('check the status of the monitor %s does not say its %s' % (name, wanted.lower()))
    if re.search(r'\d{4}/\d{2}/\d{2},\d{2}:', detail):
        say('check the status of the monitor %s writes a time as sent, not as the pages write it' % name)
    edit = d.find_elements(By.CSS_SELECTOR, '#dash-edit-monitor a')
    if role == 'admin' and not edit:
        say('check the status of the monitor %s does not lead on to its settings' % name)
    if role != 'admin' and edit:
        say('check the viewer is offered the settings of the monitor %s' % name)
    shot('monitor-status')
    if edit:
        edit[0].click()
        if until('the settings of ' + name, "/action=edit/.test(location.href) && document.querySelector('form')"):
            say('seen monitor settings %s' % d.find_element(By.TAG_NAME, 'h1').text)
        d.back()
        until('the status of the monitor again', DRAWN)
    d.back()
    until('the status of ' + x['name'] + ' again', "document.querySelector('#rows tr')")


def dashboards(devices):
    if not menu('m-dashboard'):
        return
    if not until('the home dashboard', DRAWN):
        return
    read('the home dashboard')
    shot('dashboard')
    if not devices:
        return
    x = devices[0]
    try:
        if not chromium.choose_named(d, until, 'dash-target', x['name']):
            say('check %s cannot be chosen for a dashboard in the walk of the containers' % x['name'])
            return
    except Exception as e:
        say('check %s cannot be picked for a dashboard: %r' % (x['name'], e))
        return
    click('#dash-go', 'Show')
    if until('the dashboard of ' + x['name'], '/tid=/.test(location.href) && ' + DRAWN):
        text = read('the dashboard of ' + x['name'])
        if '(No Value)' in text:
            say('check "(No Value)" on the dashboard of %s' % x['name'])
        links = [a.text for a in d.find_elements(By.CSS_SELECTOR, '#dashboard a.dash-link')]
        for m in x['monitors']:
            if m not in links:
                say('check the dashboard of %s has no link to %s' % (x['name'], m))
        shot('device-dashboard')


# --- the reports -------------------------------------------------------------------------------

RENDERED = "document.getElementById('rptnav') && !document.getElementById('rptstatus')"
SETTLED = ("document.getElementById('rptpick') || document.getElementById('templates') || "
           "document.getElementById('rptstatus') && document.getElementById('rptstatus').getAttribute('data-status') !== 'inprogress' || (" + RENDERED + ")")


# What the page is, read in one step (a render's state page reloads itself).
WHERE = """
if (document.getElementById('rptpick')) return 'picker';
if (document.getElementById('templates')) return 'list';
var s = document.getElementById('rptstatus');
if (s) return 'status ' + s.getAttribute('data-status') + ': ' + s.innerText.trim();
return document.getElementById('rptnav') ? 'report' : 'other ' + location.href;
"""


def where():
    try:
        return d.execute_script(WHERE)
    except Exception as e:
        return 'other %s: %r' % (d.current_url, e)


def open_report(link, name, first):
    """A report opened from its link: through its picker (the preselected object) to the report."""
    d.execute_script("arguments[0].scrollIntoView({block: 'center'});", link)
    link.click()
    until('the page after opening ' + name, SETTLED, 60)
    if where() == 'picker':
        if first:
            read('the picker of ' + name)
            shot('report-picker')
        if not d.find_elements(By.CSS_SELECTOR, '#picktargets input:checked'):
            say('check the picker of %s has nothing chosen' % name)
        click('#show', 'Show')
        until('the report ' + name, SETTLED, 120)
    if until('the rendered report ' + name, RENDERED, 120):
        read('the report ' + name)
        # Every report reads on a phone too: its printed page width gives way to the screen's.
        if first:
            shot('report')
        else:
            narrow('the report ' + name)
            chromium.resize(d, 1400, 900)
    got = where()
    say('seen report %s: %s' % (name, got))
    if got != 'report':
        say('check the report %s ended as %s' % (name, got))


# Each row of the report list as (kind, "name / comment"), read in one step of the page.
LISTED = ("return [...document.querySelectorAll('#templates tr.template')].map(r => [r.getAttribute('data-type'),"
          " r.querySelector('a.name').innerText.trim() + ' / ' + r.querySelector('.comment').innerText.trim()]);")


def reports():
    if not menu('m-reports'):
        return
    if not until('the report list', "document.getElementById('templates')"):
        return
    read('the report list')
    shot('reports')
    rows = lambda: d.find_elements(By.CSS_SELECTOR, '#templates tr.template')
    listed = d.execute_script(LISTED)
    stock = [i for i, (kind, _) in enumerate(listed) if kind == '3899959']
    say('seen stock %d' % len(stock))
    names = [listed[i][1] for i in stock]
    for n, (i, name) in enumerate(zip(stock, names)):
        if role == 'viewer' and n > 1:
            break  # the viewer opens the first of them: the pages are the same
        r = rows()[i]
        open_report(r.find_element(By.CSS_SELECTOR, 'a.name'), name, n == 0)
        if el('#rptnav #reports'):
            click('#rptnav #reports', 'the report bar\'s way back')
        else:
            menu('m-reports')
        until('the report list again', "document.getElementById('templates')")


def mail_report():
    """The first stock report mailed from its bar; the mail arrives at the relay."""
    if not menu('m-reports') or not until('the report list', "document.getElementById('templates')"):
        return
    links = [r.find_element(By.CSS_SELECTOR, 'a.name') for r in d.find_elements(By.CSS_SELECTOR, '#templates tr.template')
             if r.get_attribute('data-type') == '3899959']
    if not links:
        return
    open_report(links[0], 'to mail', False)
    if not click('#rptnav #email', 'the report bar\'s mail command'):
        return
    if not until('the mail form', "document.getElementById('rptemail')"):
        return
    read('the mail form')
    typed('#rptemail input.emailto', job['mailto'])
    typed('#subject', 'The report of the day')
    shot('report-mail')
    click('#save', 'Send')
    if until('the mail on its way', "document.getElementById('sent')"):
        say('seen mailpage %s' % text_of('#sent'))
        read('the report mail sent')
    end = time.time() + 120
    mails = []
    while time.time() < end and not mails:
        mails = sorted(glob.glob(job['maildir'] + '/*.eml'))
        time.sleep(0.1)
    if not mails:
        say('check no mail reached the relay')
    for name in mails:
        with open(name, 'rb') as f:
            m = email.message_from_binary_file(f, policy=email.policy.default)
        say('seen mailed %s | %s' % (m['To'], m['Subject']))
    # The mail is out: the page says so in the end, not that it is still on its way.
    if mails and until('the mail page saying the mail was sent',
                       "!/being|on its way/i.test(document.body.innerText) && /\\bsent\\b/i.test(document.body.innerText)", 60):
        say('seen mailsent %s' % text_of('#sent'))


# --- the viewer --------------------------------------------------------------------------------

def make_viewer():
    """The viewer made through the Users pages: view and list rights on every area, nothing else."""
    menu('m-users')
    if not until('the account list', "document.getElementById('add')"):
        return False
    click('#add', 'Add')
    if not until('the account form', "document.querySelector('tr.right')"):
        return False
    typed('#name', job['viewer'])
    typed('#pw', job['viewer_password'])
    typed('#cpw', job['viewer_password'])
    d.execute_script("""document.querySelectorAll('tr.right').forEach(function (r) {
      var area = r.getAttribute('data-area');
      ['view', 'change', 'add', 'list', 'delete', 'attrib'].forEach(function (k) {
        var b = document.getElementById('right_' + area + '_' + k);
        if (b && b.checked !== (k === 'view' || k === 'list')) b.click();
      });
    });""")
    shot('account-form')
    click('#save', 'Save')
    if not until('the account listed', "[...document.querySelectorAll('#users a.edit')].some(a => a.textContent === %s)"
                 % json.dumps(job['viewer'])):
        return False
    notice('saving the account', 'the account list')
    read('the account list')
    menu('m-logout')
    until('the sign-in form again', "document.getElementById('login') || location.pathname.indexOf('login') >= 0", 30)
    d.delete_all_cookies()
    return True


def sign_in(user, password):
    d.set_window_size(1400, 900)
    chromium.sign_in(d, base, user, password)
    if not until('the first page', "document.getElementById('sidemenu')"):
        return False
    log.drain('the sign-in')
    read('the first page')
    shot('first-page')
    return True


def viewer_views():
    out = []
    menu('m-devices')
    if until('the device manager', "document.getElementById('devicemanager')"):
        read('the device manager')
        shot('devices')
        rows = [r for r in d.find_elements(By.CSS_SELECTOR, '#devices tr.device') if r.get_attribute('data-id') == '40']
        if not rows:
            say('check the viewer does not find the device web one in the device manager')
        else:
            out.append({'id': '40', 'name': 'web one', 'monitors': ['web port']})
            # Its settings page is offered only to those who may change it.
            links = rows[0].find_elements(By.CSS_SELECTOR, 'a')
            say('seen device link %s' % ('offered' if links else 'none'))
            if links:
                d.execute_script('arguments[0].click();', links[0])
                if until('the device page', "document.getElementById('grpform')"):
                    read('the device page')
                    shot('device')
    return out


try:
    if role == 'admin':
        if sign_in(job['admin'], job['password']):
            devices = add_devices()
            status_views(devices)
            dashboards(devices)
            reports()
            mail_report()
    else:
        if sign_in(job['admin'], job['password']) and make_viewer():
            signed_in_as['viewer'] = True
        if signed_in_as['viewer'] and sign_in(job['viewer'], job['viewer_password']):
            devices = viewer_views()
            status_views(devices)
            dashboards(devices)
            reports()
except Exception as e:
    # Where it stopped: the walk's own line that raised.
    here = [f for f in traceback.extract_tb(e.__traceback__) if f.filename == __file__]
    say('check the walk stopped: %r %s(line %s)' % (e, ' '.join(str(e).split())[:300] + ' ', here[-1].lineno if here else '?'))
finally:
    try:
        d.quit()
    finally:
        peer.close()
print('done', flush=True)
