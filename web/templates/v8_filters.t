; The filter pages of device lists. Texts from records, the view state and requests pass through
; encode() (markup) or json_encode() (script strings).

; monitors/sublist when the session's object is a device list: the monitor list fragment of a
; device list page. Reads the view state's list settings, preview, credlist and findid.
[device.list.sub]
<div id="devmonlist" class="sublist" data-sort="<%encode(.xml.getvalue("ui/lists/monitors/sort"))%>" data-page="<%encode(.xml.getvalue("ui/lists/monitors/page"))%>" data-pagesize="<%encode(.xml.getvalue("ui/lists/monitors/pagesize"))%>" data-filter="<%encode(.xml.getvalue("ui/lists/monitors/filter"))%>" data-preview="<%encode(get("preview"))%>" data-credlist="<%encode(get("credlist"))%>"></div>
<script>
var kxMonitorList = {find: "<%json_encode(get("findid"))%>", page: "<%json_encode(.xml.getvalue("ui/lists/monitors/page"))%>"};
</script>
[/device.list.sub]

; filters/add and filters/edit: a SmartGroup's name, start, kind and its ordered rules, each with
; move, edit and a tick for removal; with .subid the sub-editor of that rule below
; "event/results/obj". Reads .title, .action, .subid, the session id and the view state's "object"
; and "event". The rule commands post the form, so what was typed above them is kept.
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="sgform" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>Start from <select name="object/start" id="start"><option value="empty" <%selected(.xml.getvalue("object/start"),"empty")%>>nothing</option><option value="full" <%selected(.xml.getvalue("object/start"),"full")%>>everything</option></select></label>
<label>Selects <select name="object/devices" id="devices"><option value="false" <%selected(.xml.getvalue("object/devices"),"false")%>>monitors</option><option value="true" <%selected(.xml.getvalue("object/devices"),"true")%>>devices</option></select></label>
<%switch(.xml.nodes("object/constraints"),"0",v8_filters.edit.norules,v8_filters.edit.rules)%>
<p class="commands"><button type="submit" id="addrule" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;addaction=true">Add a rule</button> <button type="submit" id="unlink" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;unlink=true">Remove the ticked rules</button></p>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<%switch(.subid,"","",v8_filters.edit.sub)%>
[/edit]

; The rules of the SmartGroup (edit), in their order.
[edit.rules]
<table class="list" id="rules"><thead><tr><th></th><th>Rule</th><th>Tests</th><th>Pattern</th><th></th></tr></thead><tbody><%.xml.foreach_node("v8_filters.edit.rule","object/constraints")%></tbody></table>
[/edit.rules]

; A SmartGroup without rules (edit) says what its rules do and how the first is made.
[edit.norules]
<p class="hint" id="norules">No rules yet. Add a rule to choose what the SmartGroup holds: the rules run in their order, each adding or removing what it matches.</p>
[/edit.norules]

; One rule of the list (edit's iteration): what it tests by its kind (the group, state, column or
; tag), as a rule changed to another kind may keep the values of the one before. Reads the rule's
; values, .action, .id, the session id and rulegroup.<id>.
[edit.rule]
<tr class="rule" data-subid="<%encode(.xml.getvalue("subid"))%>"><td><input type="checkbox" name="id" value="<%encode(.xml.getvalue("subid"))%>" title="remove"></td><td class="kind"><%switch(.xml.getvalue("mode"),"0","Remove the members of",switch(.xml.getvalue("mode"),"1","Add the members of",switch(.xml.getvalue("mode"),"2","Remove by state",switch(.xml.getvalue("mode"),"3","Add by state",switch(.xml.getvalue("mode"),"4","Remove by pattern",switch(.xml.getvalue("mode"),"5","Add by pattern",switch(.xml.getvalue("mode"),"6","Remove by tag",switch(.xml.getvalue("mode"),"7","Add by tag","Selects nothing"))))))))%></td><td class="tests"><%switch(.xml.getvalue("mode"),"0",v8_filters.edit.rule.group,switch(.xml.getvalue("mode"),"1",v8_filters.edit.rule.group,switch(.xml.getvalue("mode"),"2",encode(.xml.getvalue("status")),switch(.xml.getvalue("mode"),"3",encode(.xml.getvalue("status")),switch(.xml.getvalue("mode"),"4",v8_filters.edit.rule.column,switch(.xml.getvalue("mode"),"5",v8_filters.edit.rule.column,switch(.xml.getvalue("mode"),"6",encode(.xml.getvalue("tagname")),switch(.xml.getvalue("mode"),"7",encode(.xml.getvalue("tagname")),""))))))))%></td><td class="pattern"><%encode(.xml.getvalue("regex"))%></td><td><button type="submit" class="up" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.id)%>&amp;moveup=<%encode(.xml.getvalue("subid"))%>">up</button> <button type="submit" class="down" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.id)%>&amp;movedown=<%encode(.xml.getvalue("subid"))%>">down</button> <button type="submit" class="edit" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.id)%>&amp;subid=<%encode(.xml.getvalue("subid"))%>">edit</button></td></tr>
[/edit.rule]

; The column or property a pattern rule tests, by the word of its list column (column.word).
; Reads the rule's "name".
[edit.rule.column]
<%push("colname",.xml.getvalue("name"))%><%v8_filters.column.word%><%pop("colname")%>
[/edit.rule.column]

; The word of a list column a pattern rule may test; a property path that is no column stands as it
; is. Reads colname.
[column.word]
<%switch(get("colname"),"name","Name",switch(get("colname"),"nv/ui/name","Name",switch(get("colname"),"id","Id",switch(get("colname"),"typeid","Type id",switch(get("colname"),"type","Type",switch(get("colname"),"taglevel","Tag level",switch(get("colname"),"status.text","Last result",switch(get("colname"),"state.text","State",switch(get("colname"),"severity","Severity",switch(get("colname"),"device.state.text","Device state",switch(get("colname"),"device.sysname","Device system name",switch(get("colname"),"device.type","Device type",switch(get("colname"),"device.vendor","Device vendor",switch(get("colname"),"device.os","Device operating system",switch(get("colname"),"device.sysdesc","Device description",switch(get("colname"),"device.contact","Device contact",switch(get("colname"),"device.location","Device location",switch(get("colname"),"device.id","Device id",switch(get("colname"),"mon.failures","Failures",switch(get("colname"),"mon.critfailures","Critical failures",switch(get("colname"),"mon.alertssent","Alerts sent",switch(get("colname"),"mon.lastrun","Last test",switch(get("colname"),"mon.severity","Monitor severity",switch(get("colname"),"mon.state.text","Monitor state",switch(get("colname"),"mon.nextrun","Next test",switch(get("colname"),"mon.resetat","Reset at",switch(get("colname"),"mon.inprogress","In progress",switch(get("colname"),"mon.avail","Availability",switch(get("colname"),"mon.avail.len","Coverage",switch(get("colname"),"mon.duration","Duration",switch(get("colname"),"mon.utc.up","Up since",switch(get("colname"),"mon.utc.fail","Failing since",switch(get("colname"),"mon.stats.enabled","Statistics recorded",switch(get("colname"),"mon.status.text","Last result",switch(get("colname"),"mon.addr.desc","Address",switch(get("colname"),"mon.addr.descshort","Address",switch(get("colname"),"mon.parent.name","Device name",switch(get("colname"),".mon.parent.nv/ui/name","Device name",switch(get("colname"),"nv/addr","Address",switch(get("colname"),"nv/target","Target",encode(get("colname"))))))))))))))))))))))))))))))))))))))))))%>
[/column.word]

; The group of a membership rule by what a person knows it as: its name, or that it was deleted.
; Reads the rule's "id" and rulegroup.<id>.
[edit.rule.group]
<span class="group" data-id="<%encode(.xml.getvalue("id"))%>"><%encode(get(join("rulegroup.",.xml.getvalue("id"))))%></span>
[/edit.rule.group]

; The sub-editor of one rule: the working copy "event/results/obj", its group chosen in the walk
; of the containers, its column chosen by word; each setting says the modes it serves, and only
; those of the chosen mode show. Reads .subid, .subplace (the rule's place in the
; list, empty for a rule not added yet), .action, the session id, the view state and rulegroup.<id>.
[edit.sub]
<form method="post" id="subform" data-subid="<%encode(.subid)%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>">
<fieldset><legend><%switch(.subplace,"","New rule",join("Rule ",encode(.subplace)," of the list"))%></legend>
<label>Mode <select name="event/results/obj/mode" id="sub-mode"><option value="1" <%selected(.xml.getvalue("event/results/obj/mode"),"1")%>>add the members of a group</option><option value="0" <%selected(.xml.getvalue("event/results/obj/mode"),"0")%>>remove the members of a group</option><option value="3" <%selected(.xml.getvalue("event/results/obj/mode"),"3")%>>add by state</option><option value="2" <%selected(.xml.getvalue("event/results/obj/mode"),"2")%>>remove by state</option><option value="5" <%selected(.xml.getvalue("event/results/obj/mode"),"5")%>>add by pattern</option><option value="4" <%selected(.xml.getvalue("event/results/obj/mode"),"4")%>>remove by pattern</option><option value="7" <%selected(.xml.getvalue("event/results/obj/mode"),"7")%>>add by tag</option><option value="6" <%selected(.xml.getvalue("event/results/obj/mode"),"6")%>>remove by tag</option></select></label>
<label data-modes="0">Group <select name="event/results/obj/id" id="sub-id"><option value="">(none)</option><%switch(.xml.getvalue("event/results/obj/id"),"","",v8_filters.edit.sub.group)%></select></label><div class="monpick" data-for="sub-id" data-pick="containers" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>" data-modes="0"></div>
<label data-modes="1">State <select name="event/results/obj/status" id="sub-status"><option value=""></option><option value="up" <%selected(.xml.getvalue("event/results/obj/status"),"up")%>>up</option><option value="warn" <%selected(.xml.getvalue("event/results/obj/status"),"warn")%>>warn</option><option value="down" <%selected(.xml.getvalue("event/results/obj/status"),"down")%>>down</option><option value="lost" <%selected(.xml.getvalue("event/results/obj/status"),"lost")%>>lost</option><option value="offline" <%selected(.xml.getvalue("event/results/obj/status"),"offline")%>>offline</option></select><%exec("v8.help","filters/status","Offline takes in every state other than up, warn, down and lost.")%></label>
<label data-modes="2">Column tested <select name="event/results/obj/name" id="sub-name"><%push("colname",.xml.getvalue("event/results/obj/name"))%><%set("colfound","")%><option value="" <%selected(get("colname"),"")%>>(none: the rule selects nothing)</option><%exec("v8_filters.edit.sub.column","nv/ui/name")%><%exec("v8_filters.edit.sub.column","id")%><%exec("v8_filters.edit.sub.column","type")%><%exec("v8_filters.edit.sub.column","typeid")%><%exec("v8_filters.edit.sub.column","state.text")%><%exec("v8_filters.edit.sub.column","status.text")%><%exec("v8_filters.edit.sub.column","severity")%><%exec("v8_filters.edit.sub.column","taglevel")%><%exec("v8_filters.edit.sub.column","nv/addr")%><%exec("v8_filters.edit.sub.column","nv/target")%><%exec("v8_filters.edit.sub.column","mon.parent.name")%><%exec("v8_filters.edit.sub.column","device.id")%><%exec("v8_filters.edit.sub.column","device.state.text")%><%exec("v8_filters.edit.sub.column","device.sysname")%><%exec("v8_filters.edit.sub.column","device.type")%><%exec("v8_filters.edit.sub.column","device.vendor")%><%exec("v8_filters.edit.sub.column","device.os")%><%exec("v8_filters.edit.sub.column","device.sysdesc")%><%exec("v8_filters.edit.sub.column","device.contact")%><%exec("v8_filters.edit.sub.column","device.location")%><%exec("v8_filters.edit.sub.column","mon.failures")%><%exec("v8_filters.edit.sub.column","mon.critfailures")%><%exec("v8_filters.edit.sub.column","mon.alertssent")%><%exec("v8_filters.edit.sub.column","mon.lastrun")%><%exec("v8_filters.edit.sub.column","mon.nextrun")%><%exec("v8_filters.edit.sub.column","mon.resetat")%><%exec("v8_filters.edit.sub.column","mon.inprogress")%><%exec("v8_filters.edit.sub.column","mon.severity")%><%exec("v8_filters.edit.sub.column","mon.state.text")%><%exec("v8_filters.edit.sub.column","mon.avail")%><%exec("v8_filters.edit.sub.column","mon.avail.len")%><%exec("v8_filters.edit.sub.column","mon.duration")%><%exec("v8_filters.edit.sub.column","mon.utc.up")%><%exec("v8_filters.edit.sub.column","mon.utc.fail")%><%exec("v8_filters.edit.sub.column","mon.stats.enabled")%><%switch(get("colname"),"","",switch(get("colfound"),"true","",v8_filters.edit.sub.column.kept))%><%pop("colname")%></select><%exec("v8.help","filters/name","The column of each monitor, or of its device, that the pattern is tried on.")%></label>
<label data-modes="3">Tag <input type="text" name="event/results/obj/tagname" id="sub-tagname" value="<%encode(.xml.getvalue("event/results/obj/tagname"))%>"><%exec("v8.help","filters/tagname","The name of the tag a monitor must carry.")%></label>
<label data-modes="2 3">Pattern <input type="text" name="event/results/obj/regex" id="sub-regex" value="<%encode(.xml.getvalue("event/results/obj/regex"))%>"><%exec("v8.help","filters/regex","A regular expression: ^ and $ anchor it, and \\i at its start ignores letter case. With a tag it is tried on the tag's value, and left empty any value matches.")%></label>
</fieldset>
<p class="buttons"><button type="submit" id="subsave" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;save=true">Keep the rule</button> <button type="submit" id="subapply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;apply=true">Apply</button> <a id="subcancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;cancel=true">Cancel</a></p>
</form>
<script src="/js/kxmonpick.js"></script>
<script src="/js/kxrulemode.js"></script>
[/edit.sub]

; One column the sub-editor offers (exec): param1 its name. Reads colname, the working copy's
; column, and notes in colfound that it was offered.
[edit.sub.column]
<option value="<%encode(get("param1"))%>" <%selected(get("colname"),get("param1"))%>><%switch(get("colname"),get("param1"),set("colfound","true"),"")%><%push("colname",get("param1"))%><%v8_filters.column.word%><%pop("colname")%></option>
[/edit.sub.column]

; A column of the working copy that the sub-editor does not offer (a property path, or a column
; the quick search wrote), kept as it is by its word. Reads colname.
[edit.sub.column.kept]
<option value="<%encode(get("colname"))%>" selected><%v8_filters.column.word%></option>
[/edit.sub.column.kept]

; The group the rule in the sub-editor names, chosen in its list, by name or as deleted. Reads the
; working copy's "id" and rulegroup.<id>.
[edit.sub.group]
<option id="sub-group" value="<%encode(.xml.getvalue("event/results/obj/id"))%>" selected><%encode(get(join("rulegroup.",.xml.getvalue("event/results/obj/id"))))%></option>
[/edit.sub.group]

; filters/sublist: the SmartGroups with load, edit, clone and delete. Reads from and the session id.
[list.sub]
<div id="filterlist" class="sublist" data-from="<%encode(get("from"))%>">
<form method="post" id="filterform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=clone">
<%.sel.load("filters")%><%.sel.sort("nv/ui/name")%><%switch(.sel.length(),"0",v8_filters.list.none,v8_filters.list.rows)%>
<p class="commands"><%switch(accesscheck("filters","6"),"true",v8_filters.list.add,"")%><%switch(.sel.length(),"0","",v8_filters.list.changes)%></p>
</form>
</div>
[/list.sub]

; list.sub without SmartGroups: nothing to tick, clone or delete.
[list.none]
<p class="hint" id="nofilters">No SmartGroups yet.</p>
[/list.none]

; The rows of list.sub. Reads the loaded SmartGroups.
[list.rows]
<table class="list"><tbody><%.sel.foreach_items("v8_filters.list.row")%></tbody></table>
[/list.rows]

; The commands of list.sub that act on ticked rows, each shown to a user with its right.
[list.changes]
<%switch(accesscheck("filters","7"),"true",v8_filters.list.clone,"")%><%switch(accesscheck("filters","16"),"true",v8_filters.list.del,"")%>
[/list.changes]

; One SmartGroup (list.sub's iteration). Reads the listed record and the session id.
[list.row]
<tr data-id="<%encode(.sel.id)%>"><td><%switch(accesscheck("filters","7"),"true",v8_filters.list.pick,switch(accesscheck("filters","16"),"true",v8_filters.list.pick,""))%></td><td class="name"><%switch(accesscheck("filters","3"),"true",v8_filters.list.link,encode(.sel.nv/ui/name))%></td><td><%switch(accesscheck("filters","1"),"true",v8_filters.list.load,"")%></td></tr>
[/list.row]

; The members of one SmartGroup of list.row, for a user who may view them. Reads the listed record
; and the session id.
[list.load]
<a class="load" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=load&amp;id=<%encode(.sel.id)%>">show the members</a>
[/list.load]

; The commands of list.sub, each shown to a user with its right (SmartGroups count as monitors).
; Read the session id.
[list.add]
<a id="addfilter" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=add">New Smart Group</a> 
[/list.add]

; The clone command of list.sub.
[list.clone]
<button type="submit" id="clonesel">Clone</button> 
[/list.clone]

; The delete command of list.sub. Reads the session id.
[list.del]
<button type="submit" id="delsel" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=del">Delete</button>
[/list.del]

; The box and the edit link of one SmartGroup of list.row. Read the listed record.
[list.pick]
<input type="checkbox" name="id" value="<%encode(.sel.id)%>">
[/list.pick]

; The name of one SmartGroup of list.row as the way to its form. Reads the listed record.
[list.link]
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a>
[/list.link]
