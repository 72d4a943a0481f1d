"""Headless Chromium for the page tests: one browser with a profile folder of its own, driven
through Debian's chromium-driver."""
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
