; The alert pages: the profile list, the profile form and the form of each action kind. Texts from
; records, the view state and requests pass through encode() (markup) or json_encode() (script
; strings). The forms post tree paths below "object"; the buttons put save, apply, cancel and add
; into the address they post to.

; alerts/list: every alert profile, sorted and paged by the view state's ui/lists/alerts (sort,
; page, pagesize). Reads the session id and the view state's notices.
[list.profiles]
<%v8.html.once%>
<h1 id="heading">Alerts</h1>
<%v8_alerts.list.load%>
<p id="settings" data-sort="<%encode(.xml.getvalue("ui/lists/alerts/sort"))%>" data-page="<%encode(.xml.getvalue("ui/lists/alerts/page"))%>" data-pagesize="<%encode(.xml.getvalue("ui/lists/alerts/pagesize"))%>"><%switch(.sel.pagemax(),"0","No alerts yet.",join("Page ",.sel.page()," of ",.sel.pagemax()))%></p>
<%switch(.sel.pagemax(),"0","",v8_alerts.list.form)%>
<p class="actions"><%switch(accesscheck("alerts","6"),"true",v8_alerts.list.new,"")%><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list&amp;cancel=true">Back to the configuration</a></p>
[/list.profiles]

; The rows of list.profiles with the commands that act on ticked ones, written only when there
; are rows: an empty list offers only the way to a new profile.
[list.form]
<form method="post" id="alerts" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=del">
<table id="rows" class="list"><thead><tr><th></th><th><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list&amp;sort=nv/ui/name">Name</a></th><th><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list&amp;sort=nv/ui/enabled,nv/ui/name">Enabled</a></th></tr></thead>
<tbody><%.sel.foreach_items("v8_alerts.list.row",.sel.pagesize())%></tbody></table>
<p class="actions"><%switch(accesscheck("alerts","3"),"true",v8_alerts.list.switches,"")%><%switch(accesscheck("alerts","7"),"true",v8_alerts.list.clone,"")%><%switch(accesscheck("alerts","18"),"true",v8_alerts.list.del,"")%></p>
</form>
[/list.form]

; The profile list of list.profiles and list.sub, sorted and on the stored page. Prints nothing.
[list.load]
<%.sel.load("profiles")%><%.sel.sort(switch(.xml.getvalue("ui/lists/alerts/sort"),"","nv/ui/name",.xml.getvalue("ui/lists/alerts/sort")))%><%.sel.set_pagesize(.xml.getvalue("ui/lists/alerts/pagesize"))%><%.sel.set_page(.xml.getvalue("ui/lists/alerts/page"))%>
[/list.load]

; One profile of list.profiles. Reads the listed profile and the session id.
[list.row]
<tr <%getclass("alerts.row.class")%> data-id="<%encode(.sel.id)%>"><td><%switch(v8_alerts.list.may_change,"","",v8_alerts.list.pick)%></td><td><%switch(accesscheck("alerts","3"),"true",v8_alerts.list.link,v8_alerts.list.name)%></td><td class="enabled"><%switch(.sel.nv/ui/enabled,"false","No","Yes")%></td></tr>
[/list.row]

; The commands of list.profiles, each shown to a user with its right. Read the session id.
[list.switches]
<button type="submit" id="enable" data-ticked="enable" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=enable">Enable</button> <button type="submit" id="disable" data-ticked="disable" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=disable">Disable</button> 
[/list.switches]

; The clone command of list.profiles. Reads the session id.
[list.clone]
<button type="submit" id="clone" data-ticked="clone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=clone">Clone</button> 
[/list.clone]

; The delete command of list.profiles.
[list.del]
<button type="submit" id="del" data-ticked="delete">Delete</button>
[/list.del]

; The way to a new profile from list.profiles. Reads the session id.
[list.new]
<a id="new" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=new">New alert</a> 
[/list.new]

; Whether the user may change, clone or delete a profile of list.profiles ("" when not).
[list.may_change]
<%switch(accesscheck("alerts","3"),"true","yes",switch(accesscheck("alerts","7"),"true","yes",switch(accesscheck("alerts","18"),"true","yes","")))%>
[/list.may_change]

; The choice of one profile of list.row. Reads the listed profile.
[list.pick]
<input type="checkbox" name="id" value="<%encode(.sel.id)%>" aria-label="Choose <%encode(.sel.nv/ui/name)%>">
[/list.pick]

; A profile's name in list.row: a link to its form for a user who may change it, else its name.
[list.link]
<a class="name" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a>
[/list.link]

; A profile's name in list.row for a user who may not open its form.
[list.name]
<span class="name"><%encode(.sel.nv/ui/name)%></span>
[/list.name]

; The words of the action kinds, by typeid (edit.profile, edit.action, action.head).
[kind.1000000]
E-mail
[/kind.1000000]

; The word of the action kind 1000001.
[kind.1000001]
Network message
[/kind.1000001]

; The word of the action kind 1000002.
[kind.1000002]
Pager, numeric (TAP)
[/kind.1000002]

; The word of the action kind 1000003.
[kind.1000003]
Text message (TAP)
[/kind.1000003]

; The word of the action kind 1000004.
[kind.1000004]
Beeper
[/kind.1000004]

; The word of the action kind 1000005.
[kind.1000005]
Entry in the event log
[/kind.1000005]

; The word of the action kind 1000006.
[kind.1000006]
Line in a log file
[/kind.1000006]

; The word of the action kind 1000007.
[kind.1000007]
SNMP trap
[/kind.1000007]

; The word of the action kind 1000008.
[kind.1000008]
Text message (UCP)
[/kind.1000008]

; The word of the action kind 1000009.
[kind.1000009]
Pager, numeric (UCP)
[/kind.1000009]

; The word of the action kind 1000010.
[kind.1000010]
Run a program
[/kind.1000010]

; The word of the action kind 1000011.
[kind.1000011]
E-mail with its own text
[/kind.1000011]

; The word of the action kind 1000012.
[kind.1000012]
Report by e-mail
[/kind.1000012]

; The word of the action kind 1000013.
[kind.1000013]
Text message (GSM modem)
[/kind.1000013]

; The word of the action kind 1999998.
[kind.1999998]
Restart a service
[/kind.1999998]

; The word of the action kind 1999999.
[kind.1999999]
Restart the computer
[/kind.1999999]

; alerts/sublist: the profile list as a fragment for other pages. Reads credlist, the session id
; and the list settings.
[list.sub]
<%v8_alerts.list.load%>
<table id="alertlist" class="list" data-credlist="<%encode(get("credlist"))%>"><tbody><%.sel.foreach_items("v8_alerts.list.subrow",.sel.pagesize())%></tbody></table>
[/list.sub]

; One profile of list.sub. Reads the listed profile and the session id.
[list.subrow]
<tr data-id="<%encode(.sel.id)%>"><td><a target="_top" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a></td></tr>
[/list.subrow]

; alerts/new and alerts/edit of a profile: its name, switch, ignore mode, the monitors and groups it
; watches and its actions. Reads .action, the session id and the view state's "object".
[edit.profile]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="profile" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/listing">
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<%exec("v8_fields.check","nv/ui/enabled","Enabled","nv-ui-enabled","true")%>
<%exec("v8_fields.check","ignoremode","Alert on everything except the chosen items","ignoremode")%>
<%exec("v8_fields.targets","Monitors, devices and groups it watches")%>
<fieldset id="actions"><legend>Actions</legend>
<table id="actionrows" class="list"><tbody><%.sel.push()%><%.sel.load_fromvs("alerts","col")%><%.sel.foreach_items("v8_alerts.edit.action")%><%.sel.pop()%></tbody></table>
<label>New action <select id="addtype"><option value="1000000">E-mail</option><option value="1000001">Network message</option><option value="1000002">Pager, numeric (TAP)</option><option value="1000003">Text message (TAP)</option><option value="1000004">Beeper</option><option value="1000005">Entry in the event log</option><option value="1000006">Line in a log file</option><option value="1000007">SNMP trap</option><option value="1000008">Text message (UCP)</option><option value="1000009">Pager, numeric (UCP)</option><option value="1000010">Run a program</option><option value="1000011">E-mail with its own text</option><option value="1000012">Report by e-mail</option><option value="1000013">Text message (GSM modem)</option><option value="1999998">Restart a service</option><option value="1999999">Restart the computer</option></select></label>
<button type="submit" id="addaction" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/listing&amp;save=true&amp;add=1000000">Add the action</button>
</fieldset>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/listing&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/listing&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<script>
(function () {
  // The new action's kind goes into the address the add button posts to.
  var kind = document.getElementById("addtype"), add = document.getElementById("addaction");
  kind.addEventListener("change", function () { add.formAction = add.formAction.replace(/add=\d*/, "add=" + kind.value); });
})();
</script>
[/edit.profile]

; One action of a profile (edit.profile). Reads the listed action and the session id.
[edit.action]
<tr data-id="<%encode(.sel.id)%>"><td><input type="checkbox" name="del" value="<%encode(.sel.id)%>" title="remove"></td><td><a class="name" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a></td><td class="type"><%exec(join("v8_alerts.kind.",encode(.sel.typeid)))%></td></tr>
[/edit.action]

; A serial port of the modem forms (event/results/ports). Reads the current value and alerts.port.
[port.option]
<option value="<%encode(.xml.value)%>" <%selected(.xml.value,get("alerts.port"))%>><%encode(.xml.value)%></option>
[/port.option]

; A modem of the modem forms (event/results/modems). Reads the current value and alerts.modem.
[modem.option]
<option value="<%encode(.xml.value)%>" <%selected(.xml.value,get("alerts.modem"))%>><%encode(.xml.value)%></option>
[/modem.option]

; The start of every action form: its name, and the rules of its kind that the browser checks
; before it posts (v8_validate.alert.<kind>). Reads .title, .action, .alert.type, the session id
; and the view state's "object".
[action.head]
<%v8.html.once%>
<h1 id="heading"><%switch(.action,"add",v8_alerts.action.head.new,v8_alerts.action.head.named)%></h1>
<p id="kind" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>">Kind: <%exec(join("v8_alerts.kind.",encode(.xml.getvalue("object/typeid"))))%></p>
<form method="post" id="action" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>" data-rules="<%push("rules.form","true")%><%encode(exec(join("v8_validate.alert.",.xml.getvalue("object/typeid"))))%><%pop("rules.form")%>" data-error="actionerror">
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"><%exec("v8_fields.beside","nv/ui/name")%></label>
[/action.head]

; Why the save was refused (action.foot), which kxvalidate.js also marks beside the field whose
; form name .formfield holds. Reads .formerror and .formfield.
[action.refused]
<p id="actionerror" class="error" role="alert" data-field="<%encode(.formfield)%>" data-message="<%encode(.formerror)%>">Not saved. <%encode(.formerror)%>.</p>
[/action.refused]

; Where the browser's check says what it refused (action.foot), while the server refused nothing.
; Reads nothing.
[action.error]
<p id="actionerror" class="error" role="alert"></p>
[/action.error]

; The heading of a new action's form (action.head): its kind. Reads the view state's "object".
[action.head.new]
New action: <%exec(join("v8_alerts.kind.",encode(.xml.getvalue("object/typeid"))))%>
[/action.head.new]

; The heading of a stored action's form (action.head): its name, or its kind while it has none.
; Reads the view state's "object".
[action.head.named]
Action: <%switch(.xml.getvalue("object/nv/ui/name"),"",exec(join("v8_alerts.kind.",encode(.xml.getvalue("object/typeid")))),encode(.xml.getvalue("object/nv/ui/name")))%>
[/action.head.named]

; The end of every action form: its schedule, the failures it runs on, where the browser's check
; or the server says what it refused, the buttons and, for a stored action, its custom tags. Reads the session id, .action and the view state's "object".
[action.foot]
<%exec("v8_fields.rows","availability","When it may run")%>
<label>On failures (for example 1-3,5) <input type="text" name="object/alertmap" id="alertmap" value="<%encode(.xml.getvalue("object/alertmap"))%>"><%exec("v8_fields.beside","alertmap")%><small class="field-hint" id="alertmap-hint">The failures in a row it runs on: numbers and ranges; "1-" means all of them from the first on.</small></label>
<%switch(.action,"edit",v8_alerts.action.test,"")%>
<%switch(.formerror,"",v8_alerts.action.error,v8_alerts.action.refused)%>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<script src="/js/kxvalidate.js"></script>
<%push("tags.area","alerts")%><%v8_tags.section.edit%><%pop("tags.area")%>
[/action.foot]

; The way from a stored action's form to its test (action.foot). Reads the session id and the view
; state's "object".
[action.test]
<p id="testlink"><a id="test" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=test&amp;id=<%encode(.xml.getvalue("object/id"))%>">Test this action</a> (sends it once now, as for a chosen monitor, and shows what the receiver answered)</p>
[/action.test]

; The line settings of the kinds that dial or talk to a serial port: speed, data bits and parity as
; choice lists; a stored value that is none of the entries stays as it is. Reads the view state's
; "object".
[serial.line]
<label>Speed (baud) <select name="object/nv/baud" id="nv-baud"><%exec("v8_fields.choice.kept","nv/baud",is(.xml.getvalue("object/nv/baud"),"300","1200","2400","4800","9600","19200","38400","57600","115200"))%><%exec("v8_fields.choice","nv/baud","300","300")%><%exec("v8_fields.choice","nv/baud","1200","1200")%><%exec("v8_fields.choice","nv/baud","2400","2400")%><%exec("v8_fields.choice","nv/baud","4800","4800")%><%exec("v8_fields.choice","nv/baud","9600","9600")%><%exec("v8_fields.choice","nv/baud","19200","19200")%><%exec("v8_fields.choice","nv/baud","38400","38400")%><%exec("v8_fields.choice","nv/baud","57600","57600")%><%exec("v8_fields.choice","nv/baud","115200","115200")%></select></label>
<label>Data bits <select name="object/nv/bits" id="nv-bits"><%exec("v8_fields.choice.kept","nv/bits",is(.xml.getvalue("object/nv/bits"),"7","8"))%><%exec("v8_fields.choice","nv/bits","7","7")%><%exec("v8_fields.choice","nv/bits","8","8")%></select></label>
<label>Parity <select name="object/nv/parity" id="nv-parity"><%exec("v8_fields.choice.kept","nv/parity",is(.xml.getvalue("object/nv/parity"),"None","Even","Odd","Mark","Space","8N1","7E1"))%><%exec("v8_fields.choice","nv/parity","None","none")%><%exec("v8_fields.choice","nv/parity","Even","even")%><%exec("v8_fields.choice","nv/parity","Odd","odd")%><%exec("v8_fields.choice","nv/parity","Mark","mark")%><%exec("v8_fields.choice","nv/parity","Space","space")%><%exec("v8_fields.choice","nv/parity","8N1","8 data bits, no parity (8N1)")%><%exec("v8_fields.choice","nv/parity","7E1","7 data bits, even parity (7E1)")%></select></label>
[/serial.line]

; alerts/add and alerts/edit of the kind "email" (1000000). Reads the view state's "object".
[map.1000000]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>E-mail</legend>
<label>To <input type="text" name="object/nv/sendmail/emailto" id="nv-sendmail-emailto" value="<%encode(.xml.getvalue("object/nv/sendmail/emailto"))%>"><%exec("v8_fields.beside","nv/sendmail/emailto")%></label>
<label>Cc <input type="text" name="object/nv/ccemailto" id="nv-ccemailto" value="<%encode(.xml.getvalue("object/nv/ccemailto"))%>"><%exec("v8_fields.beside","nv/ccemailto")%></label>
<label>From <input type="text" name="object/nv/emailfrom" id="nv-emailfrom" value="<%encode(.xml.getvalue("object/nv/emailfrom"))%>"><%exec("v8_fields.beside","nv/emailfrom")%></label>
<%exec("v8_fields.check","nv/sendto","Show the To line","nv-sendto","true")%>
<%exec("v8_fields.check","nv/sendfrom","Show the From line","nv-sendfrom","true")%>
<%exec("v8_fields.check","nv/senddate","Show the date","nv-senddate","true")%>
<%exec("v8_fields.check","nv/sendsubject","Show the subject","nv-sendsubject","true")%>
<%exec("v8_fields.check","nv/sendbody","Send the message text","nv-sendbody","true")%>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Subject <input type="text" name="object/content/good/subject" id="content-good-subject" value="<%encode(.xml.getvalue("object/content/good/subject"))%>"><%exec("v8_fields.beside","content/good/subject")%></label>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Subject <input type="text" name="object/content/bad/subject" id="content-bad-subject" value="<%encode(.xml.getvalue("object/content/bad/subject"))%>"><%exec("v8_fields.beside","content/bad/subject")%></label>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Subject <input type="text" name="object/content/info/subject" id="content-info-subject" value="<%encode(.xml.getvalue("object/content/info/subject"))%>"><%exec("v8_fields.beside","content/info/subject")%></label>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000000]

; alerts/add and alerts/edit of the kind "broadcast" (1000001). Reads the view state's "object".
[map.1000001]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Network message</legend>
<label>Send to (computer or user) <input type="text" name="object/nv/target" id="nv-target" value="<%encode(.xml.getvalue("object/nv/target"))%>"><%exec("v8_fields.beside","nv/target")%></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000001]

; alerts/add and alerts/edit of the kind "sms/tap numeric" (1000002). Reads the view state's "object" and the serial ports and modems of event/results.
[map.1000002]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>SMS by TAP, numeric</legend>
<%set("alerts.port",.xml.getvalue("object/nv/comm/port"))%><%set("alerts.modem",.xml.getvalue("object/nv/tapi/modem"))%>
<label>Serial port <select name="object/nv/comm/port" id="nv-comm-port"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.port.option","event/results/ports")%></select></label>
<label>Modem <select name="object/nv/tapi/modem" id="nv-tapi-modem"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.modem.option","event/results/modems")%></select></label>
<%exec("v8_fields.check","nv/usetapi","Dial through TAPI","nv-usetapi")%>
<label>Modem initialisation <input type="text" name="object/nv/comm/initstring" id="nv-comm-initstring" value="<%encode(.xml.getvalue("object/nv/comm/initstring"))%>"><%exec("v8_fields.beside","nv/comm/initstring")%></label>
<%exec("v8_fields.check","nv/comm/highspeed","High speed","nv-comm-highspeed")%>
<label>Dial string <input type="text" name="object/nv/comm/dialstring" id="nv-comm-dialstring" value="<%encode(.xml.getvalue("object/nv/comm/dialstring"))%>"><%exec("v8_fields.beside","nv/comm/dialstring")%></label>
<label>Service number <input type="text" name="object/nv/carriernum" id="nv-carriernum" value="<%encode(.xml.getvalue("object/nv/carriernum"))%>"><%exec("v8_fields.beside","nv/carriernum")%></label>
<label>Pager id <input type="text" name="object/nv/pagerid" id="nv-pagerid" value="<%encode(.xml.getvalue("object/nv/pagerid"))%>"><%exec("v8_fields.beside","nv/pagerid")%></label>
<label>Pager password <input type="text" name="object/nv/pagerpass" id="nv-pagerpass" value="<%encode(.xml.getvalue("object/nv/pagerpass"))%>"><%exec("v8_fields.beside","nv/pagerpass")%></label>
<%v8_alerts.serial.line%>
<label>Dial attempts <input type="text" name="object/nv/dialtries" id="nv-dialtries" value="<%encode(.xml.getvalue("object/nv/dialtries"))%>"><%exec("v8_fields.beside","nv/dialtries")%></label>
<label>Seconds between attempts <input type="text" name="object/nv/dialdelay" id="nv-dialdelay" value="<%encode(.xml.getvalue("object/nv/dialdelay"))%>"><%exec("v8_fields.beside","nv/dialdelay")%></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000002]

; alerts/add and alerts/edit of the kind "sms/tap text" (1000003). Reads the view state's "object" and the serial ports and modems of event/results.
[map.1000003]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>SMS by TAP, text</legend>
<%set("alerts.port",.xml.getvalue("object/nv/comm/port"))%><%set("alerts.modem",.xml.getvalue("object/nv/tapi/modem"))%>
<label>Serial port <select name="object/nv/comm/port" id="nv-comm-port"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.port.option","event/results/ports")%></select></label>
<label>Modem <select name="object/nv/tapi/modem" id="nv-tapi-modem"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.modem.option","event/results/modems")%></select></label>
<%exec("v8_fields.check","nv/usetapi","Dial through TAPI","nv-usetapi")%>
<label>Modem initialisation <input type="text" name="object/nv/comm/initstring" id="nv-comm-initstring" value="<%encode(.xml.getvalue("object/nv/comm/initstring"))%>"><%exec("v8_fields.beside","nv/comm/initstring")%></label>
<%exec("v8_fields.check","nv/comm/highspeed","High speed","nv-comm-highspeed")%>
<label>Dial string <input type="text" name="object/nv/comm/dialstring" id="nv-comm-dialstring" value="<%encode(.xml.getvalue("object/nv/comm/dialstring"))%>"><%exec("v8_fields.beside","nv/comm/dialstring")%></label>
<label>Service number <input type="text" name="object/nv/carriernum" id="nv-carriernum" value="<%encode(.xml.getvalue("object/nv/carriernum"))%>"><%exec("v8_fields.beside","nv/carriernum")%></label>
<label>Pager id <input type="text" name="object/nv/pagerid" id="nv-pagerid" value="<%encode(.xml.getvalue("object/nv/pagerid"))%>"><%exec("v8_fields.beside","nv/pagerid")%></label>
<label>Pager password <input type="text" name="object/nv/pagerpass" id="nv-pagerpass" value="<%encode(.xml.getvalue("object/nv/pagerpass"))%>"><%exec("v8_fields.beside","nv/pagerpass")%></label>
<%v8_alerts.serial.line%>
<label>Dial attempts <input type="text" name="object/nv/dialtries" id="nv-dialtries" value="<%encode(.xml.getvalue("object/nv/dialtries"))%>"><%exec("v8_fields.beside","nv/dialtries")%></label>
<label>Seconds between attempts <input type="text" name="object/nv/dialdelay" id="nv-dialdelay" value="<%encode(.xml.getvalue("object/nv/dialdelay"))%>"><%exec("v8_fields.beside","nv/dialdelay")%></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000003]

; alerts/add and alerts/edit of the kind "beeper" (1000004). Reads the view state's "object" and the serial ports and modems of event/results.
[map.1000004]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Beeper</legend>
<%set("alerts.port",.xml.getvalue("object/nv/comm/port"))%><%set("alerts.modem",.xml.getvalue("object/nv/tapi/modem"))%>
<label>Serial port <select name="object/nv/comm/port" id="nv-comm-port"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.port.option","event/results/ports")%></select></label>
<label>Modem <select name="object/nv/tapi/modem" id="nv-tapi-modem"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.modem.option","event/results/modems")%></select></label>
<%exec("v8_fields.check","nv/usetapi","Dial through TAPI","nv-usetapi")%>
<label>Number to dial <input type="text" name="object/nv/carriernum" id="nv-carriernum" value="<%encode(.xml.getvalue("object/nv/carriernum"))%>"><%exec("v8_fields.beside","nv/carriernum")%></label>
<label>Seconds before the code <input type="text" name="object/nv/inputdelay" id="nv-inputdelay" value="<%encode(.xml.getvalue("object/nv/inputdelay"))%>"><%exec("v8_fields.beside","nv/inputdelay")%></label>
<label>Dial attempts <input type="text" name="object/nv/dialtries" id="nv-dialtries" value="<%encode(.xml.getvalue("object/nv/dialtries"))%>"><%exec("v8_fields.beside","nv/dialtries")%></label>
<label>Seconds between attempts <input type="text" name="object/nv/dialdelay" id="nv-dialdelay" value="<%encode(.xml.getvalue("object/nv/dialdelay"))%>"><%exec("v8_fields.beside","nv/dialdelay")%></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000004]

; alerts/add and alerts/edit of the kind "log: event" (1000005): the stock type of a recovery, 3,
; is no type of the event log's own and is written as information. Reads the view state's "object".
[map.1000005]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Event log entry</legend>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Event type <select name="object/content/good/eventtype" id="content-good-eventtype"><%exec("v8_fields.choice.kept","content/good/eventtype",is(.xml.getvalue("object/content/good/eventtype"),"1","2","3","4","8","16"))%><%exec("v8_fields.choice","content/good/eventtype","3","recovery (written as information)")%><%exec("v8_fields.choice","content/good/eventtype","1","error")%><%exec("v8_fields.choice","content/good/eventtype","2","warning")%><%exec("v8_fields.choice","content/good/eventtype","4","information")%><%exec("v8_fields.choice","content/good/eventtype","8","audit success")%><%exec("v8_fields.choice","content/good/eventtype","16","audit failure")%></select></label>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Event type <select name="object/content/bad/eventtype" id="content-bad-eventtype"><%exec("v8_fields.choice.kept","content/bad/eventtype",is(.xml.getvalue("object/content/bad/eventtype"),"1","2","4","8","16"))%><%exec("v8_fields.choice","content/bad/eventtype","1","error")%><%exec("v8_fields.choice","content/bad/eventtype","2","warning")%><%exec("v8_fields.choice","content/bad/eventtype","4","information")%><%exec("v8_fields.choice","content/bad/eventtype","8","audit success")%><%exec("v8_fields.choice","content/bad/eventtype","16","audit failure")%></select></label>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Event type <select name="object/content/info/eventtype" id="content-info-eventtype"><%exec("v8_fields.choice.kept","content/info/eventtype",is(.xml.getvalue("object/content/info/eventtype"),"1","2","4","8","16"))%><%exec("v8_fields.choice","content/info/eventtype","1","error")%><%exec("v8_fields.choice","content/info/eventtype","2","warning")%><%exec("v8_fields.choice","content/info/eventtype","4","information")%><%exec("v8_fields.choice","content/info/eventtype","8","audit success")%><%exec("v8_fields.choice","content/info/eventtype","16","audit failure")%></select></label>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000005]

; alerts/add and alerts/edit of the kind "log: text" (1000006). Reads the view state's "object".
[map.1000006]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Text log</legend>
<label>Folder <input type="text" name="object/nv/dir" id="nv-dir" value="<%encode(.xml.getvalue("object/nv/dir"))%>"><%exec("v8_fields.beside","nv/dir")%></label>
<label>File (.kx_log) <input type="text" name="object/nv/file" id="nv-file" value="<%encode(.xml.getvalue("object/nv/file"))%>"><%exec("v8_fields.beside","nv/file")%></label>
<%exec("v8_fields.check","nv/unixformat","Unix line ends","nv-unixformat")%>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000006]

; alerts/add and alerts/edit of the kind "snmp trap" (1000007). Reads the view state's "object".
[map.1000007]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>SNMP trap</legend>
<label>Trap receiver <input type="text" name="object/nv/addr" id="nv-addr" value="<%encode(.xml.getvalue("object/nv/addr"))%>"><%exec("v8_fields.beside","nv/addr")%></label>
<label>Port <input type="text" name="object/nv/port" id="nv-port" value="<%encode(.xml.getvalue("object/nv/port"))%>"><%exec("v8_fields.beside","nv/port")%></label>
<label>Community <input type="text" name="object/nv/community" id="nv-community" value="<%encode(.xml.getvalue("object/nv/community"))%>"><%exec("v8_fields.beside","nv/community")%></label>
<label>Sender address <input type="text" name="object/nv/fromaddr" id="nv-fromaddr" value="<%encode(.xml.getvalue("object/nv/fromaddr"))%>"><%exec("v8_fields.beside","nv/fromaddr")%></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Generic trap <select name="object/content/good/kind" id="content-good-kind"><%exec("v8_fields.choice.kept","content/good/kind",is(.xml.getvalue("object/content/good/kind"),"0","1","2","3","4","5","6"))%><%exec("v8_fields.choice","content/good/kind","0","cold start (0)")%><%exec("v8_fields.choice","content/good/kind","1","warm start (1)")%><%exec("v8_fields.choice","content/good/kind","2","link down (2)")%><%exec("v8_fields.choice","content/good/kind","3","link up (3)")%><%exec("v8_fields.choice","content/good/kind","4","authentication failure (4)")%><%exec("v8_fields.choice","content/good/kind","5","EGP neighbour loss (5)")%><%exec("v8_fields.choice","content/good/kind","6","enterprise specific (6)")%></select></label>
<label>Specific trap <input type="text" name="object/content/good/specific" id="content-good-specific" value="<%encode(.xml.getvalue("object/content/good/specific"))%>"><%exec("v8_fields.beside","content/good/specific")%></label>
<label>Variable OID <input type="text" name="object/content/good/varoid" id="content-good-varoid" value="<%encode(.xml.getvalue("object/content/good/varoid"))%>"><%exec("v8_fields.beside","content/good/varoid")%></label>
<label>Enterprise OID <input type="text" name="object/content/good/fromoid" id="content-good-fromoid" value="<%encode(.xml.getvalue("object/content/good/fromoid"))%>"><%exec("v8_fields.beside","content/good/fromoid")%></label>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Generic trap <select name="object/content/bad/kind" id="content-bad-kind"><%exec("v8_fields.choice.kept","content/bad/kind",is(.xml.getvalue("object/content/bad/kind"),"0","1","2","3","4","5","6"))%><%exec("v8_fields.choice","content/bad/kind","0","cold start (0)")%><%exec("v8_fields.choice","content/bad/kind","1","warm start (1)")%><%exec("v8_fields.choice","content/bad/kind","2","link down (2)")%><%exec("v8_fields.choice","content/bad/kind","3","link up (3)")%><%exec("v8_fields.choice","content/bad/kind","4","authentication failure (4)")%><%exec("v8_fields.choice","content/bad/kind","5","EGP neighbour loss (5)")%><%exec("v8_fields.choice","content/bad/kind","6","enterprise specific (6)")%></select></label>
<label>Specific trap <input type="text" name="object/content/bad/specific" id="content-bad-specific" value="<%encode(.xml.getvalue("object/content/bad/specific"))%>"><%exec("v8_fields.beside","content/bad/specific")%></label>
<label>Variable OID <input type="text" name="object/content/bad/varoid" id="content-bad-varoid" value="<%encode(.xml.getvalue("object/content/bad/varoid"))%>"><%exec("v8_fields.beside","content/bad/varoid")%></label>
<label>Enterprise OID <input type="text" name="object/content/bad/fromoid" id="content-bad-fromoid" value="<%encode(.xml.getvalue("object/content/bad/fromoid"))%>"><%exec("v8_fields.beside","content/bad/fromoid")%></label>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Generic trap <select name="object/content/info/kind" id="content-info-kind"><%exec("v8_fields.choice.kept","content/info/kind",is(.xml.getvalue("object/content/info/kind"),"0","1","2","3","4","5","6"))%><%exec("v8_fields.choice","content/info/kind","0","cold start (0)")%><%exec("v8_fields.choice","content/info/kind","1","warm start (1)")%><%exec("v8_fields.choice","content/info/kind","2","link down (2)")%><%exec("v8_fields.choice","content/info/kind","3","link up (3)")%><%exec("v8_fields.choice","content/info/kind","4","authentication failure (4)")%><%exec("v8_fields.choice","content/info/kind","5","EGP neighbour loss (5)")%><%exec("v8_fields.choice","content/info/kind","6","enterprise specific (6)")%></select></label>
<label>Specific trap <input type="text" name="object/content/info/specific" id="content-info-specific" value="<%encode(.xml.getvalue("object/content/info/specific"))%>"><%exec("v8_fields.beside","content/info/specific")%></label>
<label>Variable OID <input type="text" name="object/content/info/varoid" id="content-info-varoid" value="<%encode(.xml.getvalue("object/content/info/varoid"))%>"><%exec("v8_fields.beside","content/info/varoid")%></label>
<label>Enterprise OID <input type="text" name="object/content/info/fromoid" id="content-info-fromoid" value="<%encode(.xml.getvalue("object/content/info/fromoid"))%>"><%exec("v8_fields.beside","content/info/fromoid")%></label>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000007]

; alerts/add and alerts/edit of the kind "sms/ucp text" (1000008). Reads the view state's "object" and the serial ports and modems of event/results.
[map.1000008]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>SMS by UCP, text</legend>
<%set("alerts.port",.xml.getvalue("object/nv/comm/port"))%><%set("alerts.modem",.xml.getvalue("object/nv/tapi/modem"))%>
<label>Serial port <select name="object/nv/comm/port" id="nv-comm-port"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.port.option","event/results/ports")%></select></label>
<label>Modem <select name="object/nv/tapi/modem" id="nv-tapi-modem"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.modem.option","event/results/modems")%></select></label>
<%exec("v8_fields.check","nv/usetapi","Dial through TAPI","nv-usetapi")%>
<label>Modem initialisation <input type="text" name="object/nv/comm/initstring" id="nv-comm-initstring" value="<%encode(.xml.getvalue("object/nv/comm/initstring"))%>"><%exec("v8_fields.beside","nv/comm/initstring")%></label>
<%exec("v8_fields.check","nv/comm/highspeed","High speed","nv-comm-highspeed")%>
<label>Dial string <input type="text" name="object/nv/comm/dialstring" id="nv-comm-dialstring" value="<%encode(.xml.getvalue("object/nv/comm/dialstring"))%>"><%exec("v8_fields.beside","nv/comm/dialstring")%></label>
<label>Service number <input type="text" name="object/nv/carriernum" id="nv-carriernum" value="<%encode(.xml.getvalue("object/nv/carriernum"))%>"><%exec("v8_fields.beside","nv/carriernum")%></label>
<label>Pager id <input type="text" name="object/nv/pagerid" id="nv-pagerid" value="<%encode(.xml.getvalue("object/nv/pagerid"))%>"><%exec("v8_fields.beside","nv/pagerid")%></label>
<label>Pager password <input type="text" name="object/nv/pagerpass" id="nv-pagerpass" value="<%encode(.xml.getvalue("object/nv/pagerpass"))%>"><%exec("v8_fields.beside","nv/pagerpass")%></label>
<%v8_alerts.serial.line%>
<label>Dial attempts <input type="text" name="object/nv/dialtries" id="nv-dialtries" value="<%encode(.xml.getvalue("object/nv/dialtries"))%>"><%exec("v8_fields.beside","nv/dialtries")%></label>
<label>Seconds between attempts <input type="text" name="object/nv/dialdelay" id="nv-dialdelay" value="<%encode(.xml.getvalue("object/nv/dialdelay"))%>"><%exec("v8_fields.beside","nv/dialdelay")%></label>
<label>UCP operation <select name="object/nv/ucpop" id="nv-ucpop"><%exec("v8_fields.choice.kept","nv/ucpop",is(.xml.getvalue("object/nv/ucpop"),"30","01","51"))%><%exec("v8_fields.choice","nv/ucpop","30","short message transfer (30)")%><%exec("v8_fields.choice","nv/ucpop","01","call input (01)")%><%exec("v8_fields.choice","nv/ucpop","51","submit a short message (51)")%></select></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000008]

; alerts/add and alerts/edit of the kind "sms/ucp numeric" (1000009). Reads the view state's "object" and the serial ports and modems of event/results.
[map.1000009]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>SMS by UCP, numeric</legend>
<%set("alerts.port",.xml.getvalue("object/nv/comm/port"))%><%set("alerts.modem",.xml.getvalue("object/nv/tapi/modem"))%>
<label>Serial port <select name="object/nv/comm/port" id="nv-comm-port"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.port.option","event/results/ports")%></select></label>
<label>Modem <select name="object/nv/tapi/modem" id="nv-tapi-modem"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.modem.option","event/results/modems")%></select></label>
<%exec("v8_fields.check","nv/usetapi","Dial through TAPI","nv-usetapi")%>
<label>Modem initialisation <input type="text" name="object/nv/comm/initstring" id="nv-comm-initstring" value="<%encode(.xml.getvalue("object/nv/comm/initstring"))%>"><%exec("v8_fields.beside","nv/comm/initstring")%></label>
<%exec("v8_fields.check","nv/comm/highspeed","High speed","nv-comm-highspeed")%>
<label>Dial string <input type="text" name="object/nv/comm/dialstring" id="nv-comm-dialstring" value="<%encode(.xml.getvalue("object/nv/comm/dialstring"))%>"><%exec("v8_fields.beside","nv/comm/dialstring")%></label>
<label>Service number <input type="text" name="object/nv/carriernum" id="nv-carriernum" value="<%encode(.xml.getvalue("object/nv/carriernum"))%>"><%exec("v8_fields.beside","nv/carriernum")%></label>
<label>Pager id <input type="text" name="object/nv/pagerid" id="nv-pagerid" value="<%encode(.xml.getvalue("object/nv/pagerid"))%>"><%exec("v8_fields.beside","nv/pagerid")%></label>
<label>Pager password <input type="text" name="object/nv/pagerpass" id="nv-pagerpass" value="<%encode(.xml.getvalue("object/nv/pagerpass"))%>"><%exec("v8_fields.beside","nv/pagerpass")%></label>
<%v8_alerts.serial.line%>
<label>Dial attempts <input type="text" name="object/nv/dialtries" id="nv-dialtries" value="<%encode(.xml.getvalue("object/nv/dialtries"))%>"><%exec("v8_fields.beside","nv/dialtries")%></label>
<label>Seconds between attempts <input type="text" name="object/nv/dialdelay" id="nv-dialdelay" value="<%encode(.xml.getvalue("object/nv/dialdelay"))%>"><%exec("v8_fields.beside","nv/dialdelay")%></label>
<label>UCP operation <select name="object/nv/ucpop" id="nv-ucpop"><%exec("v8_fields.choice.kept","nv/ucpop",is(.xml.getvalue("object/nv/ucpop"),"30","01","51"))%><%exec("v8_fields.choice","nv/ucpop","30","short message transfer (30)")%><%exec("v8_fields.choice","nv/ucpop","01","call input (01)")%><%exec("v8_fields.choice","nv/ucpop","51","submit a short message (51)")%></select></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000009]

; alerts/add and alerts/edit of the kind "external process" (1000010). Reads the view state's "object".
[map.1000010]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>External process</legend>
<label>Program folder <input type="text" name="object/nv/dir" id="nv-dir" value="<%encode(.xml.getvalue("object/nv/dir"))%>"><%exec("v8_fields.beside","nv/dir")%></label>
<label>Program <input type="text" name="object/nv/file" id="nv-file" value="<%encode(.xml.getvalue("object/nv/file"))%>"><%exec("v8_fields.beside","nv/file")%></label>
<label>Start in <input type="text" name="object/nv/startdir" id="nv-startdir" value="<%encode(.xml.getvalue("object/nv/startdir"))%>"><%exec("v8_fields.beside","nv/startdir")%></label>
<label>Credential <select name="object/nv/cred/alerting" id="nv-cred-alerting" data-credpicker="alerts" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("object/nv/cred/alerting"))%>" selected><%encode(.xml.getvalue("object/nv/cred/alerting"))%></option></select><script src="/js/kxcredpick.js"></script></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000010]

; alerts/add and alerts/edit of the kind "custom email" (1000011). Reads the view state's "object".
[map.1000011]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Custom e-mail</legend>
<label>To <input type="text" name="object/nv/sendmail/emailto" id="nv-sendmail-emailto" value="<%encode(.xml.getvalue("object/nv/sendmail/emailto"))%>"><%exec("v8_fields.beside","nv/sendmail/emailto")%></label>
<label>From <input type="text" name="object/nv/emailfrom" id="nv-emailfrom" value="<%encode(.xml.getvalue("object/nv/emailfrom"))%>"><%exec("v8_fields.beside","nv/emailfrom")%></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000011]

; alerts/add and alerts/edit of the kind "autoreport" (1000012). Reads the view state's "object".
[map.1000012]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Report by e-mail</legend>
<label>To <input type="text" name="object/nv/sendmail/emailto" id="nv-sendmail-emailto" value="<%encode(.xml.getvalue("object/nv/sendmail/emailto"))%>"><%exec("v8_fields.beside","nv/sendmail/emailto")%></label>
<label>From <input type="text" name="object/nv/emailfrom" id="nv-emailfrom" value="<%encode(.xml.getvalue("object/nv/emailfrom"))%>"><%exec("v8_fields.beside","nv/emailfrom")%></label>
<label>Width of the charts (pixels) <input type="text" name="object/nv/width" id="nv-width" value="<%encode(.xml.getvalue("object/nv/width"))%>"><%exec("v8_fields.beside","nv/width")%></label>
<label>Chart image type <select name="object/nv/ext" id="nv-ext"><%exec("v8_fields.choice.kept","nv/ext",is(.xml.getvalue("object/nv/ext"),"png","gif"))%><%exec("v8_fields.choice","nv/ext","png","PNG")%><%exec("v8_fields.choice","nv/ext","gif","GIF")%></select></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000012]

; alerts/add and alerts/edit of the kind "sms/gsm text" (1000013). Reads the view state's "object" and the serial ports and modems of event/results.
[map.1000013]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>SMS by GSM modem</legend>
<%set("alerts.port",.xml.getvalue("object/nv/comm/port"))%><%set("alerts.modem",.xml.getvalue("object/nv/tapi/modem"))%>
<label>Serial port <select name="object/nv/comm/port" id="nv-comm-port"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.port.option","event/results/ports")%></select></label>
<label>Modem <select name="object/nv/tapi/modem" id="nv-tapi-modem"><option value="">(none)</option><%.xml.foreach_leaf("v8_alerts.modem.option","event/results/modems")%></select></label>
<label>Phone number <input type="text" name="object/nv/pagerid" id="nv-pagerid" value="<%encode(.xml.getvalue("object/nv/pagerid"))%>"><%exec("v8_fields.beside","nv/pagerid")%></label>
<label>SIM PIN <input type="text" name="object/nv/pagerpin" id="nv-pagerpin" value="<%encode(.xml.getvalue("object/nv/pagerpin"))%>"><%exec("v8_fields.beside","nv/pagerpin")%></label>
<label>Network <input type="text" name="object/nv/pagernetwork" id="nv-pagernetwork" value="<%encode(.xml.getvalue("object/nv/pagernetwork"))%>"><%exec("v8_fields.beside","nv/pagernetwork")%></label>
<%v8_alerts.serial.line%>
<label>Dial attempts <input type="text" name="object/nv/dialtries" id="nv-dialtries" value="<%encode(.xml.getvalue("object/nv/dialtries"))%>"><%exec("v8_fields.beside","nv/dialtries")%></label>
<label>Seconds between attempts <input type="text" name="object/nv/dialdelay" id="nv-dialdelay" value="<%encode(.xml.getvalue("object/nv/dialdelay"))%>"><%exec("v8_fields.beside","nv/dialdelay")%></label>
<fieldset class="content" id="content-good"><legend>When the monitor recovers</legend>
<%exec("v8_fields.check","content/good/enabled","Send","content-good-enabled","true")%>
<label>Message <textarea name="object/content/good/text" id="content-good-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/good/text"))%></textarea><%exec("v8_fields.beside","content/good/text")%></label>
</fieldset>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
<fieldset class="content" id="content-info"><legend>When the monitor has new information</legend>
<%exec("v8_fields.check","content/info/enabled","Send","content-info-enabled","true")%>
<label>Message <textarea name="object/content/info/text" id="content-info-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/info/text"))%></textarea><%exec("v8_fields.beside","content/info/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1000013]

; alerts/add and alerts/edit of the kind "restart service" (1999998). Reads the view state's "object".
[map.1999998]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Restart service</legend>
<label>Server <input type="text" name="object/nv/ui/server" id="nv-ui-server" value="<%encode(.xml.getvalue("object/nv/ui/server"))%>"><%exec("v8_fields.beside","nv/ui/server")%></label>
<label>Services (one a line) <textarea name="object/nv/ui/services" id="nv-ui-services" rows="4" cols="60"><%encode(.xml.getvalue("object/nv/ui/services"))%></textarea><%exec("v8_fields.beside","nv/ui/services")%></label>
<label>Credential <select name="object/nv/cred/alerting" id="nv-cred-alerting" data-credpicker="alerts" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("object/nv/cred/alerting"))%>" selected><%encode(.xml.getvalue("object/nv/cred/alerting"))%></option></select><script src="/js/kxcredpick.js"></script></label>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1999998]

; alerts/add and alerts/edit of the kind "reboot server" (1999999). Reads the view state's "object".
[map.1999999]
<%v8_alerts.action.head%>
<fieldset id="settings"><legend>Reboot server</legend>
<label>Server <input type="text" name="object/nv/ui/server" id="nv-ui-server" value="<%encode(.xml.getvalue("object/nv/ui/server"))%>"><%exec("v8_fields.beside","nv/ui/server")%></label>
<label>Credential <select name="object/nv/cred/alerting" id="nv-cred-alerting" data-credpicker="alerts" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("object/nv/cred/alerting"))%>" selected><%encode(.xml.getvalue("object/nv/cred/alerting"))%></option></select><script src="/js/kxcredpick.js"></script></label>
<fieldset class="content" id="content-bad"><legend>When the monitor fails</legend>
<%exec("v8_fields.check","content/bad/enabled","Send","content-bad-enabled","true")%>
<label>Message <textarea name="object/content/bad/text" id="content-bad-text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea><%exec("v8_fields.beside","content/bad/text")%></label>
</fieldset>
</fieldset>
<%v8_alerts.action.foot%>
[/map.1999999]

; alerts/test before a test or after one was ended: the settings of one test run of the action
; being tested, picked in the walk of the containers (kxmonpick.js). Posts the "pending" paths with
; event=new. Reads the session id, the action's "object" copy and the root group's id.
[test.all]
<%v8.html.once%>
<h1 id="heading">Action Test</h1>
<p id="kind" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>"><%exec(join("v8_alerts.kind.",encode(.xml.getvalue("object/typeid"))))%>: <%encode(.xml.getvalue("object/nv/ui/name"))%></p>
<form method="post" id="test" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=test&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=new">
<label>Monitor <select name="pending/monitorid" id="monitorid" required><option value="">(choose a monitor)</option></select></label>
<div class="monpick" data-for="monitorid" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
<label>Subject (e-mail) <input type="text" name="pending/subject" id="subject" value="<%encode(.xml.getvalue("object/content/bad/subject"))%>"></label>
<label>Event type (event log) <select name="pending/eventtype" id="eventtype"><option value="1" <%selected(.xml.getvalue("object/content/bad/eventtype"),"1")%>>error</option><option value="2" <%selected(.xml.getvalue("object/content/bad/eventtype"),"2")%>>warning</option><option value="4" <%selected(.xml.getvalue("object/content/bad/eventtype"),"4")%>>information</option><option value="8" <%selected(.xml.getvalue("object/content/bad/eventtype"),"8")%>>audit success</option><option value="16" <%selected(.xml.getvalue("object/content/bad/eventtype"),"16")%>>audit failure</option></select></label>
<label>Message <textarea name="pending/text" id="text" rows="4" cols="60"><%encode(.xml.getvalue("object/content/bad/text"))%></textarea></label>
<label>Send as <select name="pending/recover" id="recover"><option value="0">a failure</option><option value="1">a recovery</option></select></label>
<p class="buttons"><button type="submit" id="run">Send the test</button> <a id="back" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=test&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Back to the alert</a></p>
</form>
[/test.all]

; alerts/test with a test run: its state .eventstatus ("inprogress", "completed", "rejected") and the
; routine's answer. Reloads itself while the run is in progress. Reads the session id, the action's
; "object" copy and the event's results.
[test.event]
<%v8.html.once%>
<h1 id="heading">Action Test</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>" data-errorcode="<%encode(.xml.getvalue("event/results/errorcode"))%>">
<p id="desc"><%encode(.xml.getvalue("object/nv/ui/name"))%>: <span id="status" class="eventstatus"><%switch(.eventstatus,"inprogress","in progress",switch(.eventstatus,"completed","completed","rejected"))%></span></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p id="msg"><%encode(.xml.getvalue("event/results/msg"))%></p>
<p class="actions"><a id="again" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=test&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;event=end">New test</a> <a id="back" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=test&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Back to the alert</a></p>
</div>
<script>
(function () {
  // While the run goes on the page reads itself again, without the request that started it.
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () {
      location.replace("/cfg/cgi?sid=" + encodeURIComponent("<%json_encode(.vs.id)%>") + "&area=alerts&action=test&id=" + encodeURIComponent("<%json_encode(.xml.getvalue("object/id"))%>"));
    }, 1000);
})();
</script>
[/test.event]

; alerts/tokenlist and maints/tokenlist: every token alert and maintenance texts may use - the
; named tokens of the token template (tokens.t) and the tokens with a name in brackets. Reads .area,
; numeric and dateonly.
[list.tokens]
<h1 id="heading" data-area="<%encode(.area)%>" data-numeric="<%encode(get("numeric"))%>">Token List</h1>
<%v8_alerts.list.tokens.dates%>
<table id="named" class="list"><thead><tr><th>Token</th><th>Replaced by</th></tr></thead><tbody>
<tr><td class="token">%%</td><td>a percent sign</td></tr>
<tr><td class="token">%monitorname%</td><td>the monitor's name</td></tr>
<tr><td class="token">%monitortype%</td><td>the monitor's kind by its display name</td></tr>
<tr><td class="token">%monitorid%</td><td>the monitor's id</td></tr>
<tr><td class="token">%monitoraddr%</td><td>what the monitor tests: address, port and path, or its instance</td></tr>
<tr><td class="token">%monitorstatus%</td><td>the result text of the monitor's last test</td></tr>
<tr><td class="token">%monitorstate%</td><td>the monitor's state (up, warn, down, lost ...)</td></tr>
<tr><td class="token">%monitorlastrun%</td><td>the time of the monitor's last test</td></tr>
<tr><td class="token">%monitordownlength%</td><td>how long the monitor has been down (for a recovery: was down)</td></tr>
<tr><td class="token">%monitoravail%</td><td>the monitor's availability in percent, two decimals (n/a without statistics)</td></tr>
<tr><td class="token">%monitorfailures%</td><td>the consecutive failures (for a recovery: before it)</td></tr>
<tr><td class="token">%failures%</td><td>the same as %monitorfailures%</td></tr>
<tr><td class="token">%monitorcriticals%</td><td>the failures not explained by a failed dependency (for a recovery: before it)</td></tr>
<tr><td class="token">%monitorcritstoalert%</td><td>the critical failures it takes to send an alert</td></tr>
<tr><td class="token">%monitoralertssent%</td><td>the alerts sent for this failure, this one included (for a recovery: those sent while the monitor was down)</td></tr>
<tr><td class="token">%monitoralertno%</td><td>the number of this alert for the failure</td></tr>
<tr><td class="token">%monitoralertmax%</td><td>the most alerts the monitor sends for one failure</td></tr>
<tr><td class="token">%devicename%</td><td>the name of the device that holds the monitor</td></tr>
<tr><td class="token">%deviceaddr%</td><td>the address of the device that holds the monitor</td></tr>
<tr><td class="token">%alertname%</td><td>the alert action's name</td></tr>
<tr><td class="token">%profilename%</td><td>the name of the alert profile that runs the action</td></tr>
<tr><td class="token">%emailto%</td><td>the action's mail recipients, separated by commas</td></tr>
<tr><td class="token">%emailfrom%</td><td>the action's mail sender</td></tr>
<tr><td class="token">%recover%</td><td>"true" in a recovery message, "false" in a failure message</td></tr>
<tr><td class="token">%processuptime%</td><td>how long the service has been running</td></tr>
<tr><td class="token">%processcpu%</td><td>the service's processor use over its run, in percent</td></tr>
<tr><td class="token">%kxdriveavail%</td><td>the space free on the drive of the installation</td></tr>
<tr><td class="token">%sysmemavail%</td><td>the physical memory available</td></tr>
<tr><td class="token">%sysswapavail%</td><td>the swap space available</td></tr>
<tr><td class="token">%generatedcontent%</td><td>the text the content generators made from what the monitor found; in a failure or recovery message, the result of its last test</td></tr>
</tbody></table>
<table id="bracketed" class="list"><thead><tr><th>Token</th><th>Replaced by</th></tr></thead><tbody>
<tr><td class="token">%now[pattern]%</td><td>the time now in a date pattern such as yyyy-MM-dd HH:mm</td></tr>
<tr><td class="token">%monitor[key]%</td><td>a setting of the monitor, such as %monitor[ui/name]%</td></tr>
<tr><td class="token">%monitortag[name]%</td><td>a tag of the monitor</td></tr>
<tr><td class="token">%devicetag[name]%</td><td>a tag of the device holding the monitor</td></tr>
<tr><td class="token">%alert[key]%</td><td>a setting of the alert action (also %action[key]%)</td></tr>
<tr><td class="token">%alerttag[name]%</td><td>a tag of the alert action (also %actiontag[name]%)</td></tr>
</tbody></table>
[/list.tokens]

; alerts/tokenlist with dateonly: the date and time tokens alone. Reads .area.
[list.tokens.date]
<h1 id="heading" data-area="<%encode(.area)%>" data-dateonly="true">Date Tokens</h1>
<%v8_alerts.list.tokens.dates%>
[/list.tokens.date]

; The date and time tokens of the token template. Reads nothing.
[list.tokens.dates]
<table id="dates" class="list"><thead><tr><th>Token</th><th>Replaced by</th></tr></thead><tbody>
<tr><td class="token">%year%</td><td>the year</td></tr>
<tr><td class="token">%month%</td><td>the month, two digits</td></tr>
<tr><td class="token">%monthtext%</td><td>the month's name</td></tr>
<tr><td class="token">%monthtext3%</td><td>the month's name, three letters</td></tr>
<tr><td class="token">%day%</td><td>the day of the month</td></tr>
<tr><td class="token">%week%</td><td>the week of the year</td></tr>
<tr><td class="token">%weekdaytext%</td><td>the weekday's name</td></tr>
<tr><td class="token">%weekdaytext3%</td><td>the weekday's name, three letters</td></tr>
<tr><td class="token">%hour%</td><td>the hour</td></tr>
<tr><td class="token">%minute%</td><td>the minute</td></tr>
<tr><td class="token">%date%</td><td>the date</td></tr>
<tr><td class="token">%time%</td><td>the time</td></tr>
<tr><td class="token">%rfc822date%</td><td>the time now as a mail's Date line writes it</td></tr>
</tbody></table>
[/list.tokens.dates]
