"""A refusal as a person meets it: an account signs in through the form in headless Chromium, opens
the manual backup page by its address, reads what it offers, then opens the download's address
(a bookmark of it), which only administrators may use. Arguments: base address, user, password,
profile folder. Prints one JSON line: "opened" (the backup page's heading), "offered" (the ids of
the page's download button and credential choice that are there), "told" (the page's sentence of
why it offers no download), "status" (of the answer to the download's address, from the
browser's network log), "missing" (the refusal's sentence as that page shows it), "title" and
"error"."""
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
    out['offered'] = [i for i in ('download', 'cred', 'backup') if d.find_elements(By.ID, i)]
    told = d.find_elements(By.ID, 'backup-refused')
    out['told'] = told[0].text if told else ''
    d.get_log('performance')
    d.get(base + '/cfg/cgi?sid=' + sid + '&area=site&action=backup&manual=true&backup=true&cred=0&')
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
