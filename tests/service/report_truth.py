"""The report-against-pages walk: a TCP monitor tested every second passes against the walk's
listener, fails once the listener is closed, and is paused from the monitors' suspend action, so that
its figures stand still. Once the minute of the pause is over (the report's hour ends with the last
whole minute), the walk has the reporting service render the quick report of the monitor through
the report browser, reads it with Python's html.parser, and reads at the same moment the monitor's
dashboard detail item (ajax/dashboard), the status data (ajax/json) and the SOAP status service's
GetMonitor and GetMonitors (HTTP Digest), and the list of the SmartGroup of offline monitors, whose
members the service keeps between requests. Then the monitor's dashboard has the reporting service
draw its performance chart for the session: the walk follows the dashboard's event as the page does
(self/waitjs) and reads the chart's script (report.js: picture, average, weight) and page
(report.htm: the time spans and the tests under the chart), and the log pages list the log folder
and send the main log. Then the device is renamed through the
SOAP configuration service's GroupEdit and the report rendered again.

usage: report_truth.py JOB.json   (prints one JSON object, with "error" when the walk stopped)
JOB: base, user, password, port (the listener's), monitor, device, paused_group (the SmartGroup of
offline monitors), zone (the service's, TZ), log (the main log's name), ready (a file the walk writes once
its listener is open; the service starts then).
"""
import datetime
import html.parser
import json
import re
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET
import zoneinfo

import requests
from requests.auth import HTTPDigestAuth
from route_walk import Client
from truth_peers import Door, detail, signed_in

NS = "http://kestrix.invalid/soap/"
job = json.load(open(sys.argv[1]))
base, mid, device = job["base"], int(job["monitor"]), int(job["device"])
out = {}


def fail(text):
    out["error"] = text
    print(json.dumps(out))
    sys.exit(0)


def until(what, seconds, check):
    end = time.time() + seconds
    while time.time() < end:
        got = check()
        if got:
            return got
        time.sleep(0.2)
    fail("waited %d s for %s" % (seconds, what))


def soap(op, args, service="status"):
    env = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
           'envelope/"><soap:Body><%s xmlns="%s">%s</%s></soap:Body></soap:Envelope>' % (op, NS, args, op))
    r = requests.post(base + "/soap/%s.asmx" % service, data=env.encode(), timeout=60,
                      headers={"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s%s"' % (NS, op)},
                      auth=HTTPDigestAuth(job["user"], job["password"]))
    return ET.fromstring(r.content)


def local(tag):
    return tag.split("}")[-1]


def soap_monitor():
    body = soap("GetMonitor", "<id>%d</id>" % mid)
    values = {}
    for e in body.iter():
        if local(e.tag) in ("name", "type", "status"):
            values[local(e.tag)] = e.text or ""
    return values


def soap_listed():
    body = soap("GetMonitors", "<groupid>%d</groupid><bTroubleOnly>false</bTroubleOnly>" % device)
    for e in body.iter():
        if local(e.tag) == "rtMonitor":
            v = {local(x.tag): x.text or "" for x in e}
            if v.get("id") == str(mid):
                return v
    return None


COLS = ["name", "mon.parent.name", "state.text", "mon.critfailures"]


def status_data(c):
    q = "&".join("c=" + urllib.parse.quote("p(%s)" % k) for k in COLS)
    text = c.send("GET", "/cfg/cgi?sid=%s&area=ajax&action=json&q=%d&%s" % (c.sid, device, q))[1]
    for r in json.loads(text)["rs"]:
        if r["r"]["id"] == mid:
            return dict(zip(COLS, r["v"]))
    return None


def listed(c, container):
    """The ids of the monitors a container's status list shows."""
    text = c.send("GET", "/cfg/cgi?sid=%s&area=ajax&action=json&q=%d&nohide=true" % (c.sid, container))[1]
    return sorted(r["r"]["id"] for r in json.loads(text)["rs"] if "m" in r["r"]["rel"])


class Report(html.parser.HTMLParser):
    """The report's title, its chart averages ("Avg: ..., Wgt: ...") and its tables, each a list of
    rows of cell texts under the table's title."""

    def __init__(self):
        super().__init__()
        self.skip, self.title, self.text = 0, "", []
        self.tables, self.row, self.cell = [], None, None
        self.in_title = False

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        elif tag == "title":
            self.in_title = True
        elif tag == "table" and "tbl" in (dict(attrs).get("class") or "").split():
            self.tables.append({"after": " ".join(self.text[-3:]), "rows": []})
        elif tag == "tr" and self.tables:
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skip -= 1
        elif tag == "title":
            self.in_title = False
        elif tag in ("td", "th") and self.cell is not None:
            self.row.append(" ".join("".join(self.cell).split()))
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.tables[-1]["rows"].append(self.row)
            self.row = None

    def handle_data(self, data):
        if self.skip:
            return
        if self.in_title:
            self.title += data
            return
        if self.cell is not None:
            self.cell.append(data)
        if data.strip():
            self.text.append(data.strip())


def rendered(c):
    r, text = c.send("GET", "/stats/cgi?sid=%s&area=recent&action=frame&for=%d" % (c.sid, mid))
    if r.status != 303 or "action=view" not in (r.getheader("Location") or ""):
        fail("the quick report was not asked for: %d %s" % (r.status, r.getheader("Location")))
    view = urllib.parse.urlsplit(r.getheader("Location"))
    path = view.path + "?" + view.query

    def done():
        text = c.send("GET", path)[1]
        return text if "rptstatus" not in text else None
    return until("the rendered report", 120, done)


def js_fields(text):
    """The single-quoted texts of a script object literal, as JSON string bodies."""
    return {k: json.loads('"' + v.replace("\\'", "'") + '"') for k, v in re.findall(r"(\w+):'((?:[^'\\]|\\.)*)'", text)}


def spans(page):
    """The report's time spans (KX.nv.ts): name, range text, length and start, and the range's edges
    as Python writes them in the service's zone."""
    zone = zoneinfo.ZoneInfo(job["zone"])

    def local(t):
        return datetime.datetime.fromtimestamp(t, zone).strftime("%Y/%m/%d,%H:%M:%S;")
    return [{"n": n, "range": r, "dist": int(d), "utc": int(u), "local": local(int(u)) + local(int(u) + int(d))}
            for n, r, d, u in re.findall(r"\{ n: '([^']*)', range: '([^']*)', dist: (\d+), utc: (\d+) \}", page)]


def points(page, of):
    """The tests under the charts of an object (KX.nv.dp): start, state letter, items, duration."""
    m = re.search(r"\{id:'%d',uord:(\d+),pts:\[(.*?)\]\}" % of, page, re.S)
    if not m:
        return None
    base = int(m.group(1))
    return [{"start": base + int(o), "state": t.split(";")[0], "items": t.split(";")[1:-1], "duration": int(d)}
            for o, t, d in re.findall(r"(\d+),'([^']*)',(\d+)", m.group(2))]


def dashboard_chart(c):
    """The monitor's dashboard as its page asks for it, then the charts the reporting service drew
    for that request, fetched as the page's long poll fetches them. Asked inside a minute, so that an
    hour cut to whole minutes would show."""
    until("a moment inside the minute", 70, lambda: 15 <= time.time() % 60 < 45)
    asked = int(time.time())
    text = c.send("GET", "/cfg/cgi?sid=%s&area=ajax&action=dashboard&tid=%d" % (c.sid, mid))[1]
    answered = int(time.time()) + 1
    got = {"asked": asked, "answered": answered}
    m = re.search(r"t:'performance_chart'[^;]*\);dashctx\[t1\]=\{(.*?)\};", text)
    got["item"] = m.group(1) if m else None
    # The monitor's history, its times (the service's local time) also in UTC seconds.
    zone = zoneinfo.ZoneInfo(job["zone"])

    def utc(text, pattern):
        return int(datetime.datetime.strptime(text, pattern).replace(tzinfo=zone).timestamp())
    m = re.search(r"t:'monitor_history'\}\);dashctx\[t1\]=(\{.*?\]\});", text)
    got["history"] = json.loads(m.group(1)) if m else None
    for e in (got["history"] or {}).get("changes", []) + (got["history"] or {}).get("alerts", []):
        e["utc"] = utc(e["time"], "%Y-%m-%d %H:%M:%S")
    m = re.search(r"last_run:'((?:[^'\\]|\\.)*)'", text)
    got["last_run"] = utc(json.loads('"' + m.group(1) + '"'), "%Y/%m/%d,%H:%M:%S") if m else None
    event = re.search(r"KX\.nv\.dashevt='(\d+)'", text)
    if not event:
        fail("the dashboard started no chart render: " + text[-300:])

    def drawn():
        r, body = c.send("GET", "/cfg/cgi?sid=%s&area=self&action=waitjs&evtid=%s&delay=20&redir=true" %
                         (c.sid, event.group(1)))
        if r.status in (301, 302, 303, 307):
            return r.getheader("Location")
        if "inprogress" not in body:
            fail("the dashboard's charts were not drawn: " + body)
        return None
    script = urllib.parse.urlsplit(until("the dashboard's charts", 120, drawn)).path
    r, js = c.send("GET", script)
    got["cells"] = [js_fields(x) for x in re.findall(r"_cells\.push\(\{(.*?)\}\);", js)]
    for cell in got["cells"]:
        cell["seconds"] = seconds(cell.get("weight", ""))
    r, page = c.send("GET", script.rsplit("/", 1)[0] + "/report.htm")
    if r.status != 200:
        fail("the dashboard's chart page was not served: %d" % r.status)
    got["spans"] = spans(page)
    got["points"] = points(page, mid)
    return got


class LogRows(html.parser.HTMLParser):
    """The rows of the log file list: name, size and time as the row's data carry them, and the
    texts of its name and time cells."""

    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and a.get("class") == "file":
            self.rows.append({"name": a.get("data-name"), "length": int(a.get("data-length") or -1),
                              "time": int(a.get("data-time") or -1), "cells": {}})
        elif tag == "td" and self.rows and a.get("class") in ("name", "time"):
            self.cell = a["class"]
            self.rows[-1]["cells"][self.cell] = ""

    def handle_endtag(self, tag):
        if tag == "td":
            self.cell = None

    def handle_data(self, data):
        if self.cell:
            self.rows[-1]["cells"][self.cell] += data


def log_pages(c):
    """The log folder's list, each file's time also as Python writes it in the service's zone, and
    the main log as the view page sends it, with its runtime events read: the time of each line
    (the service's local time) in UTC seconds, its title and its fields."""
    zone = zoneinfo.ZoneInfo(job["zone"])
    rows = LogRows()
    rows.feed(c.send("GET", "/cfg/cgi?sid=%s&area=logs&action=list" % c.sid)[1])
    for r in rows.rows:
        r["local"] = datetime.datetime.fromtimestamp(r["time"], zone).strftime("%Y-%m-%d %H:%M")
    r, text = c.send("GET", "/cfg/cgi?sid=%s&area=logs&action=view&sel=%s&lines=100000" %
                     (c.sid, urllib.parse.quote(job["log"])))
    events = []
    for line in text.splitlines():
        m = re.match(r"\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3}\] \[TID \d+\] \[info\] (.*?) \| (.*)$", line)
        if not m:
            continue
        at = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S").replace(tzinfo=zone)
        fields = dict(re.findall(r"(\w+)\(((?:[^()]|\([^()]*\))*)\)", m.group(3)))
        events.append({"utc": int(at.timestamp()), "title": m.group(2), "fields": fields})
    return {"list": rows.rows, "view_status": r.status, "view": text, "events": events}


def seconds(text):
    """A duration text of the report ("1 h 2 min 5 s") in seconds; None for "--"."""
    words = text.split()
    if not words or len(words) % 2:
        return None
    unit = {"d": 86400, "h": 3600, "min": 60, "s": 1}
    return sum(int(n) * unit[u] for n, u in zip(words[::2], words[1::2]))


def figures(rep):
    """What the report states: the names of its title, the hour's totals, the charts' averages and
    the failure events."""
    m = re.match(r"Hour Report :: Monitor (.*) on (.*) :: (.*)$", rep.title.strip())
    got = {"title": rep.title.strip()}
    if m:
        got["monitor"], got["device"], got["type"] = m.groups()
    for t in rep.tables:
        for row in t["rows"]:
            if row and row[0] == "Totals" and len(row) == 6 and "totals" not in got:
                got["totals"] = {"availability": row[1], "coverage": seconds(row[2]), "uptime": seconds(row[3]),
                                 "downtime": seconds(row[4]), "rtt": row[5]}
            if len(row) == 3 and row[0] not in ("", "Time"):
                when = int(time.mktime(time.strptime(row[0], "%A, %B %d, %Y %H:%M:%S")))
                got.setdefault("events", []).append({"start": when, "duration": seconds(row[1]), "reason": row[2]})
    got["charts"] = [{"avg": a, "weight": seconds(w)} for a, w in
                     re.findall(r"Avg: ([^,]*), Wgt: ([^|]*?)\s*(?:\||$)", " | ".join(rep.text))]
    return got


def main():
    door = Door(int(job["port"]))
    open(job["ready"], "w").write("ready")
    c = Client(int(urllib.parse.urlsplit(base).port))
    until("the sign-in", 150, lambda: signed_in(c, job["user"], job["password"]))
    until("four passed tests", 60, lambda: door.accepted >= 4)
    out["paused_group_before"] = listed(c, int(job["paused_group"]))
    door.close()
    until("two failed tests", 60, lambda: int((status_data(c) or {}).get("mon.critfailures") or 0) >= 2)
    r, _ = c.send("POST", "/cfg/cgi?sid=%s&area=monitors&action=suspend&duration=3600" % c.sid, "id=%d" % mid)
    paused = time.time()
    until("the pause", 30, lambda: (status_data(c) or {}).get("state.text") == "suspended")
    out["paused"], out["pause_seen"] = int(paused), int(time.time()) + 1
    out["paused_group_after"] = listed(c, int(job["paused_group"]))
    # The report's hour ends with the last whole minute, and a last result ending at most 5 s before
    # that end is bridged to it: the minute must end well past the pause (a test's span is a few
    # seconds here), and the statistics be written out (every 10 s) since.
    until("the minute after the pause", 150,
          lambda: int(time.time()) // 60 * 60 > int(paused) + 20 and time.time() > paused + 11)
    page = rendered(c)
    rep = Report()
    rep.feed(page)
    out["report"] = figures(rep)
    out["report"]["spans"] = spans(page)
    out["detail"] = detail(c, mid)
    out["status"] = status_data(c)
    out["soap_one"] = soap_monitor()
    out["soap_list"] = soap_listed()
    out["dashboard"] = dashboard_chart(c)
    out["logs"] = log_pages(c)
    # The device renamed through the SOAP configuration service: the next report and the pages
    # name it anew.
    edited = soap("GroupEdit", "<Settings><device><id>%d</id><typeid>3899973</typeid><nv><ui><name>web two</name></ui>"
                  "<addr>127.0.0.1</addr></nv><parentid>3</parentid></device></Settings>" % device, "config")
    out["renamed"] = [e.text for e in edited.iter() if local(e.tag) == "GroupEditResult"]
    rep = Report()
    rep.feed(rendered(c))
    out["report_after"] = figures(rep)
    out["detail_after"] = detail(c, mid)
    out["status_after"] = status_data(c)
    print(json.dumps(out))


main()
