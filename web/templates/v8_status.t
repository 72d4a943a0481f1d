; The monitoring status page of the statistics interface: groups, detail and NOC views. The page
; script polls ajax/json and redraws the rows, the summary and the trail in place. Texts from records
; and requests pass through encode() or json_encode(); the script writes them as text, never markup.

; stats/groups, stats/detail and stats/noc: the status page, standing alone. Reads .title, mode, id,
; crumbs (the trail as a script array, written by the handler), hhint, the session id and the
; user's right to open monitors.
[status]
<%v8.html.header%>
<h1 id="title">Monitoring Status</h1>
<nav id="crumbs" class="crumbs"></nav>
<p id="summary" class="summary"><span id="sum-up" class="state-mark state-up">Up: 0</span> <span id="sum-warn" class="state-mark state-warn">Warn: 0</span> <span id="sum-down" class="state-mark state-down">Down: 0</span> <span id="sum-lost" class="state-mark state-lost">Lost: 0</span> <span id="sum-offline" class="state-mark state-offline">Offline: 0</span></p>
<table id="status" class="status <%encode(get("mode"))%>" data-mode="<%encode(get("mode"))%>" data-id="<%encode(get("id"))%>"><thead><tr id="head"></tr></thead><tbody id="rows"></tbody></table>
<p id="updated" class="updated"></p>
<script>
var KX = KX || {};
KX.status = {sid: "<%json_encode(.vs.id)%>", mode: "<%json_encode(get("mode"))%>", id: "<%json_encode(get("id"))%>",
  crumbs: <%switch(get("crumbs"),"","[]",get("crumbs"))%>,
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
    for (var i = 0; i < list.length; i++) {
      if (i) nav.appendChild(document.createTextNode(" > "));
      var a = el("a", list[i].qn, "crumb");
      a.href = base("stats/cgi", "stats&action=" + (st.mode === "noc" ? "noc" : "detail")) + "&id=" + encodeURIComponent(list[i].qid);
      nav.appendChild(a);
    }
  }
  // Column keys as a person reads them; a column with a name of its own shows that name.
  var labels = {"name": "Name", "id": "Id", "typeid": "Type Id", "type": "Type", "taglevel": "Tag Level",
    "status.text": "Status Text", "state.text": "Status", "grp.status.text": "Status", "severity": "Severity",
    "device.state.text": "Device State", "device.sysname": "System Name", "device.type": "Device Type",
    "device.vendor": "Vendor", "device.os": "Operating System", "device.sysdesc": "System Description",
    "device.contact": "Contact", "device.location": "Location", "device.id": "Device Id",
    "mon.failures": "Failures", "mon.critfailures": "Critical Failures", "mon.alertssent": "Alerts Sent",
    "mon.lastrun": "Last Test", "mon.severity": "Severity", "mon.state.text": "State", "mon.nextrun": "Next Test",
    "mon.resetat": "Resumes At", "mon.inprogress": "Testing Now", "mon.avail": "Availability",
    "mon.avail.len": "Availability Period", "mon.duration": "In State For", "mon.utc.up": "Up Since",
    "mon.utc.fail": "Failing Since", "mon.stats.enabled": "Statistics", "mon.status.text": "Status",
    "mon.addr.desc": "Address", "mon.addr.descshort": "Address", "mon.parent.name": "Device"};
  // Where a row leads: a group or device to its own view, a monitor to its page where the user
  // may open that; nothing otherwise.
  function target(r) {
    if (r.rel === "g" || r.rel === "o")
      return base("stats/cgi", "stats&action=" + (st.mode === "noc" ? "noc" : "detail")) + "&id=" + encodeURIComponent(r.id);
    return st.monitors ? base("cfg/cgi", "monitors&action=edit") + "&id=" + encodeURIComponent(r.id) : "";
  }
  function header(cols) {
    var head = document.getElementById("head");
    head.textContent = "";
    head.appendChild(el("th", "State"));
    for (var i = 0; i < cols.length; i++) {
      var c = cols[i], label = String(c.name ? c.name : (c.value !== undefined ? c.value : c.c)).replace(/^"|"$/g, "");
      head.appendChild(el("th", labels[label.toLowerCase()] || label));
    }
  }
  // Seconds since 1970 as the pages write times: local year-month-day hour:minute:second.
  function localTime(utc) {
    var t = new Date(utc * 1000);
    function two(n) { return (n < 10 ? "0" : "") + n; }
    return t.getFullYear() + "-" + two(t.getMonth() + 1) + "-" + two(t.getDate()) + " " + two(t.getHours()) + ":" +
      two(t.getMinutes()) + ":" + two(t.getSeconds());
  }
  var stateColumn = /^p\("(grp\.status\.text|state\.text)"\)$/;
  function draw(d) {
    var disp = d.Disp || {}, rows = document.getElementById("rows"), sum = d.Summary || {};
    var cols = disp.Columns || [];
    header(cols);
    rows.textContent = "";
    for (var i = 0; i < d.rs.length; i++) {
      var r = d.rs[i], tr = el("tr", undefined, "s" + r.r.s + " state-" + word(r.r.s)), cell = el("td", undefined, "state");
      var container = r.r.rel === "g" || r.r.rel === "o";
      tr.id = "r" + r.r.id;
      tr.setAttribute("data-s", r.r.s);
      tr.setAttribute("data-rel", r.r.rel);
      cell.appendChild(KX.state.mark(word(r.r.s)));
      tr.appendChild(cell);

      for (var k = 0; k < r.v.length; k++) {
        var text = r.v[k] === "null" ? "" : r.v[k], to = k ? "" : target(r.r);
        // A container's state column names its status in the words of its mark ("maintenance"
        // where the data says "offline").
        if (container && cols[k] && stateColumn.test(cols[k].c)) text = word(r.r.s);
        var td = el("td", k ? text : undefined, "c" + k);
        if (!k && to) {
          var a = el("a", text, "drill");
          a.href = to;
          td.appendChild(a);
        } else if (!k) {
          td.textContent = text;
        }
        tr.appendChild(td);
      }
      rows.appendChild(tr);
    }
    var names = ["up", "warn", "down", "lost", "offline"], labels = ["Up", "Warn", "Down", "Lost", "Offline"];
    for (var n = 0; n < names.length; n++)
      document.getElementById("sum-" + names[n]).textContent = labels[n] + ": " + (sum[names[n]] || 0);
    polls++;
    document.getElementById("updated").textContent = "Updated " + localTime(d.AJAXHeader.UTC);
    document.getElementById("updated").setAttribute("data-polls", polls);
    document.getElementById("updated").setAttribute("data-utc", d.AJAXHeader.UTC);
    return parseInt(disp.Refresh, 10);
  }
  function poll() {
    var x = new XMLHttpRequest(), next = 1;
    x.open("GET", url());
    x.onload = function () {
      if (x.status === 200) {
        try { next = draw(JSON.parse(x.responseText)); } catch (e) { next = 1; }
      }
      setTimeout(poll, (next > 0 ? next : 1) * 1000);
    };
    x.onerror = function () { setTimeout(poll, 5000); };
    x.send();
  }
  crumbs(st.crumbs);
  poll();
})();
</script>
<%v8.html.footer%>
[/status]
