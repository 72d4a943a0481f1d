"""Two sessions place the objects of one map in headless Chromium, each signed in through the form:
both open the group's map editor, the first drags an object and saves, the second, still showing
the layout it read, drags it elsewhere and saves. The second save is refused with a word and the
stored layout keeps the first session's placement; opened again, the second session's save is
taken.
Usage: map_editors.py JOB.json, the job holding base, user, password, profile (a folder for the
browser profiles), shots (folder), tag and group (the id of a group with at least one child).

Prints one line per finding and "done" at the end:
  seen <what> <text>    what a step found
  check <what>          a step that went wrong
  reply/failed/script   as chromium.PageLog reports them
"""
import json
import re
import sys
import time

import chromium
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

job = json.load(open(sys.argv[1]))


def say(line):
    print(line, flush=True)


def until(d, what, js, seconds=60):
    return chromium.until(d, say, what, js, seconds)


def editor(tag):
    d = chromium.start_logged(job['profile'] + '/' + tag)
    d.set_window_size(1400, 900)
    url = chromium.sign_in(d, job['base'], job['user'], job['password'])
    d.get(job['base'] + '/cfg/cgi?sid=%s&area=maps&action=edit&id=%s' % (chromium.session_of(url), job['group']))
    until(d, 'the map editor of ' + tag, 'document.querySelector("#map .mapitem") && document.getElementById("savemap")')
    chromium.drawn(d)
    return d, chromium.PageLog(d, say)


def place(d, dx, dy):
    """Drags the map's first object by (dx, dy) and saves; answers what the page says."""
    item = d.find_element(By.CSS_SELECTOR, '#map .mapitem')
    ActionChains(d).drag_and_drop_by_offset(item, dx, dy).perform()
    d.execute_script('document.getElementById("mapstate").textContent = "";')
    d.find_element(By.ID, 'savemap').click()
    until(d, 'the answer to the save', 'document.getElementById("mapstate").textContent.length > 0', 30)
    return d.find_element(By.ID, 'mapstate').text


def stored_x(d):
    """The x of the first object in the layout the server holds."""
    text = d.execute_async_script(
        'var done = arguments[arguments.length - 1], x = new XMLHttpRequest(),'
        ' m = document.getElementById("map");'
        'x.open("GET", "/cfg/cgi?sid=" + encodeURIComponent(m.getAttribute("data-sid")) + "&area=maps&id=" +'
        ' encodeURIComponent(m.getAttribute("data-id")) + "&action=getmap");'
        'x.onload = function () { done(x.responseText); }; x.send();')
    m = re.search(r'x="(\d+)"', text or '')
    return int(m.group(1)) if m else None


a = b = None
try:
    a, log_a = editor('first')
    b, log_b = editor('second')
    say('seen first %s' % place(a, 200, 120))
    first_x = stored_x(a)
    say('seen second %s' % place(b, 40, 260))
    if stored_x(a) != first_x:
        say('check the second session\'s save undid the first session\'s placement')
    b.save_screenshot('%s/map-editors-refused-%s-1400.png' % (job['shots'], job['tag']))
    b.refresh()
    until(b, 'the map editor again', 'document.querySelector("#map .mapitem") && document.getElementById("savemap")')
    chromium.drawn(b)
    say('seen second again %s' % place(b, 40, 60))
    if stored_x(b) == first_x:
        say('check the second session\'s save after opening the map again was not stored')
    log_a.drain('the first map editor')
    log_b.drain('the second map editor')
except Exception as e:
    say('check the walk stopped: %r' % e)
finally:
    for d in (a, b):
        if d:
            d.quit()
print('done', flush=True)
