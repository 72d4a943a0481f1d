"""Headless Chromium for the page tests: one browser with a profile folder of its own, driven
through Debian's chromium-driver."""
import json

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def start(profile, insecure=False, capabilities=None):
    """A new browser; with insecure, certificates nobody signed are taken (the tests' own)."""
    o = webdriver.ChromeOptions()
    args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--no-first-run', '--window-size=1024,700',
            '--user-data-dir=' + profile]
    if insecure:
        args.append('--ignore-certificate-errors')
        o.accept_insecure_certs = True
    for a in args:
        o.add_argument(a)
    o.binary_location = '/usr/bin/chromium'
    for name, value in (capabilities or {}).items():
        o.set_capability(name, value)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=o)


# Set into every document before its own scripts: each alert, confirm or prompt is recorded in the
# session's storage (confirm answers false, prompt null) instead of opening.
DIALOG_HOOK = """(function () {
  function rec(m) {
    try {
      var v = JSON.parse(sessionStorage.getItem('kxDialogs') || '[]');
      v.push(String(m));
      sessionStorage.setItem('kxDialogs', JSON.stringify(v));
    } catch (e) {}
  }
  window.alert = rec;
  window.confirm = function (m) { rec(m); return false; };
  window.prompt = function (m) { rec(m); return null; };
})();"""


def record_dialogs(d):
    """From the next document on, the dialogs of `d`'s pages are recorded, not opened."""
    d.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': DIALOG_HOOK})


def dialogs(d):
    """The messages of the dialogs recorded in the current document's session."""
    return json.loads(d.execute_script("return sessionStorage.getItem('kxDialogs') || '[]';"))
