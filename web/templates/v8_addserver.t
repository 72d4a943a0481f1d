; The add-server wizard (monitors/addserver, "Add New Device"). Every value from the view state, a
; scan or a request passes through encode() (markup). The check boxes of the results are named
; "addserver/checkboxes/" + the instance's view-state path + "/ischecked"; a results form first
; clears the posted choice, so the boxes sent are the whole choice.

; The address of the wizard's page with the session (the start of every link and form).
[url]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=addserver
[/url]

; The first page: the device and what to try on it. Reads addserver.
[main]
<%v8.html.once%>
<h1 id="heading">Add New Device</h1>
<form method="post" id="addserverform" action="<%v8_addserver.url%>&amp;scan=true">
<p class="setting"><label><span class="label">Address or host name</span> <input type="text" id="addr" name="addserver/addr" value="<%encode(.xml.getvalue("addserver/addr"))%>"></label></p>
<p class="setting"><label><span class="label">SNMP community</span> <input type="text" id="community" name="addserver/communities/community" value="<%encode(.xml.getvalue("addserver/communities/community"))%>"></label></p>
<p class="setting"><label><span class="label">SNMP version</span> <select id="snmpver" name="addserver/snmpver">
<option value="1" <%selected(.xml.getvalue("addserver/snmpver"),"1")%>>1</option>
<option value="2" <%selected(.xml.getvalue("addserver/snmpver"),"2")%>>2c</option>
<option value="3" <%selected(.xml.getvalue("addserver/snmpver"),"3")%>>3</option>
</select></label></p>
<p class="setting"><label><span class="label">Windows credential</span> <select id="cred" name="addserver/credentials/u0/and0/cred" data-credpicker="monitors" data-none-value="" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("addserver/credentials/u0/and0/cred"))%>" selected><%encode(.xml.getvalue("addserver/credentials/u0/and0/cred"))%></option></select><script src="/js/kxcredpick.js"></script></label></p>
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

; The waiting view of a running scan. Reads addserver/addr.
[wait]
<meta http-equiv="refresh" content="2;url=<%v8_addserver.url%>">
<div id="event" class="event inprogress" data-status="inprogress"><p>Scanning <span id="target"><%encode(.xml.getvalue("addserver/addr"))%></span>: <span id="status">inprogress</span></p></div>
[/wait]

; A scan the job refused. Reads event/results.
[rejected]
<div id="event" class="event rejected" data-status="rejected" data-errorcode="<%encode(.xml.getvalue("event/results/errorcode"))%>"><p><span id="status">rejected</span> <%encode(.xml.getvalue("event/results/errortext"))%></p></div>
[/rejected]

; The results with their check boxes (also the result list, cmd=list). Reads event/results and the
; page's box list.
[results]
<div id="event" class="event completed" data-status="completed" data-scansuccess="<%encode(.xml.getvalue("event/results/scansuccess"))%>" data-scanexists="<%encode(.xml.getvalue("event/results/scanexists"))%>" data-checkcount="<%encode(.xml.getvalue("event/results/checkcount"))%>">
<p>Scan of <span id="target"><%encode(.xml.getvalue("addserver/addr"))%></span>: <span id="status">completed</span>, <span id="scansuccess"><%encode(.xml.getvalue("event/results/scansuccess"))%></span><%switch(.xml.getvalue("event/results/scanexists"),"true"," <span id=scanexists>(stored scan: scanexists)</span>","")%></p>
<form method="post" id="boxesform" action="<%v8_addserver.url%>">
<input type="hidden" name="clearvs" value="addserver/checkedmonitors">
<input type="hidden" name="clearvs" value="addserver/checkboxes">
<p class="setting"><label><span class="label">Device name</span> <input type="text" id="newgroupname" name="addserver/newgroupname" value="<%encode(.xml.getvalue("addserver/newgroupname"))%>"></label></p>
<ul id="boxes"><%.boxes.foreach_node("v8_addserver.box","","box")%></ul>
<p class="buttons"><button type="submit" id="done" name="cmd" value="done">Next</button> <button type="submit" id="forceadd" name="cmd" value="forceadd">Add now</button> <button type="submit" id="clearall" name="cmd" value="clearall">Clear all</button> <button type="submit" id="rescan" name="cmd" value="force">Scan again</button> <a id="cancel" href="<%v8_addserver.url%>&amp;cancel=true">Cancel</a></p>
</form>
</div>
[/results]

; One check box (the iteration over the box list). Reads key, label, checked and exists.
[box]
<li class="box" data-key="<%encode(.boxes.getvalue("key"))%>" data-tactic="<%encode(.boxes.getvalue("tactic"))%>" data-exists="<%encode(.boxes.getvalue("exists"))%>"><label><input type="checkbox" name="addserver/checkboxes/<%encode(.boxes.getvalue("key"))%>/ischecked" value="true" <%checked(.boxes.getvalue("checked"),"true")%>> <%encode(.boxes.getvalue("label"))%></label></li>
[/box]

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
<p>Device <span id="newgroupname"><%encode(.xml.getvalue("addserver/newgroupname"))%></span> (<span id="target"><%encode(.xml.getvalue("addserver/addr"))%></span>)</p>
<ul id="chosen"><%.boxes.foreach_node("v8_addserver.chosen","","box")%></ul>
<form method="post" id="createform" action="<%v8_addserver.url%>">
<p class="buttons"><button type="submit" id="create" name="cmd" value="create">Create</button> <button type="submit" id="back" name="cmd" value="list">Back</button> <a id="cancel" href="<%v8_addserver.url%>&amp;cancel=true">Cancel</a></p>
</form>
</div>
[/done]

; One chosen monitor of the summary. Reads label and checked.
[chosen]
<%switch(.boxes.getvalue("checked"),"true",v8_addserver.chosen_item,"")%>
[/chosen]

; chosen_item: one ticked monitor in the summary.
[chosen_item]
<li class="chosen"><%encode(.boxes.getvalue("label"))%></li>
[/chosen_item]
