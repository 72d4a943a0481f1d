; The configuration start page. Texts from records, the view state and requests pass through encode().

; self/config. Reads id (the request's), the session id and the view state's notices.
[main]
<%v8.html.once%>
<h1 id="config">Configuration</h1>
<ul class="config" data-id="<%encode(get("id"))%>">
<%switch(.self.user.isguest,"true","",si_config.main.links)%>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=yarvel">Community</a></li>
</ul>
[/main]

; The configuration pages of the start page (main), each shown where the user may open it. Reads
; the session id and the user's rights.
[main.links]
<%switch(accesscheck("devices","8"),"true",si_config.main.devices,"")%><%switch(accesscheck("alerts","8"),"true",si_config.main.alerts,"")%><%switch(accesscheck("site","3"),"true",si_config.main.site,"")%>
[/main.links]

; One configuration page of the start page (main.links). Reads the session id.
[main.devices]
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Devices and monitors</a></li>
[/main.devices]

; One configuration page of the start page (main.links). Reads the session id.
[main.alerts]
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list">Alerts</a></li>
[/main.alerts]

; One configuration page of the start page (main.links). Reads the session id.
[main.site]
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=edit">Site settings</a></li>
[/main.site]

; The dashboard viewer: the page script asks ajax/dashboard for the dashboard of the object in view
; and draws its rows, columns and cells; item texts are written as text, never markup.
[home]
<%v8.html.once%>
<h1 id="title">Dashboard</h1>
<div id="dashboard" class="dashboard" data-id="<%encode(get("id"))%>"></div>
<script>
var KX = KX || {};
KX.nv = KX.nv || {};
KX.aux = KX.aux || {};
KX.dash = {sid: "<%json_encode(.vs.id)%>", id: "<%json_encode(get("id"))%>", tid: "<%json_encode(get("tid"))%>"};
(function () {
  function el(name, cls, text) {
    var e = document.createElement(name);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  // The data of the items of state and detail; only a tag's converted value is markup. A row with
  // a state code starts with the state's mark.
  function table(rows, cols) {
    // An item without rows says so rather than standing as an empty box.
    if (!rows || !rows.length) return el("p", "empty", "Nothing to show yet.");
    var t = el("table", "dash-table");
    (rows || []).forEach(function (r) {
      var tr = el("tr", "ico-" + r.ico);
      if (r.ico !== undefined && r.ico !== "") {
        var mark = el("td", "state");
        mark.appendChild(KX.state.mark(KX.state.word(r.ico)));
        tr.appendChild(mark);
      }
      cols.forEach(function (c) { tr.appendChild(el("td", "c-" + c, r[c] === undefined ? "" : String(r[c]))); });
      t.appendChild(tr);
    });
    return t;
  }
  // What a person reads for the item kinds and the detail values.
  var kindNames = {summary_counts: "Summary", devicelist_withdown: "Devices that are down", monitor_states: "Monitors",
    depend_states: "Dependencies", memberlist: "Members", groupby_device: "Devices by kind",
    groupby_monitor: "Monitors by state and kind", details_device: "Device details", details_monitor: "Monitor details",
    details_tags: "Tags", stat_guages: "Gauges", stat_topxx: "Top monitors", stat_utilization: "Utilization",
    performance_chart: "Performance chart", raw_html: "Page", getstarted: "Getting started", map_resource: "Map",
    my_reports: "My reports"};
  KX.dashKindNames = kindNames;
  var pairNames = {name: "Name", id: "Id", sev: "State", sysname: "System name", type: "Type", vendor: "Vendor",
    os: "Operating system", sysdesc: "System description", contact: "Contact", location: "Location",
    addrs: "Addresses", parent_name: "Device", availability: "Availability", coverage: "Coverage",
    critical_failures: "Critical failures", alerts_sent: "Alerts sent", last_run: "Last test", next_run: "Next test",
    in_progress: "Testing now", oserror: "System error", avg: "Average", ttl: "Total", last_res: "Last results",
    devices: "Devices", monitors: "Monitors"};
  function pairs(d, keys) {
    var t = el("table", "dash-pairs");
    keys.forEach(function (k) {
      if (d[k] === undefined) return;
      var tr = el("tr");
      tr.appendChild(el("th", "", pairNames[k] || k));
      tr.appendChild(el("td", "c-" + k, String(d[k])));
      t.appendChild(tr);
    });
    return t;
  }
  // The open groups of each tree cell, posted as the cell's "tx" paths: labels joined by a
  // delimiter no label holds, so a label with dots stays one level.
  var open = {}, delim = "\u001f";
  function toggle(cell, path) {
    var paths = open[cell] || (open[cell] = []), at = paths.indexOf(path);
    if (at < 0) paths.push(path);
    else open[cell] = paths.filter(function (p) { return p !== path && p.indexOf(path + delim) !== 0; });
    load();
  }
  function node(n, cell, parent) {
    var d = el("div", "dash-node"), label = el("span", "ico-" + n.ico, n.lbl === undefined ? "" : n.lbl);
    var path = parent === undefined ? String(n.lbl) : parent + delim + String(n.lbl);
    if (n.ico !== undefined && n.ico !== "") label.insertBefore(KX.state.icon(KX.state.word(n.ico)), label.firstChild);
    d.appendChild(label);
    d.setAttribute("data-type", n.type);
    if (n.type === "g" && parent !== undefined) {
      label.className += " dash-group";
      label.style.cursor = "pointer";
      if ((open[cell] || []).indexOf(path) >= 0) d.className += " open";
      label.addEventListener("click", function () { toggle(cell, path); });
    }
    (n.nodes || []).forEach(function (c) { d.appendChild(node(c, cell, path)); });
    return d;
  }
  // The summary's counts in words: its "down" counts lost and down together, a device's "offline"
  // is one with nothing up, warn, down or lost (in maintenance, suspended, disabled or untested),
  // and the devices' maintenance count is always 0, so it is not shown.
  var countNames = {
    devices: {orphaned: "orphaned", total: "in all", down: "down or lost", warn: "warning", up: "up",
      offline: "offline or in maintenance", withdowns: "with failing monitors"},
    monitors: {maintenance: "in maintenance", suspended: "suspended", total: "in all", down: "down or lost",
      warn: "warning", up: "up"}};
  var memberKinds = {g: "Group", o: "Device", m: "Monitor"};
  // Seconds as days, hours, minutes and seconds from the largest unit that is not zero.
  function duration(t) {
    var left = parseInt(t, 10), units = [[86400, "d"], [3600, "h"], [60, "min"], [1, "s"]], out = [];
    if (isNaN(left)) return String(t);
    units.forEach(function (u, i) {
      var n = Math.floor(left / u[0]);
      left -= n * u[0];
      if (n || out.length || i === units.length - 1) out.push(n + " " + u[1]);
    });
    return out.join(" ");
  }
  function counts(d) {
    var e = el("div", "dash-counts");
    // The count of a state is that state's mark; the others are plain words.
    ["devices", "monitors"].forEach(function (k) {
      var row = el("div", "c-" + k);
      row.appendChild(document.createTextNode(pairNames[k] + ": "));
      var first = true;
      for (var n in d[k]) {
        if (!countNames[k][n]) continue;
        if (!first) row.appendChild(document.createTextNode(", "));
        first = false;
        var label = d[k][n] + " " + countNames[k][n];
        var known = KX.state.norm(n) === String(n).toLowerCase();
        var part = known ? KX.state.mark(n, label) : el("span", "count", label);
        part.className += " dash-count";
        row.appendChild(part);
      }
      e.appendChild(row);
    });

    return e;
  }
  function tags(d) {
    var e = el("div", "dash-tags");
    (d.tags || []).forEach(function (t) {
      var row = el("div", "dash-tag");
      row.appendChild(el("span", "name", t.name + ": "));
      var v = el("span", "value");
      v.innerHTML = t.value;
      row.appendChild(v);
      e.appendChild(row);
    });
    return e;
  }
  var bodies = {
    summary_counts: counts,
    devicelist_withdown: function (d) { return table(d.table, ["lbl", "down", "utc"]); },
    monitor_states: function (d) { return table(d.table, ["lbl", "parent", "status"]); },
    depend_states: function (d) { return table(d.table, ["lbl", "parent", "status"]); },
    memberlist: function (d) {
      (d.table || []).forEach(function (r) { r.type = memberKinds[r.type] || r.type; });
      return table(d.table, ["lbl", "parent", "type"]);
    },
    groupby_device: function (d, cell) { return node(d.tree, cell); },
    groupby_monitor: function (d, cell) { return node(d.tree, cell); },
    details_device: function (d) {
      var e = pairs(d, ["name", "id", "sev", "sysname", "type", "vendor", "os", "sysdesc", "contact", "location"]);
      if (d.addrs) e.appendChild(pairs({addrs: d.addrs.join(", ")}, ["addrs"]));
      return e;
    },
    details_monitor: function (d) {
      // The availability in percent, the time it covers and the wait for the next test as durations.
      var shown = {};
      for (var k in d) shown[k] = d[k];
      if (d.availability !== undefined && d.availability !== "") shown.availability = d.availability + " %";
      if (d.coverage !== undefined && d.coverage !== "") shown.coverage = duration(d.coverage);
      if (d.next_run !== undefined && d.next_run !== "") shown.next_run = "in " + duration(d.next_run);
      d = shown;
      var e = pairs(d, ["name", "type", "parent_name", "availability", "coverage", "critical_failures", "alerts_sent",
                        "last_run", "next_run", "in_progress", "oserror", "avg", "ttl"]);
      var res = [];
      for (var i = 0; i < d.last_res.length; i++) if (d.last_res[i]) res.push(d.last_res[i].type + " " + d.last_res[i].value);
      e.appendChild(pairs({last_res: res.join("; ")}, ["last_res"]));
      return e;
    },
    details_tags: tags,
    stat_guages: function (d) {
      var e = el("div", "dash-gauges");
      (d.entries || []).forEach(function (g) {
        var q = "&statkind=" + encodeURIComponent(g.statkind) + "&gaugeid=" + encodeURIComponent(d.gaugeid);
        ["min", "max", "value", "label0", "label1", "legendcnt"].forEach(function (k) {
          if (g[k] !== undefined && g[k] !== "") q += "&" + k + "=" + encodeURIComponent(g[k]);
        });
        var img = el("img", "dash-gauge");
        img.alt = g.label1 || g.statkind;
        img.setAttribute("data-statkind", g.statkind);
        img.src = "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=ajax&action=gauge" + q;
        e.appendChild(img);
      });
      return e;
    },
    stat_topxx: function (d) {
      if (d.error) return el("div", "dash-error", d.error);
      var rows = (d.table || []).map(function (r) {
        return {ico: r.type === "m" ? r.ico : r.ico2, lbl: r.lbl, result: r.result || "", type: r.type, width: r.width || ""};
      });
      return table(rows, ["lbl", "result", "width"]);
    },
    stat_utilization: function (d) {
      var rows = (d.monitors || []).map(function (m) {
        return {ico: m.severity, title: m.title, value: m.cpuload !== undefined ? m.cpuload + " %" :
                (m.memused !== undefined ? m.memused + " of " + m.memsize + " MB" : ""), errortext: m.errortext || ""};
      });
      return table(rows, ["title", "value", "errortext"]);
    },
    performance_chart: function (d) {
      return el("div", "dash-chart", d.stats ? (d.images || 0) + " charts" : "Statistics are not recorded for this monitor");
    },
    raw_html: function (d) {
      // The cell's own HTML runs in a frame of its own origin: it cannot reach this session or page.
      var f = el("iframe", "dash-html");
      f.setAttribute("sandbox", "allow-scripts");
      f.srcdoc = typeof d === "string" ? d : "";
      return f;
    },
    getstarted: function (d) {
      var e = el("div", "dash-getstarted");
      e.innerHTML = typeof d === "string" ? d : "";
      return e;
    },
    map_resource: function (d) {
      var a = el("a", "dash-map", d.name);
      a.href = "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=maps&action=view&id=" + encodeURIComponent(d.mapid);
      a.setAttribute("data-scale", d.scale);
      return a;
    },
    my_reports: function (d) {
      if (d.error) return el("div", "dash-error", d.error);
      var e = el("div", "dash-reports");
      for (var cat in d) {
        e.appendChild(el("h4", "", cat));
        var ul = el("ul");
        d[cat].forEach(function (t) {
          var li = el("li"), a = el("a", "", t.name);
          a.href = "/stats/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=recent&action=frame&id=" + encodeURIComponent(t.id) + (KX.dash.tid ? "&from=" + encodeURIComponent(KX.dash.tid) : "");
          li.appendChild(a);
          ul.appendChild(li);
        });
        e.appendChild(ul);
      }
      return e;
    }
  };
  var data = {};
  function draw(n, parent, kinds) {
    var e = el("div", "dash-" + n.t);
    if (n.id !== undefined) e.id = "dash-" + n.t + "-" + n.id;
    if (n.w) e.style.flex = "0 0 " + (/^[0-9]+$/.test(n.w) ? n.w + "px" : n.w);
    if (n.t === "cell") {
      e.appendChild(el("span", "kind", kindNames[kinds[n.id]] || "Item " + n.id));
      e.setAttribute("data-kind", kinds[n.id] || "");
      if (bodies[kinds[n.id]] && data[n.id]) e.appendChild(bodies[kinds[n.id]](data[n.id], n.id));
    }
    for (var i = 0; n.c && i < n.c.length; i++) draw(n.c[i], e, kinds);
    parent.appendChild(e);
  }
  KX.aux.recvtree = function () {};
  KX.aux.dashboardinit = function (ctx) {
    var root = document.getElementById("dashboard"), kinds = {};
    for (var i = 0; i < ctx.items.length; i++) kinds[ctx.items[i].id] = ctx.items[i].t;
    root.textContent = "";
    data = ctx;
    document.getElementById("title").textContent = "Dashboard: " + (ctx.info ? ctx.info.qn : "");
    if (ctx.layout) draw(ctx.layout, root, kinds);
    root.setAttribute("data-cells", root.querySelectorAll(".dash-cell").length);
  };
  function load() {
    var fields = [];
    for (var cell in open) {
      if (!open[cell].length) continue;
      fields.push("tx=" + encodeURIComponent(cell + ",delim," + delim));
      open[cell].forEach(function (p, i) { fields.push("tx=" + encodeURIComponent(cell + ",o" + i + "," + p)); });
    }
    var x = new XMLHttpRequest();
    x.open("POST", "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=ajax&action=dashboard" +
      (KX.dash.id ? "&id=" + encodeURIComponent(KX.dash.id) : "") + (KX.dash.tid ? "&tid=" + encodeURIComponent(KX.dash.tid) : ""));
    x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    x.onload = function () { if (x.status === 200 && x.responseText !== "{}") (new Function(x.responseText))(); };
    x.send(fields.join("&"));
  }
  load();
})();
</script>
<script src="/js/kxwebr.js"></script>
[/home]

; recent/manage, the "Reports" hub (a page of its own, in the shell): the templates the
; user may see (the list store), the template actions and the palettes. Reads .title, id, showall,
; hhint and the session id.
[reports]
<%push("is.reports","true")%><%v8.html.header%><%pop("is.reports")%>
<%v8.html.once%>
<h1 id="reports" data-id="<%encode(get("id"))%>" data-showall="<%encode(get("showall"))%>">Reports</h1>
<form method="post" id="templatelist" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=del">
<table id="templates" class="list"><thead><tr><th></th><th></th><th>Report</th><th>Description</th><th></th></tr></thead><tbody><%.sel.sort("nv/ui/name, nv/ui/comment, id")%><%.sel.foreach_items("v8_rtemplates.list.row")%></tbody></table>
<p class="actions"><button type="submit" id="clone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=clone">Clone</button> <button type="submit" id="del">Delete</button></p>
</form>
<p class="actions"><%switch(accesscheck("rtemplates","6"),"true",si_config.reports_add,"")%><a id="saveui" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage&amp;save=true">Keep these list settings</a></p>
<div id="palettes" hidden data-src="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=pals"><h2>Chart palettes</h2></div>
<script>
// The palettes the reporting service offers besides its built-in one (which has no name); the
// section shows only when there are such.
(function () {
  var box = document.getElementById("palettes"), x = new XMLHttpRequest();
  x.open("GET", box.getAttribute("data-src"));
  x.onload = function () {
    if (x.status !== 200) return;
    var doc = new DOMParser().parseFromString(x.responseText, "text/html"), items = doc.querySelectorAll("li.pal"), n = 0;
    for (var i = 0; i < items.length; i++) {
      if (!items[i].getAttribute("data-id")) continue;
      var p = document.createElement("p");
      p.className = "pal";
      p.textContent = items[i].textContent;
      box.appendChild(p);
      ++n;
    }
    box.setAttribute("data-count", n);
    box.hidden = n === 0;
  };
  x.send();
})();
</script>
<%v8.html.footer%>
[/reports]

; The ways to a new report template (reports, with the add right). Reads the session id.
[reports_add]
<a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=add">New template</a> <a id="addwiz" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=addwiz">New template with the wizard</a> 
[/reports_add]

; devices/manage, the "Device Manager": the managed devices, the network scan's state and the ways
; into the scan list, the discovery wizard and the unmanaged addresses. Reads .title, id, hhint, the
; session id and the view state's "once" and "ui/sorting".
[devices]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="devicemanager" data-id="<%encode(get("id"))%>" data-sort="<%encode(.xml.getvalue("ui/sorting/sort_field"))%>">
<table id="devices" class="list"><thead><tr><th>Device</th><th>Status</th></tr></thead><tbody><%.sel.push()%><%.sel.load("groups")%><%.sel.filter_neq(".grp.type","Device")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("si_config.devices_row")%><%.sel.pop()%></tbody></table>
<p class="actions"><%switch(accesscheck("monitors","6"),"true",si_config.devices_add,"")%><%switch(accesscheck("devices","12"),"true",si_config.devices_scan,"")%><a id="clearnotice" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage&amp;cmd=clearnotice">Dismiss the scan notice</a> <a id="saveui" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage&amp;save=true">Keep these list settings</a></p>
<h2 id="groups-heading">Groups</h2>
<table id="grouplist" class="list"><thead><tr><th>Group</th><th>Status</th></tr></thead><tbody><%.sel.push()%><%.sel.load("groups")%><%.sel.filter_neq(".grp.type","Group")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("si_config.devices_row")%><%.sel.pop()%></tbody></table>
<p class="actions"><%switch(accesscheck("groups","6"),"true",si_config.devices_addgroup,"")%></p>
<h2 id="filters-heading">SmartGroups</h2>
<table id="smartgroups" class="list"><thead><tr><th>SmartGroup</th></tr></thead><tbody><%.sel.push()%><%.sel.load("filters")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("si_config.devices_filter")%><%.sel.pop()%></tbody></table>
<p class="actions"><%switch(accesscheck("filters","6"),"true",si_config.devices_addfilter,"")%></p>
<h2 id="monitors-heading">Monitors</h2>
<table id="monitors" class="list"><thead><tr><th>Monitor</th><th>Status</th></tr></thead><tbody><%.sel.push()%><%.sel.load("monitors")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("si_config.devices_monitor")%><%.sel.pop()%></tbody></table>
</div>
[/devices]

; The add links of the device manager, each shown to a user with the add right. Read the session id.
[devices_add]
<a id="adddevice" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=addserver">Add device</a> 
<a id="adddeviceform" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=add&amp;type=3899973">Add device without a scan</a> 
[/devices_add]

; The network scan, discovery and the unmanaged addresses (add and list rights on devices).
[devices_scan]
<a id="scanlist" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist">Scan network</a> <a id="discover" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover">Discover devices</a> <a id="unmanaged" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=unmanaged&amp;filter=unmanaged">Unmanaged devices</a> 
[/devices_scan]

; A link or row of the device manager (devices), shown with its right. Reads the session id.
[devices_addgroup]
<a id="addgroup" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=add">Add group</a>
[/devices_addgroup]

; A link or row of the device manager (devices), shown with its right. Reads the session id.
[devices_addfilter]
<a id="addfilter" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=add">Add SmartGroup</a>
[/devices_addfilter]

; One SmartGroup of the device manager. Reads the listed record and the session id.
[devices_filter]
<tr class="smartgroup" data-id="<%encode(.sel.id)%>"><td class="name"><%switch(accesscheck("filters","3"),"true",si_config.devices_filterlink,encode(.sel.nv/ui/name))%></td></tr>
[/devices_filter]

; A link or row of the device manager (devices), shown with its right. Reads the session id.
[devices_filterlink]
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%encode(.sel.nv/ui/name)%></a>
[/devices_filterlink]

; One monitor of the device manager, leading to its page where the user may open it. Reads the
; listed record, the session id and the user's rights.
[devices_monitor]
<tr class="monitor" data-id="<%encode(.sel.id)%>"><td class="name"><%switch(accesscheck("monitors","3"),"true",v8_grp.edit.monitor_link,encode(.sel.nv/ui/name))%></td><td class="status"><%push("state.word",.sel.mon.schedule)%><%v8.state%><%pop("state.word")%></td></tr>

[/devices_monitor]

; One device of the device manager (devices' iteration). Reads the listed record and the session id.
[devices_row]
<tr class="device" data-id="<%encode(.sel.id)%>"><td class="name"><%switch(accesscheck("groups","3"),"true",si_config.devices_link,encode(.sel.nv/ui/name))%></td><td class="status"><%push("state.word",.sel.grp.state.word)%><%v8.state%><%pop("state.word")%></td></tr>
[/devices_row]

; The name of a listed device or group as the link to its page. Reads the listed record and the
; session id.
[devices_link]
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%encode(.sel.nv/ui/name)%></a>
[/devices_link]

; webr/edit fragments (text, without page frame): the edit form of one layout element of the
; dashboard copy in the view state. Read subid, subkind, colwidth, colid, the element's own values
; (.sub.) and the session id; the forms post to webr/edit with save, their fields relative to the
; element ("object/<path>").
[webr.edit]
<form method="post" id="webredit" data-subid="<%encode(get("subid"))%>" data-subkind="<%encode(get("subkind"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=webr&amp;action=edit&amp;save=true&amp;subid=<%encode(get("subid"))%>">
<p class="kind"><%encode(.sub.getvalue("kind"))%></p>
<label>Title <input type="text" name="object/title" id="webr-title" value="<%encode(.sub.getvalue("title"))%>"></label>
<label>Statistic <input type="text" name="object/statkind" id="webr-statkind" value="<%encode(.sub.getvalue("statkind"))%>"></label>
<button type="submit" id="webr-save">Save</button>
</form>
[/webr.edit]

; The width of the element's column. Reads colid, colwidth and the session id.
[webr.resize]
<form method="post" id="webrresize" data-colid="<%encode(get("colid"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=webr&amp;action=edit&amp;save=true&amp;resize=true">
<label>Column width (pixels) <input type="text" id="webr-width" value="<%encode(get("colwidth"))%>" data-colid="<%encode(get("colid"))%>"></label>
<button type="submit" id="webr-resize">Set</button>
</form>
[/webr.resize]

; The removal of one cell. Reads subid, subkind, the element's kind and the session id.
[webr.delete]
<form method="post" id="webrdelete" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=webr&amp;action=edit&amp;save=true&amp;remove=true">
<input type="hidden" name="object/subid" value="<%encode(get("subid"))%>">
<p>Remove the <%encode(get("subkind"))%> <%encode(.sub.getvalue("kind"))%>?</p>
<button type="submit" id="webr-remove">Remove</button>
</form>
[/webr.delete]

; The scale of a map cell. Reads subid, the element's "scale" and the session id.
[webr.scale]
<form method="post" id="webrscale" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=webr&amp;action=edit&amp;save=true&amp;subid=<%encode(get("subid"))%>">
<label>Scale <select name="object/scale" id="webr-scale"><option value="auto"<%selected(.sub.getvalue("scale"),"auto")%>>auto</option><option value="fit"<%selected(.sub.getvalue("scale"),"fit")%>>fit</option><option value="none"<%selected(.sub.getvalue("scale"),"none")%>>none</option></select></label>
<button type="submit" id="webr-scaleset">Set</button>
</form>
[/webr.scale]
