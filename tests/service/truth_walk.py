"""The one-truth walk: after each change an administrator makes, every view of the same containers
and monitors is read at one moment and put in the same words, so that the test can compare them.

The views: the status data (ajax/json, read by json) and the status set (ajax/get, read by
ElementTree) of a plain HTTP session signed in through the login form; the SOAP status service
(GetGroup and GetMonitors, HTTP Digest, read by ElementTree); the group tree's data (ajax/gettree);
the root's dashboard (ajax/dashboard);
and the groups, detail and NOC views as headless Chromium draws them, read from the page
(html.parser over the drawn document). A moment counts once two readings of every view in a row
agree with each other; the views are then compared by the test.

Each view gives, per container c of the job: "c<id>" the counts "up,warn,down,lost,offline" of the
monitors it counts, "s<id>" and "n<id>" the
container's state word and name, for a device "m<id>" its monitors as
"id=word/name" joined by blanks in id order and "w<id>" how many of them fail (down or lost; none
when none), and "d1" the root's "total,up,warn,failing" of every monitor. The dashboard is the
root's, its summary and its list of devices with failures.

usage: truth_walk.py JOB.json   (prints one JSON object: {"moments": [...]} or {"error": ...})
JOB: base, user, password, profile, containers (ids whose monitors are counted), devices (those of
them that are devices), groups (ids the groups view shows), changes ([{name, kind: "form"|"soap", ...}]).
"""
import html.parser
import json
import re
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET

import chromium
from route_walk import Client
import requests
from requests.auth import HTTPDigestAuth

NS = "http://kestrix.invalid/soap/"
# The status code of a row, as the views write it, in the status service's words.
WORDS = {0: "lost", 1: "down", 2: "warn", 3: "suspended", 4: "maintenance", 5: "uninitialized", 6: "up",
         7: "disabled"}
# A container's judged state; the views that judge none say so in their own words.
JUDGED = ("lost", "down", "warn", "up")

job = json.load(open(sys.argv[1]))
base = job["base"]
port = urllib.parse.urlsplit(base).port


def get(c, path):
    return c.send("GET", path.replace("{sid}", c.sid))[1]


def soap(service, op, args):
    env = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
           'envelope/"><soap:Body><%s xmlns="%s">%s</%s></soap:Body></soap:Envelope>' % (op, NS, args, op))
    r = requests.post(base + "/soap/%s.asmx" % service, data=env.encode(), timeout=60,
                      headers={"Content-Type": "text/xml; charset=utf-8", "SOAPAction": '"%s%s"' % (NS, op)},
                      auth=HTTPDigestAuth(job["user"], job["password"]))
    return r.status_code, ET.fromstring(r.content)


def local(e):
    return e.tag.split("}")[-1]


def counts(up, warn, down, lost, offline):
    return "%d,%d,%d,%d,%d" % (up, warn, down, lost, offline)


def monitor_list(pairs):
    return " ".join("%s=%s/%s" % (i, w, n) for i, w, n in sorted(pairs, key=lambda p: int(p[0])))


def container_word(code):
    word = WORDS.get(code, "unknown")
    return word if word in JUDGED else "none"


# ---- the views ----

def json_view(c):
    out = {}
    for cid in job["devices"]:
        text = get(c, "/cfg/cgi?sid={sid}&area=ajax&action=json&q=%d&c=p(name)" % cid)
        d = json.loads(text)
        s = d["Summary"]
        out["c%d" % cid] = counts(s["up"], s["warn"], s["down"], s["lost"], s["offline"])
        out["m%d" % cid] = monitor_list([(str(r["r"]["id"]), WORDS.get(r["r"]["s"], "unknown"), r["v"][0])
                                         for r in d["rs"] if "m" in r["r"]["rel"]])
    text = get(c, "/cfg/cgi?sid={sid}&area=ajax&action=json&k=groups&c=p(name)")
    for r in json.loads(text)["rs"]:
        if r["r"]["id"] in job["groups"]:
            out["s%d" % r["r"]["id"]] = container_word(r["r"]["s"])
            out["n%d" % r["r"]["id"]] = r["v"][0]
    return out


def xml_view(c):
    out = {}
    for cid in job["devices"]:
        text = get(c, "/cfg/cgi?sid={sid}&area=ajax&action=get&q=%d&c=p(name)" % cid)
        s = ET.fromstring(text)
        m = s.find("summary")
        out["c%d" % cid] = counts(*(int(m.get(k)) for k in ("up", "warn", "down", "lost", "offline")))
        out["m%d" % cid] = monitor_list([(r.get("n"), WORDS.get(int(r.get("s")), "unknown"),
                                          (r.findall("c") or [None])[0].text or "")
                                         for r in s.findall("r") if "m" in r.get("rel")])
    text = get(c, "/cfg/cgi?sid={sid}&area=ajax&action=get&k=groups")
    for r in ET.fromstring(text).findall("r"):
        if int(r.get("n")) in job["groups"]:
            out["s%d" % int(r.get("n"))] = container_word(int(r.get("s")))
    return out


def soap_view():
    out = {}
    for cid in set(job["containers"]) | set(job["groups"]):
        _, root = soap("status", "GetGroup", "<id>%d</id>" % cid)
        info = {local(e): e.text for e in next(x for x in root.iter() if local(x) == "info")}
        get = lambda k: int(info.get(k) or 0)
        if cid in job["containers"]:
            out["c%d" % cid] = counts(get("m_ok"), get("m_warn"), get("m_down"), get("m_lost"), get("m_offline"))
        if cid in job["groups"]:
            out["s%d" % cid] = info["status"] if info["status"] in JUDGED else "none"
            out["n%d" % cid] = info.get("name") or ""
    # The root group counts every monitor, as the dashboard's summary of it does.
    _, root = soap("status", "GetGroup", "<id>1</id>")
    info = {local(e): int(e.text or 0) for e in next(x for x in root.iter() if local(x) == "info") if local(e).startswith("m_")}
    out["d1"] = "%d,%d,%d,%d" % (info["m_total"], info["m_ok"], info["m_warn"], info["m_down"] + info["m_lost"])
    for cid in job["devices"]:
        _, root = soap("status", "GetGroup", "<id>%d</id>" % cid)
        info = {local(e): e.text for e in next(x for x in root.iter() if local(x) == "info")}
        failing = int(info.get("m_down") or 0) + int(info.get("m_lost") or 0)
        if failing:
            out["w%d" % cid] = str(failing)
    for cid in job["devices"]:
        _, root = soap("status", "GetMonitors", "<groupid>%d</groupid><bTroubleOnly>false</bTroubleOnly>" % cid)
        pairs = []
        for e in root.iter():
            if local(e) == "rtMonitor":
                v = {local(x): x.text or "" for x in e}
                if v["ismember"] == "true":
                    pairs.append((v["id"], v["status"], v["name"]))
        out["m%d" % cid] = monitor_list(pairs)
    return out


class Drawn(html.parser.HTMLParser):
    """The rows (id, data-s, cell texts) and the summary of a drawn status page."""

    def __init__(self):
        super().__init__()
        self.rows, self.summary, self.boxes = [], "", []
        self.row = None
        self.cell = None
        self.in_summary = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if self.in_summary:
            self.in_summary += 1
        if tag == "p" and a.get("id") == "summary":
            self.in_summary = 1
        if tag == "tr" and (a.get("id") or "").startswith("r") and a.get("data-s") is not None:
            self.row = [a["id"][1:], int(a["data-s"]), []]
        elif tag in ("td", "th") and self.row is not None:
            self.cell = ""

    def handle_endtag(self, tag):
        if self.in_summary:
            self.in_summary -= 1
        if tag in ("td", "th") and self.row is not None and self.cell is not None:
            self.row[2].append(self.cell.strip())
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.rows.append(self.row)
            self.row = None

    def handle_data(self, data):
        if self.in_summary:
            self.summary += data
        if self.cell is not None:
            self.cell += data


def drawn(d, path):
    d.get(base + path.replace("{sid}", browser_sid))
    chromium.until(d, say, "the view drawn on " + path,
                   "document.getElementById('updated') && document.getElementById('updated').getAttribute('data-utc')",
                   seconds=30)
    p = Drawn()
    p.feed(d.page_source)
    return p


def summary_counts(text):
    n = {k: int(v) for k, v in re.findall(r"(Up|Warn|Down|Lost|Offline): (\d+)", text)}
    return counts(n.get("Up", 0), n.get("Warn", 0), n.get("Down", 0), n.get("Lost", 0), n.get("Offline", 0))


def browser_view(d, mode):
    out = {}
    if mode == "groups":
        p = drawn(d, "/stats/cgi?sid={sid}&area=stats&action=groups")
        for rid, s, cells in p.rows:
            if int(rid) in job["groups"]:
                out["s%s" % rid] = container_word(s)
                out["n%s" % rid] = cells[0] if cells else ""
        return out
    for cid in job["containers"]:
        p = drawn(d, "/stats/cgi?sid={sid}&area=stats&action=%s&id=%d" % (mode, cid))
        out["c%d" % cid] = summary_counts(p.summary)
        if mode == "detail" and cid in job["devices"]:
            # Rows of dependencies say so beside their name; the container's own are those without.
            out["m%d" % cid] = monitor_list([(rid, WORDS.get(s, "unknown"), cells[0]) for rid, s, cells in p.rows
                                             if cells and not cells[0].endswith(" dependency")])
    return out


def dashboard_view(c):
    """The root's dashboard: its summary of the monitors and its list of devices with failures."""
    text = get(c, "/cfg/cgi?sid={sid}&area=ajax&action=dashboard")
    out = {}
    for kind, data in re.findall(r"dashitems\.push\(\{id:t1,t:'(\w+)'\}\);dashctx\[t1\]=(\{.*?\});(?=t1=|\}\)\(\)|$)",
                                 text):
        if kind == "summary_counts":
            m = json.loads(data)["monitors"]
            out["d1"] = "%s,%s,%s,%s" % (m["total"], m["up"], m["warn"], m["down"])
        elif kind == "memberlist":
            for row in json.loads(data)["table"]:
                if int(row["id"]) in job["groups"]:
                    out["n%s" % row["id"]] = row["lbl"]
                    out["s%s" % row["id"]] = icon_word(row["ico"])
        elif kind == "devicelist_withdown":
            for row in json.loads(data)["table"]:
                if int(row["id"]) in job["devices"]:
                    out["w%s" % row["id"]] = row["down"]
                    out["n%s" % row["id"]] = row["lbl"]
                    out["s%s" % row["id"]] = icon_word(row["ico"])
    return out


def icon_word(ico):
    # A container's icon key: its state's code, then its kind.
    return container_word(int(ico.split("_")[0]))


def tree_view(c):
    """The group tree's data as the tree page loads it: the root and the containers below it."""
    text = get(c, "/cfg/cgi?sid={sid}&area=ajax&action=gettree")
    m = re.search(r"_tree_data = (\[.*?\]); _tree_data", text)
    out = {}
    todo = json.loads(m.group(1)) if m else []
    while todo:
        node = todo.pop()
        todo += node.get("nodes", [])
        if int(node["id"]) in job["groups"]:
            out["n%s" % node["id"]] = node["lbl"]
            out["s%s" % node["id"]] = icon_word(node["ico"])
    return out


def reading(c, d):
    return {"json": json_view(c), "xml": xml_view(c), "soap": soap_view(), "dashboard": dashboard_view(c),
            "tree": tree_view(c),
            "groups page": browser_view(d, "groups"), "detail page": browser_view(d, "detail"),
            "noc page": browser_view(d, "noc")}


# ---- the changes ----

def change(c, ch):
    if ch["kind"] == "form":
        r, _ = c.send("POST", ch["path"].replace("{sid}", c.sid), ch.get("body", ""))
        return r.status in (200, 303)
    status, root = soap("config", ch["op"], ch["args"])
    return status == 200


notes = []


def say(text):
    notes.append(text)


def main():
    global browser_sid
    c = Client(int(port))
    if not c.sign_in(job["user"], job["password"]):
        print(json.dumps({"error": "the data session could not sign in"}))
        return
    d = chromium.start(job["profile"])
    moments = []
    try:
        d.set_page_load_timeout(60)
        browser_sid = chromium.session_of(chromium.sign_in(d, base, job["user"], job["password"], seconds=30))
        if not browser_sid:
            print(json.dumps({"error": "the browser could not sign in"}))
            return
        for ch in [{"name": "start"}] + job["changes"]:
            done = True if "kind" not in ch else change(c, ch)
            # The monitors a change lets go of are tested again; their views settle when two
            # readings in a row agree.
            last, settled, end = None, False, time.time() + ch.get("settle", 60)
            while time.time() < end:
                now = reading(c, d)
                if now == last and all(now[v] for v in now):
                    settled = ch.get("until") is None or ch["until"] in json.dumps(now["json"])
                    if settled:
                        break
                last = now
                time.sleep(0.5)
            moments.append({"name": ch["name"], "done": done, "settled": settled, "views": last})
    finally:
        d.quit()
    print(json.dumps({"moments": moments, "notes": notes}))


browser_sid = ""
main()
