; The monitoring status page of the statistics interface: groups, detail and NOC views. The page
; script polls ajax/json and redraws the rows, the summary and the trail in place. Texts from records
; and requests pass through encode() or json_encode(); the script writes them as text, never markup.

; stats/groups, stats/detail and stats/noc: the status page, standing alone. Reads .title, mode, id,
; crumbs (the trail of the shown object as a script array, written by the handler), countq (the ids
; of the monitors the summary counts; empty for every monitor), hhint, the session id and the
; user's right to open monitors.
[status]
<%v8.html.header%>
<h1 id="title">Monitoring Status</h1>
<nav id="crumbs" class="crumbs"></nav>
<p id="summary" class="summary"><span id="sum-label" class="summary-label">Monitors</span> <span id="sum-up" class="state-mark state-up">Up: 0</span> <span id="sum-warn" class="state-mark state-warn">Warn: 0</span> <span id="sum-down" class="state-mark state-down">Down: 0</span> <span id="sum-lost" class="state-mark state-lost">Lost: 0</span> <span id="sum-offline" class="state-mark state-offline">Offline: 0</span> <span id="sum-maintenance" class="state-mark state-maintenance">of them in maintenance: 0</span></p>
<p id="stale" class="error" role="alert"></p>
<table id="status" class="status <%encode(get("mode"))%>" data-mode="<%encode(get("mode"))%>" data-id="<%encode(get("id"))%>"><thead><tr id="head"></tr></thead><tbody id="rows"></tbody></table>
<p id="norows" class="hint" hidden>No monitors or groups to show here.</p>
<p id="updated" class="updated"></p>
<script>
var KX = KX || {};
KX.status = {sid: "<%json_encode(.vs.id)%>", mode: "<%json_encode(get("mode"))%>", id: "<%json_encode(get("id"))%>",
  crumbs: <%switch(get("crumbs"),"","[]",get("crumbs"))%>, countq: "<%json_encode(get("countq"))%>",
  kinds: {<%v8_status.kinds%>},
  monitors: "<%json_encode(switch(.self.user.isguest,"true","false",accesscheck("monitors","3")))%>" === "true"};
(function () {
  var st = KX.status, polls = 0, word = KX.state.word;
  function el(name, text, cls) {
    var e = document.createElement(name);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }
  function base(area, action) {
    return "/" + area + "?sid=" + encodeURIComponent(st.sid) + "&area=" + action;
  }
  function url() {
    var u = base("cfg/cgi", "ajax&action=json") + "&preset=" + encodeURIComponent(st.mode);
    if (st.mode === "groups") return u + "&k=groups&_=" + Date.now();
    return u + "&q=" + encodeURIComponent(st.id) + "&c=" + encodeURIComponent('p("name")') +
      "&c=" + encodeURIComponent('p("state.text")') + "&_=" + Date.now();
  }
  function crumbs(list) {
    var nav = document.getElementById("crumbs");
    nav.textContent = "";
    if (!list.length) {
      if (st.mode === "groups") nav.appendChild(el("span", "All groups", "crumb"));
      return;
    }
    for (var i = 0; i < list.length; i++) {
      if (i) nav.appendChild(document.createTextNode(" > "));
      var a = el("a", list[i].qn, "crumb");
      a.href = base("stats/cgi", "stats&action=" + (st.mode === "noc" ? "noc" : "detail")) + "&id=" + encodeURIComponent(list[i].qid);
      nav.appendChild(a);
    }
  }
  // Column keys as a person reads them; a column with a name of its own shows that name.
  var labels = {"name": "Name", "id": "Id", "typeid": "Type Id", "type": "Type", "taglevel": "Tag Level",
    "status.text": "Last Result", "state.text": "Status", "grp.status.text": "Status", "severity": "Severity",
    "device.state.text": "Device State", "device.sysname": "System Name", "device.type": "Device Type",
    "device.vendor": "Vendor", "device.os": "Operating System", "device.sysdesc": "System Description",
    "device.contact": "Contact", "device.location": "Location", "device.id": "Device Id",
    "mon.failures": "Failures", "mon.critfailures": "Critical Failures", "mon.alertssent": "Alerts Sent",
    "mon.lastrun": "Last Test", "mon.severity": "Severity", "mon.state.text": "Status", "mon.nextrun": "Next Test",
    "mon.resetat": "Resumes At", "mon.inprogress": "Testing Now", "mon.avail": "Availability",
    "mon.avail.len": "Availability Period", "mon.duration": "In State For", "mon.utc.up": "Up Since",
    "mon.utc.fail": "Failing Since", "mon.stats.enabled": "Statistics", "mon.status.text": "Last Result",
    "mon.addr.desc": "Address", "mon.addr.descshort": "Address", "mon.parent.name": "Device"};
  // The property a column shows, lower case ("" for an expression of another form).
  function key(c) {
    var m = /^[ptx]\("(.*)"\)$/.exec(String(c.c || ""));
    var v = c.value !== undefined ? c.value : (m ? m[1] : "");
    return String(v).replace(/^"|"$/g, "").toLowerCase();
  }
  var stateKeys = {"state.text": 1, "grp.status.text": 1, "mon.state.text": 1};
  // A span of seconds as a person reads it: its two largest units ("2 h 5 min", "3 d 4 h", "40 s").
  function span(seconds) {
    var units = [[86400, "d"], [3600, "h"], [60, "min"], [1, "s"]], parts = [];
    for (var i = 0; i < units.length && parts.length < 2; i++) {
      var n = Math.floor(seconds / units[i][0]);
      seconds -= n * units[i][0];
      if (n > 0) parts.push(n + " " + units[i][1]);
      else if (parts.length) break;
    }
    return parts.length ? parts.join(" ") : "0 s";
  }
  var times = {"mon.lastrun": 1, "mon.nextrun": 1, "mon.utc.up": 1, "mon.utc.fail": 1};
  // A cell's text in the words and units of its column.
  function shown(k, text) {
    if (text === "") return text;
    if (k === "type") return (st.kinds[text.toLowerCase()] || text).trim();
    if (k === "mon.avail" && /^\d+(\.\d+)?$/.test(text)) return text + " %";
    if ((k === "mon.avail.len" || k === "mon.duration") && /^\d+$/.test(text)) return span(parseInt(text, 10));
    // Times are seconds since 1970 in the data; 0 is a test that never ran or a time not reached.
    if (times[k] && /^\d+$/.test(text)) {
      var at = parseInt(text, 10);
      return at > 0 ? localTime(at) : k === "mon.lastrun" ? "never" : "";
    }
    return text;
  }
  // Where a row leads: a group or device to its own view, a monitor to its own status (its
  // dashboard: last results, availability, alerts sent), whose page offers its settings to a user
  // who may change them.
  function target(r) {
    if (r.rel === "g" || r.rel === "o")
      return base("stats/cgi", "stats&action=" + (st.mode === "noc" ? "noc" : "detail")) + "&id=" + encodeURIComponent(r.id);
    return base("cfg/cgi", "dashboard&action=view") + "&tid=" + encodeURIComponent(r.id);
  }
  // The position of the view's state column, or -1: then the state stands in a column of its own.
  function stateAt(cols) {
    for (var i = 0; i < cols.length; i++) if (stateKeys[key(cols[i])]) return i;
    return -1;
  }
  // The column names, also written on each cell for the narrow layout that stacks a row's cells.
  var names = [];
  function header(cols, own) {
    var head = document.getElementById("head");
    head.textContent = "";
    names = [];
    if (own) head.appendChild(el("th", "Status", "state"));
    for (var i = 0; i < cols.length; i++) {
      var c = cols[i], label = String(c.name ? c.name : (c.value !== undefined ? c.value : c.c)).replace(/^"|"$/g, "");
      names.push(labels[label.toLowerCase()] || label);
      head.appendChild(el("th", names[i], stateKeys[key(c)] ? "state" : undefined));
    }
  }
  // Seconds since 1970 as the pages write times: local year-month-day hour:minute:second.
  function localTime(utc) {
    var t = new Date(utc * 1000);
    function two(n) { return (n < 10 ? "0" : "") + n; }
    return t.getFullYear() + "-" + two(t.getMonth() + 1) + "-" + two(t.getDate()) + " " + two(t.getHours()) + ":" +
      two(t.getMinutes()) + ":" + two(t.getSeconds());
  }
  // The NOC view's boxes: their width and height from the view's settings.
  function boxes(dim) {
    var table = document.getElementById("status"), w = parseFloat(dim.boxwidth), h = parseFloat(dim.boxheight);
    if (!(w > 0)) w = 25;
    if (dim.boxwidthunit === "%") {
      table.style.setProperty("--noc-width", String(Math.max(1, Math.round(100 / w))));
      table.style.setProperty("--noc-min", "0px");
    } else {
      table.style.removeProperty("--noc-width");
      table.style.setProperty("--noc-min", w + (dim.boxwidthunit || "px"));
    }
    table.style.setProperty("--noc-height", (h > 0 ? h : 100) + (dim.boxheightunit || "px"));
  }
  function draw(d) {
    var disp = d.Disp || {}, rows = document.getElementById("rows");
    var cols = disp.Columns || [], at = stateAt(cols), own = at < 0;
    if (disp.Dimensions) boxes(disp.Dimensions);
    header(cols, own);
    rows.textContent = "";
    for (var i = 0; i < d.rs.length; i++) {
      var r = d.rs[i], w = word(r.r.s), tr = el("tr", undefined, "s" + r.r.s + " state-" + w);
      var container = r.r.rel === "g" || r.r.rel === "o";
      tr.id = "r" + r.r.id;
      tr.setAttribute("data-s", r.r.s);
      tr.setAttribute("data-rel", r.r.rel);
      if (own) {
        var cell = el("td", undefined, "state");
        cell.setAttribute("data-label", "Status");
        cell.appendChild(KX.state.mark(w));
        tr.appendChild(cell);
      }
      for (var k = 0; k < r.v.length; k++) {
        var text = shown(key(cols[k] || {}), r.v[k] === "null" ? "" : r.v[k]), to = k ? "" : target(r.r);
        var td = el("td", undefined, "c" + k);
        if (names[k]) td.setAttribute("data-label", names[k]);
        if (k === at) {
          // A container's state names its status in the words of its mark ("maintenance" where
          // the data says "offline").
          td.className += " state";
          td.appendChild(KX.state.mark(w, container || !text ? w : text));
        } else if (!k && to) {
          var a = el("a", text, "drill");
          a.href = to;
          td.appendChild(a);
        } else {
          td.textContent = text;
        }
        // A dependency shown beside the object's own monitors says so: the summary leaves it out.
        if (!k && r.r.rel === "d") {
          var tag = el("span", "dependency", "rel-tag");
          tag.title = "The shown object depends on it; the counts above leave it out";
          td.appendChild(document.createTextNode(" "));
          td.appendChild(tag);
        }
        tr.appendChild(td);
      }
      rows.appendChild(tr);
    }
    document.getElementById("norows").hidden = d.rs.length > 0;
    polls++;
    document.getElementById("stale").textContent = "";
    document.getElementById("updated").textContent = "Updated " + localTime(d.AJAXHeader.UTC);
    document.getElementById("updated").setAttribute("data-polls", polls);
    document.getElementById("updated").setAttribute("data-utc", d.AJAXHeader.UTC);
    return parseInt(disp.Refresh, 10);
  }
  // The summary counts the monitors the shown object answers for: only the rows of those offline
  // are sent (to tell maintenance apart), the counts cover all of them.
  function summary(d) {
    var sum = d.Summary || {}, held = 0;
    for (var i = 0; i < d.rs.length; i++) if (word(d.rs[i].r.s) === "maintenance") held++;
    var names = ["up", "warn", "down", "lost", "offline"], said = ["Up", "Warn", "Down", "Lost", "Offline"];
    for (var n = 0; n < names.length; n++)
      document.getElementById("sum-" + names[n]).textContent = said[n] + ": " + (sum[names[n]] || 0);
    document.getElementById("sum-maintenance").textContent = "of them in maintenance: " + held;
  }
  function counts() {
    var x = new XMLHttpRequest(), body = "k=monitors&hideup=true&hidewarn=true&hidedown=true&hidelost=true";
    if (st.mode !== "groups" && st.countq !== "") body += "&q=" + encodeURIComponent(st.countq);
    x.open("POST", base("cfg/cgi", "ajax&action=json") + "&_=" + Date.now());
    x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    x.onload = function () {
      if (x.status === 200) {
        try { summary(JSON.parse(x.responseText)); } catch (e) {}
      }
    };
    x.send(body);
  }
  // A poll that brings no data leaves the rows as they were and says since when they are old and why;
  // the next poll that draws takes the words back.
  function stale(why, signin) {
    var u = document.getElementById("stale"), utc = document.getElementById("updated").getAttribute("data-utc");
    u.textContent = (utc ? "Not updated since " + localTime(parseInt(utc, 10)) : "Not updated yet") + ": " + why;
    if (signin) {
      var a = el("a", "Sign in again");
      a.href = "/login_form.htm";
      u.appendChild(document.createTextNode(" "));
      u.appendChild(a);
    }
  }
  function poll() {
    var x = new XMLHttpRequest(), next = 1;
    x.open("GET", url());
    x.onload = function () {
      // An ended session is sent on to the sign-in page, which is no data.
      if (/\/login_form\.htm/.test(x.responseURL || "")) {
        stale("the session has ended.", true);
        return;
      }
      if (x.status === 200) {
        try { next = draw(JSON.parse(x.responseText)); } catch (e) { next = 1; stale("the answer of the server could not be read."); }
      } else {
        stale("the server answered " + x.status + (x.statusText ? " " + x.statusText : "") + ".");
      }
      counts();
      setTimeout(poll, (next > 0 ? next : 1) * 1000);
    };
    x.onerror = function () {
      stale("the server does not answer; it is asked again every 5 seconds.");
      setTimeout(poll, 5000);
    };
    x.send();
  }
  crumbs(st.crumbs);
  poll();
})();
</script>
<%v8.html.footer%>
[/status]

; The display names of the monitor kinds by the keys the status data names them with, as the body
; of a script object (status). Reads nothing.
[kinds]
"activedir":"<%json_encode(text_en.kind.0)%>", "dns: tcp":"<%json_encode(text_en.kind.1)%>",
"dns: udp":"<%json_encode(text_en.kind.2)%>", "finger":"<%json_encode(text_en.kind.3)%>",
"ftp":"<%json_encode(text_en.kind.4)%>", "gopher":"<%json_encode(text_en.kind.5)%>",
"html/asp":"<%json_encode(text_en.kind.6)%>", "http":"<%json_encode(text_en.kind.7)%>",
"imap4":"<%json_encode(text_en.kind.8)%>", "irc":"<%json_encode(text_en.kind.9)%>",
"kerberos":"<%json_encode(text_en.kind.10)%>", "ldap":"<%json_encode(text_en.kind.11)%>",
"network speed":"<%json_encode(text_en.kind.12)%>", "nntp":"<%json_encode(text_en.kind.13)%>",
"lotus notes":"<%json_encode(text_en.kind.14)%>", "ntp":"<%json_encode(text_en.kind.15)%>",
"ping":"<%json_encode(text_en.kind.16)%>", "pop3":"<%json_encode(text_en.kind.17)%>",
"dns: user experience":"<%json_encode(text_en.kind.18)%>",
"ftp: user experience":"<%json_encode(text_en.kind.19)%>",
"http: user experience":"<%json_encode(text_en.kind.20)%>",
"imap4: user experience":"<%json_encode(text_en.kind.21)%>",
"link: user experience":"<%json_encode(text_en.kind.22)%>",
"pop3: user experience":"<%json_encode(text_en.kind.23)%>",
"snmp: user experience":"<%json_encode(text_en.kind.24)%>", "radius":"<%json_encode(text_en.kind.25)%>",
"rwhois":"<%json_encode(text_en.kind.26)%>", "https":"<%json_encode(text_en.kind.27)%>",
"smtp":"<%json_encode(text_en.kind.28)%>", "snmp":"<%json_encode(text_en.kind.29)%>",
"snpp":"<%json_encode(text_en.kind.30)%>", "telnet":"<%json_encode(text_en.kind.31)%>",
"whois":"<%json_encode(text_en.kind.32)%>", "kestrix":"<%json_encode(text_en.kind.33)%>",
"snmp: trap":"<%json_encode(text_en.kind.34)%>", "memory":"<%json_encode(text_en.kind.35)%>",
"cpu":"<%json_encode(text_en.kind.36)%>", "bandwidth":"<%json_encode(text_en.kind.37)%>",
"battery":"<%json_encode(text_en.kind.38)%>", "temperature":"<%json_encode(text_en.kind.39)%>",
"humidity":"<%json_encode(text_en.kind.40)%>", "fan":"<%json_encode(text_en.kind.41)%>",
"printer":"<%json_encode(text_en.kind.42)%>", "drive space":"<%json_encode(text_en.kind.200)%>",
"eventlog":"<%json_encode(text_en.kind.201)%>", "external process":"<%json_encode(text_en.kind.202)%>",
"file":"<%json_encode(text_en.kind.203)%>", "service":"<%json_encode(text_en.kind.206)%>",
"ado":"<%json_encode(text_en.kind.207)%>", "ado: user experience":"<%json_encode(text_en.kind.208)%>",
"exchange":"<%json_encode(text_en.kind.209)%>", "sql server":"<%json_encode(text_en.kind.210)%>",
"mapi: user experience":"<%json_encode(text_en.kind.211)%>",
"file property":"<%json_encode(text_en.kind.212)%>", "directory":"<%json_encode(text_en.kind.213)%>",
"exchange 2007/2010":"<%json_encode(text_en.kind.214)%>", "windows":"<%json_encode(text_en.kind.215)%>",
"generic wmi":"<%json_encode(text_en.kind.216)%>", "vsphere":"<%json_encode(text_en.kind.217)%>"
[/kinds]
