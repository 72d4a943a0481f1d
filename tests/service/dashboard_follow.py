"""Keeps a device's dashboard open in headless Chromium as a person would, signed in through the
form, while its failing monitor comes up and while the device is deleted: the open page (never
reloaded) shows the monitor up within the time the status views take, keeps the layout commands
opened meanwhile, and says the device no longer exists once it is gone.
Usage: dashboard_follow.py JOB.json, the job holding base, user, password, profile, shots (folder),
tag, device (the name of the device), device_id, monitor (the name of its failing monitor) and
port (the loopback port that monitor tests, on which the walk starts a listener).

Prints one line per finding and "done" at the end:
  seen <what> <text>    what a step found
  check <what>          a step that went wrong
  reply/failed/script   as chromium.PageLog reports them
"""
import json
import sys
import time

import chromium
import page_clicks
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

job = json.load(open(sys.argv[1]))
base = job['base']


def say(line):
    print(line, flush=True)


d = chromium.start_logged(job['profile'])
log = chromium.PageLog(d, say)


def until(what, js, seconds=60):
    return chromium.until(d, say, what, js, seconds)


# The state word and text of the monitor's row in the dashboard's monitor list.
ROW = """
var out = null;
document.querySelectorAll('#dashboard .dash-cell[data-kind=monitor_states] tr').forEach(function (tr) {
  var name = tr.querySelector('td.c-lbl');
  if (name && name.textContent === arguments[0]) out = tr.innerText.replace(/\\s+/g, ' ').trim();
});
return out;
"""


def row():
    return d.execute_script(ROW.replace('arguments[0]', json.dumps(job['monitor'])))


def shot(name):
    for width, height in ((1400, 900), (390, 844)):
        chromium.resize(d, width, height)
        d.save_screenshot('%s/%s-%s-%d.png' % (job['shots'], name, job['tag'], width))
    chromium.resize(d, 1400, 900)


listener = None
try:
    d.set_window_size(1400, 900)
    chromium.sign_in(d, base, job['user'], job['password'])
    until('the first page', 'document.getElementById("sidemenu")')
    d.find_element(By.ID, 'm-dashboard').click()
    until('the home dashboard', 'document.getElementById("dash-target")')
    if not chromium.choose_named(d, until, 'dash-target', job['device']):
        say('check %s cannot be chosen in the walk of the containers' % job['device'])
    d.find_element(By.ID, 'dash-go').click()
    until('the device dashboard', '/tid=/.test(location.href) && document.getElementById("dashboard")'
          ' && document.getElementById("dashboard").hasAttribute("data-cells")')
    say('seen before %s' % row())
    # The page the walk watches is marked, so a reload (which would drop the mark) shows.
    d.execute_script('window.kxStill = true;')
    d.find_element(By.CSS_SELECTOR, '#webr-tools .editmode').click()
    listener = page_clicks.listen(job['port'])
    if until('the open dashboard showing the monitor up', '/^up /.test(%s)' % ('(function(){' + ROW.replace(
            'arguments[0]', json.dumps(job['monitor'])) + '})() || ""'), 90):
        say('seen after %s' % row())
    if not d.execute_script('return window.kxStill === true;'):
        say('check the dashboard was loaded anew instead of following in place')
    say('seen commands kept %d' % len(d.find_elements(By.CSS_SELECTOR, '#dashboard .webr-bar')))
    shot('dash-follow-up')
    log.drain('the open dashboard')

    # Another page of the session deletes the device, as the device list's delete does.
    status = d.execute_async_script(
        'var done = arguments[arguments.length - 1], x = new XMLHttpRequest();'
        'x.open("POST", "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=hierarchy&action=del");'
        'x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");'
        'x.onload = function () { done(x.status); }; x.send("id=" + arguments[0]);', str(job['device_id']))
    say('seen delete answered %s' % status)
    if until('the open dashboard saying the device is gone',
             'document.getElementById("dashboard").getAttribute("data-gone") === "true"', 60):
        say('seen gone %s' % d.find_element(By.ID, 'dashboard').text.replace('\n', ' / '))
    shot('dash-follow-gone')
    # The dashboard's own requests for the gone device are answered 404, as they should be.
    log.deliberate.add(d.execute_script(
        'return location.origin + "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=ajax&action=dashboard" +'
        ' (KX.dash.id ? "&id=" + encodeURIComponent(KX.dash.id) : "") +'
        ' (KX.dash.tid ? "&tid=" + encodeURIComponent(KX.dash.tid) : "");'))
    log.drain('the dashboard of the deleted device')
except Exception as e:
    say('check the walk stopped: %r' % e)
finally:
    if listener:
        listener.close()
    d.quit()
print('done', flush=True)
