; The report publisher pages: the list of mailed and saved reports, and the form of one report with
; its delivery settings and publish now. Texts from records, the view state and requests pass
; through encode() (markup). The form posts tree paths below "object"; the buttons put save, apply,
; cancel and "event=new" (publish now) into the address they post to.

; reports/list: every report, sorted and paged by the view state's ui/lists/reports (sort, page,
; pagesize). Reads the session id.
[list.main]
<%v8.html.once%>
<h1 id="heading">Report Publishers</h1>
<%.sel.load("reports")%><%.sel.sort(switch(.xml.getvalue("ui/lists/reports/sort"),"","nv/ui/name",.xml.getvalue("ui/lists/reports/sort")))%><%.sel.set_pagesize(.xml.getvalue("ui/lists/reports/pagesize"))%><%.sel.set_page(.xml.getvalue("ui/lists/reports/page"))%>
<p id="settings" data-sort="<%encode(.xml.getvalue("ui/lists/reports/sort"))%>" data-page="<%encode(.xml.getvalue("ui/lists/reports/page"))%>" data-pagesize="<%encode(.xml.getvalue("ui/lists/reports/pagesize"))%>"><%switch(.sel.pagemax(),"0","No saved or mailed reports yet.",join("Page ",.sel.page()," of ",.sel.pagemax()))%></p>
<form method="post" id="reports" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=del">
<table id="rows" class="list"><thead><tr><th></th><th><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=list&amp;sort=nv/ui/name">Name</a></th><th>Delivery</th><th>Next run</th></tr></thead>
<tbody><%.sel.foreach_items("v8_publishers.list.row",.sel.pagesize())%></tbody></table>
<p class="actions"><%switch(accesscheck("reports","7"),"true",v8_publishers.list.clone,"")%><%switch(accesscheck("reports","18"),"true",v8_publishers.list.del,"")%></p>
</form>
<p class="actions"><%switch(accesscheck("reports","6"),"true",v8_publishers.list.add,"")%><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=list&amp;cancel=true">Back to the configuration</a></p>
[/list.main]

; One report of list.main. Reads the listed report and the session id.
[list.row]
<tr data-id="<%encode(.sel.id)%>"><td><%switch(accesscheck("reports","7"),"true",v8_publishers.list.pick,switch(accesscheck("reports","18"),"true",v8_publishers.list.pick,""))%></td><td><%switch(accesscheck("reports","3"),"true",v8_publishers.list.link,v8_publishers.list.name)%></td><td class="kind" data-kind="<%encode(.sel.subtype)%>"><%switch(.sel.subtype,"disk","Saved into a folder",switch(.sel.subtype,"legacy",switch(.sel.typeid,"3899983","Saved into a folder","Mailed"),"Mailed"))%><%switch(.sel.subtype,"disk",switch(.sel.dir,".\\wwwroot\\saved",v8_publishers.list.saved,""),"")%></td><td class="next" data-utc="<%encode(.sel.rpt.nextrun)%>"><%encode(switch(.sel.rpt.nextrun,"0","Not scheduled",switch(.sel.rpt.nextrun,"","Not scheduled",date("{year}-{02month}-{02day} {02hour}:{02min}",.sel.rpt.nextrun))))%></td></tr>
[/list.row]

; The link to a report saved into the folder the web server serves (.\wwwroot\saved), beside its
; delivery kind. Reads the listed report.
[list.saved]
 <a class="saved" href="/saved/<%encode(.sel.filename)%>">Open the saved report</a>
[/list.saved]

; reports/add: the form of a new report. Reads .title, .action, the session id and "object".
[add]
<%v8.html.once%>
<%v8_publishers.form%>
[/add]

; reports/add while the session has an event (it ends with the next request).
[add.event]
<%v8.html.once%>
<%v8_publishers.status%>
<%v8_publishers.form%>
[/add.event]

; reports/edit: the form of a stored report (the page's record) and its custom tags.
[edit]
<%v8.html.once%>
<%v8_publishers.form%>
<%push("tags.area","reports")%><%v8_tags.section%><%pop("tags.area")%>
[/edit]

; reports/edit with a publish in the session's event: its status, refreshed while it runs.
[edit.event]
<%v8.html.once%>
<%v8_publishers.status%>
<%v8_publishers.form%>
[/edit.event]

; The event's status (its word in data-status), the job's error text when it was rejected, what went
; wrong (a recipient who did not get the mail, too), and a reload while it is in progress.
[status]
<p id="publish">Publish now: <span id="eventstatus" data-status="<%encode(.eventstatus)%>"><%switch(.eventstatus,"inprogress","in progress",switch(.eventstatus,"completed","completed","rejected"))%></span> <span id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></span> <span id="reason"><%encode(.xml.getvalue("event/results/reason"))%></span></p>
<%switch(.eventstatus,"inprogress","<script>setTimeout(function () { location.reload(); }, 1000);</script>","")%>
[/status]

; The report's settings: name, template, delivery kind and its settings, the listings (groups and
; devices chosen from a list or the tree, monitors from a list).
[form]
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="report" data-id="<%encode(.xml.getvalue("object/id"))%>" data-subtype="<%encode(.xml.getvalue("object/subtype"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/nv/sendmail&amp;clearvs=object/listing_m&amp;clearvs=object/listing_g">
<label>Name <input type="text" name="object/nv/ui/name" id="name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>Template <select name="object/rtemplate" id="rtemplate"><option value="">(choose a template)</option><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_publishers.form.template")%></select></label>
<%switch(.xml.getvalue("object/subtype"),"disk",v8_publishers.form.disk,switch(.xml.getvalue("object/typeid"),"3899983",v8_publishers.form.root,v8_publishers.form.email))%>
<fieldset id="listings"><legend>Groups and monitors of the report</legend>
<table id="grouprows" class="list"><thead><tr><th>Keep</th><th>Group or device</th></tr></thead><tbody><%.sel.push()%><%.sel.load_fromvs("groups","listing_g")%><%.sel.foreach_items("v8_publishers.form.group")%><%.sel.pop()%></tbody></table>
<p><label>Add a group or device <select id="pick-container"><option value="">(choose one)</option></select></label> <button type="button" id="add-container">Add</button></p>
<div class="monpick" data-for="pick-container" data-pick="containers" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
<div id="picker"><p>Or pick it in the tree.</p><div id="tree-data" data-sid="<%encode(.vs.id)%>"></div></div>
<table id="monitorrows" class="list"><thead><tr><th>Keep</th><th>Monitor</th></tr></thead><tbody><%.sel.push()%><%.sel.load_fromvs("monitors","listing_m")%><%.sel.foreach_items("v8_publishers.form.monitor")%><%.sel.pop()%></tbody></table>
<label>Add a monitor <select name="object/listing_m/id" id="addmonitor"><option value="">(none)</option></select></label>
<div class="monpick" data-for="addmonitor" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
</fieldset>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/nv/sendmail&amp;clearvs=object/listing_m&amp;clearvs=object/listing_g&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/nv/sendmail&amp;clearvs=object/listing_m&amp;clearvs=object/listing_g&amp;apply=true">Apply</button> <%switch(.action,"edit",v8_publishers.form.publish,"")%> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<script src="/js/kxtree.js"></script>
<script>
// A node picked in the tree joins the report's groups once; its id is the last of the node's id path.
function group_onclick(node) {
  var id = String(node.id).split(".").pop();
  var rows = document.querySelector("#grouprows tbody");
  if (!/^[0-9]+$/.test(id) || rows.querySelector("tr[data-id='" + id + "']")) return;
  var tr = document.createElement("tr"), keep = document.createElement("td"), name = document.createElement("td");
  var box = document.createElement("input");
  box.type = "checkbox";
  box.name = "object/listing_g/id";
  box.value = id;
  box.checked = true;
  box.setAttribute("form", "report");
  keep.appendChild(box);
  name.textContent = node.lbl;
  tr.setAttribute("data-id", id);
  tr.appendChild(keep);
  tr.appendChild(name);
  rows.appendChild(tr);
}
(function () {
  KX.treeSid = document.getElementById("tree-data").getAttribute("data-sid");
  kxTreeLoad(KX.treeSid, "");
  // The list holds every group and device, also those the tree does not open to.
  document.getElementById("add-container").addEventListener("click", function () {
    var list = document.getElementById("pick-container"), o = list.options[list.selectedIndex];
    if (o && o.value) group_onclick({id: o.value, lbl: o.textContent});
  });
})();
</script>
<script src="/js/kxcredpick.js"></script>
[/form]

; One choice of the template list (the templates the user may see): its name and description, since
; the stock templates come in pairs of one name. Reads the listed template.
[form.template]
<option value="<%encode(.sel.id)%>" <%selected(.sel.id,.xml.getvalue("object/rtemplate"))%>><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%><%switch(.sel.nv/ui/comment,"","",join(" - ",encode(.sel.nv/ui/comment)))%></option>
[/form.template]

; One listed group or device, kept when its box stays ticked. Reads the listed record.
[form.group]
<tr data-id="<%encode(.sel.id)%>"><td><input type="checkbox" name="object/listing_g/id" value="<%encode(.sel.id)%>" checked></td><td class="name"><%encode(.sel.nv/ui/name)%></td></tr>
[/form.group]

; The same for a listed monitor, named with its device.
[form.monitor]
<tr data-id="<%encode(.sel.id)%>"><td><input type="checkbox" name="object/listing_m/id" value="<%encode(.sel.id)%>" checked></td><td class="name"><%encode(.sel.nv/ui/name)%> (<%encode(.sel.mon.parent.name)%>)</td></tr>
[/form.monitor]

; Publish now: the form's settings are taken over first.
[form.publish]
<button type="submit" id="publishnow" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=edit&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/nv/sendmail&amp;clearvs=object/listing_m&amp;clearvs=object/listing_g&amp;event=new">Publish now</button>
[/form.publish]

; A saved report: the folder, the file name, the credential and how often it is saved.
[form.disk]
<fieldset id="disk"><legend>Saved into a folder</legend>
<label>Folder <input type="text" name="object/dir" id="dir" value="<%encode(.xml.getvalue("object/dir"))%>"></label>
<label>File name <input type="text" name="object/filename" id="filename" value="<%encode(.xml.getvalue("object/filename"))%>"></label>
<label>Credential <select name="object/credid" id="credid" data-credpicker="monitors" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("object/credid"))%>" selected><%encode(.xml.getvalue("object/credid"))%></option></select><small class="field-hint" id="credid-hint">The account the report's files are written as; none: the service's own.</small></label>
<label>Save every (minutes) <input type="text" name="object/saveevery" id="saveevery" size="5" value="<%encode(.xml.getvalue("object/saveevery"))%>"><small class="field-hint" id="saveevery-hint">0 saves it every 15 minutes.</small></label>
</fieldset>
[/form.disk]

; The delivery of the root report (the historic reports), which the service saves into its folder
; itself and never mails: no mail settings to offer.
[form.root]
<fieldset id="root"><legend>Saved into a folder</legend><p>The service saves this report into its folder by itself, each day, week and month; it is not mailed.</p></fieldset>
[/form.root]

; A mailed report: sender, subject, pictures, recipients, the reference time and the schedule.
[form.email]
<fieldset id="email"><legend>Mailed</legend>
<label>From <input type="text" name="object/nv/emailfrom" id="emailfrom" value="<%encode(.xml.getvalue("object/nv/emailfrom"))%>"></label>
<label>Subject <input type="text" name="object/nv/subject" id="subject" value="<%encode(.xml.getvalue("object/nv/subject"))%>"></label>
<label>Pictures <select name="object/nv/imgtype" id="imgtype"><option value="" <%selected(.xml.getvalue("object/nv/imgtype"),"")%>>embedded</option><option value="png" <%selected(.xml.getvalue("object/nv/imgtype"),"png")%>>PNG</option><option value="gif" <%selected(.xml.getvalue("object/nv/imgtype"),"gif")%>>GIF</option></select></label>
<div class="field-row" id="recipients"><span class="label">To</span><span class="values"><%.xml.foreach_leaf("v8_publishers.form.recipient","object/nv/sendmail")%><input type="text" name="object/nv/sendmail/emailto" id="addrecipient" aria-label="Another recipient"></span></div>
<label>Report as of the end of yesterday <select name="object/asyesterday" id="asyesterday"><option value="false" <%selected(.xml.getvalue("object/asyesterday"),"false")%>>no</option><option value="true" <%selected(.xml.getvalue("object/asyesterday"),"true")%>>yes</option></select></label>
<label>Time zone <select name="object/tz" id="tz"><%tzopts(.xml.getvalue("object/tz"))%></select></label>
<div class="field-row"><span class="label">Mailed on</span><span id="weekdays"><%exec("v8_fields.check","weekly/monday","Monday","weekly-monday")%><%exec("v8_fields.check","weekly/tuesday","Tuesday","weekly-tuesday")%><%exec("v8_fields.check","weekly/wednesday","Wednesday","weekly-wednesday")%><%exec("v8_fields.check","weekly/thursday","Thursday","weekly-thursday")%><%exec("v8_fields.check","weekly/friday","Friday","weekly-friday")%><%exec("v8_fields.check","weekly/saturday","Saturday","weekly-saturday")%><%exec("v8_fields.check","weekly/sunday","Sunday","weekly-sunday")%></span></div>
</fieldset>
[/form.email]

; One recipient of the report, kept when the form posts.
[form.recipient]
<input type="text" name="object/nv/sendmail/<%encode(.xml.name)%>" value="<%encode(.xml.value)%>">
[/form.recipient]

; The commands of list.main, each shown to a user with its right (the right its route asks).
; Read the session id.
[list.clone]
<button type="submit" id="clone" data-ticked="clone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=clone">Clone</button> 
[/list.clone]

; The delete command of list.main.
[list.del]
<button type="submit" id="del" data-ticked="delete">Delete</button>
[/list.del]

; The ways to a new report from list.main. Reads the session id.
[list.add]
<a id="addemail" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=add&amp;mode=email">New mailed report</a> <a id="adddisk" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=add&amp;mode=disk">New saved report</a> 
[/list.add]

; The box, the link and the bare name of one report of list.row. Read the listed report.
[list.pick]
<input type="checkbox" name="id" value="<%encode(.sel.id)%>">
[/list.pick]

; The name of one report of list.row as the way to its form. Reads the listed report.
[list.link]
<a class="name" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%encode(switch(.sel.nv/ui/name,"","(unnamed)",.sel.nv/ui/name))%></a>
[/list.link]

; The bare name of one report of list.row, for a user who may not edit it. Reads the listed report.
[list.name]
<span class="name"><%encode(switch(.sel.nv/ui/name,"","(unnamed)",.sel.nv/ui/name))%></span>
[/list.name]
