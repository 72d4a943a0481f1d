; The upgrade of records from an older version (device/v9upgrade). Texts from records, the view
; state and requests pass through encode().

; What waits for a home: the ids of the view state's "object/list". Reads the session id.
[v9upgrade]
<%v8.html.once%>
<h1 id="heading">Upgrade from an older version</h1>
<p>These monitors and groups belong to no device or group. The upgrade puts each monitor under a device named after the host it watches and gathers the groups into one new group.</p>
<ul id="waiting"><%.sel.push()%><%.xml.foreach_leaf("si_discover.v9upgrade.add","object/list")%><%.sel.foreach_items("si_discover.v9upgrade.item")%><%.sel.pop()%></ul>
<p class="actions"><a id="start" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=v9upgrade&amp;event=new">Upgrade</a> <a id="decline" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=v9upgrade&amp;cancel=true">Not now</a></p>
[/v9upgrade]

; Takes the record of one listed id into the current list (a monitor or a container).
[v9upgrade.add]
<%.sel.add("monitors",.xml.value)%><%.sel.add("groups",.xml.value)%>
[/v9upgrade.add]

; One waiting record. Reads the listed record.
[v9upgrade.item]
<li class="waiting" data-id="<%encode(.sel.id)%>"><%encode(.sel.nv/ui/name)%></li>
[/v9upgrade.item]

; The upgrade job: in progress (the page asks again), or done with the devices it made. Reads
; .eventstatus, the event's results and the session id.
[v9upgrade.event]
<%v8.html.once%>
<h1 id="heading">Upgrade from an older version</h1>
<div id="upgrade" data-status="<%encode(.eventstatus)%>">
<%switch(.eventstatus,"inprogress","<p id=progress>Upgrading...</p>","")%>
<%switch(.eventstatus,"completed",si_discover.v9upgrade.done,"")%>
</div>
<script>
(function () {
  if (document.getElementById("upgrade").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 500);
})();
</script>
[/v9upgrade.event]

; The finished upgrade: the devices made, and what did not reach the files when some did not. Reads
; the event's results and the session id.
[v9upgrade.done]
<%switch(.xml.exist("event/results/notsaved"),"true",si_discover.v9upgrade.notsaved,si_discover.v9upgrade.complete)%>
<ul id="devices"><%.sel.push()%><%.xml.foreach_leaf("si_discover.v9upgrade.made","event/results/upgrade")%><%.sel.foreach_items("si_discover.v9upgrade.item")%><%.sel.pop()%></ul>
<p class="actions"><a id="next" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=v9upgrade&amp;event=cancel">Back</a> <a id="manage" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Device Manager</a></p>
[/v9upgrade.done]

; The upgrade stored whole.
[v9upgrade.complete]
<p id="done">The upgrade is complete.</p>
[/v9upgrade.complete]

; The upgrade held in memory only: the first file not written, in words. Reads the event's results.
[v9upgrade.notsaved]
<p id="notsaved"><%encode(.xml.getvalue("event/results/notsaved"))%>.</p>
[/v9upgrade.notsaved]

; Takes one device made by the run into the current list.
[v9upgrade.made]
<%.sel.add("groups",.xml.value)%>
[/v9upgrade.made]

; device/discover: the discovery wizard, one page at a time (the variable page). Reads the view
; state's "wiz/discover", evt.status on page 8 and, on page 9, the run's topology (.ixml.).
[wizard]
<%v8.wizard.head%>
<div id="discoverwizard" data-page="<%encode(get("page"))%>" data-secure="<%encode(get("is.secure"))%>" data-local="<%encode(get("is.local"))%>">
<%switch(get("page"),"0",si_discover.wizard.p0,switch(get("page"),"1",si_discover.wizard.p1,switch(get("page"),"2",si_discover.wizard.p2,switch(get("page"),"3",si_discover.wizard.p3,switch(get("page"),"4",si_discover.wizard.p4,switch(get("page"),"5",si_discover.wizard.p5,switch(get("page"),"6",si_discover.wizard.p6,switch(get("page"),"7",si_discover.wizard.p7,switch(get("page"),"8",si_discover.wizard.p8,switch(get("page"),"9",si_discover.wizard.p9,switch(get("page"),"11",si_discover.wizard.p11,switch(get("page"),"12",si_discover.wizard.p12,switch(get("page"),"13",si_discover.wizard.p13,switch(get("page"),"14",si_discover.wizard.p14,si_discover.wizard.p100))))))))))))))%>
<p class="actions"><a id="cancel" href="<%switch(get("page"),"0",si_discover.wizard.leave,si_discover.wizard.back)%>">Cancel</a></p>
</div>
[/wizard]

; Where Cancel leads from page 0 (wizard): a cancelled later page returns to page 0, so page 0
; itself leaves for the device manager. Reads the session id.
[wizard.leave]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage
[/wizard.leave]

; Where Cancel leads from a later page: back to page 0. Reads the session id and the page.
[wizard.back]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=<%encode(get("page"))%>&amp;cancel=true
[/wizard.back]

; One address range of the wizard. Reads the current "range" element.
[wizard.range]
<li class="range"><span class="start"><%encode(.xml.getvalue("start"))%></span> - <span class="end"><%encode(.xml.getvalue("end"))%></span></li>
[/wizard.range]

; The first range as fields (express and guided ranges pages).
[wizard.rangefields]
<ul id="ranges"><%.xml.foreach_node("si_discover.wizard.range","wiz/discover/ranges")%></ul>
<label>From <input type="text" name="wiz/discover/ranges/range/start" id="start" value="<%encode(.xml.getvalue("wiz/discover/ranges/range/start"))%>"></label>
<label>To <input type="text" name="wiz/discover/ranges/range/end" id="end" value="<%encode(.xml.getvalue("wiz/discover/ranges/range/end"))%>"></label>
[/wizard.rangefields]

; The end of a page's form: its submit button (exec: param1 the button's label), then the form
; closes.
[wizard.submit]
<input type="submit" id="next" value="<%encode(get("param1"))%>">
</form>
[/wizard.submit]

; wizard.p0: page 0 of the discovery wizard.
[wizard.p0]
<form method="post" id="p0" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=0&amp;goto=1">
<p>How do you want to find the devices of your network?</p>
<label><input type="radio" name="wiz/discover/manual" id="express" value="express" <%switch(.xml.getvalue("wiz/discover/manual"),"express","checked","")%>> Express: scan the local network</label>
<label><input type="radio" name="wiz/discover/manual" id="guided" value="false" <%switch(.xml.getvalue("wiz/discover/manual"),"false","checked","")%>> Guided: choose how to find them</label>
<label><input type="radio" name="wiz/discover/manual" id="manual" value="true" <%switch(.xml.getvalue("wiz/discover/manual"),"true","checked","")%>> Add devices by hand</label>
<%switch(.xml.nodes("wiz/discover/ranges"),"0","",si_discover.wizard.rangeshead)%><ul id="ranges"><%.xml.foreach_node("si_discover.wizard.range","wiz/discover/ranges")%></ul>
<p id="router" data-router="<%encode(.xml.getvalue("wiz/discover/router"))%>"></p>
<%exec("si_discover.wizard.submit","Next")%>
[/wizard.p0]

; The words over the address ranges of page 0: what the express scan looks at.
[wizard.rangeshead]
<p id="rangeshead">The express scan looks at these addresses:</p>
[/wizard.rangeshead]

; wizard.p1: page 1 of the discovery wizard.
[wizard.p1]
<form method="post" id="p1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=1&amp;goto=2">
<%si_discover.wizard.modes%>
<%exec("si_discover.wizard.submit","Next")%>
[/wizard.p1]

; wizard.modes: the ways of finding devices, for pages 1 and 2.
[wizard.modes]
<select name="wiz/discover/mode" id="mode"><option value="ip" <%selected(.xml.getvalue("wiz/discover/mode"),"ip")%>>Address ranges</option><option value="router" <%selected(.xml.getvalue("wiz/discover/mode"),"router")%>>A router</option><option value="domain" <%selected(.xml.getvalue("wiz/discover/mode"),"domain")%>>Windows domains</option><option value="dns" <%selected(.xml.getvalue("wiz/discover/mode"),"dns")%>>A DNS domain</option><option value="host" <%selected(.xml.getvalue("wiz/discover/mode"),"host")%>>A list of hosts</option><option value="bypass" <%selected(.xml.getvalue("wiz/discover/mode"),"bypass")%>>Skip the discovery</option></select>
[/wizard.modes]

; wizard.p2: page 2 of the discovery wizard.
[wizard.p2]
<form method="post" id="p2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=2&amp;goto=8">
<%si_discover.wizard.modes%>
<label>Router <input type="text" name="wiz/discover/router" id="routerfield" value="<%encode(.xml.getvalue("wiz/discover/router"))%>"></label>
<label>Hops <input type="text" name="wiz/discover/hops" id="hops" value="<%encode(.xml.getvalue("wiz/discover/hops"))%>"></label>
<label>DNS domain <input type="text" name="wiz/discover/domain" id="domain" value="<%encode(.xml.getvalue("wiz/discover/domain"))%>"></label>
<%si_discover.wizard.rangefields%>
<%exec("si_discover.wizard.submit","Start")%>
[/wizard.p2]

; wizard.p3: page 3 of the discovery wizard.
[wizard.p3]
<form method="post" id="p3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=3&amp;goto=8">
<p>The router's address.</p>
<label>Router <input type="text" name="wiz/discover/router" id="routerfield" value="<%encode(.xml.getvalue("wiz/discover/router"))%>"></label>
<%exec("si_discover.wizard.submit","Start")%>
[/wizard.p3]

; wizard.p4: page 4 of the discovery wizard.
[wizard.p4]
<form method="post" id="p4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=4&amp;goto=8">
<%si_discover.wizard.rangefields%>
<%exec("si_discover.wizard.submit","Start")%>
[/wizard.p4]

; One Windows domain of page 5. Reads the current "domain" element.
[wizard.domain]
<li class="domain"><%encode(.xml.getvalue("name"))%> <%encode(.xml.getvalue("checked"))%></li>
[/wizard.domain]

; wizard.p5: page 5 of the discovery wizard.
[wizard.p5]
<div id="domains" data-netavail="<%encode(get("is.netavail"))%>"><ul><%.xml.foreach_node("si_discover.wizard.domain","wiz/discover/domains")%></ul></div>
<p class="actions"><a id="refresh" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=5&amp;refresh=true">Refresh</a> <a id="next" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=5&amp;goto=8">Start</a></p>
[/wizard.p5]

; wizard.p6: page 6 of the discovery wizard.
[wizard.p6]
<form method="post" id="p6" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=6&amp;goto=8">
<label>DNS domain <input type="text" name="wiz/discover/domain" id="domain" value="<%encode(.xml.getvalue("wiz/discover/domain"))%>"></label>
<%exec("si_discover.wizard.submit","Start")%>
[/wizard.p6]

; wizard.p7: page 7 of the discovery wizard.
[wizard.p7]
<form method="post" id="p7" enctype="multipart/form-data" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=7&amp;goto=8">
<p id="hostdata"><%encode(.xml.getvalue("wiz/discover/host/data"))%></p>
<label>A file of hosts, one a line <input type="file" name="hostlist" id="hostfile"></label>
<%exec("si_discover.wizard.submit","Start")%>
[/wizard.p7]

; The run: in progress (the page asks again), completed, or ended without its topology (evt.why
; says how: cancelled, nothing to search, the engine gone).
[wizard.p8]
<div id="run" data-status="<%encode(get("evt.status"))%>">
<p id="runstatus"><%switch(get("evt.status"),"inprogress","Discovering the network...",switch(get("evt.status"),"cancel",encode(get("evt.why")),"The discovery is complete."))%></p>
</div>
<script>
(function () {
  if (document.getElementById("run").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
[/wizard.p8]

; One found node of page 9. Reads the current "node" element of the topology.
[wizard.node]
<tr class="node" data-id="<%encode(.ixml.getvalue("@id"))%>" data-type="<%encode(.ixml.getvalue("typestring"))%>"><td><input type="hidden" name="wiz/discover/limit/device/<%encode(.ixml.getvalue("@id"))%>" value="false"><input type="checkbox" name="wiz/discover/limit/device/<%encode(.ixml.getvalue("@id"))%>" value="true" checked></td><td class="name"><%encode(.ixml.getvalue("@name"))%></td><td class="ip"><%encode(.ixml.getvalue("addresses/@primaryIP"))%></td><td class="type"><%encode(.ixml.getvalue("typestring"))%></td></tr>
[/wizard.node]

; One device type found in the run.
[wizard.type]
<label class="type"><input type="hidden" name="wiz/discover/limit/type/<%encode(.ixml.name)%>" value="false"><input type="checkbox" name="wiz/discover/limit/type/<%encode(.ixml.name)%>" id="type_<%encode(.ixml.name)%>" value="true"> <%encode(.ixml.name)%></label>
[/wizard.type]

; wizard.p9: page 9 of the discovery wizard.
[wizard.p9]
<form method="post" id="p9" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist&amp;cmd=fromdiscov">
<input type="hidden" name="wiz/discover/dofilter" value="true">
<label><input type="radio" name="wiz/discover/limitby" value="device" checked> By device</label>
<label><input type="radio" name="wiz/discover/limitby" value="type" id="bytype"> By type</label>
<div id="types"><%.ixml.foreach_leaf("si_discover.wizard.type","types")%></div>
<table id="topology" class="list"><thead><tr><th></th><th>Name</th><th>Address</th><th>Type</th></tr></thead><tbody><%.ixml.foreach_node("si_discover.wizard.node","nodes","node")%></tbody></table>
<input type="submit" id="import" value="Import">
</form>
[/wizard.p9]

; wizard.p11: page 11 of the discovery wizard.
[wizard.p11]
<form method="post" id="p11" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=11&amp;goto=12">
<p>The express discovery scans your local network and adds what it finds.</p>
<%exec("si_discover.wizard.submit","Next")%>
[/wizard.p11]

; wizard.p12: page 12 of the discovery wizard.
[wizard.p12]
<form method="post" id="p12" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=12&amp;goto=13">
<%si_discover.wizard.rangefields%>
<%exec("si_discover.wizard.submit","Next")%>
[/wizard.p12]

; wizard.p13: page 13 of the discovery wizard.
[wizard.p13]
<form method="post" id="p13" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=13&amp;goto=14">
<p>Send an e-mail when a discovered device fails.</p>
<label>E-mail address <input type="text" name="wiz/discover/emailto" id="emailto" value="<%encode(.xml.getvalue("wiz/discover/emailto"))%>"></label>
<%exec("si_discover.wizard.submit","Next")%>
[/wizard.p13]

; wizard.p14: page 14 of the discovery wizard, shown while the express alert has no address: the
; run waits for one, so the page says so beside the field.
[wizard.p14]
<form method="post" id="p14" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=14">
<label>E-mail address <input type="text" name="wiz/discover/emailto" id="emailto" aria-describedby="emailneeded" value="<%encode(.xml.getvalue("wiz/discover/emailto"))%>"></label>
<p class="error" id="emailneeded" role="alert">The express discovery mails its alert of a failing device to this address: type one, then Start.</p>
<%exec("si_discover.wizard.submit","Start")%>
[/wizard.p14]

; wizard.p100: page 100 of the discovery wizard.
[wizard.p100]
<p>Add your devices by hand in the device manager.</p>
<p class="actions"><a id="leave" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover&amp;page=100&amp;cancel=true">Device Manager</a></p>
[/wizard.p100]

; devices/scanlist: the scanned addresses in display order (the view state's "entries"), the
; commands and the message feed's start position. Reads addserverengine, msgpos, iprangecount.
[list]
<%v8.wizard.head%>
<%si_discover.listbody%>
[/list]

; The express form of the list: the run the express discovery started.
[listexpress]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%>: express scan</h1>
<%si_discover.listbody%>
[/listexpress]

; listbody: the rows of the network scan list.
[listbody]
<div id="scanlist" data-engine="<%encode(get("addserverengine"))%>" data-msgpos="<%encode(get("msgpos"))%>" data-iprangecount="<%encode(get("iprangecount"))%>" data-status="<%encode(.ns.scanstatus)%>" data-total="<%encode(.ns.devicestotal)%>">
<form method="post" id="createform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scancontinue&amp;cmd=createconv">
<table id="entries" class="list"><thead><tr><th></th><th>Name</th><th>Address</th><th>State</th><th>Monitors</th></tr></thead><tbody><%.xml.foreach_node("si_discover.listrow","entries")%></tbody></table>
<%switch(.xml.nodes("entries"),"0",si_discover.listempty,"")%>
<p class="buttons"><button type="submit" id="createchosen">Add the ticked devices with their monitors</button> <button type="submit" id="continue" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scancontinue&amp;n=2">Continue</button></p>
</form>
<script>
(function () {
  // The list follows the scan until it ends.
  if (document.getElementById("scanlist").getAttribute("data-status") === "scanning")
    setTimeout(function () { location.reload(); }, 2000);
})();
</script>
<p class="actions"><a id="start" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist&amp;cmd=start">Start</a> <a id="stop" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist&amp;cmd=stop">Stop</a> <a id="clear" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist&amp;cmd=clear">Clear</a> <a id="close" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist&amp;cmd=close">Close</a></p>
</div>
[/listbody]

; An empty list (listbody): what fills it. Reads the session id.
[listempty]
<p id="noentries" class="empty">No addresses to scan yet. <a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover">Discover devices</a> to fill the list; Start then scans them for monitors.</p>
[/listempty]

; One entry of the list; a scanned one can be ticked to be added. Reads the current "entry" element.
[listrow]
<tr class="entry" data-file="<%encode(.xml.getvalue("file"))%>" data-state="<%encode(.xml.getvalue("state"))%>"><td><%switch(.xml.getvalue("state"),"scanned",si_discover.listrow.pick,"")%></td><td class="name"><%encode(.xml.getvalue("name"))%></td><td class="ip"><%encode(.xml.getvalue("ip"))%></td><td class="state"><%encode(.xml.getvalue("state"))%></td><td class="checkcount"><%encode(.xml.getvalue("checkcount"))%></td></tr>
[/listrow]

; The box that chooses a scanned entry for adding (listrow). Reads the current "entry" element.
[listrow.pick]
<input type="checkbox" name="item" value="<%encode(.xml.getvalue("file"))%>" checked>
[/listrow.pick]
