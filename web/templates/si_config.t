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
<form method="get" action="/cfg/cgi" id="dash-show" class="dash-show">
<input type="hidden" name="sid" value="<%encode(.vs.id)%>"><input type="hidden" name="area" value="dashboard"><input type="hidden" name="action" value="view">
<label>Show the dashboard of <select name="tid" id="dash-target"><%si_config.home.targets%></select></label>
<button type="submit" id="dash-go">Show</button>
<details class="pick-fold"><summary>Choose another group or device</summary>
<div class="monpick" data-for="dash-target" data-pick="containers" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
</details>
</form>
<div id="dashboard" class="dashboard" data-id="<%encode(get("id"))%>" data-edit="<%encode(switch(.self.user.isguest,"true","false",accesscheck("webr","2")))%>"></div>
<script>
var KX = KX || {};
KX.nv = KX.nv || {};
KX.aux = KX.aux || {};
KX.dash = {sid: "<%json_encode(.vs.id)%>", id: "<%json_encode(get("id"))%>", tid: "<%json_encode(get("tid"))%>",
  monitors: "<%json_encode(switch(.self.user.isguest,"true","false",accesscheck("monitors","3")))%>" === "true"};
(function () {
  function el(name, cls, text) {
    var e = document.createElement(name);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  // The data of the items of state and detail; only a tag's converted value is markup. A row with
  // a state code starts with the state's mark.
  // The dashboard of a group, device or monitor of an item's row.
  function dashLink(id, text) {
    var a = el("a", "dash-link", text);
    a.href = "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=dashboard&action=view&tid=" + encodeURIComponent(id);
    return a;
  }
  function table(rows, cols, empty) {
    // An item without rows says so rather than standing as an empty box.
    if (!rows || !rows.length) return el("p", "empty", empty || "Nothing to show yet.");
    var t = el("table", "dash-table");
    // Where some rows have a state mark, a row without one keeps the column empty, so that its
    // cells stand under the others' (a device's heading row above its monitors).
    var marked = function (r) { return r.ico !== undefined && r.ico !== ""; }, marks = rows.some(marked);
    (rows || []).forEach(function (r) {
      var tr = el("tr", "ico-" + r.ico);
      if (marks) {
        var mark = el("td", "state");
        if (marked(r)) mark.appendChild(KX.state.mark(KX.state.word(r.ico)));
        tr.appendChild(mark);
      }
      cols.forEach(function (c) {
        var td = el("td", "c-" + c), v = r[c] === undefined ? "" : String(r[c]);
        // The name of a member, device or monitor opens that object's dashboard; a bar is drawn.
        if (c === "lbl" && r.id !== undefined && r.id !== "" && /^[gom]$/.test(r.t || r.type)) td.appendChild(dashLink(r.id, v));
        else if (c === "bar") {
          // A row without a value (a heading row) has no bar, not a sliver of one.
          if (v !== "") {
            var bar = el("span", "dash-bar"), w = parseFloat(v);
            bar.style.width = (isNaN(w) ? 0 : Math.max(0, Math.min(100, w))) + "%";
            td.appendChild(bar);
          }
        } else td.textContent = v;
        tr.appendChild(td);
      });
      t.appendChild(tr);
    });
    return t;
  }
  // What a person reads for the item kinds and the detail values.
  var kindNames = {summary_counts: "Summary", devicelist_withdown: "Devices that are down", monitor_states: "Monitors",
    depend_states: "Dependencies", memberlist: "Members", groupby_device: "Devices by vendor and type",
    groupby_monitor: "Monitors by state, type and device", details_device: "Device details", details_monitor: "Monitor details",
    details_tags: "Tags", stat_guages: "Gauges", stat_topxx: "Top monitors", stat_utilization: "Utilization",
    performance_chart: "Performance chart", raw_html: "Page", getstarted: "Getting started", map_resource: "Map",
    my_reports: "My reports", actions_active: "Alert actions in progress", event_history: "Event history",
    monitors_chart: "Monitors chart", empty: "Empty place", monitor_history: "State changes and alerts"};
  KX.dashKindNames = kindNames;
  // The statistics by what a person calls them; a top list ranks the worst first, the lowest of
  // the kinds where low is worse.
  var statNames = {memavail: "free memory", memavail_p: "share of free memory", memused_p: "share of memory used",
    memused: "memory used", memsize: "memory size", driveavail: "free drive space", driveavail_p: "share of free drive space",
    driveused_p: "share of drive space used", driveused: "drive space used", drivesize: "drive size",
    rtt: "round trip time", cpuload: "processor load", humidity: "humidity", temp: "temperature",
    avail: "availability", bw_ttl: "bandwidth in and out", bat_p: "battery", xfer_speed: "transfer speed",
    ping: "ping time", bw_in: "bandwidth in", bw_out: "bandwidth out"};
  KX.dashStatNames = statNames;
  var lowIsWorse = {memavail: 1, memavail_p: 1, driveavail: 1, driveavail_p: 1};
  var utilNames = {cpuload: "Processor load", memavail: "Memory", driveavail: "Drive space"};
  // The heading of a cell: what its item shows, with what it ranks or measures where its data says.
  var titles = {
    stat_topxx: function (d) {
      var k = d.statkind || "";
      return (lowIsWorse[k] ? "Lowest " : "Highest ") + (statNames[k] || k) + " (top " + (d.statcount || "10") + ")";
    },
    stat_utilization: function (d) { return utilNames[d.statkind] || kindNames.stat_utilization; },
    monitor_states: function (d) { return d.lbl ? "Monitors of " + d.lbl : kindNames.monitor_states; },
    depend_states: function (d) { return d.lbl ? "Dependencies of " + d.lbl : kindNames.depend_states; }
  };
  // The reports' categories.
  var reportCats = {my: "My reports", system: "System reports", group: "Group reports", device: "Device reports"};
  var pairNames = {name: "Name", id: "Id", sev: "State", sysname: "System name", type: "Type", vendor: "Vendor",
    os: "Operating system", sysdesc: "System description", contact: "Contact", location: "Location",
    addrs: "Addresses", parent_name: "Device", availability: "Availability", coverage: "Coverage",
    critical_failures: "Critical failures", alerts_sent: "Alerts sent", last_run: "Last test", next_run: "Next test",
    in_progress: "Testing now", oserror: "System error", avg: "Average", ttl: "Total", last_res: "Last result",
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
    // The group of the objects that have no value for the level is named so.
    var shown = n.type === "g" && n.lbl === "(No Value)" ? "Not known" : (n.lbl === undefined ? "" : n.lbl);
    var d = el("div", "dash-node"), label = el("span", "ico-" + n.ico);
    if (n.type !== "g" && n.id !== undefined) label.appendChild(dashLink(n.id, shown));
    else label.textContent = shown;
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
      offline: "without a state (no monitors, or all in maintenance, suspended, disabled or untested)", withdowns: "with failing monitors"},
    monitors: {maintenance: "in maintenance", suspended: "suspended", total: "in all (of the devices; disabled ones not counted)", down: "down or lost",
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
      // Each count holds the comma after it, so no line begins with one when a long count wraps.
      var last = null;
      for (var n in d[k]) {
        if (!countNames[k][n]) continue;
        if (last) last.appendChild(document.createTextNode(","));
        if (!first) row.appendChild(document.createTextNode(" "));
        first = false;
        var label = d[k][n] + " " + countNames[k][n];
        var known = KX.state.norm(n) === String(n).toLowerCase();
        var part = known ? KX.state.mark(n, label) : el("span", "count", label);
        part.className += " dash-count";
        last = el("span", "dash-count-item");
        last.appendChild(part);
        row.appendChild(last);
      }
      e.appendChild(row);
    });

    return e;
  }
  // The creation tag is kept as "Dec/29/2026/00:32:34" (the form SmartGroup rules match); a
  // person reads "Created: 2026-12-29 00:32:34".
  var months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
  function created(text) {
    var m = /^([A-Za-z]{3})\/(\d{2})\/(\d{4})\/(\d{2}:\d{2}:\d{2})$/.exec(text || ""), n = m ? months.indexOf(m[1]) : -1;
    return n < 0 ? text : m[3] + "-" + (n < 9 ? "0" : "") + (n + 1) + "-" + m[2] + " " + m[4];
  }
  function tags(d) {
    if (!d.tags || !d.tags.length) return el("p", "empty", "No tags.");
    var e = el("div", "dash-tags");
    (d.tags || []).forEach(function (t) {
      var row = el("div", "dash-tag"), when = t.name === "createdate";
      row.appendChild(el("span", "name", (when ? "Created" : t.name) + ": "));
      var v = el("span", "value");
      if (when) v.textContent = created(t.value);
      else v.innerHTML = t.value;
      row.appendChild(v);
      e.appendChild(row);
    });
    return e;
  }
  function states(d) {
    return (d.table || []).map(function (r) {
      return {ico: r.ico, id: r.id, type: r.type, lbl: r.lbl, parent: r.parent === d.lbl ? "" : r.parent, status: r.status};
    });
  }
  var bodies = {
    summary_counts: counts,
    // A device's count is of its monitors lost or down, as the summary's "down or lost".
    devicelist_withdown: function (d) {
      var rows = (d.table || []).map(function (r) {
        var n = parseInt(r.down, 10), since = String(r.utc || "").replace(/^\s+/, "");
        return {ico: r.ico, id: r.id, t: "o", lbl: r.lbl,
                down: n + (n === 1 ? " monitor down or lost" : " monitors down or lost") + (since ? " for " + since : "")};
      });
      return table(rows, ["lbl", "down"], "No device has a monitor down or lost.");
    },
    // The device of each monitor, where it is not the container the table is of.
    monitor_states: function (d) { return table(states(d), ["lbl", "parent", "status"], "No monitors."); },
    depend_states: function (d) { return table(states(d), ["lbl", "parent", "status"], "No dependencies."); },
    memberlist: function (d) {
      var rows = (d.table || []).map(function (r) {
        return {ico: r.ico, id: r.id, t: r.type, lbl: r.lbl, parent: r.parent, kind: memberKinds[r.type] || ""};
      });
      return table(rows, ["lbl", "parent", "kind"], "No members.");
    },
    groupby_device: function (d, cell) { return node(d.tree, cell); },
    groupby_monitor: function (d, cell) { return node(d.tree, cell); },
    details_device: function (d) {
      if (d.sev !== undefined) d.sev = KX.state.word(d.sev);
      if (d.addrs) d.addrs = d.addrs.join(", ");
      return pairs(d, ["name", "sev", "sysname", "type", "vendor", "os", "sysdesc", "contact", "location", "addrs"]);
    },
    details_monitor: function (d) {
      // The availability in percent, the time it covers and the wait for the next test as durations.
      // Before any time is covered there is no availability to tell (the data says 0): "n/a", as the
      // status pages say.
      var shown = {};
      for (var k in d) shown[k] = d[k];
      if (d.coverage === "0") shown.availability = "n/a";
      else if (d.availability !== undefined && d.availability !== "") shown.availability = d.availability + " %";
      if (d.coverage !== undefined && d.coverage !== "") shown.coverage = duration(d.coverage);
      if (d.next_run !== undefined && d.next_run !== "") shown.next_run = "in " + duration(d.next_run);
      // The last test as the status pages write a time ("2026-12-29 06:04:23"), not as sent.
      var ran = /^(\d{4})\/(\d{2})\/(\d{2}),(.*)$/.exec(d.last_run || "");
      if (ran) shown.last_run = ran[1] + "-" + ran[2] + "-" + ran[3] + " " + ran[4];
      // The last test in words: whether it passed and the result's text; the other measured
      // values show in the gauges and charts, where they are named.
      var res = [];
      for (var i = 0; i < (d.last_res || []).length; i++) {
        var r = d.last_res[i];
        if (!r) continue;
        if (r.type === "0") res.push(parseFloat(r.value) ? "passed" : "failed");
        else if (r.type === "errorcode") res.push(r.value);
      }
      shown.last_res = res.length ? res.join(": ") : undefined;
      // The state in the words of every status page.
      if (d.sev !== undefined) shown.sev = KX.state.word(d.sev);
      return pairs(shown, ["name", "type", "sev", "parent_name", "availability", "coverage", "critical_failures", "alerts_sent",
                           "last_run", "last_res", "next_run", "in_progress", "oserror", "avg", "ttl"]);
    },
    details_tags: tags,
    monitor_history: function (d) {
      // The monitor's own history, newest first; the service keeps it from its start.
      var e = el("div", "dash-history"), since = d.since || "";
      // A change without a test result was made by a command or a schedule.
      var direct = {maintenance: "maintenance began", suspended: "suspended", disabled: "disabled",
                    uninitialized: "enabled, edited or out of maintenance: tested afresh"};
      function grid(heads, rows) {
        var t = el("table", "dash-table"), tr = el("tr");
        heads.forEach(function (h) { tr.appendChild(el("th", "", h)); });
        t.appendChild(tr);
        rows.forEach(function (cells) {
          var r = el("tr");
          cells.forEach(function (c) {
            var td = el("td");
            if (c && c.nodeType) td.appendChild(c);
            else td.textContent = c === undefined ? "" : String(c);
            r.appendChild(td);
          });
          t.appendChild(r);
        });
        return t;
      }
      e.appendChild(el("h4", "", "State changes"));
      var changes = d.changes || [], alerts = d.alerts || [];
      if (!changes.length) e.appendChild(el("p", "empty", "No state changes since the service started at " + since + "."));
      else e.appendChild(grid(["When", "From", "To", "Result"], changes.map(function (c) {
        return [c.time, KX.state.mark(c.from), KX.state.mark(c.to), c.cause || direct[c.to] || "not a test result"];
      })));
      e.appendChild(el("h4", "", "Alerts sent"));
      if (!alerts.length) e.appendChild(el("p", "empty", "No alerts sent since the service started at " + since + "."));
      else e.appendChild(grid(["When", "Alert action", "For", "Result"], alerts.map(function (a) {
        return [a.time, a.action + (a.recipient ? " to " + a.recipient : ""), a.recovery ? "recovery" : "failure",
                a.sent ? "sent" : "not sent: " + a.detail];
      })));
      if (changes.length || alerts.length) e.appendChild(el("p", "dash-since", "Since the service started at " + since + "."));
      return e;
    },
    stat_guages: function (d) {
      if (!d.entries || !d.entries.length) return el("p", "empty", "This monitor measures none of the values a gauge shows.");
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
      // A row of one device and its monitor names both; the bar shows the value against the largest.
      var rows = (d.table || []).map(function (r) {
        var lbl = r.alt && r.alt !== r.lbl ? r.lbl + ": " + r.alt : r.lbl;
        return {ico: r.type === "m" ? r.ico : r.ico2, id: r.id, t: r.type, lbl: lbl, result: r.result || "",
                bar: r.result === undefined ? "" : (r.width || "0")};
      });
      return table(rows, ["lbl", "result", "bar"], "No monitor measures this yet.");
    },
    stat_utilization: function (d) {
      var rows = (d.monitors || []).map(function (m) {
        return {ico: m.severity, title: m.title, value: m.cpuload !== undefined ? m.cpuload + " %" :
                (m.memused !== undefined ? m.memused + " of " + m.memsize + " MB" : ""), errortext: m.errortext || ""};
      });
      return table(rows, ["title", "value", "errortext"], "No " + (utilNames[d.statkind] || "such").toLowerCase() +
                   " monitor on this device.");
    },
    performance_chart: function (d) {
      // The reporting service draws the pictures; until they come the item says so.
      if (!d.stats) return el("div", "dash-chart", "Statistics are not recorded for this monitor.");
      if (!d.images) return el("div", "dash-chart", "None of the chosen statistics is measured by this monitor.");
      var e = el("div", "dash-chart");
      e.appendChild(el("p", "dash-chart-wait", KX.nv.dashevt ? "Drawing the charts\u2026" :
                       "The charts could not be drawn: the reporting service is not connected."));
      return e;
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
      var a = el("a", "dash-map", "Open the map of " + d.name);
      a.href = "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=maps&action=view&id=" + encodeURIComponent(d.mapid);
      a.setAttribute("data-scale", d.scale);
      return a;
    },
    my_reports: function (d) {
      if (d.error) return el("div", "dash-error", d.error);
      var e = el("div", "dash-reports");
      for (var cat in d) {
        e.appendChild(el("h4", "", reportCats[cat] || cat));
        var ul = el("ul");
        d[cat].forEach(function (t) {
          var li = el("li"), a = el("a", "", t.name || "(no name)");
          a.href = "/stats/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=recent&action=frame&id=" + encodeURIComponent(t.id) + (KX.dash.tid ? "&from=" + encodeURIComponent(KX.dash.tid) : "");
          li.appendChild(a);
          ul.appendChild(li);
        });
        e.appendChild(ul);
      }
      return e;
    }
  };
  // What an item that wrote nothing lacks.
  var needs = {performance_chart: "Choose the monitor to chart in this item's settings (Edit layout, Settings).",
    stat_guages: "Choose the monitor to show in this item's settings (Edit layout, Settings).",
    details_device: "Shown on the dashboard of a device.", details_monitor: "Shown on the dashboard of a monitor.",
    monitor_history: "Shown on the dashboard of a monitor.",
    stat_utilization: "Shown on the dashboard of a device.", summary_counts: "Not shown for a search.",
    details_tags: "Not shown for a search."};
  // What an item pointed at a deleted monitor or map's group says instead.
  var goneText = {performance_chart: "The monitor this item showed no longer exists: choose another in its settings (Edit layout, Settings).",
    stat_guages: "The monitor this item showed no longer exists: choose another in its settings (Edit layout, Settings).",
    map_resource: "The group whose map this item showed no longer exists: choose another in its settings (Edit layout, Settings)."};
  var data = {};
  // A cell's title and body into `e`.
  function fillCell(e, n, kinds) {
    // A cell whose item wrote nothing (a chart or gauge without its monitor) says what it needs.
    var kind = kinds[n.id] || (data.kinds || {})[n.id] || "", d = data[n.id];
    var title = d && titles[kind] ? titles[kind](d) : (kindNames[kind] || kind || "Item");
    if ((data.names || {})[n.id]) title += ": " + data.names[n.id];
    e.appendChild(el("span", "kind", title));
    e.setAttribute("data-kind", kind);
    if ((data.gone || {})[n.id]) e.appendChild(el("p", "empty", goneText[kind] || goneText.performance_chart));
    else if (bodies[kind] && d) e.appendChild(bodies[kind](d, n.id));
    else if (!d && kind !== "empty") e.appendChild(el("p", "empty", needs[kind] || "Nothing to show here."));
  }
  function draw(n, parent, kinds) {
    var e = el("div", "dash-" + n.t);
    if (n.id !== undefined) e.id = "dash-" + n.t + "-" + n.id;
    if (n.w) e.style.flex = "0 0 " + (/^[0-9]+$/.test(n.w) ? n.w + "px" : n.w);
    if (n.w) e.setAttribute("data-width", n.w);
    if (n.t === "cell") fillCell(e, n, kinds);
    for (var i = 0; n.c && i < n.c.length; i++) draw(n.c[i], e, kinds);
    parent.appendChild(e);
  }
  // The cells of a layout, in order.
  function cellsOf(n, out) {
    if (n.t === "cell") out.push(n);
    for (var i = 0; n.c && i < n.c.length; i++) cellsOf(n.c[i], out);
    return out;
  }
  // The answer of a refresh (the cells of `asked` alone): a cell whose data changed is drawn
  // again in place, its edit commands and open settings kept; a layout that changed meanwhile (in
  // another session) draws the whole dashboard anew.
  function refreshed(ctx, asked) {
    if (JSON.stringify(ctx.layout) !== JSON.stringify(data.layout) ||
        JSON.stringify(ctx.kinds) !== JSON.stringify(data.kinds) || JSON.stringify(ctx.gone) !== JSON.stringify(data.gone))
      return load();
    var kinds = {};
    for (var i = 0; i < ctx.items.length; i++) kinds[ctx.items[i].id] = ctx.items[i].t;
    data.names = ctx.names;
    cellsOf(ctx.layout, []).forEach(function (n) {
      if (!asked[n.id] || JSON.stringify(ctx[n.id]) === JSON.stringify(data[n.id])) return;
      var cell = document.getElementById("dash-cell-" + n.id);
      if (!cell) return;
      data[n.id] = ctx[n.id];
      Array.prototype.slice.call(cell.childNodes).forEach(function (c) {
        if (!(c.classList && (c.classList.contains("webr-bar") || c.classList.contains("webr-settings")))) cell.removeChild(c);
      });
      fillCell(cell, n, kinds);
    });
    var root = document.getElementById("dashboard");
    root.setAttribute("data-refreshed", String(parseInt(root.getAttribute("data-refreshed") || "0", 10) + 1));
  }
  KX.aux.recvtree = function () {};
  // The chart cells of the render the dashboard request started (report.js of its event): each
  // picture goes into the chart item of its cell.
  var chartsShown = {};
  // A chart's average as the reporting service wrote it for the span, so that it reads as the same
  // chart's and table's figure in a report of that span: not rounded again here.
  function chartAverage(c) {
    return String(c.avg) + String(c.unit || "");
  }
  KX.aux.dashboardrecv = function (kind, cells) {
    if (kind !== "reportdata") return;
    (cells || []).forEach(function (c) {
      var box = document.querySelector("#dash-cell-" + String(c.subid).replace(/[^0-9A-Za-z_-]/g, "") + " .dash-chart");
      if (!box || !c.file) return;
      if (!chartsShown[c.subid]) {
        box.textContent = "";
        chartsShown[c.subid] = true;
      }
      var img = el("img", "dash-chart-img");
      img.src = c.file;
      var hasAvg = c.avg !== undefined && c.avg !== "";
      img.alt = (kindNames.performance_chart || "Chart") + (hasAvg ? ", average " + chartAverage(c) : "");
      box.appendChild(img);
      if (hasAvg) box.appendChild(el("p", "dash-chart-avg", "Average " + chartAverage(c) + (c.weight ? " over " + c.weight : "")));
      else if (c.avg === "") box.appendChild(el("p", "dash-chart-avg", "No statistics were recorded in this time range."));
    });
  };
  function followCharts(event) {
    if (!event || !KX.aux.waitevent) return;
    KX.sid = KX.dash.sid;
    chartsShown = {};
    KX.aux.waitevent({evtid: event, delay: "20", redir: true, ondone: function (status) {
      if (status === "complete") return;
      document.querySelectorAll("#dashboard .dash-chart-wait").forEach(function (p) {
        p.textContent = status === "gone" ? "The charts were not drawn: another page of this session started a job." :
          "The charts could not be drawn: the reporting service did not finish them (" + status + ").";
      });
    }});
  }
  var refreshing = null;  // the cells a refresh in flight asked for
  KX.aux.dashboardinit = function (ctx) {
    if (refreshing) {
      var asked = refreshing;
      refreshing = null;
      return refreshed(ctx, asked);
    }
    var root = document.getElementById("dashboard"), kinds = {};
    for (var i = 0; i < ctx.items.length; i++) kinds[ctx.items[i].id] = ctx.items[i].t;
    root.textContent = "";
    data = ctx;
    document.getElementById("title").textContent = "Dashboard: " + (ctx.info ? ctx.info.qn : "");
    // The picker shows the object in view; a monitor's dashboard adds it to the choices.
    var pick = document.getElementById("dash-target");
    if (pick && ctx.info) {
      pick.value = ctx.info.qid;
      if (pick.value !== ctx.info.qid) {
        var o = el("option", "", ctx.info.qn);
        o.value = ctx.info.qid;
        pick.insertBefore(o, pick.firstChild);
        pick.value = ctx.info.qid;
      }
    }
    KX.dash.context = ctx.context || "home";
    // A monitor's own status page leads on to its settings for a user who may change them.
    var edit = document.getElementById("dash-edit-monitor");
    if (edit) edit.parentNode.removeChild(edit);
    if (KX.dash.context === "monitor" && KX.dash.monitors && ctx.info) {
      edit = el("p", "actions");
      edit.id = "dash-edit-monitor";
      var a = el("a", "", "Change this monitor's settings");
      a.title = "The settings of " + ctx.info.qn;
      a.href = "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=monitors&action=edit&id=" +
        encodeURIComponent(ctx.info.qid);
      edit.appendChild(a);
      root.parentNode.insertBefore(edit, root);
    }
    if (KX.webr && KX.webr.context) KX.webr.context(KX.dash.context);
    if (ctx.layout) draw(ctx.layout, root, kinds);
    if (KX.webr && KX.webr.drawn) KX.webr.drawn();
    root.setAttribute("data-cells", root.querySelectorAll(".dash-cell").length);
    followCharts(KX.nv.dashevt);
  };
  // The object in view went (deleted in another page or session): the page says so instead of
  // standing empty, and asks for nothing more.
  var gone = false;
  function goneNow() {
    gone = true;
    var root = document.getElementById("dashboard");
    root.textContent = "";
    root.appendChild(el("p", "dash-error", "This group, device or monitor no longer exists: it was deleted."));
    var p = el("p", "actions"), a = el("a", "", "Show the dashboard of My Network");
    a.href = "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=dashboard&action=view";
    p.appendChild(a);
    root.appendChild(p);
    root.setAttribute("data-cells", "0");
    root.setAttribute("data-gone", "true");
  }
  // The whole dashboard, or with `asked` (cell ids) only those cells' data: the refresh, which
  // leaves the charts' pictures alone (asking for them would render them again).
  function load(asked) {
    var fields = [];
    for (var cell in open) {
      if (!open[cell].length) continue;
      fields.push("tx=" + encodeURIComponent(cell + ",delim," + delim));
      open[cell].forEach(function (p, i) { fields.push("tx=" + encodeURIComponent(cell + ",o" + i + "," + p)); });
    }
    for (var id in asked || {}) fields.push("only=" + encodeURIComponent(id));
    var x = new XMLHttpRequest();
    x.open("POST", "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=ajax&action=dashboard" +
      (KX.dash.id ? "&id=" + encodeURIComponent(KX.dash.id) : "") + (KX.dash.tid ? "&tid=" + encodeURIComponent(KX.dash.tid) : ""));
    x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    if (asked) asking = true;
    x.onloadend = function () { if (asked) asking = false; };
    x.onload = function () {
      if (x.status === 404) return goneNow();
      if (x.status !== 200 || x.responseText === "{}") return;
      refreshing = asked || null;
      try { (new Function(x.responseText))(); } finally { refreshing = null; }
    };
    x.send(fields.join("&"));
  }
  // While the page is open its items follow the monitors' states: every few seconds the cells
  // other than charts are asked for again.
  function refresh() {
    setTimeout(function () {
      if (gone) return;
      var asked = {}, any = false;
      cellsOf(data.layout || {}, []).forEach(function (n) {
        if ((data.kinds || {})[n.id] !== "performance_chart") asked[n.id] = any = true;
      });
      if (any && !asking && !document.hidden) load(asked);
      refresh();
    }, refreshSeconds * 1000);
  }
  var refreshSeconds = 5, asking = false;
  // The first answer draws the edit commands and follows the charts' render through the scripts
  // loaded below this one: it is asked for once they have run, as an answer that came while they
  // still loaded found neither and left the charts waiting for good.
  function begin() {
    load();
    refresh();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", begin);
  else begin();
})();
</script>
<script src="/js/kxmonpick.js"></script>
<script src="/js/kxwebr.js"></script>
<script src="/js/kxwait.js"></script>
[/home]

; The group or device whose dashboard the viewer shows (home: "tid", else the root group); the page
; script selects the one in view (adding a monitor in view), and the walk of the containers
; (kxmonpick.js) adds another group or device to show. Reads tid and the root group's id.
[home.targets]
<%.sel.push()%><%.sel.add("groups",switch(get("tid"),"",.root_group_id,get("tid")))%><%.sel.foreach_items("si_config.home.target")%><%.sel.pop()%>
[/home.targets]

; The group or device of home.targets, with its parent's name.
[home.target]
<option value="<%encode(.sel.id)%>"><%encode(.sel.nv/ui/name)%><%v8_grp.parent_of%></option>
[/home.target]

; recent/manage, the "Reports" hub (a page of its own, in the shell): the templates the
; user may see (the list store), the template actions and the palettes. Reads .title, id, showall,
; hhint and the session id.
[reports]
<%push("is.reports","true")%><%v8.html.header%><%pop("is.reports")%>
<%v8.html.once%>
<h1 id="reports" data-id="<%encode(get("id"))%>" data-showall="<%encode(get("showall"))%>">Reports</h1>
<form method="post" id="templatelist" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=del">
<table id="templates" class="list"><thead><tr><th></th><th></th><th>Report</th><th>Description</th><th></th></tr></thead><tbody><%.sel.sort("nv/ui/name, nv/ui/comment, id")%><%.sel.foreach_items("v8_rtemplates.list.row")%></tbody></table>
<p class="actions"><%switch(accesscheck("rtemplates","7"),"true",si_config.reports_clone,"")%><%switch(accesscheck("rtemplates","16"),"true",si_config.reports_del,"")%></p>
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
; into the scan list, the discovery wizard and the unmanaged addresses. The devices and the monitors
; are shown a page at a time (ui/lists/devmgr: "devices" and "monitors" the pages, "pagesize", 100
; when not set), so the page stays small with any number of them; a page is chosen by posting its
; number into the view state. Reads .title, id, hhint, the session id, the network scan record
; (.ns.) and the view state's "once", "ui/sorting" and "ui/lists/devmgr".
[devices]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%switch(.ns.wantnotice,"true",si_config.devices_notice,"")%>
<div id="devicemanager" data-id="<%encode(get("id"))%>" data-sort="<%encode(.xml.getvalue("ui/sorting/sort_field"))%>">
<%.sel.push()%><%exec("si_config.devices_paged","devices")%>
<table id="devices" class="list"><thead><tr><th>Device</th><th>Status</th></tr></thead><tbody><%devmgr_foreach("si_config.devices_row")%></tbody></table>
<%exec("si_config.devices_pages","devices","Devices","No devices yet: add one, or scan the network to find them.")%><%.sel.pop()%>
<p class="actions"><%switch(accesscheck("monitors","6"),"true",si_config.devices_add,"")%><%switch(accesscheck("devices","12"),"true",si_config.devices_scan,"")%><a id="saveui" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage&amp;save=true">Keep these list settings</a></p>
<h2 id="groups-heading">Groups</h2>
<table id="grouplist" class="list"><thead><tr><th>Group</th><th>Status</th></tr></thead><tbody><%.sel.push()%><%devmgr_load("groups")%><%devmgr_foreach("si_config.devices_row")%><%.sel.pop()%></tbody></table>
<p class="actions"><%switch(accesscheck("groups","6"),"true",si_config.devices_addgroup,"")%></p>
<h2 id="filters-heading">SmartGroups</h2>
<table id="smartgroups" class="list"><thead><tr><th>SmartGroup</th></tr></thead><tbody><%.sel.push()%><%devmgr_load("filters")%><%.sel.foreach_items("si_config.devices_filter")%><%.sel.pop()%></tbody></table>
<p class="actions"><%switch(accesscheck("filters","6"),"true",si_config.devices_addfilter,"")%></p>
<h2 id="monitors-heading">Monitors</h2>
<%.sel.push()%><%exec("si_config.devices_paged","monitors")%>
<table id="monitors" class="list"><thead><tr><th>Monitor</th><th>Status</th></tr></thead><tbody><%.sel.foreach_items("si_config.devices_monitor",.sel.pagesize())%></tbody></table>
<%exec("si_config.devices_pages","monitors","Monitors","No monitors yet: open a device to add its monitors.")%><%.sel.pop()%>
<p class="actions"><%switch(accesscheck("monitors","3"),"true",si_config.devices_massedit,"")%><%switch(accesscheck("monitors","35"),"true",si_config.devices_masstags,"")%></p>
</div>
[/devices]

; The network scan's notice of the device manager, shown while the scan record asks for it (or a
; scan runs): how far the scan came, the way to its results and, once it no longer runs, the
; dismissal for who may scan ("clearnotice" keeps the notice of a running scan). Reads .ns. and the
; session id.
[devices_notice]
<div id="scannotice" class="once-item" data-status="<%encode(.ns.scanstatus)%>" data-mode="<%encode(.ns.scanmode)%>">
<p id="scanstate"><%switch(.ns.scanstatus,"scanning",si_config.devices_notice_running,switch(.ns.scanstatus,"done",si_config.devices_notice_done,switch(.ns.scanstatus,"cancelled",si_config.devices_notice_cancelled,si_config.devices_notice_changed)))%></p>
<p class="actions"><a id="scanresults" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist">See the scan results</a><%switch(.ns.scanstatus,"scanning","",switch(accesscheck("devices","12"),"true",si_config.devices_notice_dismiss,""))%></p>
</div>
[/devices_notice]

; devices_notice for a running scan, with the counts of the scan record. Reads .ns.
[devices_notice_running]
The <%switch(.ns.scanmode,"express","express ","")%>network scan is running<%si_config.devices_notice_counts%>.
[/devices_notice_running]

; devices_notice for a finished scan. Reads .ns.
[devices_notice_done]
The <%switch(.ns.scanmode,"express","express ","")%>network scan is done<%si_config.devices_notice_counts%>.
[/devices_notice_done]

; devices_notice for a cancelled scan. Reads .ns.
[devices_notice_cancelled]
The <%switch(.ns.scanmode,"express","express ","")%>network scan was cancelled<%si_config.devices_notice_counts%>.
[/devices_notice_cancelled]

; The counts of devices_notice: the devices scanned, of how many when the scan was given a total
; (a scan started from the list has none). Reads .ns.
[devices_notice_counts]
 (devices scanned: <span class="scanned"><%encode(.ns.devicesscanned)%></span><%switch(.ns.devicestotal,"0","",si_config.devices_notice_total)%>)
[/devices_notice_counts]

; The total of devices_notice_counts. Reads .ns.
[devices_notice_total]
 of <span class="total"><%encode(.ns.devicestotal)%></span>
[/devices_notice_total]

; devices_notice for a scan list changed without a scan. Reads .ns.
[devices_notice_changed]
The network scan list has changed: <span class="total"><%encode(.ns.devicestotal)%></span> devices to scan.
[/devices_notice_changed]

; The dismissal of devices_notice. Reads the session id.
[devices_notice_dismiss]
 <a id="clearnotice" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage&amp;cmd=clearnotice">Dismiss the scan notice</a>
[/devices_notice_dismiss]

; The mass edit of the monitors' settings (view and edit rights on monitors). Reads the session id.
[devices_massedit]
<a id="massedit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=massedit">Mass edit monitors</a> 
[/devices_massedit]

; The mass edit of the monitors' tags (with the tag right on monitors). Reads the session id.
[devices_masstags]
<a id="masstags" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=masstags">Mass edit tags</a>
[/devices_masstags]

; The current list of the device manager takes the page shown of the list param1 (its name under
; ui/lists/devmgr), kept in order between requests (web/pages/devices/device_manager.h).
[devices_paged]
<%devmgr_load(get("param1"),switch(.xml.getvalue("ui/lists/devmgr/pagesize"),"","100",.xml.getvalue("ui/lists/devmgr/pagesize")),.xml.getvalue(join("ui/lists/devmgr/",get("param1"))))%>
[/devices_paged]

; Where the list param1 of the device manager stands and the form that shows another of its pages
; (exec: param2 the list's title, param3 what an empty list says); one page needs no form.
; Reads the session id.
[devices_pages]
<%switch(devmgr_pagemax(get("param1")),"0",si_config.devices_pages_none,switch(devmgr_pagemax(get("param1")),"1","",si_config.devices_pages_form))%>
[/devices_pages]

; devices_pages for an empty list (param3 its words).
[devices_pages_none]
<p class="hint" id="<%encode(get("param1"))%>-none"><%encode(get("param3"))%></p>
[/devices_pages_none]

; devices_pages for a list of more than one page.
[devices_pages_form]
<form method="post" class="pages" id="<%encode(get("param1"))%>-pages" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage"><label><%encode(get("param2"))%>: page <input type="number" name="ui/lists/devmgr/<%encode(get("param1"))%>" min="1" max="<%devmgr_pagemax(get("param1"))%>" value="<%devmgr_page(get("param1"))%>"></label> of <span class="pagemax"><%devmgr_pagemax(get("param1"))%></span> (<span class="count"><%devmgr_count(get("param1"))%></span>) <button type="submit">Show</button>
<button type="submit" class="prev" onclick="var n = this.form.elements[0]; n.value = Math.max(1, +n.value - 1)">Previous</button> <button type="submit" class="next" onclick="var n = this.form.elements[0]; n.value = Math.min(+n.max, +n.value + 1)">Next</button></form>
[/devices_pages_form]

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
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a>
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
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a>
[/devices_link]

; webr/edit fragments (text, without page frame): the edit form of one layout element of the
; dashboard copy in the view state. Read subid, subkind, colwidth, colid, the element's own values
; (.sub.) and the session id; the forms post to webr/edit with save, their fields relative to the
; element ("object/<path>").
[webr.edit]
<form method="post" id="webredit" data-subid="<%encode(get("subid"))%>" data-subkind="<%encode(get("subkind"))%>" data-kind="<%encode(.sub.getvalue("kind"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=webr&amp;action=edit&amp;save=true&amp;subid=<%encode(get("subid"))%>">
<%switch(.sub.getvalue("kind"),"performance_chart",si_config.webr.edit.monitor,switch(.sub.getvalue("kind"),"stat_guages",si_config.webr.edit.monitor,switch(.sub.getvalue("kind"),"stat_topxx",si_config.webr.edit.topxx,switch(.sub.getvalue("kind"),"stat_utilization",si_config.webr.edit.util,switch(.sub.getvalue("kind"),"map_resource",si_config.webr.edit.map,switch(.sub.getvalue("kind"),"raw_html",si_config.webr.edit.html,si_config.webr.edit.none))))))%>
</form>
[/webr.edit]

; The monitor of a chart or gauges cell (webr.edit): the element's own and the walk to pick another
; (kxmonpick.js, which the dashboard page loads). Reads the element's "id", the session id and the
; root group's id.
[webr.edit.monitor]
<label>Monitor <select name="object/id" id="webr-id"><option value="">(choose a monitor)</option><%.sel.push()%><%.sel.add("monitors",.sub.getvalue("id"))%><%.sel.foreach_items("si_config.webr.edit.monitor_option")%><%.sel.pop()%></select></label>
<div class="monpick" data-for="webr-id" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
<button type="submit" id="webr-save">Save</button>
[/webr.edit.monitor]

; One monitor of webr.edit.monitor, with its device.
[webr.edit.monitor_option]
<option value="<%encode(.sel.id)%>" <%selected(.sel.id,.sub.getvalue("id"))%>><%encode(.sel.mon.parent.name)%>: <%encode(.sel.nv/ui/name)%></option>
[/webr.edit.monitor_option]

; What a top list ranks and how many rows it shows (webr.edit).
[webr.edit.topxx]
<label>Rank by <select name="object/statkind" id="webr-statkind"><%si_config.webr.edit.statkinds%></select></label>
<label>Rows <input type="number" min="1" max="100" name="object/statcount" id="webr-statcount" value="<%encode(switch(.sub.getvalue("statcount"),"","10",.sub.getvalue("statcount")))%>"></label>
<label><input type="hidden" name="object/statsingle" value="<%switch(.sub.getvalue("statsingle"),"true","true","false")%>"><input type="checkbox" id="webr-statsingle" onchange="this.previousElementSibling.value = this.checked ? 'true' : 'false'" <%checked(.sub.getvalue("statsingle"),"true")%>> one row per device</label>
<button type="submit" id="webr-save">Save</button>
[/webr.edit.topxx]

; The statistics a top list can rank by, the element's own selected.
[webr.edit.statkinds]
<option value="cpuload" <%selected(.sub.getvalue("statkind"),"cpuload")%>>Processor load</option><option value="memavail" <%selected(.sub.getvalue("statkind"),"memavail")%>>Free memory</option><option value="memavail_p" <%selected(.sub.getvalue("statkind"),"memavail_p")%>>Free memory (%)</option><option value="memused_p" <%selected(.sub.getvalue("statkind"),"memused_p")%>>Memory used (%)</option><option value="driveavail" <%selected(.sub.getvalue("statkind"),"driveavail")%>>Free drive space</option><option value="driveavail_p" <%selected(.sub.getvalue("statkind"),"driveavail_p")%>>Free drive space (%)</option><option value="driveused_p" <%selected(.sub.getvalue("statkind"),"driveused_p")%>>Drive space used (%)</option><option value="ping" <%selected(.sub.getvalue("statkind"),"ping")%>>Ping time</option><option value="rtt" <%selected(.sub.getvalue("statkind"),"rtt")%>>Round trip time</option><option value="avail" <%selected(.sub.getvalue("statkind"),"avail")%>>Availability</option><option value="bw_ttl" <%selected(.sub.getvalue("statkind"),"bw_ttl")%>>Bandwidth in and out</option><option value="bw_in" <%selected(.sub.getvalue("statkind"),"bw_in")%>>Bandwidth in</option><option value="bw_out" <%selected(.sub.getvalue("statkind"),"bw_out")%>>Bandwidth out</option><option value="temp" <%selected(.sub.getvalue("statkind"),"temp")%>>Temperature</option><option value="humidity" <%selected(.sub.getvalue("statkind"),"humidity")%>>Humidity</option><option value="bat_p" <%selected(.sub.getvalue("statkind"),"bat_p")%>>Battery</option><option value="xfer_speed" <%selected(.sub.getvalue("statkind"),"xfer_speed")%>>Transfer speed</option>
[/webr.edit.statkinds]

; Which monitors of the device a utilization cell shows (webr.edit).
[webr.edit.util]
<label>Show <select name="object/statkind" id="webr-statkind"><option value="cpuload" <%selected(.sub.getvalue("statkind"),"cpuload")%>>Processor load</option><option value="memavail" <%selected(.sub.getvalue("statkind"),"memavail")%>>Memory</option><option value="driveavail" <%selected(.sub.getvalue("statkind"),"driveavail")%>>Drive space</option></select></label>
<button type="submit" id="webr-save">Save</button>
[/webr.edit.util]

; The group whose map a map cell shows (webr.edit); none chosen is the dashboard's own. The one
; chosen so far and the walk of the containers (kxmonpick.js, which the dashboard page loads) to
; choose another group that is no device. Reads the element's "mapid", the session id and the root
; group's id.
[webr.edit.map]
<label>Map of <select name="object/mapid" id="webr-mapid"><option value="">(this dashboard's group)</option><%.sel.push()%><%.sel.add("groups",.sub.getvalue("mapid"))%><%.sel.filter_eq(".grp.type","Device")%><%.sel.foreach_items("si_config.webr.edit.map_option")%><%.sel.pop()%></select></label>
<div class="monpick" data-for="webr-mapid" data-pick="containers" data-choose-types="3899998 3899968 3899961 3899997 3899971 3899979 3899972 3899969" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
<button type="submit" id="webr-save">Save</button>
[/webr.edit.map]

; The group of webr.edit.map, with its parent's name.
[webr.edit.map_option]
<option value="<%encode(.sel.id)%>" <%selected(.sel.id,.sub.getvalue("mapid"))%>><%encode(.sel.nv/ui/name)%><%v8_grp.parent_of%></option>
[/webr.edit.map_option]

; The text of a page cell (webr.edit), drawn in a frame of its own.
[webr.edit.html]
<label>Content (HTML) <textarea name="object/content" id="webr-content" rows="6" cols="50"><%encode(.sub.getvalue("content"))%></textarea></label>
<button type="submit" id="webr-save">Save</button>
[/webr.edit.html]

; A cell whose item takes no settings (webr.edit): it shows the object of the dashboard.
[webr.edit.none]
<p class="note">This item shows the object of the dashboard it is on and takes no settings.</p>
[/webr.edit.none]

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

; The clone and delete commands of the Reports hub, each shown to a user with its right. Read the
; session id.
[reports_clone]
<button type="submit" id="clone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=clone">Clone</button> 
[/reports_clone]

; The delete command of the Reports hub.
[reports_del]
<button type="submit" id="del">Delete</button>
[/reports_del]
