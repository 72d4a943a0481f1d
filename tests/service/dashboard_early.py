"""A dashboard whose data comes before the page's later scripts have run, as a quick answer does
while those scripts still load on a busy machine: each page's first dashboard request is made
synchronous, so its answer is handled at once. The device's dashboard is opened, then its monitor's
through the row's link; the monitor's performance chart must still show its pictures.
Usage: dashboard_early.py JOB.json, the job holding base, user, password, profile, device_id and
monitor (the name of one of the device's monitors whose statistics are recorded).

Prints one line per finding and "done" at the end:
  seen <what> <text>     what a step found
  check <what>           a step that went wrong
"""
import json
import sys

import chromium
from selenium.webdriver.common.by import By

job = json.load(open(sys.argv[1]))
base = job['base']

# Set into every document before its own scripts.
EARLY = """(function () {
  var open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url) {
    if (!window.kxEarlyAsked && /area=ajax&action=dashboard/.test(url)) {
      window.kxEarlyAsked = true;
      return open.call(this, method, url, false);
    }
    return open.apply(this, arguments);
  };
})();"""


def say(line):
    print(line, flush=True)


d = chromium.start_logged(job['profile'])
log = chromium.PageLog(d, say)
d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': EARLY})


def until(what, js, seconds=60):
    return chromium.until(d, say, what, js, seconds)


DRAWN = 'document.getElementById("dashboard") && document.getElementById("dashboard").hasAttribute("data-cells")'
CELL = '#dashboard .dash-cell[data-kind=performance_chart]'
PICTURES = ('document.querySelector("%s img.dash-chart-img") && [].every.call(document.querySelectorAll('
            '"%s img.dash-chart-img"), function (i) { return i.complete && i.naturalWidth > 0; })' % (CELL, CELL))

try:
    chromium.sign_in(d, base, job['user'], job['password'])
    sid = chromium.session_of(d.current_url)
    d.get(base + '/cfg/cgi?sid=%s&area=dashboard&action=view&tid=%d' % (sid, job['device_id']))
    if until('the device dashboard', DRAWN + ' && window.kxEarlyAsked'):
        say('seen device %s' % d.find_element(By.ID, 'title').text)
        links = [a.get_attribute('href') for a in d.find_elements(By.CSS_SELECTOR, '#dashboard a.dash-link')
                 if a.text == job['monitor']]
        if not links:
            say('check no link to %s on the device dashboard' % job['monitor'])
        else:
            d.get(links[0])
            if until('the monitor dashboard', DRAWN + ' && window.kxEarlyAsked && document.querySelector("%s")' % CELL):
                say('seen monitor %s' % d.find_element(By.ID, 'title').text)
                # The pictures, or the item's own word that they will not come.
                said = ('/not recorded|could not be drawn|were not drawn|None of the chosen/.test('
                        '(document.querySelector("%s .dash-chart") || {}).textContent || "")' % CELL)
                if until('the chart pictures', '(%s) || (%s)' % (PICTURES, said), 120) and \
                        d.execute_script('return !!(%s);' % PICTURES):
                    say('seen pictures %d' % len(d.find_elements(By.CSS_SELECTOR, CELL + ' img.dash-chart-img')))
                else:
                    say('check the chart draws no picture: %s' %
                        ' / '.join(e.text for e in d.find_elements(By.CSS_SELECTOR, CELL)))
    log.drain('the dashboards')
except Exception as e:
    say('check the walk stopped: %r' % e)
finally:
    d.quit()
print('done', flush=True)
