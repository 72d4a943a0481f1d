; The SNMP Monitor Wizard (monitors/snmpassist). Every value read from a device, the view state or a
; request passes through encode() (markup); the pages carry no script data.

; The address of the wizard's page with the session (the start of every link and form).
[url]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=snmpassist
[/url]

; The device and OID form (main and event). Reads ui2/snmpassist.
[form]
<form method="post" id="snmpform" action="<%v8_snmp.url%>&amp;scan=true">
<label>Device address <input type="text" id="addr" name="ui2/snmpassist/addr" value="<%encode(.xml.getvalue("ui2/snmpassist/addr"))%>"></label>
<label>Port <input type="text" id="port" name="ui2/snmpassist/port" value="<%encode(switch(.xml.getvalue("ui2/snmpassist/port"),"","161",.xml.getvalue("ui2/snmpassist/port")))%>"></label>
<label>Community <input type="text" id="community" name="ui2/snmpassist/community" value="<%encode(.xml.getvalue("ui2/snmpassist/community"))%>"></label>
<label>Version <select id="snmpver" name="ui2/snmpassist/snmpver">
<option value="1" <%selected(.xml.getvalue("ui2/snmpassist/snmpver"),"1")%>>SNMPv1</option>
<option value="2" <%selected(.xml.getvalue("ui2/snmpassist/snmpver"),"2")%>>SNMPv2c</option>
<option value="3" <%selected(.xml.getvalue("ui2/snmpassist/snmpver"),"3")%>>SNMPv3</option>
</select></label>
<label>SNMPv3 credential <select id="snmpv3cred" name="ui2/snmpassist/snmpv3cred/monitoring" data-credpicker="monitors" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("ui2/snmpassist/snmpv3cred/monitoring"))%>" selected><%encode(.xml.getvalue("ui2/snmpassist/snmpv3cred/monitoring"))%></option></select><script src="/js/kxcredpick.js"></script></label>
<label>OID or MIB name <input type="text" id="oid" name="ui2/snmpassist/oid" value="<%encode(.xml.getvalue("ui2/snmpassist/oid"))%>"></label>
<label>Tables <select id="vertical" name="ui2/snmpassist/vertical">
<option value="false" <%selected(.xml.getvalue("ui2/snmpassist/vertical"),"false")%>>one row per instance</option>
<option value="true" <%selected(.xml.getvalue("ui2/snmpassist/vertical"),"true")%>>transposed</option>
</select></label>
<input type="submit" id="scan" value="Scan">
</form>
<p><a id="cancel" href="<%v8_snmp.url%>&amp;cancel=true">Cancel</a></p>
[/form]

; The first page of the wizard. Reads ui2/snmpassist (translatefailed).
[main]
<%v8.html.header%>
<%v8.html.once%>
<h1 id="heading">SNMP Monitor Wizard</h1>
<%switch(.xml.getvalue("ui2/snmpassist/translatefailed"),"true",v8_snmp.translatefailed,"")%>
<%v8_snmp.form%>
<%v8.html.footer%>
[/main]

; The notice of a name the MIB database does not know.
[translatefailed]
<p id="translatefailed" class="error">The MIB database cannot translate <%encode(.xml.getvalue("ui2/snmpassist/oid"))%> into an OID.</p>
[/translatefailed]

; The scan and its outcome. Reads .eventstatus and event/results.
[event]
<%v8.html.header%>
<%v8.html.once%>
<h1 id="heading">SNMP Monitor Wizard</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status">Scan of <%encode(.xml.getvalue("ui2/snmpassist/oid"))%>: <%switch(.eventstatus,"inprogress","in progress",switch(.eventstatus,"completed",switch(.xml.getvalue("event/results/scansuccess"),"true","completed","no values came back"),"rejected"))%></p>
<%switch(.eventstatus,"inprogress","",v8_snmp.outcome)%>
<%switch(.eventstatus,"inprogress",v8_snmp.stop,"")%>
</div>
<%v8_snmp.form%>
<script>
(function () {
  // While the scan runs the page reads itself again.
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
<%v8.html.footer%>
[/event]

; The command of a scan in progress (event).
[stop]
<p><a id="stop" href="<%v8_snmp.url%>&amp;event=cancel">Stop the scan</a></p>
[/stop]

; A finished scan: the table, the values or the failure, with its reason: the job's error text,
; else that of the answer, else that the device did not answer. Reads event/results.
[outcome]
<%switch(.xml.getvalue("event/results/scansuccess"),"true",v8_snmp.errortext,switch(.xml.getvalue("event/results/errortext"),"",switch(.xml.getvalue("event/results/scanresult/error"),"",v8_snmp.noanswer,v8_snmp.answererror),v8_snmp.errortext))%>
<%switch(.xml.getvalue("event/results/scansuccess"),"true",switch(.xml.getvalue("event/results/istable"),"true",v8_snmp.table,v8_snmp.values),"")%>
[/outcome]

; The job's error text (outcome).
[errortext]
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/errortext"))%></p>
[/errortext]

; The error text of the answer (outcome).
[answererror]
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/scanresult/error"))%></p>
[/answererror]

; A scan without values and without an error text (outcome).
[noanswer]
<p id="errortext" class="error">The device gave no answer: check its address, port, community or credential and SNMP version.</p>
[/noanswer]

; A table answer, plain or transposed (ui2/snmpassist/vertical), with the switch between them.
[table]
<form method="post" id="viewchange" action="<%v8_snmp.url%>&amp;cmd=viewchange">
<input type="hidden" name="ui2/snmpassist/vertical" value="<%switch(.xml.getvalue("ui2/snmpassist/vertical"),"true","false","true")%>">
<input type="submit" id="transpose" value="Transpose the table">
</form>
<%switch(.xml.getvalue("ui2/snmpassist/vertical"),"true",v8_snmp.vtable,v8_snmp.htable)%>
[/table]

; One row per instance. Reads event/results/scanresult cols and rows.
[htable]
<table id="snmptable" class="list">
<tr><th>[instance]</th><%.xml.foreach_node("v8_snmp.head","event/results/scanresult/cols","col")%></tr>
<%.xml.foreach_node("v8_snmp.hrow","event/results/scanresult/rows","row")%>
</table>
[/htable]

; A column head. Reads the column's name.
[head]
<th><%encode(.xml.getvalue("name"))%></th>
[/head]

; A table row: its instance and its cells. Reads the row's instance and values.
[hrow]
<%set("rowpos",.xml.pos)%><%set("instance",.xml.getvalue("instance"))%>
<tr><td><%encode(.xml.getvalue("instance"))%></td><%.xml.foreach_leaf("v8_snmp.hcell","values","value")%></tr>
[/hrow]

; A cell of a row, linked to its analysis. Reads the value and the column of its position.
[hcell]
<td><a class="cell" href="<%v8_snmp.url%>&amp;cmd=startcreate&amp;snmpassist/instance=<%encode(get("instance"))%>&amp;snmpassist/colpos=<%encode(.xml.seekvalue("/event/results/scanresult/cols/col","pos",.xml.pos,"colpos"))%>&amp;snmpassist/rowpos=<%encode(get("rowpos"))%>&amp;snmpassist/valpos=<%encode(.xml.pos)%>"><%encode(.xml.value)%></a></td>
[/hcell]

; The transposed table: the instances, then one row per column.
[vtable]
<table id="snmptable" class="list vertical">
<tr><th>[instance]</th><%.xml.foreach_leaf("v8_snmp.instance","event/results/scanresult/verticalResults/rows/instancerow/values","value")%></tr>
<%.xml.foreach_node("v8_snmp.vrow","event/results/scanresult/verticalResults/rows","row")%>
</table>
[/vtable]

; An instance head of the transposed table.
[instance]
<th><%encode(.xml.value)%></th>
[/instance]

; A column of the transposed table. Reads its name and values.
[vrow]
<%set("rowpos",.xml.pos)%>
<tr><th><%encode(.xml.getvalue("name"))%></th><%.xml.foreach_leaf("v8_snmp.vcell","values","value")%></tr>
[/vrow]

; A cell of the transposed table, linked to its analysis.
[vcell]
<td><a class="cell" href="<%v8_snmp.url%>&amp;cmd=startcreate&amp;snmpassist/colpos=<%encode(.xml.seekvalue("/event/results/scanresult/cols/col","pos",get("rowpos"),"colpos"))%>&amp;snmpassist/rowpos=<%encode(get("rowpos"))%>&amp;snmpassist/valpos=<%encode(.xml.pos)%>"><%encode(.xml.value)%></a></td>
[/vcell]

; The device the analysis puts the monitor in, chosen before, by its name (analysis). Reads
; ui2/snmpassist/analysis/groupparentid.
[parent]
<%.sel.push()%><%.sel.add("groups",.xml.getvalue("ui2/snmpassist/analysis/groupparentid"))%><%.sel.foreach_items("v8_snmp.parent.option")%><%.sel.pop()%>
[/parent]

; One choice of parent (its iteration). Reads the listed device.
[parent.option]
<option value="<%encode(.sel.id)%>" selected><%encode(.sel.nv/ui/name)%></option>
[/parent.option]

; A single value answer: one line per value.
[values]
<table id="snmpvalues" class="list">
<%.xml.foreach_node("v8_snmp.value","event/results/scanresult/rows","row")%>
</table>
[/values]

; One value, linked to its analysis. Reads its name, oid and value.
[value]
<tr><td><%encode(.xml.getvalue("name"))%></td><td><%encode(.xml.getvalue("oid"))%></td><td><a class="cell" href="<%v8_snmp.url%>&amp;cmd=startcreate&amp;snmpassist/analysisoid=<%encode(.xml.getvalue("oid"))%>"><%encode(.xml.getvalue("value"))%></a></td></tr>
[/value]

; The analysis of the picked value: its type and the monitor's settings. Reads event/results and
; ui2/snmpassist/analysis.
[analysis]
<%v8.html.header%>
<%v8.html.once%>
<h1 id="heading">SNMP Monitor Wizard: analysis</h1>
<p id="picked">Value <span id="pickedvalue"><%encode(.xml.getvalue("event/results/scanresult/table/value"))%><%encode(.xml.getvalue("event/results/scanresult/var/value"))%></span> of <span id="finaloid"><%encode(.xml.getvalue("ui2/snmpassist/finaloid"))%></span></p>
<p>Type <span id="bintype"><%encode(.xml.getvalue("event/results/bintype"))%></span> <span id="translatedtype"><%encode(.xml.getvalue("event/results/translatedtype"))%></span></p>
<p id="description"><%encode(.xml.getvalue("event/results/info/description"))%></p>
<form method="post" id="analysisform" action="<%v8_snmp.url%>&amp;cmd=analysis&amp;done=true">
<%switch(.xml.getvalue("event/results/bintype"),"TimeTicks",v8_snmp.ticks,switch(.xml.getvalue("event/results/bintype"),"Counter",v8_snmp.counter,switch(.xml.getvalue("event/results/bintype"),"addr",v8_snmp.addr,switch(.xml.getvalue("event/results/bintype"),"string",v8_snmp.text,switch(.xml.getvalue("event/results/bintype"),"oid",v8_snmp.text,switch(.xml.getvalue("event/results/translatedtype"),"Enum",v8_snmp.enum,v8_snmp.range))))))%>
<label>Monitor name <input type="text" id="monname" name="ui2/snmpassist/analysis/monname" value="<%encode(.xml.getvalue("ui2/snmpassist/analysis/monname"))%>"></label>
<label>Put it in <select id="createingroup" name="ui2/snmpassist/analysis/createingroup">
<option value="existing" <%selected(.xml.getvalue("ui2/snmpassist/analysis/createingroup"),"existing")%>>an existing device</option>
<option value="new" <%selected(.xml.getvalue("ui2/snmpassist/analysis/createingroup"),"new")%>>a new device</option>
</select></label>
<label>Existing device <select id="groupparentid" name="ui2/snmpassist/analysis/groupparentid"><option value="">(choose a device)</option><%switch(.xml.getvalue("ui2/snmpassist/analysis/groupparentid"),"","",v8_snmp.parent)%></select></label>
<div class="monpick" data-for="groupparentid" data-pick="containers" data-choose-types="3899973" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
<label>New device name <input type="text" id="newgroupname" name="ui2/snmpassist/analysis/newgroupname" value="<%encode(.xml.getvalue("ui2/snmpassist/analysis/newgroupname"))%>"></label>
<label>Enabled <select id="enabled" name="ui2/snmpassist/analysis/nv/enabled"><option value="true">yes</option><option value="false">no</option></select></label>
<label>Statistics <select id="statsenabled" name="ui2/snmpassist/analysis/nv/statsenabled"><option value="true">yes</option><option value="false">no</option></select></label>
<input type="submit" id="next" value="Next">
</form>
<p><a id="back" href="<%v8_snmp.url%>&amp;cmd=analysis&amp;back=true">Back</a></p>
<%v8.html.footer%>
[/analysis]

; The TimeTicks settings.
[ticks]
<label>Operator <select name="ui2/snmpassist/analysis/operator"><option value="gte">at least</option><option value="gt">more than</option><option value="lte">at most</option><option value="lt">less than</option><option value="eq">equal</option><option value="neq">not equal</option></select></label>
<label>Days <input type="text" name="ui2/snmpassist/analysis/timeticks/days" value="0"></label>
<label>Hours <input type="text" name="ui2/snmpassist/analysis/timeticks/hours" value="0"></label>
<label>Minutes <input type="text" name="ui2/snmpassist/analysis/timeticks/mins" value="0"></label>
<label>Seconds <input type="text" name="ui2/snmpassist/analysis/timeticks/secs" value="0"></label>
[/ticks]

; The Counter settings.
[counter]
<label>Fail when it changes by more than <input type="text" name="ui2/snmpassist/analysis/morethan" value="0"></label>
<label>every <input type="text" name="ui2/snmpassist/analysis/seconds" value="60"> seconds</label>
<label>Test every <input type="text" name="ui2/snmpassist/analysis/testseconds" value="300"> seconds</label>
[/counter]

; The address range settings.
[addr]
<label>From <input type="text" name="ui2/snmpassist/analysis/nv/iprange/r0/and0/start"></label>
<label>to <input type="text" name="ui2/snmpassist/analysis/nv/iprange/r0/and0/stop"></label>
[/addr]

; The text and OID settings.
[text]
<label>Compare <select name="ui2/snmpassist/analysis/nv/text/or0/and0/mode"><option value="eq">equal to</option><option value="neq">not equal to</option><option value="seek">containing</option></select></label>
<label>Text <input type="text" name="ui2/snmpassist/analysis/nv/text/or0/and0/value" value="<%encode(.xml.getvalue("event/results/scanresult/var/value"))%><%encode(.xml.getvalue("event/results/scanresult/table/value"))%>"></label>
[/text]

; The named options of an enumeration. Reads event/results/info/type/options.
[enum]
<label>The checked values <select id="enummode" name="ui2/snmpassist/analysis/enummode"><option value="pass">pass</option><option value="fail">fail</option></select></label>
<%.xml.foreach_node("v8_snmp.option","event/results/info/type/options","option")%>
[/enum]

; One option of an enumeration.
[option]
<label class="option"><input type="checkbox" name="ui2/snmpassist/analysis/enumchecks/chk<%encode(.xml.getvalue("value"))%>" value="true"> <%encode(.xml.getvalue("name"))%>(<%encode(.xml.getvalue("value"))%>)</label>
[/option]

; The number range settings.
[range]
<label>Pass when the value is <select name="ui2/snmpassist/analysis/mode"><option value="1">inside</option><option value="2">outside</option></select></label>
<label>Minimum <input type="text" name="ui2/snmpassist/analysis/min" value="0"></label>
<label>Maximum <input type="text" name="ui2/snmpassist/analysis/max" value="0"></label>
[/range]

; The summary before the monitor is made. Reads ui2/snmpassist.
[done]
<%v8.html.header%>
<%v8.html.once%>
<h1 id="heading">SNMP Monitor Wizard: create</h1>
<p>The monitor <span id="monname"><%encode(.xml.getvalue("ui2/snmpassist/analysis/monname"))%></span> reads <span id="finaloid"><%encode(.xml.getvalue("ui2/snmpassist/finaloid"))%></span> of <%encode(.xml.getvalue("ui2/snmpassist/addr"))%>.</p>
<p class="actions"><a id="create" href="<%v8_snmp.url%>&amp;cmd=create">Create the monitor</a> <a id="back" href="<%v8_snmp.url%>&amp;cmd=analysis">Back</a></p>
<%v8.html.footer%>
[/done]
