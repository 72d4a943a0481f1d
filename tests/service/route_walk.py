"""Requests of a plan against a running kxservice, as the accounts of the plan make them: each signs
in through the login form (its cookies and session id kept), then the plan's requests run in order
over plain HTTP (http.client). A SOAP step signs its call with HTTP Digest (hashlib), answering the
service's challenge. For each step it prints what came back: the status, the Location, the text of
the refusal's <p id="missing"> (html.parser), a SOAP fault's faultstring (xml.etree), and whether
any file below the plan's configuration folder changed during the step. A plan (or a step) may name
secrets: the step then tells which of them its reply (body, Location or fault) holds.

usage: route_walk.py PLAN.json    (prints one JSON object: {"results": [...]} or {"error": ...})
"""
import hashlib
import html.parser
import http.client
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

REALM = "kxservice@kestrix"
NS = "http://kestrix.invalid/soap/"


class Missing(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.depth = 0
        self.text = None

    def handle_starttag(self, tag, attrs):
        if self.depth:
            self.depth += 1
        elif tag == "p" and dict(attrs).get("id") == "missing":
            self.depth = 1
            self.text = ""

    def handle_endtag(self, tag):
        if self.depth:
            self.depth -= 1

    def handle_data(self, data):
        if self.depth:
            self.text += data


def store_digest(folder):
    h = hashlib.sha256()
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            h.update(os.path.relpath(path, folder).encode() + b"\0")
            try:
                with open(path, "rb") as f:
                    h.update(f.read())
            except OSError:
                h.update(b"(gone)")
    return h.hexdigest()


class Client:
    def __init__(self, port):
        self.port = port
        self.cookies = {}
        self.sid = ""

    def send(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        h = {"User-Agent": "route-walk/1"}
        if self.cookies:
            h["Cookie"] = "; ".join("%s=%s" % kv for kv in self.cookies.items() if kv[1])
        if body is not None:
            h["Content-Type"] = "application/x-www-form-urlencoded"
        h.update(headers or {})
        c.request(method, path, body, h)
        r = c.getresponse()
        data = r.read().decode("utf-8", "replace")
        for v in r.headers.get_all("Set-Cookie") or []:
            name, _, value = v.split(";", 1)[0].partition("=")
            self.cookies[name.strip()] = value
        c.close()
        return r, data

    def sign_in(self, name, password):
        body = "user=%s&pass=%s" % (name, password)
        r, text = self.send("POST", "/login_form.htm", body)
        m = re.search(r"sid=(-?\d+)&amp;area=self&amp;action=firstpage", text)
        self.sid = m.group(1) if m else ""
        return bool(self.sid)


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def soap_call(port, user, password, service, op, args=""):
    path = "/soap/%s.asmx" % service
    env = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
           '<soap:Body><%s xmlns="%s">%s</%s></soap:Body></soap:Envelope>' % (op, NS, args, op))
    h = {"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s%s"' % (NS, op)}
    anon = Client(port)
    r, _ = anon.send("POST", path, env, h)
    challenge = r.getheader("WWW-Authenticate") or ""
    m = re.search(r'nonce="([^"]*)"', challenge)
    if not m:
        return r.status, "", ""
    cnonce = os.urandom(8).hex()
    ha1, ha2 = md5("%s:%s:%s" % (user, REALM, password)), md5("POST:%s" % path)
    resp = md5("%s:%s:00000001:%s:auth:%s" % (ha1, m.group(1), cnonce, ha2))
    h["Authorization"] = ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=00000001, '
                          'cnonce="%s", response="%s", algorithm=MD5' % (user, REALM, m.group(1), path, cnonce, resp))
    r, text = anon.send("POST", path, env, h)
    fault = ""
    try:
        for e in ET.fromstring(text).iter("faultstring"):
            fault = e.text or ""
    except ET.ParseError:
        pass
    return r.status, fault, text


def main():
    plan = json.load(open(sys.argv[1]))
    port = int(plan["port"])
    accounts = {}
    for a in plan["accounts"]:
        c = Client(port)
        if not c.sign_in(a["name"], a["password"]):
            print(json.dumps({"error": "%s could not sign in through the form" % a["name"]}))
            return
        accounts[a["name"]] = (c, a["password"])
    results = []
    for step in plan["steps"]:
        before = store_digest(plan["config"])
        c, password = accounts[step["who"]]
        out = {}
        if "soap" in step:
            out["status"], out["fault"], text = soap_call(port, step["who"], password, step["soap"], step["op"],
                                                          step.get("args", ""))
        else:
            r, text = c.send(step["method"], step["path"].replace("{sid}", c.sid),
                             step["body"] if step["method"] == "POST" else None)
            out["status"] = r.status
            out["location"] = r.getheader("Location") or ""
            p = Missing()
            p.feed(text)
            out["missing"] = p.text
            text += "\n" + out["location"]
        secrets = step.get("secrets", plan.get("secrets"))
        if secrets:
            out["leaked"] = [s for s in secrets if s in text]
        out["changed"] = store_digest(plan["config"]) != before
        results.append(out)
    print(json.dumps({"results": results}))


if __name__ == "__main__":
    main()
