; The configuration start page. Texts from records, the view state and requests pass through encode().

; self/config. Reads id (the request's), the session id and the view state's notices.
[main]
<%v8.html.once%>
<h1 id="config">Configuration</h1>
<ul class="config" data-id="<%encode(get("id"))%>">
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Devices and monitors</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list">Alerts</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=edit">Site settings</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=yarvel">Community</a></li>
</ul>
[/main]

; The dashboard viewer: the page script asks ajax/dashboard for the dashboard of the object in view
; and draws its rows, columns and cells; item texts are written as text, never markup.
[home]
<%v8.html.once%>
<style>
#dashboard .dash-row{display:flex;gap:8px;margin:4px 0}#dashboard .dash-col{flex:1;min-width:0}
#dashboard .dash-cell{border:1px solid #bbb;border-radius:4px;margin:4px 0;padding:6px;min-height:3em;background:#f8f8f8}
#dashboard .dash-cell .kind{font-weight:bold}
</style>
<h1 id="title">Dashboard</h1>
<div id="dashboard" class="dashboard" data-id="<%encode(get("id"))%>"></div>
<script>
var KX = KX || {};
KX.nv = KX.nv || {};
KX.aux = KX.aux || {};
KX.dash = {sid: "<%json_encode(.vs.id)%>", id: "<%json_encode(get("id"))%>"};
(function () {
  function el(name, cls, text) {
    var e = document.createElement(name);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function draw(n, parent, kinds) {
    var e = el("div", "dash-" + n.t);
    if (n.id !== undefined) e.id = "dash-" + n.t + "-" + n.id;
    if (n.w) e.style.flex = "0 0 " + (/^[0-9]+$/.test(n.w) ? n.w + "px" : n.w);
    if (n.t === "cell") {
      e.appendChild(el("span", "kind", kinds[n.id] || "item " + n.id));
      e.setAttribute("data-kind", kinds[n.id] || "");
    }
    for (var i = 0; n.c && i < n.c.length; i++) draw(n.c[i], e, kinds);
    parent.appendChild(e);
  }
  KX.aux.recvtree = function () {};
  KX.aux.dashboardinit = function (ctx) {
    var root = document.getElementById("dashboard"), kinds = {};
    for (var i = 0; i < ctx.items.length; i++) kinds[ctx.items[i].id] = ctx.items[i].t;
    root.textContent = "";
    document.getElementById("title").textContent = "Dashboard: " + (ctx.info ? ctx.info.qn : "");
    if (ctx.layout) draw(ctx.layout, root, kinds);
    root.setAttribute("data-cells", root.querySelectorAll(".dash-cell").length);
  };
  var x = new XMLHttpRequest();
  x.open("POST", "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=ajax&action=dashboard" +
    (KX.dash.id ? "&id=" + encodeURIComponent(KX.dash.id) : ""));
  x.onload = function () { if (x.status === 200 && x.responseText !== "{}") (new Function(x.responseText))(); };
  x.send("");
})();
</script>
[/home]
