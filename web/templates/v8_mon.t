; Parts of the monitor pages. Texts from records, the view state and requests pass through
; encode() (markup) or json_encode() (script strings).

; One monitor row of a listing (list built-ins). Reads the listed record's name and the row class
; variable mon.row.class.
[mon.row]
<tr <%getclass("mon.row.class")%>><td><%encode(.sel.nv/ui/name)%></td></tr>
[/mon.row]

; A text setting of the edited monitor (exec): param1 its path below "object", param2 its label,
; param3 (optional) its hint.
[f.text]
<p class="setting"><label><span class="label"><%encode(get("param2"))%></span> <input type="text" name="object/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("object/",get("param1"))))%>"><%exec("v8_fields.beside",encode(get("param1")))%><%switch(get("param3"),"","",v8_mon.f.hint)%></label></p>
[/f.text]

; A credential reference of the edited monitor (exec): param1 its path, param2 its label, param3
; (optional) its hint. The id
; of a credential record, 0 for none, chosen from the credentials the user may use (the picker of
; /js/kxcredpick.js, which form.close loads).
[f.cred]
<p class="setting credential"><label><span class="label"><%encode(get("param2"))%></span> <select name="object/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>" data-credpicker="monitors" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue(join("object/",get("param1"))))%>" selected><%encode(.xml.getvalue(join("object/",get("param1"))))%></option></select><%exec("v8_fields.beside",encode(get("param1")))%><%switch(get("param3"),"","",v8_mon.f.hint)%></label></p>
[/f.cred]

; The one-line hint of a setting (f.text, f.cred, f.bool): param3.
[f.hint]
<small class="field-hint"><%encode(get("param3"))%></small>
[/f.hint]

; A list setting of the edited monitor (exec): param1 the path of its element, param2 its label.
; Each item is a field of its own, and one more adds an item.
[f.list]
<fieldset class="setting list" data-path="<%encode(get("param1"))%>"><legend><%encode(get("param2"))%></legend>
<%.xml.foreach_leaf("v8_mon.f.list.item",join("object/",get("param1")))%>
<input type="text" name="object/<%encode(get("param1"))%>/item" data-path="<%encode(get("param1"))%>/item" value="">
</fieldset>
[/f.list]

; One item of a list setting (f.list's iteration). Reads param1 and the current value.
[f.list.item]
<input type="text" name="object/<%encode(get("param1"))%>/<%encode(.xml.name)%>" value="<%encode(.xml.value)%>">
[/f.list.item]

; A list of name/value pairs of the edited monitor (exec): param1 the path of the list, param2 its
; label, param3 the stem of the row fields ("<stem>.name", "<stem>.value"). Each pair is a row of
; its own, and one more empty row adds a pair.
[f.pairs]
<fieldset class="setting pairs" data-path="<%encode(get("param1"))%>"><legend><%encode(get("param2"))%></legend>
<%.xml.foreach_node("v8_mon.f.pairs.row",join("object/",get("param1")),"pair")%>
<p class="pair"><input type="text" name="<%encode(get("param3"))%>.name" value="" placeholder="name"> <input type="text" name="<%encode(get("param3"))%>.value" value="" placeholder="value"></p>
</fieldset>
[/f.pairs]

; One pair of a pairs setting (f.pairs's iteration). Reads param3 and the current pair.
[f.pairs.row]
<p class="pair"><input type="text" name="<%encode(get("param3"))%>.name" value="<%encode(.xml.getvalue("name"))%>"> <input type="text" name="<%encode(get("param3"))%>.value" value="<%encode(.xml.getvalue("value"))%>"></p>
[/f.pairs.row]

; A condition list of the edited monitor (exec): param1 its path ("nv/math" or "nv/text"), param2
; its label, param3 the stem of the row fields ("<stem>.group", "<stem>.mode", "<stem>.value"),
; param4 the comparisons it offers ("math" numbers, "text" texts), param5 and param6 the comparison
; and value the row for a new condition suggests while the list is empty (may be empty). Each
; condition is a row; the rows of one alternative hold together, and a value passes when every
; condition of one alternative holds. A row without a comparison is dropped at the post.
[f.conditions]
<fieldset class="setting conditions" id="cond-<%encode(get("param3"))%>" data-path="<%encode(get("param1"))%>"><legend><%encode(get("param2"))%></legend>
<p class="hint">The value passes when every condition of one alternative holds. Choose no comparison to remove a condition.</p>
<table class="conditions"><tr><th>Alternative</th><th>Comparison</th><th>Value</th></tr>
<%.xml.foreach_node("v8_mon.f.conditions.group",join("object/",get("param1")))%>
<%push("condgroup","1")%><%push("condmode",switch(.xml.nodes(join("object/",get("param1"))),"0",get("param5"),""))%><%push("condvalue",switch(.xml.nodes(join("object/",get("param1"))),"0",get("param6"),""))%><%v8_mon.f.conditions.cells%><%pop("condvalue")%><%pop("condmode")%><%pop("condgroup")%>
</table>
</fieldset>
[/f.conditions]

; One alternative of a condition list (f.conditions's iteration): its conditions, numbered by its
; place. Reads the params of f.conditions and the current element.
[f.conditions.group]
<%push("condgroup",.xml.1pos)%><%.xml.foreach_node("v8_mon.f.conditions.row","")%><%pop("condgroup")%>
[/f.conditions.group]

; One condition (f.conditions.group's iteration). Reads condgroup and the current element.
[f.conditions.row]
<%push("condmode",.xml.getvalue("mode"))%><%push("condvalue",.xml.getvalue("value"))%><%v8_mon.f.conditions.cells%><%pop("condvalue")%><%pop("condmode")%>
[/f.conditions.row]

; The fields of one condition row. Reads param3, param4, condgroup, condmode and condvalue.
[f.conditions.cells]
<tr class="condition"><td><input type="text" size="3" name="<%encode(get("param3"))%>.group" value="<%encode(get("condgroup"))%>" aria-label="Alternative"></td><td><select name="<%encode(get("param3"))%>.mode" aria-label="Comparison"><option value="" <%selected(get("condmode"),"")%>>(no condition)</option><%switch(get("param4"),"text",v8_mon.f.modes.text,v8_mon.f.modes.math)%></select></td><td><input type="text" name="<%encode(get("param3"))%>.value" value="<%encode(get("condvalue"))%>" aria-label="Value"></td></tr>
[/f.conditions.cells]

; The comparisons of numbers (f.conditions.cells and the OID checks). Reads condmode.
[f.modes.math]
<option value="lt" <%selected(get("condmode"),"lt")%>>smaller than</option><option value="lte" <%selected(get("condmode"),"lte")%>>at most</option><option value="eq" <%selected(get("condmode"),"eq")%>>equal to</option><option value="neq" <%selected(get("condmode"),"neq")%>>not equal to</option><option value="gte" <%selected(get("condmode"),"gte")%>>at least</option><option value="gt" <%selected(get("condmode"),"gt")%>>greater than</option><%switch(is(get("condmode"),"","lt","lte","eq","neq","gte","gt"),"true","",v8_mon.f.modes.kept)%>
[/f.modes.math]

; The comparisons of texts (f.conditions.cells). Reads condmode.
[f.modes.text]
<option value="eq" <%selected(get("condmode"),"eq")%>>is</option><option value="neq" <%selected(get("condmode"),"neq")%>>is not</option><option value="seek" <%selected(get("condmode"),"seek")%>>contains</option><option value="rx" <%selected(get("condmode"),"rx")%>>matches the pattern</option><option value="nrx" <%selected(get("condmode"),"nrx")%>>does not match the pattern</option><%switch(is(get("condmode"),"","eq","neq","seek","rx","nrx"),"true","",v8_mon.f.modes.kept)%>
[/f.modes.text]

; A stored comparison that none of the choices is: kept as it is. Reads condmode.
[f.modes.kept]
<option value="<%encode(get("condmode"))%>" selected><%encode(get("condmode"))%></option>
[/f.modes.kept]

; A list of rows of the edited monitor (exec): param1 the path of the list, param2 its label,
; param3 the stem of the row fields, param4 the row's cells ("v8_mon.f.cells.<param4>": pattern,
; exclusion, pair, host, link, check or range; they read the current row, or nothing for the empty
; row that adds one). A row with every field empty is dropped at the post.
[f.rows]
<fieldset class="setting rows" id="rows-<%encode(get("param3"))%>" data-path="<%encode(get("param1"))%>"><legend><%encode(get("param2"))%></legend>
<table class="rows">
<%.xml.foreach_node(join("v8_mon.f.cells.",get("param4")),join("object/",get("param1")))%>
<%set("rownew","true")%><%switch(get("param4"),"pattern",v8_mon.f.cells.pattern,switch(get("param4"),"exclusion",v8_mon.f.cells.exclusion,switch(get("param4"),"pair",v8_mon.f.cells.pair,switch(get("param4"),"host",v8_mon.f.cells.host,switch(get("param4"),"link",v8_mon.f.cells.link,switch(get("param4"),"check",v8_mon.f.cells.check,switch(get("param4"),"range",v8_mon.f.cells.range,"")))))))%><%set("rownew","")%>
</table>
</fieldset>
[/f.rows]

; A pattern row (f.rows): a regular expression and the content generator of its alert text.
[f.cells.pattern]
<tr class="row"><td><input type="text" name="<%encode(get("param3"))%>.value" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("value")))%>" placeholder="regular expression" aria-label="Pattern"></td><td><input type="text" size="6" name="<%encode(get("param3"))%>.cgen" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("cgen")))%>" placeholder="content generator" aria-label="Content generator"></td></tr>
[/f.cells.pattern]

; An exclusion row (f.rows): a regular expression.
[f.cells.exclusion]
<tr class="row"><td><input type="text" name="<%encode(get("param3"))%>.value" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("value")))%>" placeholder="regular expression" aria-label="Pattern"></td></tr>
[/f.cells.exclusion]

; A name and value row (f.rows).
[f.cells.pair]
<tr class="row"><td><input type="text" name="<%encode(get("param3"))%>.name" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("name")))%>" placeholder="name" aria-label="Name"></td><td><input type="text" name="<%encode(get("param3"))%>.value" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("value")))%>" placeholder="value" aria-label="Value"></td></tr>
[/f.cells.pair]

; A host the link check may contact (f.rows): how the name is matched, the name and the port.
[f.cells.host]
<%push("condmode",switch(get("rownew"),"true","",.xml.getvalue("mode")))%><tr class="row"><td><select name="<%encode(get("param3"))%>.mode" aria-label="Match"><option value="" <%selected(get("condmode"),"")%>>(choose)</option><option value="exact" <%selected(get("condmode"),"exact")%>>the host name</option><option value="suffix" <%selected(get("condmode"),"suffix")%>>a name ending in</option><option value="rx" <%selected(get("condmode"),"rx")%>>a name matching the pattern</option><%switch(is(get("condmode"),"","exact","suffix","rx"),"true","",v8_mon.f.modes.kept)%></select></td><td><input type="text" name="<%encode(get("param3"))%>.value" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("value")))%>" placeholder="host" aria-label="Host"></td><td><input type="text" size="6" name="<%encode(get("param3"))%>.port" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("port")))%>" placeholder="port" aria-label="Port"></td></tr><%pop("condmode")%>
[/f.cells.host]

; A link the check leaves out (f.rows): how the link is matched and the text.
[f.cells.link]
<%push("condmode",switch(get("rownew"),"true","",.xml.getvalue("mode")))%><tr class="row"><td><select name="<%encode(get("param3"))%>.mode" aria-label="Match"><option value="" <%selected(get("condmode"),"")%>>(choose)</option><option value="ext" <%selected(get("condmode"),"ext")%>>links with the extension</option><option value="seek" <%selected(get("condmode"),"seek")%>>links containing</option><option value="rx" <%selected(get("condmode"),"rx")%>>links matching the pattern</option><option value="nrx" <%selected(get("condmode"),"nrx")%>>links not matching the pattern</option><option value="eq" <%selected(get("condmode"),"eq")%>>the link</option><option value="neq" <%selected(get("condmode"),"neq")%>>every link but</option><%switch(is(get("condmode"),"","ext","seek","rx","nrx","eq","neq"),"true","",v8_mon.f.modes.kept)%></select></td><td><input type="text" name="<%encode(get("param3"))%>.value" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("value")))%>" placeholder="text" aria-label="Text"></td></tr><%pop("condmode")%>
[/f.cells.link]

; A further value check (f.rows): the numeric OID, the comparison and the limit.
[f.cells.check]
<%push("condmode",switch(get("rownew"),"true","",.xml.getvalue("mode")))%><tr class="row"><td><input type="text" name="<%encode(get("param3"))%>.oid" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("oid")))%>" placeholder="numeric OID" aria-label="OID"></td><td><select name="<%encode(get("param3"))%>.mode" aria-label="Comparison"><option value="" <%selected(get("condmode"),"")%>>(choose)</option><%v8_mon.f.modes.math%></select></td><td><input type="text" name="<%encode(get("param3"))%>.value" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("value")))%>" placeholder="limit" aria-label="Limit"></td></tr><%pop("condmode")%>
[/f.cells.check]

; An address range (f.rows): its first and last address.
[f.cells.range]
<tr class="row"><td><input type="text" name="<%encode(get("param3"))%>.start" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("start")))%>" placeholder="first address" aria-label="First address"></td><td><input type="text" name="<%encode(get("param3"))%>.end" value="<%switch(get("rownew"),"true","",encode(.xml.getvalue("end")))%>" placeholder="last address" aria-label="Last address"></td></tr>
[/f.cells.range]

; A choice list of the edited monitor: its opening (exec: param1 its path, param2 its label), then
; its entries (v8_fields.choice and v8_fields.choice.kept, so a stored value outside the list stays
; as it is), then f.select.close.
[f.select]
<p class="setting"><label><span class="label"><%encode(get("param2"))%></span> <select name="object/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>">
[/f.select]

; The end of f.select.
[f.select.close]
</select></label></p>
[/f.select.close]

; The SNMP version of the edited monitor, from the versions its requests take (SNMPv3 signs in with
; the SNMPv3 credential beside it); not set, the kind's own default. Reads the view state's "object".
[f.snmpver]
<%exec("v8_mon.f.select","nv/snmpver","SNMP version")%><%exec("v8_fields.choice.kept","nv/snmpver",is(.xml.getvalue("object/nv/snmpver"),"","1","2","3"))%><%exec("v8_fields.choice","nv/snmpver","","Not set: the default of this kind")%><%exec("v8_fields.choice","nv/snmpver","1","SNMPv1")%><%exec("v8_fields.choice","nv/snmpver","2","SNMPv2c")%><%exec("v8_fields.choice","nv/snmpver","3","SNMPv3, with the SNMPv3 credential")%></select><%exec("v8.help","mon/snmpver","SNMPv1 and SNMPv2c sign in with the community alone; SNMPv3 sends the community too and signs in with the SNMPv3 credential.")%></label></p>
[/f.snmpver]

; A yes/no setting of the edited monitor (exec): param1 its path, param2 its label, param3 (optional)
; its hint. A check box; the hidden field beside it posts "true" or "false", so an unticked box is
; posted too.
[f.bool]
<p class="setting bool"><label><input type="hidden" name="object/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>" value="<%switch(.xml.getvalue(join("object/",get("param1"))),"true","true","false")%>"><input type="checkbox" onchange="this.previousElementSibling.value = this.checked ? 'true' : 'false'" <%checked(.xml.getvalue(join("object/",get("param1"))),"true")%>> <span class="label"><%encode(get("param2"))%></span></label><%switch(get("param3"),"","",v8_mon.f.hint)%></p>
[/f.bool]

; Opens the settings form of every monitor kind: the notices, the form posting to the page and
; what every monitor needs at once (its name, whether it runs, how often while it passes, its
; statistics); the rest of the settings all monitors share are panels after the kind's own
; (form.close). Reads the view state's "object" and notices, the session id, the monitor's state,
; debug, mon.area (the area the form posts to; "monitors" when unset, the monitor template pages
; set "mtemplates") and mon.action (the page posted to: "edit" when unset, the add page sets "add",
; which has no suspension) and invaliddevice (the add page's request named no device).
[form.open]
<%v8.html.once%><%switch(get("mon.area"),"",set("mon.area","monitors"),"")%><%switch(get("mon.action"),"",set("mon.action","edit"),"")%>
<h1 id="montitle"><%switch(.xml.getvalue("object/nv/ui/name"),"",encode(get("mon.typename")),encode(.xml.getvalue("object/nv/ui/name")))%></h1>
<p id="monstate" class="state" data-state="<%encode(.mon.schedule)%>">Kind: <span id="montype"><%encode(get("mon.typename"))%></span><%switch(.mon.schedule,"","",v8_mon.form.state)%></p>
<form method="post" id="monform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(get("mon.area"))%>&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>"<%switch(get("mon.area"),"monitors",v8_mon.form.rules,"")%> data-action="<%encode(get("mon.action"))%>" data-invaliddevice="<%encode(get("invaliddevice"))%>">
<fieldset id="common"><legend>Monitor</legend>
<p class="setting"><label><span class="label">Name</span> <input type="text" name="object/nv/ui/name" data-path="nv/ui/name" value="<%switch(.xml.getvalue("object/nv/ui/name"),"",encode(get("mon.typename")),encode(.xml.getvalue("object/nv/ui/name")))%>"><%exec("v8_fields.beside","nv/ui/name")%></label></p>
<%exec("v8_mon.f.bool","enabled","Enabled")%>
<%exec("v8_mon.f.text","testing/up","Interval when up (seconds)","Time between two tests while the monitor passes.")%>
<%exec("v8_mon.f.bool","stats/enabled","Record statistics","Each test's result is kept for the reports.")%>
</fieldset>
<fieldset id="settings"><legend>Settings</legend>
[/form.open]

; The state of an existing monitor (form.open). Reads the monitor's state.
[form.state]
, state: <%push("state.word",.mon.schedule)%><%v8.state%><%pop("state.word")%>
[/form.state]

; Closes the settings form: the panels of the timing and the alerting every monitor has, the
; buttons, the suspension, the custom tags and the debug view of the edited copy.
; Reads the view state's "object" and ui/iexpand, the session id, scan (set by kinds with a scan),
; debug and mon.area (a monitor's page alone has the scan and the suspension).
[form.close]
</fieldset>
<%exec("v8.panel.open","monitors/timing","Timing","panel-timing")%>
<%exec("v8_mon.f.text","testing/warn","Interval when warning (seconds)")%>
<%exec("v8_mon.f.text","testing/down","Interval when down (seconds)")%>
<%exec("v8_mon.f.text","testing/lost","Interval when lost (seconds)","Lost: it still fails after it sent all its alerts.")%>
<%exec("v8_mon.f.text","maxtest","Test time limit (seconds)","The time each test is given to finish.")%>
<%v8.panel.close%>
<%exec("v8.panel.open","monitors/notify","Alerting","panel-notify")%>
<%exec("v8_mon.f.text","notifyfailures","Failures before an alert","Failed tests counted for each step of its alerts.")%>
<%exec("v8_mon.f.text","maxalerts","Alerts per failure","Alerts sent before the monitor is reported lost.")%>
<%exec("v8_mon.f.cred","nv/cred/alerting","Alerting credential","The account its recovery actions run as.")%>
<%v8.panel.close%>
<%switch(get("mon.area"),"monitors",v8_mon.form.checks,"")%>
<p class="buttons">
<button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(get("mon.area"))%>&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button>
<button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(get("mon.area"))%>&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button>
<%switch(get("mon.area"),"monitors",switch(get("scan"),"true",v8_mon.form.testnow,""),"")%>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(get("mon.area"))%>&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a>
</p>
</form>
<%switch(get("mon.area"),"monitors",switch(get("mon.action"),"edit",switch(accesscheck("monitors","32"),"true",v8_mon.form.suspend,""),""),"")%>
<%switch(get("mon.area"),"monitors",switch(get("mon.action"),"edit",v8_mon.form.tags,""),"")%>
<pre id="debug" class="<%encode(get("debug"))%>" <%switch(get("debug"),"visible","","hidden")%>><%encode(.xml.get_content("object"))%></pre>
<script src="/js/kxcredpick.js"></script>
[/form.close]

; The custom tags of a stored monitor (form.close). Reads the session id and the view state's
; "object".
[form.tags]
<%push("tags.area","monitors")%><%v8_tags.section%><%pop("tags.area")%>
[/form.tags]

; The validation rules of the edited monitor's kind (form.open, as attributes of the form), the
; rules the mass edit and the monitor's save check: the browser checks the form with them before it posts. With
; rules.form set the rules of every mode come along, each with the setting that decides when it
; applies, since a person may change the mode before saving. Reads the view state's "object".
[form.rules]
 data-rules="<%push("rules.form","true")%><%encode(exec(join("v8_validate.mon.",.xml.getvalue("object/typeid"))))%><%pop("rules.form")%>" data-error="monerror"
[/form.rules]

; Where the browser's check of the form shows a broken rule, or the server why it refused the save
; (.formerror, about the field .formfield names), and the check's script (form.close).
[form.checks]
<%switch(.formerror,"",v8_mon.form.error,v8_mon.form.refused)%>
<script src="/js/kxvalidate.js"></script>
[/form.checks]

; The notice of form.checks while the server refused nothing. Reads nothing.
[form.error]
<p id="monerror" class="error" role="alert"></p>
[/form.error]

; The notice of form.checks for a save the server refused, which kxvalidate.js also marks beside the
; field. Reads .formerror and .formfield.
[form.refused]
<p id="monerror" class="error" role="alert" data-field="<%encode(.formfield)%>" data-message="<%encode(.formerror)%>">Not saved. <%encode(.formerror)%>.</p>
[/form.refused]

; The suspension of an existing monitor (form.close), for a user with the attributes right on
; monitors, as the list's suspend command asks. A suspension is run state, never stored: the form says a
; restart ends it. Reads the view state's "object" and the session id.
[form.suspend]
<form method="post" id="suspendform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=edit&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<p><label>Suspend for (seconds, 0 resumes; a restart of the service resumes it too) <input type="text" name="duration" id="duration" value=""></label> <button type="submit" id="suspend">Suspend</button></p>
</form>
[/form.suspend]

; The scan button of the kinds with a settings scan; the scan fills settings, so the form's
; check does not hold it back. Reads the view state's "object" and the session id.
[form.testnow]
<button type="submit" id="testnow" formnovalidate formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=new">Test now</button>
[/form.testnow]

; The state of the settings scan on a kind's event page: progress text, the page reloads while
; the scan runs, the error of a failed one, the findings of a finished one. Reads .eventstatus, the
; view state's "event" and "object", and the session id.
[event.status]
<%switch(get("mon.action"),"",set("mon.action","edit"),"")%><div id="scan" class="scan" data-state="<%encode(.eventstatus)%>">
<p id="scandesc"><%encode(.xml.getvalue("event/desc"))%>: <span id="scanstate"><%encode(.eventstatus)%></span></p>
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<table id="findings"><%.xml.foreach_leaf("v8_mon.event.leaf","event/results")%></table>
<p><a id="dropscan" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=drop">Close the findings</a></p>
</div>
<script>
(function () {
  if ("<%json_encode(.eventstatus)%>" === "inprogress") setTimeout(function () { location.reload(); }, 1000);
})();
</script>
[/event.status]

; One finding of a scan (event.status's iteration). Reads the current value's name and text.
[event.leaf]
<tr class="finding" data-name="<%encode(.xml.name)%>"><th><%encode(.xml.name)%></th><td><%encode(.xml.value)%></td></tr>
[/event.leaf]

; Taking over a sample's file size and checksum. Reads .eventstatus, the view state's "event" and
; "object", and the session id.
[event.pick.sample]
<%switch(.eventstatus,"completed",v8_mon.event.commit.plain,"")%>
[/event.pick.sample]

; The take-over form without choices. Reads the view state's "object" and the session id.
[event.commit.plain]
<form method="post" id="commitform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=commit"><button type="submit" id="commit">Use these findings</button></form>
[/event.commit.plain]

; The choice of addresses a DNS scan found. Reads .eventstatus, the view state's "event" and
; "object", and the session id.
[event.pick.dns]
<%switch(.eventstatus,"completed",v8_mon.event.dns.form,"")%>
[/event.pick.dns]

; The DNS answers as choices. Reads the view state's "event" and "object", and the session id.
[event.dns.form]
<form method="post" id="commitform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=commit">
<%.xml.foreach_leaf("v8_mon.event.dns.item","event/results/answerlist")%>
<button type="submit" id="commit">Add the chosen addresses</button></form>
[/event.dns.form]

; One DNS answer (event.dns.form's iteration). Reads the current value.
[event.dns.item]
<label class="choice"><input type="checkbox" name="event/results/selected" value="<%encode(.xml.value)%>" checked> <%encode(.xml.value)%></label>
[/event.dns.item]

; The choice among the instances a resource scan listed, set by set. Reads .eventstatus, the view
; state's "event" and "object", and the session id.
[event.pick.inst]
<%switch(.eventstatus,"completed",v8_mon.event.inst.form,"")%>
[/event.pick.inst]

; The listed sets and their instances as choices. Reads the view state's "event" and "object", and
; the session id.
[event.inst.form]
<form method="post" id="commitform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=commit">
<%.xml.foreach_node("v8_mon.event.inst.set","event/results/set")%>
<button type="submit" id="commit">Use the chosen instance</button></form>
[/event.inst.form]

; One listed set (event.inst.form's iteration). Reads the current element's name and values.
[event.inst.set]
<fieldset class="set" data-set="<%encode(.xml.name)%>"><legend><%encode(.xml.name)%> <%encode(.xml.getvalue("tactic"))%> <%encode(.xml.getvalue("errortext"))%></legend>
<%push("monsetkey",.xml.name)%><%.xml.foreach_node("v8_mon.event.inst.item","instances")%><%pop("monsetkey")%>
</fieldset>
[/event.inst.set]

; One instance of a set (event.inst.set's iteration). Reads monsetkey and the current element.
[event.inst.item]
<label class="choice"><input type="radio" name="event/results/selected" value="<%encode(get("monsetkey"))%>,<%encode(.xml.name)%>" <%checked(.xml.getvalue("selected"),"true")%>> <%encode(.xml.getvalue("desc"))%></label>
[/event.inst.item]

; The choice among the groups of another installation. Reads .eventstatus, the view state's
; "event" and "object", and the session id.
[event.pick.group]
<%switch(.eventstatus,"completed",v8_mon.event.group.form,"")%>
[/event.pick.group]

; The listed groups as choices. Reads the view state's "event" and "object", and the session id.
[event.group.form]
<form method="post" id="commitform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=<%encode(get("mon.action"))%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=commit">
<%.xml.foreach_node("v8_mon.event.group.item","event/results/groups")%>
<button type="submit" id="commit">Use the chosen group</button></form>
[/event.group.form]

; One group (event.group.form's iteration). Reads the current element.
[event.group.item]
<label class="choice"><input type="radio" name="event/results/selected" value="<%encode(.xml.getvalue("id"))%>"> <%encode(.xml.getvalue("name"))%></label>
[/event.group.item]

; monitors/edit, the settings form of the kind 0 "activedir". Reads the view state's "object".
[map.0]
<%set("mon.typename","Active Directory")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.0]

; monitors/edit, the settings form of the kind 1 "dns: tcp". Reads the view state's "object".
[map.1]
<%set("mon.typename","DNS (TCP)")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.1]

; monitors/edit, the settings form of the kind 2 "dns: udp". Reads the view state's "object".
[map.2]
<%set("mon.typename","DNS (UDP)")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.2]

; monitors/edit, the settings form of the kind 3 "finger". Reads the view state's "object".
[map.3]
<%set("mon.typename","Finger")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.3]

; monitors/edit, the settings form of the kind 4 "ftp". Reads the view state's "object".
[map.4]
<%set("mon.typename","FTP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.4]

; monitors/edit, the settings form of the kind 5 "gopher". Reads the view state's "object".
[map.5]
<%set("mon.typename","Gopher")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.5]

; monitors/edit, the settings form of the kind 6 "html/asp". Reads the view state's "object".
[map.6]
<%set("mon.typename","HTML/ASP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.bool","nv/failiffound","Fail when the text is found")%>
<%exec("v8_mon.f.bool","nv/follow","Follow redirections")%>
<%exec("v8_mon.f.bool","nv/headrequest","Ask for the headers only")%>
<%exec("v8_mon.f.text","nv/hostfield","Host header")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/search","Text to look for")%>
<%exec("v8_mon.f.text","nv/ssl/certsubj","Certificate subject")%>
<%exec("v8_mon.f.bool","nv/ssl/ignoreca","Accept a certificate of an unknown authority")%>
<%exec("v8_mon.f.bool","nv/ssl/ignorecn","Accept a certificate for another name")%>
<%exec("v8_mon.f.bool","nv/ssl/security_protocol_ssl3","Allow SSL 3")%>
<%exec("v8_mon.f.bool","nv/ssl/security_protocol_tls11","Allow TLS 1.1")%>
<%exec("v8_mon.f.bool","nv/ssl/security_protocol_tls12","Allow TLS 1.2")%>
<%exec("v8_mon.f.text","nv/ssl/warndays","Warn before the certificate expires (days)")%>
<%exec("v8_mon.f.text","nv/url","URL")%>
<%exec("v8_mon.f.bool","nv/useproxy","Use the proxy")%>
<%exec("v8_mon.f.text","nv/useragent","User agent")%>
<%v8_mon.form.close%>
[/map.6]

; monitors/edit, the settings form of the kind 7 "http". Reads the view state's "object".
[map.7]
<%set("mon.typename","HTTP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.bool","nv/headrequest","Ask for the headers only")%>
<%exec("v8_mon.f.text","nv/hostfield","Host header")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.bool","nv/useproxy","Use the proxy")%>
<%exec("v8_mon.f.text","nv/useragent","User agent")%>
<%v8_mon.form.close%>
[/map.7]

; monitors/edit, the settings form of the kind 8 "imap4". Reads the view state's "object".
[map.8]
<%set("mon.typename","IMAP4")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.8]

; monitors/edit, the settings form of the kind 9 "irc". Reads the view state's "object".
[map.9]
<%set("mon.typename","IRC")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.9]

; monitors/edit, the settings form of the kind 10 "kerberos". Reads the view state's "object".
[map.10]
<%set("mon.typename","Kerberos")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/account","Account","The account (client principal) the test asks a ticket for.")%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/realm","Realm","The Kerberos realm of the account, such as EXAMPLE.COM.")%>
<%v8_mon.form.close%>
[/map.10]

; monitors/edit, the settings form of the kind 11 "ldap". Reads the view state's "object".
[map.11]
<%set("mon.typename","LDAP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.11]

; monitors/edit, the settings form of the kind 12 "network speed". Reads the view state's "object".
[map.12]
<%set("mon.typename","Network Speed")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/download","Amount to read (kilobytes)")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/thold/avgmin","Lowest average (in the unit below, per second)")%>
<%exec("v8_mon.f.select","nv/thold/metric","Unit")%><%exec("v8_fields.choice.kept","nv/thold/metric",is(.xml.getvalue("object/nv/thold/metric"),"kilobits","kilobytes"))%><%exec("v8_fields.choice","nv/thold/metric","kilobits","kilobits")%><%exec("v8_fields.choice","nv/thold/metric","kilobytes","kilobytes")%><%v8_mon.f.select.close%>
<%v8_mon.form.close%>
[/map.12]

; monitors/edit, the settings form of the kind 13 "nntp". Reads the view state's "object".
[map.13]
<%set("mon.typename","NNTP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.13]

; monitors/edit, the settings form of the kind 14 "lotus notes". Reads the view state's "object".
[map.14]
<%set("mon.typename","Lotus Notes")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.14]

; monitors/edit, the settings form of the kind 15 "ntp". Reads the view state's "object".
[map.15]
<%set("mon.typename","NTP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.15]

; monitors/edit, the settings form of the kind 16 "ping". Reads the view state's "object".
[map.16]
<%set("mon.typename","Ping")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%v8_mon.form.close%>
[/map.16]

; monitors/edit, the settings form of the kind 17 "pop3". Reads the view state's "object".
[map.17]
<%set("mon.typename","POP3")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.17]

; monitors/edit, the settings form of the kind 18 "dns: user experience". Reads the view state's "object".
[map.18]
<%set("mon.typename","DNS User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.bool","nv/expectall","Expect every address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/queryaddr","Name to resolve")%>
<%exec("v8_mon.f.list","nv/nslist","Name servers")%>
<%exec("v8_mon.f.list","nv/answerlist","Expected addresses")%>
<%v8_mon.form.close%>
[/map.18]

; monitors/edit, the settings form of the kind 19 "ftp: user experience". Reads the view state's "object".
[map.19]
<%set("mon.typename","FTP User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.bool","nv/passiveftp","Passive transfers")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/url","URL")%>
<p class="sample">Sampled size <span id="filesize"><%encode(.xml.getvalue("object/nv/filesize"))%></span>, checksum <span id="crcid"><%encode(.xml.getvalue("object/nv/crcid"))%></span></p>
<%v8_mon.form.close%>
[/map.19]

; monitors/edit, the settings form of the kind 20 "http: user experience". Reads the view state's "object".
[map.20]
<%set("mon.typename","HTTP User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/url","URL")%>
<%exec("v8_mon.f.bool","nv/useproxy","Use the proxy")%>
<%exec("v8_mon.f.text","nv/useragent","User agent")%>
<p class="sample">Sampled size <span id="filesize"><%encode(.xml.getvalue("object/nv/filesize"))%></span>, checksum <span id="crcid"><%encode(.xml.getvalue("object/nv/crcid"))%></span></p>
<%v8_mon.form.close%>
[/map.20]

; monitors/edit, the settings form of the kind 21 "imap4: user experience". Reads the view state's "object".
[map.21]
<%set("mon.typename","IMAP4 User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/emailfrom","Sender address")%>
<%exec("v8_mon.f.text","nv/emailto","Recipient address")%>
<%exec("v8_mon.f.text","nv/msgwait","Wait for the message (seconds)")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.21]

; monitors/edit, the settings form of the kind 22 "link: user experience". Reads the view state's "object".
[map.22]
<%set("mon.typename","Link User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.rows","nv/ignores","Links left out","ignores","link")%>
<%exec("v8_mon.f.rows","nv/includes","Further hosts the links may lead to","includes","host")%>
<%exec("v8_mon.f.select","nv/method","How links are checked")%><%exec("v8_fields.choice.kept","nv/method",is(.xml.getvalue("object/nv/method"),"","head","get","mixed"))%><%exec("v8_fields.choice","nv/method","head","HEAD")%><%exec("v8_fields.choice","nv/method","get","GET")%><%exec("v8_fields.choice","nv/method","mixed","HEAD, then GET when HEAD fails")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.bool","nv/noexcludes","Contact every host")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/url","URL")%>
<%exec("v8_mon.f.bool","nv/useproxy","Use the proxy")%>
<%exec("v8_mon.f.text","nv/useragent","User agent")%>
<%v8_mon.form.close%>
[/map.22]

; monitors/edit, the settings form of the kind 23 "pop3: user experience". Reads the view state's "object".
[map.23]
<%set("mon.typename","POP3 User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/emailfrom","Sender address")%>
<%exec("v8_mon.f.text","nv/emailto","Recipient address")%>
<%exec("v8_mon.f.text","nv/msgwait","Wait for the message (seconds)")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.23]

; monitors/edit, the settings form of the kind 24 "snmp: user experience". Reads the view state's "object".
[map.24]
<%set("mon.typename","SNMP User Experience")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/oid","OID")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8.panel.open","monitors/analysis_custsnmp","Analysis of the value","panel-analysis")%>
<%exec("v8_mon.f.select","nv/compmode","Compare the value as")%><%exec("v8_fields.choice.kept","nv/compmode",is(.xml.getvalue("object/nv/compmode"),"math","text"))%><%exec("v8_fields.choice","nv/compmode","math","a number")%><%exec("v8_fields.choice","nv/compmode","text","a text")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.bool","nv/usedelta","Use the change since the last test")%>
<%exec("v8_mon.f.conditions","nv/math","Conditions on the number","math","math","gte","0")%>
<%exec("v8_mon.f.conditions","nv/text","Conditions on the text","text","text","","")%>
<%v8.panel.close%>
<%v8_mon.form.close%>
[/map.24]

; monitors/edit, the settings form of the kind 25 "radius". Reads the view state's "object".
[map.25]
<%set("mon.typename","RADIUS")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.25]

; monitors/edit, the settings form of the kind 26 "rwhois". Reads the view state's "object".
[map.26]
<%set("mon.typename","RWhois")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.26]

; monitors/edit, the settings form of the kind 27 "https". Reads the view state's "object".
[map.27]
<%set("mon.typename","HTTPS")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.bool","nv/failiffound","Fail when the text is found")%>
<%exec("v8_mon.f.bool","nv/follow","Follow redirections")%>
<%exec("v8_mon.f.bool","nv/headrequest","Ask for the headers only")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/search","Text to look for")%>
<%exec("v8_mon.f.text","nv/ssl/certsubj","Certificate subject")%>
<%exec("v8_mon.f.bool","nv/ssl/ignoreca","Accept a certificate of an unknown authority")%>
<%exec("v8_mon.f.bool","nv/ssl/ignorecn","Accept a certificate for another name")%>
<%exec("v8_mon.f.bool","nv/ssl/security_protocol_ssl3","Allow SSL 3")%>
<%exec("v8_mon.f.bool","nv/ssl/security_protocol_tls11","Allow TLS 1.1")%>
<%exec("v8_mon.f.bool","nv/ssl/security_protocol_tls12","Allow TLS 1.2")%>
<%exec("v8_mon.f.text","nv/ssl/warndays","Warn before the certificate expires (days)")%>
<%exec("v8_mon.f.text","nv/url","URL")%>
<%exec("v8_mon.f.bool","nv/useproxy","Use the proxy")%>
<%exec("v8_mon.f.text","nv/useragent","User agent")%>
<%v8_mon.form.close%>
[/map.27]

; monitors/edit, the settings form of the kind 28 "smtp". Reads the view state's "object".
[map.28]
<%set("mon.typename","SMTP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.28]

; monitors/edit, the settings form of the kind 29 "snmp". Reads the view state's "object".
[map.29]
<%set("mon.typename","SNMP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%v8_mon.form.close%>
[/map.29]

; monitors/edit, the settings form of the kind 30 "snpp". Reads the view state's "object".
[map.30]
<%set("mon.typename","SNPP")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.30]

; monitors/edit, the settings form of the kind 31 "telnet". Reads the view state's "object".
[map.31]
<%set("mon.typename","Telnet")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.31]

; monitors/edit, the settings form of the kind 32 "whois". Reads the view state's "object".
[map.32]
<%set("mon.typename","Whois")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.form.close%>
[/map.32]

; monitors/edit, the settings form of the kind 33 "kestrix". Reads the view state's "object".
[map.33]
<%set("mon.typename","Kestrix")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/groupid","Group id")%>
<%exec("v8_mon.f.text","nv/groupmode","Grouping")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.text","nv/proto","Protocol")%>
<%exec("v8_mon.f.bool","nv/ssl/ignoreca","Accept a certificate of an unknown authority")%>
<%exec("v8_mon.f.bool","nv/ssl/ignorecn","Accept a certificate for another name")%>
<%exec("v8_mon.f.bool","nv/useproxy","Use the proxy")%>
<p class="sample">Chosen group <span id="display"><%encode(.xml.getvalue("object/nv/display"))%></span></p>
<%v8_mon.form.close%>
[/map.33]

; monitors/edit, the settings form of the kind 34 "snmp: trap". Reads the view state's "object".
[map.34]
<%set("mon.typename","SNMP Trap")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/v1/oid","Enterprise OID")%>
<%exec("v8_mon.f.text","nv/v1/gtype","Generic trap number (empty: any)")%>
<%exec("v8_mon.f.list","nv/v1/nkinds","Specific trap numbers of generic traps 0 to 5 (none: any)")%>
<%exec("v8_mon.f.list","nv/v1/ekinds","Specific trap numbers of enterprise traps, generic 6 (none: any)")%>
<%exec("v8_mon.f.select","nv/version","SNMP version of the trap")%><%exec("v8_fields.choice.kept","nv/version",is(.xml.getvalue("object/nv/version"),"0","1","2"))%><%exec("v8_fields.choice","nv/version","0","any")%><%exec("v8_fields.choice","nv/version","1","SNMPv1")%><%exec("v8_fields.choice","nv/version","2","SNMPv2c")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.bool","nv/v1/ipfromtrap","Take the sender from the trap's agent address")%>
<%exec("v8_mon.f.rows","nv/ipranges","Senders accepted","ipranges","range")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%v8_mon.form.close%>
[/map.34]

; monitors/edit, the settings form of the kind 35 "memory". Reads the view state's "object".
[map.35]
<%set("mon.typename","Memory")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.35]

; monitors/edit, the settings form of the kind 36 "cpu". Reads the view state's "object".
[map.36]
<%set("mon.typename","CPU")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.36]

; monitors/edit, the settings form of the kind 37 "bandwidth". Reads the view state's "object".
[map.37]
<%set("mon.typename","Bandwidth")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.bool","nv/checkbandwidth","Check the bandwidth")%>
<%exec("v8_mon.f.bool","nv/checkbandwidthin","Check incoming bandwidth")%>
<%exec("v8_mon.f.bool","nv/checkbandwidthout","Check outgoing bandwidth")%>
<%exec("v8_mon.f.bool","nv/use64bitmib","Use 64-bit counters")%>
<%v8_mon.form.close%>
[/map.37]

; monitors/edit, the settings form of the kind 38 "battery". Reads the view state's "object".
[map.38]
<%set("mon.typename","Battery")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.text","nv/thold/avgmin","Lowest average charge (%)")%>
<%v8_mon.form.close%>
[/map.38]

; monitors/edit, the settings form of the kind 39 "temperature". Reads the view state's "object".
[map.39]
<%set("mon.typename","Temperature")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.text","nv/thold/avgmax","Highest average (in the unit below)")%>
<%exec("v8_mon.f.text","nv/thold/avgmin","Lowest average (in the unit below)")%>
<%exec("v8_mon.f.select","nv/thold/metric","Unit")%><%exec("v8_fields.choice.kept","nv/thold/metric",is(.xml.getvalue("object/nv/thold/metric"),"C","F"))%><%exec("v8_fields.choice","nv/thold/metric","C","degrees Celsius")%><%exec("v8_fields.choice","nv/thold/metric","F","degrees Fahrenheit")%><%v8_mon.f.select.close%>
<%v8_mon.form.close%>
[/map.39]

; monitors/edit, the settings form of the kind 40 "humidity". Reads the view state's "object".
[map.40]
<%set("mon.typename","Humidity")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.text","nv/thold/avgmax","Highest average (%)")%>
<%exec("v8_mon.f.text","nv/thold/avgmin","Lowest average (%)")%>
<%v8_mon.form.close%>
[/map.40]

; monitors/edit, the settings form of the kind 41 "fan". Reads the view state's "object".
[map.41]
<%set("mon.typename","Fan")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%v8_mon.form.close%>
[/map.41]

; monitors/edit, the settings form of the kind 42 "printer". Reads the view state's "object".
[map.42]
<%set("mon.typename","Printer")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.rows","nv/oidslist","Further value checks (fail when the comparison holds)","oidslist","check")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.bool","nv/thold/door_open","Door open")%>
<%exec("v8_mon.f.bool","nv/thold/input_tray_empty","Input tray empty")%>
<%exec("v8_mon.f.bool","nv/thold/input_tray_missing","Input tray missing")%>
<%exec("v8_mon.f.bool","nv/thold/jammed","Paper jam")%>
<%exec("v8_mon.f.bool","nv/thold/low_paper","Paper low")%>
<%exec("v8_mon.f.bool","nv/thold/low_toner","Toner low")%>
<%exec("v8_mon.f.bool","nv/thold/marker_supply_missing","Marker supply missing")%>
<%exec("v8_mon.f.bool","nv/thold/no_paper","Out of paper")%>
<%exec("v8_mon.f.bool","nv/thold/offline","Offline")%>
<%exec("v8_mon.f.bool","nv/thold/output_full","Output tray full")%>
<%exec("v8_mon.f.bool","nv/thold/output_near_full","Output tray nearly full")%>
<%exec("v8_mon.f.bool","nv/thold/output_tray_missing","Output tray missing")%>
<%exec("v8_mon.f.bool","nv/thold/overdue_prevent_maint","Maintenance overdue")%>
<%exec("v8_mon.f.bool","nv/thold/service_requested","Service requested")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.form.close%>
[/map.42]

; monitors/edit, the settings form of the kind 200 "drive space". Reads the view state's "object".
[map.200]
<%set("mon.typename","Drive Space")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%exec("v8_mon.f.text","nv/thold/avgmin","Least free space (in the unit below)")%>
<%exec("v8_mon.f.select","nv/thold/metric","Unit")%><%exec("v8_fields.choice.kept","nv/thold/metric",is(.xml.getvalue("object/nv/thold/metric"),"%","mb"))%><%exec("v8_fields.choice","nv/thold/metric","%","percent")%><%exec("v8_fields.choice","nv/thold/metric","mb","megabytes")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.200]

; monitors/edit, the settings form of the kind 201 "eventlog". Reads the view state's "object".
[map.201]
<%set("mon.typename","Event Log")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.rows","nv/exclusions","Lines left out","exclusions","exclusion")%>
<%exec("v8_mon.f.text","nv/info/logfile","Log file")%>
<%exec("v8_mon.f.rows","nv/matches","Lines to find","matches","pattern")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%v8_mon.form.close%>
[/map.201]

; monitors/edit, the settings form of the kind 202 "external process". Reads the view state's "object".
[map.202]
<%set("mon.typename","External Process")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/dir","Folder")%>
<%exec("v8_mon.f.text","nv/file","File")%>
<%exec("v8_mon.f.text","nv/params","Parameters")%>
<%exec("v8_mon.f.text","nv/retvalue","Expected return value")%>
<%exec("v8_mon.f.text","nv/startdir","Start folder")%>
<%exec("v8.panel.open","monitors/env","Environment","panel-env")%>
<%exec("v8_mon.f.bool","nv/checkenv","Check an environment variable","Judged by the variable the program sets instead of its exit code.")%>
<%exec("v8_mon.f.text","nv/envname","Environment variable")%>
<%exec("v8_mon.f.text","nv/envvalue","Expected value")%>
<%exec("v8_mon.f.rows","nv/putenv","Environment variables added","putenv","pair")%>
<%v8.panel.close%>
<%v8_mon.form.close%>
[/map.202]

; monitors/edit, the settings form of the kind 203 "file". Reads the view state's "object".
[map.203]
<%set("mon.typename","File")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/dir","Folder")%>
<%exec("v8_mon.f.rows","nv/exclusions","Lines left out","exclusions","exclusion")%>
<%exec("v8_mon.f.text","nv/file","File")%>
<%exec("v8_mon.f.rows","nv/matches","Lines to find","matches","pattern")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.203]

; monitors/edit, the settings form of the kind 206 "service". Reads the view state's "object".
[map.206]
<%set("mon.typename","Service")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/addr","Address")%>
<%exec("v8_mon.f.text","nv/community","SNMP community")%>
<%exec("v8_mon.f.text","nv/instance/handle","Instance")%>
<%exec("v8_mon.f.text","nv/port","Port")%>
<%exec("v8_mon.f.cred","nv/snmpv3cred/monitoring","SNMPv3 credential")%>
<%v8_mon.f.snmpver%>
<%exec("v8_mon.f.text","nv/tactic","Method")%>
<%exec("v8_mon.f.text","nv/instance/desc","Instance description")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.206]

; monitors/edit, the settings form of the kind 207 "ado". Reads the view state's "object".
[map.207]
<%set("mon.typename","ADO")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.pairs","nv/dbenv","Connection settings","dbenv")%>
<%exec("v8_mon.f.text","nv/other","Other")%>
<%exec("v8_mon.f.text","nv/provider","Provider")%>
<%exec("v8_mon.f.bool","nv/asextern","Run as an external program")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/kind","Kind")%>
<%v8_mon.form.close%>
[/map.207]

; monitors/edit, the settings form of the kind 208 "ado: user experience". Reads the view state's "object".
[map.208]
<%set("mon.typename","ADO User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.pairs","nv/dbenv","Connection settings","dbenv")%>
<%exec("v8_mon.f.text","nv/other","Other")%>
<%exec("v8_mon.f.text","nv/provider","Provider")%>
<%exec("v8_mon.f.bool","nv/asextern","Run as an external program")%>
<%exec("v8_mon.f.bool","nv/checkcontent","Check the content")%>
<%exec("v8_mon.f.bool","nv/checkrows","Check the number of rows")%>
<%exec("v8_mon.f.text","nv/column","Column")%>
<%exec("v8_mon.f.select","nv/compmode","Compare the column as")%><%exec("v8_fields.choice.kept","nv/compmode",is(.xml.getvalue("object/nv/compmode"),"math","text"))%><%exec("v8_fields.choice","nv/compmode","math","a number")%><%exec("v8_fields.choice","nv/compmode","text","a text")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.select","nv/count/mode","Count comparison")%><%exec("v8_fields.choice.kept","nv/count/mode",is(.xml.getvalue("object/nv/count/mode"),"gt","lt","gte","lte","eq"))%><%exec("v8_fields.choice","nv/count/mode","gt","greater than")%><%exec("v8_fields.choice","nv/count/mode","lt","smaller than")%><%exec("v8_fields.choice","nv/count/mode","gte","at least")%><%exec("v8_fields.choice","nv/count/mode","lte","at most")%><%exec("v8_fields.choice","nv/count/mode","eq","equal to")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.text","nv/count/value","Count to compare with")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/kind","Kind")%>
<%exec("v8_mon.f.conditions","nv/math","Conditions on the number","math","math","","")%>
<%exec("v8_mon.f.text","nv/maxrows","Most rows read")%>
<%exec("v8_mon.f.text","nv/querystring","Query")%>
<%exec("v8_mon.f.conditions","nv/text","Conditions on the text","text","text","","")%>
<%v8_mon.form.close%>
[/map.208]

; monitors/edit, the settings form of the kind 209 "exchange". Reads the view state's "object".
[map.209]
<%set("mon.typename","Exchange Server 2000/2003")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%v8_mon.form.close%>
[/map.209]

; monitors/edit, the settings form of the kind 210 "sql server". Reads the view state's "object".
[map.210]
<%set("mon.typename","SQL Server")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/sqlinstance","SQL Server instance")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.210]

; monitors/edit, the settings form of the kind 211 "mapi: user experience". Reads the view state's "object".
[map.211]
<%set("mon.typename","MAPI User Experience")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/emailfrom","Sender address")%>
<%exec("v8_mon.f.text","nv/emailto","Recipient address")%>
<%v8_mon.form.close%>
[/map.211]

; monitors/edit, the settings form of the kind 212 "file property". Reads the view state's "object".
[map.212]
<%set("mon.typename","File Property")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/cgen","Content generator")%>
<%exec("v8_mon.f.text","nv/dir","Folder")%>
<%exec("v8_mon.f.text","nv/file","File")%>
<%exec("v8_mon.f.bool","nv/notify/checksum","Report a changed checksum")%>
<%exec("v8_mon.f.bool","nv/notify/date","Report a changed date")%>
<%exec("v8_mon.f.bool","nv/notify/exist","Report a file that appears or goes")%>
<%exec("v8_mon.f.bool","nv/notify/size","Report a changed size")%>
<%exec("v8_mon.f.bool","nv/tests/checksum","Test the checksum")%>
<%exec("v8_mon.f.bool","nv/tests/date","Test the date")%>
<%exec("v8_mon.f.bool","nv/tests/exist","Test that it exists")%>
<%exec("v8_mon.f.bool","nv/tests/size","Test the size")%>
<%exec("v8_mon.f.text","nv/thresholds/checksum","Checksum to compare with")%>
<%exec("v8_mon.f.select","nv/thresholds/exist","Existence expected")%><%exec("v8_fields.choice.kept","nv/thresholds/exist",is(.xml.getvalue("object/nv/thresholds/exist"),"exist","notexist"))%><%exec("v8_fields.choice","nv/thresholds/exist","exist","the file must exist")%><%exec("v8_fields.choice","nv/thresholds/exist","notexist","the file must not exist")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.select","nv/thresholds/size/mode","Size comparison")%><%exec("v8_fields.choice.kept","nv/thresholds/size/mode",is(.xml.getvalue("object/nv/thresholds/size/mode"),"eq","neq","gte","lte","gt","lt"))%><%exec("v8_fields.choice","nv/thresholds/size/mode","eq","equal to")%><%exec("v8_fields.choice","nv/thresholds/size/mode","neq","not equal to")%><%exec("v8_fields.choice","nv/thresholds/size/mode","gte","at least")%><%exec("v8_fields.choice","nv/thresholds/size/mode","lte","at most")%><%exec("v8_fields.choice","nv/thresholds/size/mode","gt","greater than")%><%exec("v8_fields.choice","nv/thresholds/size/mode","lt","smaller than")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.text","nv/thresholds/size/value","Size (bytes)")%>
<%exec("v8_mon.f.text","nv/thresholds/utc","Time to compare with")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.212]

; monitors/edit, the settings form of the kind 213 "directory". Reads the view state's "object".
[map.213]
<%set("mon.typename","Directory")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/cgen","Content generator")%>
<%exec("v8_mon.f.text","nv/dir","Folder")%>
<%exec("v8_mon.f.select","nv/filter/mode","Files counted")%><%exec("v8_fields.choice.kept","nv/filter/mode",is(.xml.getvalue("object/nv/filter/mode"),"all","rx","suffix","prefix"))%><%exec("v8_fields.choice","nv/filter/mode","all","every file")%><%exec("v8_fields.choice","nv/filter/mode","rx","names matching the pattern")%><%exec("v8_fields.choice","nv/filter/mode","suffix","names ending in the filter text")%><%exec("v8_fields.choice","nv/filter/mode","prefix","names beginning with the filter text")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.text","nv/filter/value","Filter text")%>
<%exec("v8_mon.f.bool","nv/notify/exist","Report a file that appears or goes")%>
<%exec("v8_mon.f.bool","nv/notify/filecount","Report a changed file count")%>
<%exec("v8_mon.f.bool","nv/notify/size","Report a changed size")%>
<%exec("v8_mon.f.bool","nv/notify/utc","Report a changed time")%>
<%exec("v8_mon.f.bool","nv/recurse","Include subfolders")%>
<%exec("v8_mon.f.bool","nv/thresholds/exist","The folder must exist","Unticked, it must not exist.")%>
<%exec("v8_mon.f.select","nv/thresholds/filecount/mode","File count comparison")%><%exec("v8_fields.choice.kept","nv/thresholds/filecount/mode",is(.xml.getvalue("object/nv/thresholds/filecount/mode"),"eq","neq","gte","lte","gt","lt"))%><%exec("v8_fields.choice","nv/thresholds/filecount/mode","eq","equal to")%><%exec("v8_fields.choice","nv/thresholds/filecount/mode","neq","not equal to")%><%exec("v8_fields.choice","nv/thresholds/filecount/mode","gte","at least")%><%exec("v8_fields.choice","nv/thresholds/filecount/mode","lte","at most")%><%exec("v8_fields.choice","nv/thresholds/filecount/mode","gt","greater than")%><%exec("v8_fields.choice","nv/thresholds/filecount/mode","lt","smaller than")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.text","nv/thresholds/filecount/value","File count")%>
<%exec("v8_mon.f.text","nv/thresholds/logic/days_diff","Age limit (days)")%>
<%exec("v8_mon.f.select","nv/thresholds/logic/exist","Existence test")%><%exec("v8_fields.choice.kept","nv/thresholds/logic/exist",is(.xml.getvalue("object/nv/thresholds/logic/exist"),"off","and","or"))%><%exec("v8_fields.choice","nv/thresholds/logic/exist","off","not tested")%><%exec("v8_fields.choice","nv/thresholds/logic/exist","and","on, joined to the others by AND")%><%exec("v8_fields.choice","nv/thresholds/logic/exist","or","on, joined to the others by OR")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.select","nv/thresholds/logic/filecount","File count test")%><%exec("v8_fields.choice.kept","nv/thresholds/logic/filecount",is(.xml.getvalue("object/nv/thresholds/logic/filecount"),"off","and","or"))%><%exec("v8_fields.choice","nv/thresholds/logic/filecount","off","not tested")%><%exec("v8_fields.choice","nv/thresholds/logic/filecount","and","on, joined to the others by AND")%><%exec("v8_fields.choice","nv/thresholds/logic/filecount","or","on, joined to the others by OR")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.text","nv/thresholds/logic/hours_diff","Age limit (hours)")%>
<%exec("v8_mon.f.text","nv/thresholds/logic/minutes_diff","Age limit (minutes)")%>
<%exec("v8_mon.f.text","nv/thresholds/logic/seconds_diff","Age limit (seconds)")%>
<%exec("v8_mon.f.select","nv/thresholds/logic/size","Size test")%><%exec("v8_fields.choice.kept","nv/thresholds/logic/size",is(.xml.getvalue("object/nv/thresholds/logic/size"),"off","and","or"))%><%exec("v8_fields.choice","nv/thresholds/logic/size","off","not tested")%><%exec("v8_fields.choice","nv/thresholds/logic/size","and","on, joined to the others by AND")%><%exec("v8_fields.choice","nv/thresholds/logic/size","or","on, joined to the others by OR")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.select","nv/thresholds/logic/utc_diff","Time test")%><%exec("v8_fields.choice.kept","nv/thresholds/logic/utc_diff",is(.xml.getvalue("object/nv/thresholds/logic/utc_diff"),"off","and","or"))%><%exec("v8_fields.choice","nv/thresholds/logic/utc_diff","off","not tested")%><%exec("v8_fields.choice","nv/thresholds/logic/utc_diff","and","on, joined to the others by AND")%><%exec("v8_fields.choice","nv/thresholds/logic/utc_diff","or","on, joined to the others by OR")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.select","nv/thresholds/size/mode","Size comparison")%><%exec("v8_fields.choice.kept","nv/thresholds/size/mode",is(.xml.getvalue("object/nv/thresholds/size/mode"),"eq","neq","gte","lte","gt","lt"))%><%exec("v8_fields.choice","nv/thresholds/size/mode","eq","equal to")%><%exec("v8_fields.choice","nv/thresholds/size/mode","neq","not equal to")%><%exec("v8_fields.choice","nv/thresholds/size/mode","gte","at least")%><%exec("v8_fields.choice","nv/thresholds/size/mode","lte","at most")%><%exec("v8_fields.choice","nv/thresholds/size/mode","gt","greater than")%><%exec("v8_fields.choice","nv/thresholds/size/mode","lt","smaller than")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.select","nv/thresholds/size/type","Size tested")%><%exec("v8_fields.choice.kept","nv/thresholds/size/type",is(.xml.getvalue("object/nv/thresholds/size/type"),"false","true"))%><%exec("v8_fields.choice","nv/thresholds/size/type","false","the plain size")%><%exec("v8_fields.choice","nv/thresholds/size/type","true","the size on disk")%><%v8_mon.f.select.close%>
<%exec("v8_mon.f.text","nv/thresholds/size/value","Size (bytes)")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%v8_mon.form.close%>
[/map.213]

; monitors/edit, the settings form of the kind 214 "exchange 2007/2010". Reads the view state's "object".
[map.214]
<%set("mon.typename","Exchange Server 2007/2010")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%v8_mon.form.close%>
[/map.214]

; monitors/edit, the settings form of the kind 215 "windows". Reads the view state's "object".
[map.215]
<%set("mon.typename","Windows Performance Counters")%>
<%set("scan","true")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/target","Target computer")%>
<%v8_mon.form.close%>
[/map.215]

; monitors/edit, the settings form of the kind 216 "generic wmi". Reads the view state's "object".
[map.216]
<%set("mon.typename","Generic WMI")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/class","WMI class")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/instance","Instance key value (empty: the first instance)")%>
<%exec("v8_mon.f.text","nv/instance_extra","Key property of the instance")%>
<%exec("v8_mon.f.text","nv/namespace","WMI namespace")%>
<%exec("v8_mon.f.text","nv/property","Property")%>
<%exec("v8_mon.f.text","nv/server","Server")%>
<%v8_mon.form.close%>
[/map.216]

; monitors/edit, the settings form of the kind 217 "vSphere". Reads the view state's "object".
[map.217]
<%set("mon.typename","vSphere")%>
<%v8_mon.form.open%>
<%exec("v8_mon.f.text","nv/vozi/target","ESX host or vCenter")%>
<%exec("v8_mon.f.text","nv/vozi/metric","Metric")%>
<%exec("v8_mon.f.cred","nv/cred/monitoring","Monitoring credential")%>
<%exec("v8_mon.f.text","nv/thold/avgmax","Highest average (in the counter's unit)")%>
<%exec("v8_mon.f.text","nv/thold/avgmin","Lowest average (in the counter's unit)")%>
<%v8_mon.form.close%>
[/map.217]

; monitors/edit while the kind 18 "dns: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.18]
<%v8_mon.event.status%>
<%v8_mon.event.pick.dns%>
<%v8_mon.map.18%>
[/map.event.18]

; monitors/edit while the kind 19 "ftp: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.19]
<%v8_mon.event.status%>
<%v8_mon.event.pick.sample%>
<%v8_mon.map.19%>
[/map.event.19]

; monitors/edit while the kind 20 "http: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.20]
<%v8_mon.event.status%>
<%v8_mon.event.pick.sample%>
<%v8_mon.map.20%>
[/map.event.20]

; monitors/edit while the kind 21 "imap4: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.21]
<%v8_mon.event.status%>
<%v8_mon.map.21%>
[/map.event.21]

; monitors/edit while the kind 22 "link: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.22]
<%v8_mon.event.status%>
<%v8_mon.map.22%>
[/map.event.22]

; monitors/edit while the kind 23 "pop3: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.23]
<%v8_mon.event.status%>
<%v8_mon.map.23%>
[/map.event.23]

; monitors/edit while the kind 33 "kestrix" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.33]
<%v8_mon.event.status%>
<%v8_mon.event.pick.group%>
<%v8_mon.map.33%>
[/map.event.33]

; monitors/edit while the kind 35 "memory" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.35]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.35%>
[/map.event.35]

; monitors/edit while the kind 36 "cpu" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.36]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.36%>
[/map.event.36]

; monitors/edit while the kind 37 "bandwidth" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.37]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.37%>
[/map.event.37]

; monitors/edit while the kind 38 "battery" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.38]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.38%>
[/map.event.38]

; monitors/edit while the kind 39 "temperature" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.39]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.39%>
[/map.event.39]

; monitors/edit while the kind 40 "humidity" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.40]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.40%>
[/map.event.40]

; monitors/edit while the kind 41 "fan" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.41]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.41%>
[/map.event.41]

; monitors/edit while the kind 42 "printer" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.42]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.42%>
[/map.event.42]

; monitors/edit while the kind 200 "drive space" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.200]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.200%>
[/map.event.200]

; monitors/edit while the kind 201 "eventlog" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.201]
<%v8_mon.event.status%>
<%v8_mon.map.201%>
[/map.event.201]

; monitors/edit while the kind 203 "file" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.203]
<%v8_mon.event.status%>
<%v8_mon.map.203%>
[/map.event.203]

; monitors/edit while the kind 206 "service" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.206]
<%v8_mon.event.status%>
<%v8_mon.event.pick.inst%>
<%v8_mon.map.206%>
[/map.event.206]

; monitors/edit while the kind 208 "ado: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.208]
<%v8_mon.event.status%>
<%v8_mon.map.208%>
[/map.event.208]

; monitors/edit while the kind 209 "exchange" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.209]
<%v8_mon.event.status%>
<%v8_mon.map.209%>
[/map.event.209]

; monitors/edit while the kind 210 "sql server" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.210]
<%v8_mon.event.status%>
<%v8_mon.map.210%>
[/map.event.210]

; monitors/edit while the kind 211 "mapi: user experience" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.211]
<%v8_mon.event.status%>
<%v8_mon.map.211%>
[/map.event.211]

; monitors/edit while the kind 212 "file property" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.212]
<%v8_mon.event.status%>
<%v8_mon.map.212%>
[/map.event.212]

; monitors/edit while the kind 213 "directory" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.213]
<%v8_mon.event.status%>
<%v8_mon.map.213%>
[/map.event.213]

; monitors/edit while the kind 214 "exchange 2007/2010" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.214]
<%v8_mon.event.status%>
<%v8_mon.map.214%>
[/map.event.214]

; monitors/edit while the kind 215 "windows" has a settings scan: its state and findings above the
; form. Reads .eventstatus and the view state's "event" and "object".
[map.event.215]
<%v8_mon.event.status%>
<%v8_mon.map.215%>
[/map.event.215]

; The address after the device's name on monitors/new. Reads deviceip.
[new.address]
(<span id="deviceip"><%encode(get("deviceip"))%></span>)
[/new.address]

; monitors/new: the choice of monitor kinds for a device, by group, each with one line on what it
; checks. Reads parentdevice, devicename, deviceip, the session id and the view state's notices.
[new]
<%v8.html.once%>
<h1 id="newtitle">Add a monitor</h1>
<p id="device" data-parent="<%encode(get("parentdevice"))%>">Device <strong id="devicename"><%encode(get("devicename"))%></strong> <%switch(get("deviceip"),"","",v8_mon.new.address)%></p>
<p>Choose what to check on this device.</p>
<div id="kinds">
<section class="kindgroup" id="kinds-network"><h2>Network</h2>
<ul class="kinds">
<%push("kind","16")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","31")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","1")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","2")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","18")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","15")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","12")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","25")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","10")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","11")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","3")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","5")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","9")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","13")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","26")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","32")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","30")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","4")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","19")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-web"><h2>Web</h2>
<ul class="kinds">
<%push("kind","7")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","27")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","6")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","20")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","22")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-mail"><h2>Mail</h2>
<ul class="kinds">
<%push("kind","28")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","17")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","8")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","23")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","21")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","211")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","14")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","209")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","214")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-resources"><h2>Server resources</h2>
<ul class="kinds">
<%push("kind","36")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","35")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","200")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","37")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","206")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","202")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-databases"><h2>Databases</h2>
<ul class="kinds">
<%push("kind","207")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","208")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","210")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-windows"><h2>Windows</h2>
<ul class="kinds">
<%push("kind","0")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","201")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","215")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","216")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-snmp"><h2>SNMP</h2>
<ul class="kinds">
<%push("kind","29")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","24")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","34")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","39")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","40")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","41")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","38")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","42")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-files"><h2>Files</h2>
<ul class="kinds">
<%push("kind","203")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","212")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","213")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
<section class="kindgroup" id="kinds-other"><h2>Other</h2>
<ul class="kinds">
<%push("kind","33")%><%v8_mon.new.kind%><%pop("kind")%>
<%push("kind","217")%><%v8_mon.new.kind%><%pop("kind")%>
</ul></section>
</div>
<p><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=new&amp;parentid=<%encode(get("parentdevice"))%>&amp;cancel=true">Cancel</a></p>
<script>
var kxNewMonitor = {device: "<%json_encode(get("parentdevice"))%>", address: "<%json_encode(get("deviceip"))%>"};
</script>
[/new]

; One kind of the choice (new's rows): its name as the way to its form and its line of description.
; The TCP connection kind is named for what users look for. Reads kind (a type id), parentdevice
; and the session id.
[new.kind]
<li class="kind"><a class="kind" data-type="<%encode(get("kind"))%>" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=add&amp;parentid=<%encode(get("parentdevice"))%>&amp;typeid=<%encode(get("kind"))%>"><%switch(get("kind"),"31","TCP port (Telnet)",exec(join("text_en.kind.",encode(get("kind")))))%></a> <span class="desc"><%exec(join("text_en.kinddesc.",encode(get("kind"))))%></span></li>
[/new.kind]

; monitors/sublist: the monitor list fragment of a list page. Reads the view state's list
; settings, preview, credlist and findid.
[list.sub]
<div id="monlist" class="sublist" data-sort="<%encode(.xml.getvalue("ui/lists/monitors/sort"))%>" data-page="<%encode(.xml.getvalue("ui/lists/monitors/page"))%>" data-pagesize="<%encode(.xml.getvalue("ui/lists/monitors/pagesize"))%>" data-filter="<%encode(.xml.getvalue("ui/lists/monitors/filter"))%>" data-preview="<%encode(get("preview"))%>" data-credlist="<%encode(get("credlist"))%>"></div>
<script>
var kxMonitorList = {find: "<%json_encode(get("findid"))%>", page: "<%json_encode(.xml.getvalue("ui/lists/monitors/page"))%>"};
</script>
[/list.sub]

; monitors/simulator: the timeline of a simulated outage of the edited monitor, with the form that
; chooses the outage. Reads the timeline's "inputs" and its "event" elements.
[simulator]
<%v8.html.header%>
<h1 id="heading"><%encode(.title)%>: <span id="monitor"><%encode(.xml.getvalue("inputs/name"))%></span></h1>
<form method="post" id="simform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=simulator&amp;id=<%encode(.xml.getvalue("inputs/id"))%>">
<label>Weekday (0 Sunday) <input type="number" id="day" name="ui/sim/day" min="0" max="6" value="<%encode(.xml.getvalue("inputs/day"))%>"></label>
<label>Hour <input type="number" id="hour" name="ui/sim/hour" min="0" max="23" value="<%encode(.xml.getvalue("inputs/hour"))%>"></label>
<label>Minute <input type="number" id="min" name="ui/sim/min" min="0" max="59" value="<%encode(.xml.getvalue("inputs/min"))%>"></label>
<label>Outage (minutes) <input type="number" id="downtime" name="ui/sim/downtime" min="1" max="4320" value="<%encode(.xml.getvalue("inputs/downtime"))%>"></label>
<label>Seconds per test <input type="number" id="avgdelay" name="ui/sim/avgdelay" min="0" value="<%encode(.xml.getvalue("inputs/avgdelay"))%>"></label>
<input type="submit" id="simulate" value="Simulate">
</form>
<p id="start">Outage starts <%encode(date("{wday} {year}-{02month}-{02day} {02hour}:{02min}", .xml.getvalue("inputs/start")))%></p>
<table class="list" id="timeline">
<tr><th>Local time</th><th>Event</th><th>State</th><th>Detail</th><th>Alert actions</th></tr>
<%.xml.foreach_node("v8_mon.simulator.event","","event")%>
</table>
<%v8.html.footer%>
[/simulator]

; One event of the timeline (simulator's iteration). Reads the event's values and "alerts".
[simulator.event]
<tr class="event <%encode(.xml.getvalue("type"))%>" data-utc="<%encode(.xml.getvalue("utc"))%>" data-truncated="<%encode(.xml.getvalue("truncated"))%>"><td><%encode(date("{3wday} {02hour}:{02min}:{02sec}", .xml.getvalue("utc")))%></td><td><%encode(.xml.getvalue("type"))%> <%encode(.xml.getvalue("response"))%></td><td><%encode(.xml.getvalue("state"))%></td><td><%switch(.xml.getvalue("type"),"alert","cycle ","")%><%encode(.xml.getvalue("n"))%> <%encode(.xml.getvalue("length"))%><%switch(.xml.getvalue("length"),"",""," s")%></td><td><ul><%.xml.foreach_node("v8_mon.simulator.alert","alerts","alert")%></ul></td></tr>
[/simulator.event]

; One alert action of an alert cycle or the recovery (simulator.event's iteration). Reads the
; action's name, id and flags.
[simulator.alert]
<li class="alert skipped<%encode(.xml.getvalue("skipped"))%>" data-id="<%encode(.xml.getvalue("id"))%>"><%encode(.xml.getvalue("named"))%>: <%switch(.xml.getvalue("skipped"),"0","fires","skipped")%><%switch(.xml.getvalue("enabled"),"0"," (switched off)","")%><%switch(.xml.getvalue("scheduled"),"0"," (not scheduled)","")%><%switch(.xml.getvalue("mapped"),"0"," (not mapped)","")%></li>
[/simulator.alert]
