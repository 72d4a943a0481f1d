"""A refusal as a person meets it: an account signs in through the form in headless Chromium, opens
the manual backup page by its address and presses "Download the backup", which only administrators
may. Arguments: base address, user, password, profile folder. Prints one JSON line: "opened" (the
backup page's heading), "status" (of the answer to the press, from the browser's network log),
"missing" (the refusal's sentence as the page shows it), "title" and "error"."""
import json
import sys

import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

base, user, password, profile = sys.argv[1:5]
d = chromium.start(profile, capabilities={'goog:loggingPrefs': {'performance': 'ALL'}})
d.set_page_load_timeout(120)
out = {}
try:
    sid = chromium.session_of(chromium.sign_in(d, base, user, password))
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=site&action=backup&manual=true')
    out['opened'] = d.find_element(By.ID, 'heading').text
    d.get_log('performance')
    d.find_element(By.ID, 'download').click()
    WebDriverWait(d, 60, poll_frequency=0.05).until(lambda d: d.find_elements(By.ID, 'missing'))
    out['missing'] = d.find_element(By.ID, 'missing').text
    out['title'] = d.title
    for e in d.get_log('performance'):
        m = json.loads(e['message'])['message']
        r = m.get('params', {}).get('response', {})
        if m['method'] == 'Network.responseReceived' and 'backup=true' in r.get('url', ''):
            out['status'] = r['status']
except Exception as e:
    out['error'] = repr(e)
finally:
    d.quit()
print(json.dumps(out))
