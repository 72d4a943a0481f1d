"""Sign-in clients of a running kxservice, each from a loopback address of its own: the login form,
HTTP Digest at /login.htm and SOAP Digest at /soap/config.asmx, digests computed here with hashlib.
Prints one "name value" line per observation; the C++ test reads them.

usage: signin_client.py throttle|stale|remember PORT
"""
import hashlib
import http.client
import json
import os
import re
import sys

REALM = "kxservice@kestrix"
NS = "http://kestrix.invalid/soap/"
port = int(sys.argv[2])


def out(name, value):
    print(name, json.dumps(value))
    sys.stdout.flush()


def request(src, method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(src, 0))
    h = {"User-Agent": "Agent/1"}
    h.update(headers or {})
    c.request(method, path, body, h)
    r = c.getresponse()
    text = r.read().decode("utf-8", "replace")
    c.close()
    return r, text


def form(src, user, pw, remember=False, cookies=None):
    body = "user=%s&pass=%s" % (user, pw) + ("&remember_me=true" if remember else "")
    h = {"Content-Type": "application/x-www-form-urlencoded"}
    if cookies:
        h["Cookie"] = cookie_header(cookies)
    r, t = request(src, "POST", "/login_form.htm", body, h)
    jar = set_cookies(r)
    m = re.search(r"sid=(-?\d+)", t)
    jar["sid"] = m.group(1) if m else ""
    return page_state(t), jar


def page_state(t):
    return "in" if 'id="redir"' in t else "signedin" if 'id="signedin"' in t else "lock" if "id=lockout" in t else "bad" if "id=badlogin" in t else "form"


def set_cookies(r):
    jar = {}
    for c in r.headers.get_all("Set-Cookie") or []:
        name, _, value = c.split(";", 1)[0].partition("=")
        jar[name.strip()] = value
    return jar


def cookie_header(jar):
    return "; ".join("%s=%s" % kv for kv in jar.items() if kv[1])


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def digest_field(user, pw, method, uri, nonce):
    cnonce = os.urandom(8).hex()
    ha1, ha2 = md5("%s:%s:%s" % (user, REALM, pw)), md5("%s:%s" % (method, uri))
    resp = md5("%s:%s:00000001:%s:auth:%s" % (ha1, nonce, cnonce, ha2))
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=00000001, cnonce="%s", '
            'response="%s", algorithm=MD5' % (user, REALM, nonce, uri, cnonce, resp))


def nonce_of(r):
    v = r.getheader("WWW-Authenticate") or ""
    return v.split('nonce="', 1)[1].split('"', 1)[0] if 'nonce="' in v else ""


def digest_page(src, user, pw, nonce=None):
    if nonce is None:
        r, _ = request(src, "GET", "/login.htm")
        nonce = nonce_of(r)
    r, t = request(src, "GET", "/login.htm", headers={"Authorization": digest_field(user, pw, "GET", "/login.htm", nonce)})
    return r.status, r.getheader("WWW-Authenticate") or ""


def soap(src, user, pw, nonce=None):
    env = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
           '<soap:Body><MonitorList xmlns="%s"/></soap:Body></soap:Envelope>' % NS)
    h = {"Content-Type": "text/xml", "SOAPAction": '"%sMonitorList"' % NS}
    if nonce is None:
        r, _ = request(src, "POST", "/soap/config.asmx", env, h)
        nonce = nonce_of(r)
    h["Authorization"] = digest_field(user, pw, "POST", "/soap/config.asmx", nonce)
    r, t = request(src, "POST", "/soap/config.asmx", env, h)
    return r.status, r.getheader("WWW-Authenticate") or ""


def without_nonce(challenge):
    head, _, rest = challenge.partition('nonce="')
    return head + rest.split('"', 1)[1] if rest else challenge


def throttle():
    a, b = "127.0.0.2", "127.0.0.3"
    # One count for the three ways in: one failure through each from address a.
    out("a_form_wrong", form(a, "Pat", "x")[0])
    out("a_digest_wrong", digest_page(a, "Pat", "x")[0])
    out("a_soap_wrong", soap(a, "Pat", "x")[0])
    # Now address a is held back on every way in, even with the right password.
    out("a_form_right", form(a, "Pat", "pw")[0])
    out("a_digest_right", digest_page(a, "Pat", "pw")[0])
    out("a_soap_right", soap(a, "Pat", "pw")[0])
    # The locked address locks nobody else: the account signs in from b (3 of its 5 failures so far).
    out("b_form_right", form(b, "Pat", "pw")[0])
    # Failures against the account from other addresses, none of them three from one address: the
    # fifth reaches the account's limit.
    out("c_wrong", [digest_page("127.0.0.4", "Pat", "y")[0], form("127.0.0.4", "Pat", "y")[0],
                    soap("127.0.0.5", "Pat", "z")[0], digest_page("127.0.0.5", "Pat", "z")[0],
                    form("127.0.0.10", "Pat", "q")[0]])
    # A fresh address now waits on every way in; b, where the owner signed in, does not.
    out("e_form_right", form("127.0.0.6", "Pat", "pw")[0])
    out("e_digest_right", digest_page("127.0.0.6", "Pat", "pw")[0])
    out("e_soap_right", soap("127.0.0.6", "Pat", "pw")[0])
    out("b_digest_right", digest_page(b, "Pat", "pw")[0])
    out("b_soap_right", soap(b, "Pat", "pw")[0])
    # Another account from the fresh address is not held back by Pat's count.
    out("e_admin_form", form("127.0.0.6", "Admin", "secret")[0])


def stale():
    # A nonce the server never gave: the right and a wrong password get the same answer.
    made_up = "0123456789abcdef0123456789abcdef"
    for way, call in (("soap", soap), ("digest", digest_page)):
        right = call("127.0.0.8", "Admin", "secret", made_up)
        wrong = call("127.0.0.8", "Admin", "wrong", made_up)
        out(way + "_right_status", right[0])
        out(way + "_wrong_status", wrong[0])
        out(way + "_same", without_nonce(right[1]) == without_nonce(wrong[1]))
        out(way + "_challenge", without_nonce(right[1]))
    # Many of them count as no failure: the right password still signs in from that address.
    for i in range(10):
        soap("127.0.0.8", "Admin", "wrong%d" % i, made_up)
    out("after_stale_soap", soap("127.0.0.8", "Admin", "secret")[0])


def remember():
    src = "127.0.0.9"
    # Two browsers sign in with "remember me".
    s1, jar1 = form(src, "Pat", "pw", remember=True)
    s2, jar2 = form(src, "Pat", "pw", remember=True)
    out("signed_in", [s1, s2])
    out("tokens_differ", jar1.get("KxToken") != jar2.get("KxToken"))
    old1 = {k: jar1[k] for k in ("KxUser", "KxToken") if k in jar1}
    # The second browser's pair is honoured at the next visit: its session still lives, so the
    # form says who is signed in.
    r, t = request(src, "GET", "/login_form.htm", headers={"Cookie": cookie_header({k: jar2[k] for k in ("KxUser", "KxToken")})})
    out("browser2_visit", page_state(t))
    # The first browser signs out.
    out("have_sid", bool(jar1["sid"]))
    r, t = request(src, "POST", "/stats/cgi?sid=%s&area=self&action=logout" % jar1["sid"], "",
                   headers={"Cookie": cookie_header(old1), "Content-Type": "application/x-www-form-urlencoded",
                            "Origin": "http://127.0.0.1:%d" % port})
    out("logout_status", r.status)
    out("logout_clears", set_cookies(r).get("KxToken", None))
    # Its copied pair is refused afterwards: the form, not a session.
    r, t = request(src, "GET", "/login_form.htm", headers={"Cookie": cookie_header(old1)})
    out("replay_after_logout", page_state(t))
    out("replay_sets_cookies", sorted(k for k, v in set_cookies(r).items() if v))


{"throttle": throttle, "stale": stale, "remember": remember}[sys.argv[1]]()
