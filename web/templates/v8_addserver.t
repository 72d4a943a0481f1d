; The add-server wizard (monitors/addserver, "Add New Device"). Every value from the view state, a
; scan or a request passes through encode() (markup). The check boxes of the results are named
; "addserver/checkboxes/" + the instance's view-state path + "/ischecked"; a results form first
; clears the posted choice, so the boxes sent are the whole choice.

; The address of the wizard's page with the session (the start of every link and form).
[url]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=addserver
[/url]

; The first page: the device and, in the panel of advanced options, what to try on it. Reads
; addserver and the view state's ui/iexpand.
[main]
<%v8.html.once%>
<h1 id="heading">Add New Device</h1>
<form method="post" id="addserverform" action="<%v8_addserver.url%>&amp;scan=true">
<p class="setting"><label><span class="label">Address or host name</span> <input type="text" id="addr" name="addserver/addr" value="<%encode(.xml.getvalue("addserver/addr"))%>"></label></p>
<%exec("v8.panel.open","addserver/advanced","Advanced options","panel-advanced")%>
<p class="setting"><label><span class="label">SNMP community</span> <input type="text" id="community" name="addserver/communities/community" value="<%encode(.xml.getvalue("addserver/communities/community"))%>"></label></p>
<p class="setting"><label><span class="label">SNMP version</span> <select id="snmpver" name="addserver/snmpver">
<option value="1" <%selected(.xml.getvalue("addserver/snmpver"),"1")%>>1</option>
<option value="2" <%selected(.xml.getvalue("addserver/snmpver"),"2")%>>2c</option>
<option value="3" <%selected(.xml.getvalue("addserver/snmpver"),"3")%>>3</option>
</select></label></p>
<p class="setting"><label><span class="label">Windows credential</span> <select id="cred" name="addserver/credentials/u0/and0/cred" data-credpicker="monitors" data-none-value="" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("addserver/credentials/u0/and0/cred"))%>" selected><%encode(.xml.getvalue("addserver/credentials/u0/and0/cred"))%></option></select><script src="/js/kxcredpick.js"></script></label></p>
<%v8.panel.close%>
<p class="buttons"><button type="submit" id="scan">Scan</button> <a id="cancel" href="<%v8_addserver.url%>&amp;cancel=true">Cancel</a></p>
</form>
[/main]

; The scan: in progress (the page reloads itself), rejected, or its results. Reads .eventstatus and
; event/results.
[event]
<%v8.html.once%>
<h1 id="heading">Add New Device</h1>
<%switch(.eventstatus,"inprogress",v8_addserver.wait,"")%>
<%switch(.eventstatus,"completed",v8_addserver.results,"")%>
<%switch(.eventstatus,"rejected",v8_addserver.rejected,"")%>
[/event]

; The waiting view of a running scan. Reads addserver/addr. It reloads after a quarter of a second,
; then twice as late at each reload up to every one and a half seconds ("wait" in the address counts
; them; the page handler ignores it), always before the refresh of two seconds, which a browser
; without scripts follows.
[wait]
<meta http-equiv="refresh" content="2;url=<%v8_addserver.url%>">
<div id="event" class="event inprogress" data-status="inprogress"><p id="status">Scanning <span id="target"><%encode(.xml.getvalue("addserver/addr"))%></span>...</p></div>
<script>
(function () {
  var n = Math.min(3, Number((/[?&]wait=(\d)/.exec(location.search) || [0, 0])[1]));
  setTimeout(function () {
    location.replace("/cfg/cgi?sid=<%json_encode(.vs.id)%>&area=monitors&action=addserver&wait=" + (n + 1));
  }, Math.min(1500, 250 * Math.pow(2, n)));
})();
</script>
[/wait]

; A scan the job refused. Reads event/results.
[rejected]
<div id="event" class="event rejected" data-status="rejected" data-errorcode="<%encode(.xml.getvalue("event/results/errorcode"))%>"><p id="status" class="error">The scan could not run: <%encode(.xml.getvalue("event/results/errortext"))%></p></div>
[/rejected]

; The results with their check boxes (also the result list, cmd=list). Reads event/results and the
; page's box list.
[results]
<div id="event" class="event completed" data-status="completed" data-scansuccess="<%encode(.xml.getvalue("event/results/scansuccess"))%>" data-scanexists="<%encode(.xml.getvalue("event/results/scanexists"))%>" data-checkcount="<%encode(.xml.getvalue("event/results/checkcount"))%>">
<p id="status"><%switch(.xml.getvalue("event/results/scansuccess"),"true",v8_addserver.found,switch(.xml.getvalue("event/results/scansuccess"),"already_in_progress",v8_addserver.noaddress,v8_addserver.nothing))%><%switch(.xml.getvalue("event/results/scanexists"),"true",v8_addserver.stored,"")%></p>
<form method="post" id="boxesform" action="<%v8_addserver.url%>">
<input type="hidden" name="clearvs" value="addserver/checkedmonitors">
<input type="hidden" name="clearvs" value="addserver/checkboxes">
<p class="setting"><label><span class="label">Device name</span> <input type="text" id="newgroupname" name="addserver/newgroupname" value="<%encode(.xml.getvalue("addserver/newgroupname"))%>"></label></p>
<ul id="boxes"><%.boxes.foreach_node("v8_addserver.box","","box")%></ul>
<p class="buttons"><button type="submit" id="done" name="cmd" value="done">Next</button> <button type="submit" id="forceadd" name="cmd" value="forceadd">Add now</button> <button type="submit" id="clearall" name="cmd" value="clearall">Clear all</button> <button type="submit" id="rescan" name="cmd" value="force">Scan again</button> <a id="cancel" href="<%v8_addserver.url%>&amp;cancel=true">Cancel</a></p>
</form>
</div>
[/results]

; The words of a scan that succeeded: the number of proposed monitors (the page's boxcount), of
; those ticked (checkedcount), which the device gets, and of those a device at this address has
; already (existcount), which are not ticked.
[found]
Scan finished: <span id="proposed"><%encode(get("boxcount"))%></span> <%switch(get("boxcount"),"1","monitor","monitors")%> proposed for <span id="target"><%encode(.xml.getvalue("addserver/addr"))%></span>. <span id="ticked"><%encode(get("checkedcount"))%></span> of them <%switch(get("checkedcount"),"1","is","are")%> ticked: the device gets the ticked ones.<%switch(get("existcount"),"0","",v8_addserver.found_exists)%>
[/found]

; found_exists: the proposals that a device at this address has already.
[found_exists]
 <span id="existing"><%encode(get("existcount"))%> of them <%switch(get("existcount"),"1","is a monitor","are monitors")%> that a device at this address has already, marked "already monitored" and not ticked.</span>
[/found_exists]

; The words of a scan that found nothing to monitor.
[nothing]
Scan finished: nothing to monitor was found at <span id="target"><%encode(.xml.getvalue("addserver/addr"))%></span>. Check the address and the credentials, or use "Add now" to add the device as it is.
[/nothing]

; The words of a scan that was given no address.
[noaddress]
No scan ran: enter the address or host name of the device.
[/noaddress]

; The note on results that come from the device's earlier scan.
[stored]
 <span id="scanexists">These are the results of an earlier scan of this device, ticked as chosen then; "Scan again" scans it afresh.</span>
[/stored]

; One check box (the iteration over the box list). Reads key, the label's words, checked and exists
; (a proposal that a device at this address has already says so).
; The words are one span: the label lays out its check box and its text as two items.
[box]
<li class="box" data-key="<%encode(.boxes.getvalue("key"))%>" data-tactic="<%encode(.boxes.getvalue("tactic"))%>" data-exists="<%encode(.boxes.getvalue("exists"))%>"><label><input type="checkbox" name="addserver/checkboxes/<%encode(.boxes.getvalue("key"))%>/ischecked" value="true" <%checked(.boxes.getvalue("checked"),"true")%>> <span class="words"><%v8_addserver.label%><%switch(.boxes.getvalue("exists"),"true",v8_addserver.box_exists,"")%></span></label></li>
[/box]

; box_exists: the mark of a proposal that a device at this address has already.
[box_exists]
 <span class="exists">(already monitored)</span>
[/box_exists]

; A proposal in words: the kind by its name, then what it watches: a port, an instance and how it is
; read. Reads the box's kind (a type id; empty: none known), detail, proto and via.
[label]
<span class="kind"><%switch(.boxes.getvalue("kind"),"","Monitor",exec(join("text_en.kind.",encode(.boxes.getvalue("kind")))))%></span><%switch(.boxes.getvalue("proto"),"TCP",v8_addserver.label.port,switch(.boxes.getvalue("proto"),"UDP",v8_addserver.label.port,""))%><%switch(.boxes.getvalue("detail"),"","",switch(.boxes.getvalue("proto"),"",v8_addserver.label.detail,""))%><%switch(.boxes.getvalue("via"),"","",v8_addserver.label.via)%>
[/label]

; The port of a port proposal (label). Reads proto and detail.
[label.port]
 on <%encode(.boxes.getvalue("proto"))%> port <%encode(.boxes.getvalue("detail"))%>
[/label.port]

; The instance of a resource proposal (label). Reads detail.
[label.detail]
: <%encode(.boxes.getvalue("detail"))%>
[/label.detail]

; How a resource proposal is read (label). Reads via, a tactic.
[label.via]
 (<%switch(.boxes.getvalue("via"),"local","on this computer",switch(.boxes.getvalue("via"),"wmi","over WMI",switch(.boxes.getvalue("via"),"rpc","over Windows RPC","over SNMP")))%>)
[/label.via]

; cmd=list: the result list alone. Reads what results reads.
[event.completed]
<%v8.html.once%>
<h1 id="heading">Add New Device</h1>
<%switch(.eventstatus,"completed",v8_addserver.results,v8_addserver.rejected)%>
[/event.completed]

; cmd=done: the summary of the chosen monitors and the create button. Reads addserver and
; event/createsummary.
[done]
<%v8.html.once%>
<h1 id="heading">Add New Device</h1>
<div id="summary" data-addnow="<%encode(.xml.getvalue("addserver/addnow"))%>">
<p>Create adds the device <span id="newgroupname"><%encode(.xml.getvalue("addserver/newgroupname"))%></span> at <span id="target"><%encode(.xml.getvalue("addserver/addr"))%></span> with <span id="chosencount"><%encode(get("checkedcount"))%></span> <%switch(get("checkedcount"),"1","monitor","monitors")%>:</p>
<ul id="chosen"><%.boxes.foreach_node("v8_addserver.chosen","","box")%></ul>
<%switch(get("checkedcount"),"0","<p class=warning id=nomonitors>No monitor is ticked: the device would have no monitors, and nothing of it would be watched. Go Back to tick the monitors, or create it as it is.</p>","")%>
<form method="post" id="createform" action="<%v8_addserver.url%>">
<p class="buttons"><button type="submit" id="create" name="cmd" value="create"><%switch(get("checkedcount"),"0","Create without monitors","Create")%></button> <button type="submit" id="back" name="cmd" value="list">Back</button> <a id="cancel" href="<%v8_addserver.url%>&amp;cancel=true">Cancel</a></p>
</form>
</div>
[/done]

; One chosen monitor of the summary. Reads the label's words and checked.
[chosen]
<%switch(.boxes.getvalue("checked"),"true",v8_addserver.chosen_item,"")%>
[/chosen]

; chosen_item: one ticked monitor in the summary.
[chosen_item]
<li class="chosen"><%v8_addserver.label%></li>
[/chosen_item]
