; The tools area. Texts from records, the view state and requests pass through encode() (markup) or
; json_encode() (script strings).

; The selection form of the Server Control page (control and control.event). Reads the session id
; and the view state's ui2/target, ui2/cred and ui2/services.
[control.form]
<form method="post" id="control" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control">
<label>Server <input type="text" name="ui2/target" id="target" value="<%encode(.xml.getvalue("ui2/target"))%>"></label>
<label>Credential <select name="ui2/cred" id="cred" data-credpicker="tools" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("ui2/cred"))%>" selected><%encode(.xml.getvalue("ui2/cred"))%></option></select><script src="/js/kxcredpick.js"></script></label>
<label>Services (one a line) <textarea id="services" rows="4"><%.xml.foreach_leaf("v8_tools.control.service","ui2/services")%></textarea></label>
<input type="submit" value="Save the selection" id="save">
</form>
<p class="actions">
<a id="restart" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control&amp;event=restart">Restart the services</a>
<a id="stop" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control&amp;event=stop">Stop the services</a>
<a id="reboot" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control&amp;event=reboot">Reboot the server</a>
<a id="clear" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control&amp;cmd=clear">Clear</a>
</p>
<script>
(function () {
  // The services go out as one posted ui2/services/s field each.
  var form = document.getElementById("control"), box = document.getElementById("services");
  form.addEventListener("submit", function () {
    var names = box.value.split(/\r?\n/);
    for (var i = 0; i < names.length; i++) {
      var n = names[i].trim();
      if (!n) continue;
      var f = document.createElement("input");
      f.type = "hidden"; f.name = "ui2/services/s"; f.value = n;
      form.appendChild(f);
    }
  });
})();
</script>
[/control.form]

; One selected service (control.form's iteration). Reads the current value.
[control.service]
<%encode(.xml.value)%>

[/control.service]

; tools/control without a job of its own. Reads the view state's notices and the selection.
[control]
<%v8.html.once%>
<h1 id="heading">Server Control</h1>
<%v8_tools.control.form%>
[/control]

; tools/control with its job. Reads .eventstatus ("inprogress", "completed", "rejected"), the
; event's desc and results (errorcode, errortext) and the selection.
[control.event]
<%v8.html.once%>
<h1 id="heading">Server Control</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="desc"><%encode(.xml.getvalue("event/desc"))%>: <span id="status"><%switch(.eventstatus,"inprogress","in progress",switch(.eventstatus,"completed","completed","rejected"))%></span></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control&amp;cancel=true">Close</a></p>
</div>
<%v8_tools.control.form%>
<script>
(function () {
  // While the job runs the page reads itself again.
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
[/control.event]

; The WMI resources page (monitors/wmirc) while the session waits for a listing: the page reads
; itself again until the listing ends. Reads .eventstatus.
[gwmi.list]
<%v8.html.header%>
<h1 id="heading">Tools : WMI Resources</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status">Listing: <%encode(.eventstatus)%></p>
<p><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=wmirc&amp;cancel=true">Cancel</a></p>
</div>
<script>
(function () {
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
<%v8.html.footer%>
[/gwmi.list]

; One entry of the listing. Reads its name.
[gwmi.entry]
<li class="entry <%encode(.xml.name)%>"><%encode(.xml.getvalue("name"))%></li>
[/gwmi.entry]

; The last listing, whichever session asked for it: its kind, the selection and the entries. Reads
; the record's wmirc.
[event.gwmi.completed]
<%v8.html.header%>
<h1 id="heading">Tools : WMI Resources</h1>
<p id="selected" data-type="<%encode(.xml.getvalue("wmirc/selected/type"))%>">Selected <%encode(.xml.getvalue("wmirc/selected/type"))%> <%encode(.xml.getvalue("wmirc/selected/value"))%></p>
<p id="total">Found: <%encode(.xml.getvalue("wmirc/total"))%></p>
<p id="lastscan" data-time="<%encode(.xml.getvalue("wmirc/lastscan"))%>"></p>
<ul id="entries"><%.xml.foreach_node("v8_tools.gwmi.entry","wmirc","namespace")%><%.xml.foreach_node("v8_tools.gwmi.entry","wmirc","class")%><%.xml.foreach_node("v8_tools.gwmi.entry","wmirc","property")%></ul>
<%v8.html.footer%>
[/event.gwmi.completed]

; tools/regex, a page of its own: the pattern and the sample text of the view state's ui/regex and
; the outcome of the last test (ui/regex/match: pass, before, left, capture, right, after).
[regex]
<%push("is.config","true")%><%v8.html.header%><%pop("is.config")%>
<%v8.html.once%>
<h1 id="heading">Regex Wizard</h1>
<form method="post" id="regex" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=regex&amp;update=true">
<label>Regular expression <input type="text" name="ui/regex/rx_rg" id="pattern" size="80" value="<%encode(.xml.getvalue("ui/regex/rx_rg"))%>"></label>
<label>Sample text <textarea name="ui/regex/rx_test" id="sample" rows="6" cols="80"><%encode(.xml.getvalue("ui/regex/rx_test"))%></textarea></label>
<input type="submit" value="Test" id="test">
</form>
<div id="match" data-pass="<%encode(.xml.getvalue("ui/regex/match/pass"))%>">
<p>Matched: <span id="pass"><%encode(.xml.getvalue("ui/regex/match/pass"))%></span></p>
<pre id="parts"><span id="before" class="outside"><%encode(.xml.getvalue("ui/regex/match/before"))%></span><span id="left" class="match"><%encode(.xml.getvalue("ui/regex/match/left"))%></span><span id="capture" class="group"><%encode(.xml.getvalue("ui/regex/match/capture"))%></span><span id="right" class="match"><%encode(.xml.getvalue("ui/regex/match/right"))%></span><span id="after" class="outside"><%encode(.xml.getvalue("ui/regex/match/after"))%></span></pre>
</div>
<%v8.html.footer%>
[/regex]

; The SNMP tree's styles (the header's html.head.token).
[snmp.tree.style]
<style>
ul.mibtree, ul.mibtree ul { list-style: none; margin: 0; padding-left: 1.2em; }
ul.mibtree li.open > a.toggle { font-weight: bold; }
ul.mibtree li.leaf > a.toggle, ul.mibtree li.trap > a.toggle { cursor: default; text-decoration: none; }
ul.mibtree .oid { color: #777; font-size: smaller; }
</style>
[/snmp.tree.style]

; tools/snmptree: the browse tree of the listed OIDs (the values "oid", in the page's order) with
; each node's id, name, oid, depth and icon and its "nodes". A branch the user opens or closes posts
; the new list of opened OIDs; the search over the modules (snmplist) is a click away.
[snmp.tree]
<h1 id="heading">SNMP Tree</h1>
<form method="post" id="snmptree" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmptree">
<div id="listed"><%.xml.foreach_leaf("v8_tools.snmp.tree.oid","","oid")%></div>
</form>
<ul id="tree" class="mibtree"><%.xml.foreach_node("v8_tools.snmp.tree.node","","node")%></ul>
<p class="actions"><a id="snmpsearch" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmplist">Search the modules and object names</a> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmptree&amp;cancel=true">Close</a></p>
<script>
(function () {
  // Opening a folder adds its OID to the opened list, closing one removes it and what lies below.
  var form = document.getElementById("snmptree"), listed = document.getElementById("listed");
  var top = ["1.3", "1.3.6", "1.3.6.1", "1.3.6.1.1"];
  document.getElementById("tree").addEventListener("click", function (e) {
    var a = e.target.closest("a.toggle");
    if (!a) return;
    e.preventDefault();
    var li = a.parentNode, oid = li.getAttribute("data-oid");
    if (li.getAttribute("data-depth") !== "1") return;
    var open = [], inputs = listed.querySelectorAll("input"), closing = li.classList.contains("open");
    for (var i = 0; i < inputs.length; i++) {
      var v = inputs[i].value;
      if (top.indexOf(v) >= 0) continue;
      if (closing && (v === oid || v.indexOf(oid + ".") === 0)) continue;
      open.push(v);
    }
    if (!closing) open.push(oid);
    listed.innerHTML = "";
    open.forEach(function (v) {
      var f = document.createElement("input");
      f.type = "hidden"; f.name = "oid"; f.value = v;
      listed.appendChild(f);
    });
    form.action = form.action.split("&click=")[0] + "&click=" + encodeURIComponent(oid);
    form.submit();
  });
})();
</script>
[/snmp.tree]

; One listed OID (snmp.tree's iteration).
[snmp.tree.oid]
<input type="hidden" name="oid" value="<%encode(.xml.value)%>">
[/snmp.tree.oid]

; One node of the browse tree and, when the listing holds them, its children.
[snmp.tree.node]
<li class="node <%encode(.xml.getvalue("icon"))%><%switch(.xml.nodes("nodes"),"0",""," open")%>" data-oid="<%encode(.xml.getvalue("oid"))%>" data-depth="<%encode(.xml.getvalue("depth"))%>"><a href="#" class="toggle"><%encode(switch(.xml.getvalue("name"),"",.xml.getvalue("id"),.xml.getvalue("name")))%></a> <span class="oid"><%encode(.xml.getvalue("oid"))%></span> <a class="info" target="snmpinfo" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmpinfo&amp;oid=<%encode(.xml.getvalue("oid"))%>">info</a><%switch(.xml.nodes("nodes"),"0","","<ul>")%><%.xml.foreach_node("v8_tools.snmp.tree.node","nodes","node")%><%switch(.xml.nodes("nodes"),"0","","</ul>")%></li>
[/snmp.tree.node]

; tools/snmplist, the list of modules: the values "mib", sorted.
[snmp.list.mibs]
<h1 id="heading">SNMP Search</h1>
<%v8_tools.snmp.list.form%>
<ul id="mibs"><%.xml.foreach_leaf("v8_tools.snmp.list.mibs.entry","","mib")%></ul>
[/snmp.list.mibs]

; One module of the list.
[snmp.list.mibs.entry]
<li class="mib"><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmplist&amp;show=mib&amp;item=<%encode(.xml.value)%>"><%encode(.xml.value)%></a></li>
[/snmp.list.mibs.entry]

; The search form of the snmplist pages. Reads .item.
[snmp.list.form]
<form method="get" id="search" action="/cfg/cgi">
<input type="hidden" name="sid" value="<%encode(.vs.id)%>"><input type="hidden" name="area" value="tools"><input type="hidden" name="action" value="snmplist"><input type="hidden" name="show" value="search">
<label>Object names matching <input type="text" name="item" id="item" value="<%encode(.item)%>"></label>
<input type="submit" value="Search" id="find">
<a id="allmibs" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmplist">All modules</a>
</form>
[/snmp.list.form]

; tools/snmplist with show=mib: the module's entry of the database (its "name" and its objects,
; each with "name").
[snmp.list.mib]
<h1 id="heading">SNMP Search</h1>
<%v8_tools.snmp.list.form%>
<h2 id="module"><%encode(.xml.getvalue("name"))%></h2>
<ul id="objects"><%.xml.foreach_node("v8_tools.snmp.list.object")%></ul>
[/snmp.list.mib]

; One object of a module (those without a name are left out).
[snmp.list.object]
<%switch(.xml.getvalue("name"),"","",v8_tools.snmp.list.object.named)%>
[/snmp.list.object]

; A named object of the module list.
[snmp.list.object.named]
<li class="object <%encode(.xml.getvalue("icon"))%>"><a target="snmpinfo" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmpinfo&amp;oid=<%encode(.xml.getvalue("name"))%>"><%encode(.xml.getvalue("name"))%></a></li>
[/snmp.list.object.named]

; tools/snmplist with show=search: the "found" objects (mib, name, icon). Reads .item.
[snmp.list.search]
<h1 id="heading">SNMP Search</h1>
<%v8_tools.snmp.list.form%>
<p id="count">Found: <%.xml.nodes("")%></p>
<%switch(.searchfault,"long",v8_tools.snmp.list.toolong,switch(.searchfault,"pattern",v8_tools.snmp.list.notpattern,switch(.searchfault,"limit",v8_tools.snmp.list.givenup,switch(.xml.nodes(""),"0",v8_tools.snmp.list.none,""))))%>
<ul id="found"><%.xml.foreach_node("v8_tools.snmp.list.found","","found")%></ul>
[/snmp.list.search]

; A search that found nothing (snmp.list.search): what the text is matched as. Reads .item.
[snmp.list.none]
<p id="none" class="empty">No object name matches &quot;<%encode(.item)%>&quot;. The text is a pattern, found anywhere in a name without regard to case.</p>
[/snmp.list.none]

; A search whose text did not compile (snmp.list.search): nothing was searched. Reads .item.
[snmp.list.notpattern]
<p id="none" class="error">&quot;<%encode(.item)%>&quot; is not a pattern the search can use, so nothing was searched.</p>
[/snmp.list.notpattern]

; A search text too long to be a pattern (snmp.list.search): nothing was searched.
[snmp.list.toolong]
<p id="none" class="error">The search text is longer than 255 characters, the most a pattern may hold, so nothing was searched.</p>
[/snmp.list.toolong]

; A search given up on a name the pattern took too long to test (snmp.list.search).
[snmp.list.givenup]
<p id="none" class="error">The search was given up: the pattern takes too long to test against the object names. The objects listed are those found before it stopped.</p>
[/snmp.list.givenup]

; One object found.
[snmp.list.found]
<li class="found <%encode(.xml.getvalue("icon"))%>" data-mib="<%encode(.xml.getvalue("mib"))%>" data-name="<%encode(.xml.getvalue("name"))%>"><a target="snmpinfo" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmpinfo&amp;oid=<%encode(.xml.getvalue("mib"))%>.<%encode(.xml.getvalue("name"))%>"><%encode(.xml.getvalue("mib"))%>::<%encode(.xml.getvalue("name"))%></a></li>
[/snmp.list.found]

; tools/snmpinfo, a page of its own: the object's description (named, mib, oid-path, name-path,
; index-part, access, status, description, pindexs) or the type description; "item" the OID asked
; for; .safepath with "verify".
[snmp.info]
<%push("is.config","true")%><%v8.html.header%><%pop("is.config")%>
<h1 id="heading"><%encode(get("item"))%></h1>
<table id="info">
<tr><th>Name</th><td id="named"><%encode(.xml.getvalue("named"))%></td></tr>
<tr><th>Module</th><td id="mib"><%encode(.xml.getvalue("mib"))%></td></tr>
<tr><th>OID</th><td id="oid-path"><%encode(.xml.getvalue("oid-path"))%></td></tr>
<tr><th>Path</th><td id="name-path"><%encode(.xml.getvalue("name-path"))%></td></tr>
<tr><th>Index</th><td id="index-part"><%encode(.xml.getvalue("index-part"))%></td></tr>
<tr><th>Access</th><td id="access"><%encode(.xml.getvalue("access"))%></td></tr>
<tr><th>Status</th><td id="status"><%encode(.xml.getvalue("status"))%></td></tr>
<tr><th>Table index</th><td id="pindexs"><%.xml.foreach_node("v8_tools.snmp.info.index","pindexs")%></td></tr>
</table>
<p id="safepath" data-verify="<%encode(.verify)%>"><%encode(.safepath)%></p>
<pre id="description"><%encode(.xml.getvalue("description"))%></pre>
<%v8.html.footer%>
[/snmp.info]

; One index column of the object's table.
[snmp.info.index]
<span class="index"><%encode(.xml.getvalue("name"))%></span>
[/snmp.info.index]

; tools/snmpjson, text/plain: a JSON text for the page scripts. .mode "tree": the browse tree of the
; OIDs asked ({"mode","nodes"}); "cvt": one row per OID asked, with its description when known.
[snmp.json]
{"mode":"<%json_encode(.mode)%>",<%switch(.mode,"cvt",v8_tools.snmp.json.rows,v8_tools.snmp.json.tree)%>}
[/snmp.json]

; snmp.json in tree mode: the browse tree's top nodes.
[snmp.json.tree]
"nodes":[<%.xml.foreach_node("v8_tools.snmp.json.node","","node")%>]
[/snmp.json.tree]

; One node of snmp.json's tree and its children.
[snmp.json.node]
{"id":"<%json_encode(.xml.getvalue("id"))%>","name":"<%json_encode(.xml.getvalue("name"))%>","oid":"<%json_encode(.xml.getvalue("oid"))%>","icon":"<%json_encode(.xml.getvalue("icon"))%>","depth":"<%json_encode(.xml.getvalue("depth"))%>","nodes":[<%.xml.foreach_node("v8_tools.snmp.json.node","nodes","node")%>]}<%switch(.xml.last,"true","",",")%>
[/snmp.json.node]

; snmp.json in cvt mode: one row per OID asked.
[snmp.json.rows]
"rows":[<%.xml.foreach_node("v8_tools.snmp.json.row","","row")%>]
[/snmp.json.rows]

; One OID asked ("req") and its description when known.
[snmp.json.row]
{"req":"<%json_encode(.xml.getvalue("req"))%>"<%.xml.foreach_node("v8_tools.snmp.json.info","","info")%>}<%switch(.xml.last,"true","",",")%>
[/snmp.json.row]

; The description of one OID asked.
[snmp.json.info]
,"info":{"oid":"<%json_encode(.xml.getvalue("oid-path"))%>","names":"<%json_encode(.xml.getvalue("name-path"))%>","index":"<%json_encode(.xml.getvalue("index-part"))%>","named":"<%json_encode(.xml.getvalue("named"))%>","mib":"<%json_encode(.xml.getvalue("mib"))%>","access":"<%json_encode(.xml.getvalue("access"))%>","status":"<%json_encode(.xml.getvalue("status"))%>","description":"<%json_encode(.xml.getvalue("description"))%>"}
[/snmp.json.info]

; tools/servers while the session waits for the network listing: reads itself again until the
; listing ends. Reads .eventstatus and the event's results (errortext).
[servers.list]
<%push("is.config","true")%><%v8.html.header%><%pop("is.config")%>
<h1 id="heading">Server Listing</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="desc"><%encode(.xml.getvalue("event/desc"))%>: <span id="status"><%encode(.eventstatus)%></span></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
</div>
<p class="actions"><a id="refresh" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=servers&amp;event=new">List again</a>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=servers&amp;cancel=true">Cancel</a></p>
<script>
(function () {
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
<%v8.html.footer%>
[/servers.list]

; tools/servers with the stored listing: the record's "network" (its "container" elements, each
; with display, remotename, comment and nested "childs"; "lastscan"; "failure" when the listing
; could not be read, shown instead of the count).
[event.servers.completed]
<%push("is.config","true")%><%v8.html.header%><%pop("is.config")%>
<h1 id="heading">Server Listing</h1>
<%switch(.xml.getvalue("failure"),"",v8_tools.servers.found,v8_tools.servers.failed)%>
<ul id="servers"><%.xml.foreach_node("v8_tools.servers.entry","","container")%></ul>
<p class="actions"><a id="refresh" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=servers&amp;event=new">List again</a>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=servers&amp;cancel=true">Close</a></p>
<%v8.html.footer%>
[/event.servers.completed]

; The count of a listing that was read.
[servers.found]
<p id="lastscan" data-time="<%encode(.xml.getvalue("lastscan"))%>">Found: <span id="count"><%.xml.nodes("")%></span></p>
[/servers.found]

; A listing that could not be read: what failed and why.
[servers.failed]
<p id="lastscan" class="error" data-time="<%encode(.xml.getvalue("lastscan"))%>">The servers on the network could not be listed: <span id="failure"><%encode(.xml.getvalue("failure"))%></span></p>
[/servers.failed]

; One container of the listing and the ones below it.
[servers.entry]
<li class="<%encode(.xml.getvalue("display"))%>" data-name="<%encode(.xml.getvalue("remotename"))%>"><a class="name" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=services&amp;target=<%encode(.xml.getvalue("remotename"))%>"><%encode(.xml.getvalue("remotename"))%></a> <span class="comment"><%encode(.xml.getvalue("comment"))%></span><ul><%.xml.foreach_node("v8_tools.servers.entry","childs","container")%></ul></li>
[/servers.entry]

; tools/services: the listing job of the session for .target (.credid). Reads .eventstatus, the
; event's results (set/u0/instances with status, handle, desc; errortext) and the variable
; "xmldest", the id of the opener's field that a picked service name goes to.
[services.list]
<%v8.html.header%>
<h1 id="heading">Services of <span id="target"><%encode(.target)%></span></h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status"><%switch(.eventstatus,"inprogress","listing the services...",switch(.eventstatus,"rejected","the services could not be listed",""))%></p>
<p id="errortext" data-code="<%encode(.xml.getvalue("event/results/errorcode"))%>"><%encode(.xml.getvalue("event/results/errortext"))%></p>
</div>
<table id="services"><%.xml.foreach_node("v8_tools.services.entry","event/results/set/u0/instances")%></table>
<p class="actions"><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=services&amp;cancel=true">Cancel</a></p>
<script>
(function () {
  var dest = "<%json_encode(get("xmldest"))%>";
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
  // A picked service goes to the opener's field and the window closes.
  document.getElementById("services").addEventListener("click", function (e) {
    var row = e.target.closest("tr");
    if (!row || !window.opener || !dest) return;
    var field = window.opener.document.getElementById(dest);
    if (field) field.value = row.getAttribute("data-handle");
    window.close();
  });
})();
</script>
<%v8.html.footer%>
[/services.list]

; One service of the listing.
[services.entry]
<tr class="service <%encode(.xml.getvalue("status"))%>" data-handle="<%encode(.xml.getvalue("handle"))%>"><td class="desc"><%encode(.xml.getvalue("desc"))%></td><td class="handle"><%encode(.xml.getvalue("handle"))%></td><td class="status"><%encode(.xml.getvalue("status"))%></td></tr>
[/services.entry]

; logs/list: the files of the log folder with their size and time, sorted by the view state's
; ui/lists/logs/sort (read by the page's script); view, roll and delete. Reads the list tree's
; "file" entries, its "once" notices (the view state's) and the session id. A row's Tail button posts its name to the view, which answers
; with the view's own address.
[logs.list]
<%v8.html.once%>
<h1 id="heading">Log File List</h1>
<form method="post" id="logs" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=logs&amp;action=del">
<table id="rows" class="list" data-sort="<%encode(.vs.ui/lists/logs/sort)%>"><thead><tr><th></th><th>Name</th><th class="num">Size</th><th>Last written</th><th></th></tr></thead>
<tbody><%.xml.foreach_node("v8_tools.logs.row","","file")%></tbody></table>
<p class="actions"><%switch(accesscheck("logs","2"),"true",v8_tools.logs.roll,"")%><%switch(accesscheck("logs","16"),"true",v8_tools.logs.del,"")%><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=logs&amp;action=list&amp;cancel=true">Back to the configuration</a></p>
</form>
[/logs.list]

; One file (logs.list). Reads the entry's name, length and time.
[logs.row]
<tr class="file" data-name="<%encode(.xml.getvalue("name"))%>" data-length="<%encode(.xml.getvalue("length"))%>" data-time="<%encode(.xml.getvalue("time"))%>"><td><%switch(accesscheck("logs","16"),"true",v8_tools.logs.tick,switch(accesscheck("logs","2"),"true",v8_tools.logs.tick,""))%></td><td class="name"><%encode(.xml.getvalue("name"))%></td><td class="length num"><%encode(.xml.getvalue("lengthtext"))%></td><td class="time"><%encode(date("{year}-{02month}-{02day} {02hour}:{02min}",.xml.getvalue("time")))%></td><td><%switch(accesscheck("logs","1"),"true",v8_tools.logs.tail,"")%></td></tr>
[/logs.row]

; The tick box of one file (logs.row), for a user who may roll or delete logs. Reads the entry's name.
[logs.tick]
<input type="checkbox" name="id" value="<%encode(.xml.getvalue("name"))%>" aria-label="Tick this file">
[/logs.tick]

; The Roll button of logs.list (the change right on logs). Reads the session id.
[logs.roll]
<button type="submit" id="roll" data-ticked="roll" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=logs&amp;action=roll">Roll</button> 
[/logs.roll]

; The Delete button of logs.list (the delete right on logs). Reads nothing.
[logs.del]
<button type="submit" id="del" data-ticked="delete">Delete</button> 
[/logs.del]

; The Tail button of one file (logs.row, the view right on logs). Reads the entry's name and the
; session id.
[logs.tail]
<button type="submit" class="view" name="sel" value="<%encode(.xml.getvalue("name"))%>" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=logs&amp;action=view&amp;lines=250" formtarget="_blank">Tail</button>
[/logs.tail]
