"""SOAP clients of a running kxservice: python3-zeep builds its clients from "?wsdl" of both
services (fetched with requests' HTTPDigestAuth) and calls every action; urllib's
HTTPDigestAuthHandler sends raw envelopes. Prints one "name value" line per observation and
"FAIL ..." lines for broken expectations; the C++ test reads both.

usage: soap_clients.py zeep|raw|errors|attacks|flood|status BASE [ids...]
       soap_clients.py monitors BASE USER PASSWORD GROUP
"""
import hashlib
import http.client
import json
import sys
import urllib.error
import urllib.request

NS = "http://kestrix.invalid/soap/"
fails = []


def check(name, got, want):
    if got != want:
        fails.append("%s: got %r, want %r" % (name, got, want))


def out(name, value):
    print(name, json.dumps(value))


def zeep_run(base):
    import requests
    from lxml import etree
    from requests.auth import HTTPDigestAuth
    from zeep import Client
    from zeep.exceptions import Fault
    from zeep.transports import Transport

    s = requests.Session()
    s.auth = HTTPDigestAuth("Admin", "secret")
    cfg = Client(base + "/soap/config.asmx?wsdl", transport=Transport(session=s)).service
    g = requests.Session()
    g.auth = HTTPDigestAuth("Guest", "g")
    status = Client(base + "/soap/status.asmx?wsdl", transport=Transport(session=g)).service

    def el(text):
        return {"_value_1": etree.fromstring(text)}

    def refused(op, **args):
        try:
            return "no fault: %r" % op(**args)
        except Fault as f:
            return f.message

    def ids(*v):
        return {"long": list(v)}

    def seq(result, name):
        # zeep hands a one-member sequence over as its list.
        if result is None:
            return []
        if isinstance(result, list):
            return result
        return result[name] or []

    def longs(result):
        return list(seq(result, "long"))

    def items(result):
        if result is None:
            return None
        return [{c.tag.split("}")[-1]: c.text for c in e} for e in seq(result, "_value_1")]

    def view(result):
        # The record under its wrapper, as {name: text} of its values.
        rec = seq(result, "_value_1")[0]
        return {c.tag.split("}")[-1]: c.text for c in rec}

    # Containers.
    gid = cfg.GroupAdd(Settings=el("<g><typeid>3899997</typeid><nv><ui><name>api group</name></ui></nv></g>"))
    check("GroupAdd", gid > 0, True)
    g2 = cfg.GroupAdd(Settings=el("<g><typeid>3899997</typeid><parentid>%d</parentid><nv><ui><name>doomed</name></ui></nv></g>" % gid))
    check("GroupEdit", cfg.GroupEdit(Settings=el("<g><id>%d</id><typeid>3899997</typeid><nv><ui><name>edited group</name></ui></nv></g>" % gid)), True)
    check("GroupView", view(cfg.GroupView(group_id=gid))["id"], str(gid))
    check("GroupList", gid in longs(cfg.GroupList()), True)
    check("GroupListDesc", any(i["id"] == str(gid) and i["name"] == "edited group" for i in items(cfg.GroupListDesc())), True)
    check("GroupListMembers", longs(cfg.GroupListMembers(group_id=gid)), [g2])
    check("GroupListMembersDesc", [i["name"] for i in items(cfg.GroupListMembersDesc(group_id=gid))], ["doomed"])

    # Monitors.
    mon = ("<monitor><id>0</id><typeid>31</typeid><enabled>false</enabled><parentid>%d</parentid><testing><up>60</up><warn>60</warn>"
           "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>1</maxalerts><maxtest>10</maxtest>"
           "<nv><ui><name>%s</name></ui><addr>127.0.0.1</addr><port>1</port></nv></monitor>")
    mid = cfg.MonitorAdd(Settings=el(mon % (gid, "api monitor")))
    m2 = cfg.MonitorAdd(Settings=el(mon % (gid, "second")))
    m3 = cfg.MonitorAdd(Settings=el(mon % (2, "on the device")))
    check("MonitorAdd", min(mid, m2, m3) > 0, True)
    check("MonitorEdit", cfg.MonitorEdit(Settings=el((mon % (gid, "edited monitor")).replace("<id>0</id>", "<id>%d</id>" % mid))), True)
    check("MonitorView", view(cfg.MonitorView(mon_id=mid)).get("parentid"), str(gid))
    check("MonitorList", {mid, m2, m3} <= set(longs(cfg.MonitorList())), True)
    check("MonitorListDesc", any(i["name"] == "edited monitor" for i in items(cfg.MonitorListDesc())), True)
    check("GroupAddMembers", cfg.GroupAddMembers(group_id=1, monitor_ids=ids(m2)), True)
    check("GroupDelMembers", cfg.GroupDelMembers(group_id=gid, monitor_ids=ids(m2)), True)
    check("GroupAddDepends", cfg.GroupAddDepends(group_id=gid, ids=ids(mid, m2)), True)
    check("GroupListDepends", longs(cfg.GroupListDepends(group_id=gid)), [mid, m2])
    check("GroupListDependsDesc", [i["id"] for i in items(cfg.GroupListDependsDesc(group_id=gid))], [str(mid), str(m2)])
    check("GroupDelDepends", cfg.GroupDelDepends(group_id=gid, ids=ids(m2)), True)
    check("GroupDelDepends refused", refused(cfg.GroupDelDepends, group_id=gid, ids=ids(m2)),
          "the change was refused - the id %d is not among the dependencies of group %d" % (m2, gid))
    check("MonitorDel", cfg.MonitorDel(mon_ids=ids(m3)), True)
    check("GroupDel", cfg.GroupDel(group_ids=ids(g2)), True)

    # Profiles and alerts.
    pid = cfg.ProfileAdd(Settings=el("<p><typeid>3899990</typeid><nv><ui><name>api profile</name></ui></nv></p>"))
    p2 = cfg.ProfileAdd(Settings=el("<p><typeid>3899990</typeid><nv><ui><name>doomed profile</name></ui></nv></p>"))
    check("ProfileEdit", cfg.ProfileEdit(Settings=el("<p><id>%d</id><typeid>3899990</typeid><nv><ui><name>edited profile</name></ui></nv></p>" % pid)), True)
    check("ProfileView", view(cfg.ProfileView(profile_id=pid))["id"], str(pid))
    check("ProfileList", {pid, p2} <= set(longs(cfg.ProfileList())), True)
    check("ProfileListDesc", any(i["name"] == "edited profile" for i in items(cfg.ProfileListDesc())), True)
    alert = "<a><typeid>1000001</typeid><id>%d</id><nv><ui><name>%s</name></ui></nv></a>"
    aid = cfg.AlertAdd(Settings=el(alert % (0, "api alert")), profile_id=pid)
    a2 = cfg.AlertAdd(Settings=el(alert % (0, "doomed alert")), profile_id=pid)
    check("AlertAdd", min(aid, a2) > 0, True)
    check("AlertEdit", cfg.AlertEdit(Settings=el((alert % (aid, "edited alert")).replace("</a>", "<parentid>%d</parentid></a>" % pid))), True)
    av = seq(cfg.AlertView(alert_id=aid), "_value_1")[0]
    check("AlertView", (av.tag.split("}")[-1], av[0].tag.split("}")[-1]), ("alerts", "alert"))
    check("ProfileListMembers", longs(cfg.ProfileListMembers(profile_id=pid)), [aid, a2])
    check("ProfileListMembersDesc", [i["name"] for i in items(cfg.ProfileListMembersDesc(profile_id=pid))], ["edited alert", "doomed alert"])
    check("ProfileDelMembers", cfg.ProfileDelMembers(profile_id=pid, alert_ids=ids(aid)), True)
    check("ProfileAddMembers", cfg.ProfileAddMembers(profile_id=pid, alert_ids=ids(aid)), True)
    check("ProfileAddMembers refused", refused(cfg.ProfileAddMembers, profile_id=pid, alert_ids=ids(mid)),
          "the change was refused - the id %d names no alert" % mid)
    check("ProfileAddBehalfof", cfg.ProfileAddBehalfof(profile_id=pid, ids=ids(mid, gid)), True)
    check("ProfileListBehalfof", longs(cfg.ProfileListBehalfof(profile_id=pid)), [mid, gid])
    check("ProfileListBehalfofDesc", [i["name"] for i in items(cfg.ProfileListBehalfofDesc(profile_id=pid))], ["edited monitor", "edited group"])
    check("ProfileDelBehalfof", cfg.ProfileDelBehalfof(profile_id=pid, ids=ids(gid)), True)
    check("AlertDel", cfg.AlertDel(alert_ids=ids(a2)), True)
    check("ProfileDel", cfg.ProfileDel(profile_ids=ids(p2)), True)

    # Maintenance windows.
    maint = ("<m><typeid>3899987</typeid><id>%d</id><nv><actiontype>wait</actiontype><ui><name>%s</name></ui></nv><type>daily</type>"
             "<tz>1300824711</tz><activefrom>1704067200</activefrom><until><type>never</type></until><start><hours>23</hours></start>"
             "<duration><hours>1</hours></duration><daily><recurrence>1</recurrence></daily></m>")
    wid = cfg.MaintenanceAdd(Settings=el(maint % (0, "api window")))
    w2 = cfg.MaintenanceAdd(Settings=el(maint % (0, "doomed window")))
    check("MaintenanceAdd", min(wid, w2) > 0, True)
    check("MaintenanceEdit", cfg.MaintenanceEdit(Settings=el(maint % (wid, "edited window"))), True)
    check("MaintenanceView", view(cfg.MaintenanceView(maint_id=wid))["id"], str(wid))
    check("MaintenanceList", {wid, w2} <= set(longs(cfg.MaintenanceList())), True)
    check("MaintenanceListDesc", any(i["name"] == "edited window" for i in items(cfg.MaintenanceListDesc())), True)
    check("MaintenanceAddMembers", cfg.MaintenanceAddMembers(maint_id=wid, ids=ids(mid, gid)), True)
    check("MaintenanceDelMembers", cfg.MaintenanceDelMembers(maint_id=wid, ids=ids(gid)), True)
    check("MaintenanceListMembers", longs(cfg.MaintenanceListMembers(maint_id=wid)), [mid])
    check("MaintenanceListMembersDesc", [i["name"] for i in items(cfg.MaintenanceListMembersDesc(maint_id=wid))], ["edited monitor"])
    check("MaintenanceDel", cfg.MaintenanceDel(maint_ids=ids(w2)), True)

    # Reports.
    rpt = "<r><typeid>3899992</typeid><id>%d</id><subtype>legacy</subtype><nv><ui><name>%s</name></ui></nv></r>"
    rid = cfg.ReportAdd(Settings=el(rpt % (0, "api report")))
    r2 = cfg.ReportAdd(Settings=el(rpt % (0, "doomed report")))
    check("ReportAdd", min(rid, r2) > 0, True)
    check("ReportEdit", cfg.ReportEdit(Settings=el(rpt % (rid, "edited report"))), True)
    check("ReportView", view(cfg.ReportView(report_id=rid))["id"], str(rid))
    check("ReportList", {rid, r2} <= set(longs(cfg.ReportList())), True)
    check("ReportListDesc", any(i["name"] == "edited report" for i in items(cfg.ReportListDesc())), True)
    check("ReportAddGroups", cfg.ReportAddGroups(report_id=rid, group_ids=ids(gid, 1)), True)
    check("ReportDelGroups", cfg.ReportDelGroups(report_id=rid, group_ids=ids(1)), True)
    check("ReportAddMonitors", cfg.ReportAddMonitors(report_id=rid, monitor_ids=ids(mid, m2)), True)
    check("ReportDelMonitors", cfg.ReportDelMonitors(report_id=rid, monitor_ids=ids(m2)), True)
    check("ReportListGroups", longs(cfg.ReportListGroups(report_id=rid)), [gid])
    check("ReportListGroupsDesc", [i["name"] for i in items(cfg.ReportListGroupsDesc(report_id=rid))], ["edited group"])
    check("ReportListMonitors", longs(cfg.ReportListMonitors(report_id=rid)), [mid])
    check("ReportListMonitorsDesc", [i["name"] for i in items(cfg.ReportListMonitorsDesc(report_id=rid))], ["edited monitor"])
    check("ReportDel", cfg.ReportDel(report_ids=ids(r2)), True)

    # The status service, as a guest.
    groups = seq(status.GetGroups(), "rtGroup")
    check("GetGroups", any(r["id"] == gid and r["name"] == "edited group" for r in groups), True)
    one = status.GetGroup(id=gid)
    check("GetGroup", (one["GetGroupResult"], one["info"]["name"]), (True, "edited group"))
    check("GetGroup unknown", status.GetGroup(id=424242)["GetGroupResult"], False)
    mons = status.GetMonitors(groupid=gid, bTroubleOnly=False)
    check("GetMonitors", [(m["id"], m["ismember"], m["isdepend"]) for m in seq(mons, "rtMonitor")], [(mid, True, True)])
    m = status.GetMonitor(id=mid)
    check("GetMonitor", (m["name"], m["status"]), ("edited monitor", "disabled"))
    out("ids", {"group": gid, "group2": g2, "monitor": mid, "monitor2": m2, "monitor3": m3, "profile": pid, "profile2": p2,
                "alert": aid, "alert2": a2, "maint": wid, "maint2": w2, "report": rid, "report2": r2})


def after_run(base, ids):
    """The member lists read back after a restart."""
    import requests
    from requests.auth import HTTPDigestAuth
    from zeep import Client
    from zeep.transports import Transport

    s = requests.Session()
    s.auth = HTTPDigestAuth("Admin", "secret")
    cfg = Client(base + "/soap/config.asmx?wsdl", transport=Transport(session=s)).service
    longs = lambda r: [] if r is None else list(r) if isinstance(r, list) else list(r["long"] or [])
    check("after.GroupListDepends", longs(cfg.GroupListDepends(group_id=ids["group"])), [ids["monitor"]])
    check("after.GroupListMembers", longs(cfg.GroupListMembers(group_id=ids["group"])), [ids["monitor"]])
    check("after.ProfileListMembers", longs(cfg.ProfileListMembers(profile_id=ids["profile"])), [ids["alert"]])
    check("after.ProfileListBehalfof", longs(cfg.ProfileListBehalfof(profile_id=ids["profile"])), [ids["monitor"]])
    check("after.MaintenanceListMembers", longs(cfg.MaintenanceListMembers(maint_id=ids["maint"])), [ids["monitor"]])
    check("after.ReportListGroups", longs(cfg.ReportListGroups(report_id=ids["report"])), [ids["group"]])
    check("after.ReportListMonitors", longs(cfg.ReportListMonitors(report_id=ids["report"])), [ids["monitor"]])
    for kind, key in (("Monitor", "monitor3"), ("Profile", "profile2"), ("Maintenance", "maint2"), ("Report", "report2")):
        check("after.%sList" % kind, ids[key] in longs(getattr(cfg, kind + "List")()), False)
    check("after.GroupList", ids["group2"] in longs(cfg.GroupList()), False)
    out("after", "done")


def fault_of(body):
    """The faultcode and faultstring of a SOAP 1.1 Fault, read with Python's own XML parser."""
    import xml.etree.ElementTree as ET
    env = "{http://schemas.xmlsoap.org/soap/envelope/}"
    try:
        f = ET.fromstring(body).find(env + "Body/" + env + "Fault")
    except ET.ParseError as e:
        return ["not XML", str(e)]
    if f is None:
        return ["no Fault"]
    return [f.findtext("faultcode"), f.findtext("faultstring")]


def page_of(html):
    """The heading, the text and the links of an HTML page, read with Python's own parser."""
    from html.parser import HTMLParser

    class Reader(HTMLParser):
        def __init__(self):
            super().__init__()
            self.h1, self.text, self.links, self.tags = "", [], [], []

        def handle_starttag(self, tag, attrs):
            self.tags.append(tag)
            if tag == "a":
                self.links.append(dict(attrs).get("href"))

        def handle_endtag(self, tag):
            if self.tags and self.tags[-1] == tag:
                self.tags.pop()

        def handle_data(self, data):
            if self.tags and self.tags[-1] == "h1":
                self.h1 += data
            elif self.tags and self.tags[-1] not in ("title", "head") and data.strip():
                self.text.append(data.strip())

    r = Reader()
    r.feed(html)
    return {"h1": r.h1, "text": " ".join(r.text), "links": r.links}


def opener(user, password):
    mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
    mgr.add_password(None, BASE, user, password)
    return urllib.request.build_opener(urllib.request.HTTPDigestAuthHandler(mgr))


def post(op, path, action, body, content_type="text/xml; charset=utf-8", prolog=""):
    env = ('<?xml version="1.0" encoding="utf-8"?>%s<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
           "<soap:Body>%s</soap:Body></soap:Envelope>" % (prolog, body)).encode()
    headers = {"Content-Type": content_type}
    if action is not None:
        headers["SOAPAction"] = action
    req = urllib.request.Request(BASE + path, data=env, headers=headers)
    try:
        with op.open(req, timeout=20) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def raw_run():
    admin, pat, guest = opener("Admin", "secret"), opener("Pat", "pw"), opener("Guest", "g")
    cfg, st = "/soap/config.asmx", "/soap/status.asmx"
    code, heads, body = post(admin, cfg, '"%sMonitorList"' % NS, "<MonitorList/>")
    out("empty.body", body.decode())
    code, heads, body = post(admin, cfg, '"%sGroupList"' % NS, "<GroupList/>")
    out("list.code", code)
    out("list.type", heads.get("Content-Type"))
    out("list.body", body.decode())
    code, _, body = post(admin, cfg, "%sGroupView" % NS, "<GroupView><group_id>424242</group_id></GroupView>")
    out("view.body", body.decode())
    code, heads, body = post(admin, cfg, '"%sGroupAdd"' % NS, "<GroupAdd/>")
    out("fault.code", code)
    out("fault.type", heads.get("Content-Type"))
    out("fault.fault", fault_of(body))
    code, _, body = post(admin, st, '"%sGetGroup"' % NS, "<GetGroup><id>1x</id></GetGroup>")
    out("fault2.fault", fault_of(body))
    code, _, body = post(admin, cfg, '"%sNoSuchAction"' % NS, "<NoSuchAction/>")
    out("unknown.code", code)
    out("unknown.fault", fault_of(body))
    code, _, body = post(pat, cfg, '"%sReportAdd"' % NS, "<ReportAdd><Settings><r><typeid>3899992</typeid></r></Settings></ReportAdd>")
    out("forbidden.code", code)
    out("forbidden.fault", fault_of(body))
    code, _, _ = post(guest, cfg, '"%sGroupList"' % NS, "<GroupList/>")
    out("guest.config", code)
    # urllib's handler keeps counting failed retries after the refusal: a fresh one for the next call.
    code, _, body = post(opener("Guest", "g"), st, '"%sGetGroups"' % NS, "<GetGroups/>")
    out("guest.status", code)
    code, heads, body = post(admin, st, '"%sGetGroups"' % NS, "<GetGroups/>", "application/soap+xml")
    out("mediatype.code", code)
    out("mediatype.fault", fault_of(body))
    for path in (cfg, st):
        with admin.open(BASE + path + "?disco", timeout=20) as r:
            out("disco" + path, r.read().decode())
        with admin.open(BASE + path + "?WSDL", timeout=20) as r:
            out("wsdl" + path, r.read().decode())
    # A browser's GET: before the sign-in a page that says what the address is and needs, after it
    # the service's operations; a program's GET without a sign-in still gets the Fault.
    browser = {"Accept": "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}
    for path in (cfg, st):
        for name, op in (("anonymous", urllib.request.build_opener()), ("signed", opener("Admin", "secret"))):
            try:
                with op.open(urllib.request.Request(BASE + path, headers=browser), timeout=20) as r:
                    code, heads, body = r.status, r.headers, r.read()
            except urllib.error.HTTPError as e:
                code, heads, body = e.code, e.headers, e.read()
            out("browser.%s%s" % (name, path), [code, heads.get("Content-Type"), page_of(body.decode())])
        try:
            urllib.request.build_opener().open(BASE + path, timeout=20)
        except urllib.error.HTTPError as e:
            out("program" + path, [e.code, e.headers.get("Content-Type"), fault_of(e.read())])
    # The same Digest header twice: the second gets the service's stale mark.
    for path, action in ((cfg, "GroupList"), (st, "GetGroups")):
        c = http.client.HTTPConnection(HOST, PORT, timeout=20)
        c.request("POST", path, body=b"", headers={"Content-Type": "text/xml", "SOAPAction": NS + action})
        r = c.getresponse()
        r.read()
        chal = r.getheader("WWW-Authenticate")
        nonce = chal.split('nonce="')[1].split('"')[0]
        h = lambda t: hashlib.md5(t.encode()).hexdigest()
        ha1 = h("Admin:kxservice@kestrix:secret")
        resp = h("%s:%s:00000001:cn:auth:%s" % (ha1, nonce, h("POST:" + path)))
        auth = ('Digest username="Admin", realm="kxservice@kestrix", nonce="%s", uri="%s", qop=auth, nc=00000001, '
                'cnonce="cn", response="%s"' % (nonce, path, resp))
        env = '<soap:Envelope xmlns:soap="x"><soap:Body><%s/></soap:Body></soap:Envelope>' % action
        codes = []
        for _ in range(2):
            c.request("POST", path, body=env, headers={"Content-Type": "text/xml", "SOAPAction": NS + action, "Authorization": auth})
            r = c.getresponse()
            r.read()
            codes.append(r.status)
        out("replay" + path, [codes, r.getheader("WWW-Authenticate")])


def zeep_errors(base):
    """Each error case sent in place of zeep's own envelope: zeep reads the service's real reply and
    must raise Fault with the reason, never TransportError."""
    import requests
    from requests.auth import HTTPDigestAuth
    from zeep import Client
    from zeep.exceptions import Fault, TransportError
    from zeep.transports import Transport

    class Raw(Transport):
        body = None
        def post_xml(self, address, envelope, headers):
            if self.body is None:
                return super().post_xml(address, envelope, headers)
            return self.post(address, self.body, headers)

    def client(path, user, password):
        s = requests.Session()
        s.auth = HTTPDigestAuth("Admin", "secret")
        t = Raw(session=s)
        c = Client(base + path + "?wsdl", transport=t)
        s.auth = HTTPDigestAuth(user, password)
        return c, t

    def env(inner):
        return ('<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>%s</soap:Body>'
                "</soap:Envelope>" % inner).encode()

    bomb = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
            '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>').encode() + env("<GetGroup><id>&c;</id></GetGroup>")
    external = ('<?xml version="1.0"?><!DOCTYPE d [<!ENTITY x SYSTEM "file:///etc/passwd">]>').encode() + \
        env("<GetGroup><id>&x;</id></GetGroup>")
    status = client("/soap/status.asmx", "Admin", "secret")
    config = client("/soap/config.asmx", "Admin", "secret")
    pat = client("/soap/config.asmx", "Pat", "pw")
    wrong = client("/soap/status.asmx", "Admin", "wrong")
    cases = [
        ("malformed", status, "GetGroup", {"id": 1}, env("<GetGroup><id>1</id>")),
        ("empty", status, "GetGroup", {"id": 1}, b""),
        ("no_function", status, "GetGroup", {"id": 1}, env("<GetGroups/>")),
        ("no_parameter", status, "GetGroup", {"id": 1}, env("<GetGroup/>")),
        ("bad_parameter", status, "GetGroup", {"id": 1}, env("<GetGroup><id>x</id></GetGroup>")),
        ("entity_bomb", status, "GetGroup", {"id": 1}, bomb),
        ("external_entity", status, "GetGroup", {"id": 1}, external),
        ("no_settings", config, "GroupList", {}, env("<GroupAdd/>")),
        ("forbidden", pat, "ReportList", {}, None),
        ("wrong_password", wrong, "GetGroups", {}, None),
    ]
    for name, (c, t), op, args, body in cases:
        t.body = body
        try:
            getattr(c.service, op)(**args)
            out("error." + name, ["no fault"])
        except Fault as f:
            out("error." + name, [f.code, f.message])
        except TransportError as e:
            out("error." + name, ["TransportError", str(e)[:200]])


def digest_post(path, action, data, user="Admin", password="secret"):
    """One signed-in POST of `data` (bytes): a small call fetches the nonce first, so that a large
    body goes out once, with its Authorization (urllib sends it bare first, and the refusal may
    close the connection under it). Answers the status and the body."""
    c = http.client.HTTPConnection(HOST, PORT, timeout=60)
    c.request("POST", path, body=b"", headers={"Content-Type": "text/xml", "SOAPAction": action})
    r = c.getresponse()
    r.read()
    nonce = r.getheader("WWW-Authenticate").split('nonce="')[1].split('"')[0]
    h = lambda t: hashlib.md5(t.encode()).hexdigest()
    ha1 = h("%s:kxservice@kestrix:%s" % (user, password))
    resp = h("%s:%s:00000001:cn:auth:%s" % (ha1, nonce, h("POST:" + path)))
    auth = ('Digest username="%s", realm="kxservice@kestrix", nonce="%s", uri="%s", qop=auth, nc=00000001, '
            'cnonce="cn", response="%s"' % (user, nonce, path, resp))
    c.close()  # the challenge ended that connection
    c = http.client.HTTPConnection(HOST, PORT, timeout=60)
    c.request("POST", path, body=data, headers={"Content-Type": "text/xml; charset=utf-8", "SOAPAction": action,
                                                 "Authorization": auth})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, body


def attacks(rounds):
    """The hostile SOAP calls of a trial, signed in: entity expansion, external entities, DTDs, a huge
    array, a name of 1,500,000 bytes, bodies over 1 MiB and one over the 5 MiB a call may have, sent
    whole before the reply is read. Prints each reply's status."""
    cfg, st = "/soap/config.asmx", "/soap/status.asmx"
    bomb = ('<!DOCTYPE d [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
            '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>')
    ids = "".join("<long>%d</long>" % (900000 + i) for i in range(100000))  # 1.9 MB
    codes = {}
    for _ in range(rounds):
        for name, path, action, prolog, body in (
                ("bomb", st, "GetGroup", bomb, "<GetGroup><id>&d;</id></GetGroup>"),
                ("dtd", st, "GetGroup", '<!DOCTYPE x SYSTEM "http://127.0.0.1:9/x.dtd">', "<GetGroup><id>1</id></GetGroup>"),
                ("array", cfg, "MonitorDel", "", "<MonitorDel><mon_ids>%s</mon_ids></MonitorDel>" % ids),
                ("name", cfg, "GroupAdd", "", "<GroupAdd><Settings><g><typeid>3899997</typeid><nv><ui><name>%s</name></ui></nv>"
                                              "</g></Settings></GroupAdd>" % ("n" * 1500000)),
                ("big", st, "GetGroups", "", "<GetGroups>%s</GetGroups>" % ("<x>%s</x>" % ("y" * 1000) * 1200)),
                ("huge", st, "GetGroups", "", "<GetGroups>%s</GetGroups>" % ("y" * (6 << 20)))):
            data = ('<?xml version="1.0" encoding="utf-8"?>%s<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
                    'envelope/"><soap:Body>%s</soap:Body></soap:Envelope>' % (prolog, body)).encode()
            try:
                code, reply = digest_post(path, '"%s%s"' % (NS, action), data)
            except OSError as e:
                code, reply = "failed: %s" % e, b""
            codes.setdefault(name, set()).add(code)
            if name == "name":
                out("name.fault", fault_of(reply))
    for name, c in sorted(codes.items()):
        out("attack." + name, sorted(c, key=str))


def flood(count):
    c = http.client.HTTPConnection(HOST, PORT, timeout=20)
    for _ in range(count):
        c.request("POST", "/soap/status.asmx", body=b"<x/>", headers={"Content-Type": "text/xml", "SOAPAction": NS + "GetGroups",
                                                                       "Connection": "keep-alive"})
        r = c.getresponse()
        r.read()
        if r.status != 401:
            fails.append("flood: %d" % r.status)
            break
        if r.getheader("Connection", "").lower() == "close":
            c.close()
            c = http.client.HTTPConnection(HOST, PORT, timeout=20)
    out("flood", count)


def monitors(user, password, group):
    """GetMonitors of `group` as `user` signed in by Digest: the status and the ids it lists."""
    code, _, body = post(opener(user, password), "/soap/status.asmx", '"%sGetMonitors"' % NS,
                         "<GetMonitors><groupid>%s</groupid><bTroubleOnly>false</bTroubleOnly></GetMonitors>" % group)
    out("monitors.code", code)
    text = body.decode()
    out("monitors.ids", [int(t.split("</id>")[0]) for t in text.split("<id>")[1:] if t.split("</id>")[0].isdigit()])
    if code != 200:
        out("monitors.body", text[:2000])


BASE = sys.argv[2]
HOST, PORT = BASE.split("//")[1].split(":")[0], int(BASE.rsplit(":", 1)[1])
try:
    if sys.argv[1] == "zeep":
        zeep_run(BASE)
    elif sys.argv[1] == "raw":
        raw_run()
    elif sys.argv[1] == "after":
        after_run(BASE, json.loads(sys.argv[3]))
    elif sys.argv[1] == "errors":
        zeep_errors(BASE)
    elif sys.argv[1] == "attacks":
        attacks(int(sys.argv[3]))
    elif sys.argv[1] == "monitors":
        monitors(sys.argv[3], sys.argv[4], sys.argv[5])
    elif sys.argv[1] == "flood":
        flood(int(sys.argv[3]))
except Exception as e:  # a client error is a failure the test reports with its text
    import traceback
    fails.append("exception: " + traceback.format_exc().replace("\n", " | "))
for f in fails:
    print("FAIL", f)
