"""The mail-against-pages walk: waits for each alert mail the relay accepts, reads it with Python's
email package and, at that moment, the monitor's detail data (ajax/dashboard), the status data
(ajax/json) and the SOAP status service (GetMonitors, HTTP Digest). Each fact the mail states is put
beside what every view that states it says, in the same words: names and words as texts, times as
seconds since 1970 (local texts read in the job's zone with zoneinfo), counts as numbers.

usage: mail_truth.py JOB.json   (prints one JSON object: {"mails": [...]} or {"error": ...})
JOB: base, user, password, zone (the service's TZ), mails (the relay's folder), device,
monitors ([{id, port}]: failing at the start; the walk opens their ports for the recoveries).
"""
import datetime
import email
import email.policy
import email.utils
import glob
import json
import os
import re
import socket
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET
import zoneinfo

from route_walk import Client
import requests
from requests.auth import HTTPDigestAuth

NS = "http://kestrix.invalid/soap/"
job = json.load(open(sys.argv[1]))
base = job["base"]
zone = zoneinfo.ZoneInfo(job["zone"])


def fail(text):
    print(json.dumps({"error": text}))
    sys.exit(0)


def local_epoch(text, fmt):
    """Seconds since 1970 of a wall-clock text of the job's zone."""
    return int(datetime.datetime.strptime(text, fmt).replace(tzinfo=zone).timestamp())


def soap_monitors():
    env = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
           'envelope/"><soap:Body><GetMonitors xmlns="%s"><groupid>%d</groupid><bTroubleOnly>false</bTroubleOnly>'
           '</GetMonitors></soap:Body></soap:Envelope>' % (NS, job["device"]))
    r = requests.post(base + "/soap/status.asmx", data=env.encode(), timeout=60,
                      headers={"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%sGetMonitors"' % NS},
                      auth=HTTPDigestAuth(job["user"], job["password"]))
    out = {}
    for e in ET.fromstring(r.content).iter():
        if e.tag.split("}")[-1] == "rtMonitor":
            v = {x.tag.split("}")[-1]: x.text or "" for x in e}
            out[int(v["id"])] = v
    return out


COLS = ["name", "mon.parent.name", "state.text", "status.text", "mon.lastrun", "mon.alertssent", "mon.critfailures",
        "mon.failures", "mon.utc.fail"]


def status_data(c):
    q = "&".join("c=" + urllib.parse.quote("p(%s)" % k) for k in COLS)
    text = c.send("GET", "/cfg/cgi?sid=%s&area=ajax&action=json&q=%d&%s" % (c.sid, job["device"], q))[1]
    out = {}
    for r in json.loads(text)["rs"]:
        if "m" in r["r"]["rel"]:
            out[int(r["r"]["id"])] = dict(zip(COLS, r["v"]))
    return out


def detail(c, mid):
    """The detail item of the monitor's dashboard, its single-quoted texts read as JSON string bodies."""
    text = c.send("GET", "/cfg/cgi?sid=%s&area=ajax&action=dashboard&tid=%d" % (c.sid, mid))[1]
    m = re.search(r"t:'details_monitor'\}\);dashctx\[t1\]=\{(.*?)\};", text)
    if not m:
        return None
    # The result entries are objects of their own: only the item's own keys count.
    own = re.sub(r"last_res:\[.*?\](?=,\w+:)", "", m.group(1))
    return {k: json.loads('"' + v + '"') for k, v in re.findall(r"(\w+):'((?:[^'\\]|\\.)*)'", own)}


def views(c, mid):
    """Every view of the monitor, read until two readings in a row agree (a test between them moves them)."""
    last = None
    for _ in range(20):
        now = {"detail": detail(c, mid), "status data": status_data(c).get(mid), "soap": soap_monitors().get(mid)}
        if now == last and all(now.values()):
            return now
        last = now
        time.sleep(0.3)
    fail("the views of monitor %d did not settle: %s" % (mid, json.dumps(last)))


def read_mail(path):
    raw = open(path, "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    for k in msg.keys():
        defects += [type(d).__name__ for d in getattr(msg[k], "defects", ())]
    parts = [p for p in msg.walk() if not p.is_multipart()]
    body = "\n".join(p.get_content() for p in parts if p.get_content_type() == "text/plain")
    facts = {}
    for line in body.replace("\r\n", "\n").split("\n"):
        k, sep, v = line.partition(": ")
        if sep:
            facts[k] = v
    return msg, defects, facts, raw


def near(value, reference, slack=2):
    """A clock read a moment apart from the reference tells the reference's instant."""
    return reference if value is not None and abs(value - reference) <= slack else value


def compare(msg, facts, seen, failing):
    """The facts of one mail beside the views of its monitor (`seen`; for a recovery `failing`, the
    views while it was down, give the counts of the failure)."""
    mid = int(facts["monitorid"])
    d, s, p = seen["detail"], seen["status data"], seen["soap"]
    recover = facts["recover"] == "true"
    out = {}
    out["monitor"] = {"mail": facts["monitor"], "detail": d["name"], "status data": s["name"], "soap": p["name"]}
    out["device"] = {"mail": facts["device"], "detail": d["parent_name"], "status data": s["mon.parent.name"]}
    out["state"] = {"mail": facts["state"], "status data": s["state.text"], "soap": p["status"],
                    "subject": "up" if str(msg["Subject"]).endswith(" is back up") else "down"}
    out["subject names"] = {"mail": str(msg["Subject"]).rsplit(" is ", 1)[0],
                            "pages": "%s on %s" % (d["name"], d["parent_name"])}
    out["status"] = {"mail": facts["status"], "status data": s["status.text"]}
    lastrun = local_epoch(facts["lastrun"], "%Y-%m-%d %H:%M:%S")
    out["last test"] = {"mail": lastrun, "detail": local_epoch(d["last_run"], "%Y/%m/%d,%H:%M:%S"),
                        "status data": int(s["mon.lastrun"])}
    counts = failing if recover else seen
    out["alerts sent"] = {"mail": int(facts["sent"]), "detail": int(counts["detail"]["alerts_sent"]),
                          "status data": int(counts["status data"]["mon.alertssent"])}
    out["critical failures"] = {"mail": int(facts["criticals"]),
                                "detail": int(counts["detail"]["critical_failures"]),
                                "status data": int(counts["status data"]["mon.critfailures"])}
    out["failures"] = {"mail": int(facts["failures"]), "status data": int(counts["status data"]["mon.failures"])}
    # The mail's clock: its Date line, the rfc822 token, the date and time tokens, all in the zone.
    date = msg["Date"].datetime
    at = int(date.timestamp())
    out["date line offset"] = {"mail": int(date.utcoffset().total_seconds()),
                               "zone": int(datetime.datetime.fromtimestamp(at, zone).utcoffset().total_seconds())}
    token = email.utils.parsedate_to_datetime(facts["rfc822"])
    out["rfc822 token offset"] = {"mail": int(token.utcoffset().total_seconds()),
                                  "zone": out["date line offset"]["zone"]}
    out["now"] = {"mail": at, "rfc822 token": near(int(token.timestamp()), at),
                  "date and time tokens": near(local_epoch(facts["now"], "%m/%d/%Y %I:%M:%S %p"), at)
                  if re.match(r"\d+/\d+/\d{4} \d+:\d\d:\d\d [AP]M$", facts["now"]) else facts["now"],
                  "now token": near(local_epoch(facts["nowbracket"], "%Y-%m-%d %H:%M:%S"), at)}
    # How long it is or was down: from the failure's start the status data gives to the mail's Date.
    units = {"d": 86400, "h": 3600, "min": 60, "s": 1}
    parts = re.findall(r"(\d+) (d|h|min|s)\b", facts["downlength"])
    told = sum(int(v) * units[u] for v, u in parts) if parts else None
    out["down for"] = {"mail": told if told is not None else facts["downlength"], "status data": near(at - int(counts["status data"]["mon.utc.fail"]), told or 0)}
    return mid, out


def main():
    c = Client(int(urllib.parse.urlsplit(base).port))
    if not c.sign_in(job["user"], job["password"]):
        fail("the data session could not sign in")
    ids = [m["id"] for m in job["monitors"]]
    done, results, failing, listeners = set(), [], {}, []
    deadline = time.time() + 150
    while time.time() < deadline and len(results) < 2 * len(ids):
        files = sorted(glob.glob(os.path.join(job["mails"], "*.eml")))
        fresh = [f for f in files if f not in done]
        if not fresh:
            time.sleep(0.2)
            continue
        for f in fresh:
            done.add(f)
            msg, defects, facts, raw = read_mail(f)
            if "monitorid" not in facts:
                fail("a mail without its facts: %r" % raw[:2000])
            seen = views(c, int(facts["monitorid"]))
            mid, out = compare(msg, facts, seen, failing.get(int(facts["monitorid"])))
            if facts["recover"] != "true":
                failing[mid] = seen
            results.append({"subject": str(msg["Subject"]), "defects": defects, "facts": out,
                            "raw": raw.decode("utf-8", "replace")})
        # Both failures told: the ports open, the monitors recover.
        if not listeners and len(failing) == len(ids):
            for m in job["monitors"]:
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", m["port"]))
                s.listen(16)
                listeners.append(s)
    print(json.dumps({"mails": results}))


main()
