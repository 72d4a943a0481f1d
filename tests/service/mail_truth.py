"""The mail-against-pages walk: waits for each alert mail the relay accepts, reads it with Python's
email package and, at that moment, the monitor's detail data (ajax/dashboard), the status data
(ajax/json) and the SOAP status service (GetMonitors, HTTP Digest). Each fact the mail states is put
beside what every view that states it says, in the same words: names and words as texts, times as
seconds since 1970 (local texts read in the job's zone with zoneinfo), counts as numbers.

usage: mail_truth.py JOB.json   (prints one JSON object: {"mails": [...]} or {"error": ...})
JOB: base, user, password, zone (the service's TZ), mails (the relay's folder), monitors ([{id,
device, port}]), ready (a file the walk writes once it holds door 13 open; the service starts then).
Doors 10 and 11 fail from the start; door 13 is closed once 11 is down, so that its failures do not
count while its dependency fails; 10 and 11 open once 10, 11 and 12 have been mailed down, 10 is lost
and 13 has failed twice; 13 opens again once it has been mailed down.
"""
import datetime
import email
import email.policy
import email.utils
import glob
import json
import os
import re
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET
import zoneinfo

import requests
from requests.auth import HTTPDigestAuth
from route_walk import Client
import truth_peers
from truth_peers import Door, detail

NS = "http://kestrix.invalid/soap/"
job = json.load(open(sys.argv[1]))
devices = {m["id"]: m["device"] for m in job["monitors"]}
base = job["base"]
zone = zoneinfo.ZoneInfo(job["zone"])


def fail(text):
    print(json.dumps({"error": text}))
    sys.exit(0)


def local_epoch(text, fmt):
    """Seconds since 1970 of a wall-clock text of the job's zone."""
    return int(datetime.datetime.strptime(text, fmt).replace(tzinfo=zone).timestamp())


def soap_monitors(device):
    env = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
           'envelope/"><soap:Body><GetMonitors xmlns="%s"><groupid>%d</groupid><bTroubleOnly>false</bTroubleOnly>'
           '</GetMonitors></soap:Body></soap:Envelope>' % (NS, device))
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


def status_data(c, device):
    q = "&".join("c=" + urllib.parse.quote("p(%s)" % k) for k in COLS)
    text = c.send("GET", "/cfg/cgi?sid=%s&area=ajax&action=json&q=%d&%s" % (c.sid, device, q))[1]
    out = {}
    for r in json.loads(text)["rs"]:
        if "m" in r["r"]["rel"]:
            out[int(r["r"]["id"])] = dict(zip(COLS, r["v"]))
    return out


def views(c, mid):
    """Every view of the monitor, read until two readings in a row agree (a test between them moves them)."""
    device = devices[mid]
    last = None
    for _ in range(20):
        now = {"detail": detail(c, mid), "status data": status_data(c, device).get(mid),
               "soap": soap_monitors(device).get(mid)}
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
    last views while it failed, give the counts of the failure)."""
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
    zone_offset = out["date line offset"]["zone"]
    if token.tzinfo is None:
        # "-0000": UTC, the local zone not told; the token writes it for a zone at UTC itself.
        token = token.replace(tzinfo=datetime.timezone.utc)
        out["rfc822 token offset"] = {"mail": "-0000", "zone": "-0000" if zone_offset == 0 else zone_offset}
    else:
        out["rfc822 token offset"] = {"mail": int(token.utcoffset().total_seconds()), "zone": zone_offset}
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


def signed_in(c):
    return truth_peers.signed_in(c, job["user"], job["password"])


def main():
    ports = {m["id"]: m["port"] for m in job["monitors"] if "port" in m}
    doors = {13: Door(ports[13])}
    open(job["ready"], "w").write("ready")
    c = Client(int(urllib.parse.urlsplit(base).port))
    end = time.time() + 150
    while not signed_in(c):
        if time.time() > end:
            fail("the data session could not sign in")
        time.sleep(0.5)
    done, results, failing, recovered, closed = set(), [], {}, set(), False
    deadline = time.time() + 200
    while time.time() < deadline and len(results) < len(job["monitors"]) + len(ports):
        fresh = [f for f in sorted(glob.glob(os.path.join(job["mails"], "*.eml"))) if f not in done]
        for f in fresh:
            done.add(f)
            msg, defects, facts, raw = read_mail(f)
            if "monitorid" not in facts:
                fail("a mail without its facts: %r" % raw[:2000])
            mid = int(facts["monitorid"])
            seen = views(c, mid)
            _, out = compare(msg, facts, seen, failing.get(mid))
            if facts["recover"] == "true":
                recovered.add(mid)
            else:
                failing[mid] = seen
            results.append({"subject": str(msg["Subject"]), "defects": defects, "facts": out,
                            "raw": raw.decode("utf-8", "replace")})
        # The counts a recovery mail gives are those of the failure's last test: read them as it goes on.
        for mid in set(failing) - recovered:
            now = views(c, mid)
            if now["status data"]["state.text"] != "up":
                failing[mid] = now
        if not closed and 11 in failing:
            doors.pop(13).close()
            closed = True
        annex = status_data(c, devices[13]).get(13, {})
        if 10 not in doors and {10, 11, 12} <= set(failing) and int(annex.get("mon.failures") or 0) >= 2 and \
                status_data(c, devices[10]).get(10, {}).get("state.text") == "lost":
            doors[10], doors[11] = Door(ports[10]), Door(ports[11])
        if 13 in failing and 13 not in doors:
            doors[13] = Door(ports[13])
        if not fresh:
            time.sleep(0.2)
    print(json.dumps({"mails": results}))


main()
