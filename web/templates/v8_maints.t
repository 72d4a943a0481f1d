; The maintenance schedule pages: the schedule list, the form of a schedule and the form of the
; service's internal schedule. Texts from records, the view state and requests pass through encode()
; (markup) or json_encode() (script strings). The forms post tree paths below "object"; the buttons
; put save, apply and cancel into the address they post to.

; maints/list: every schedule, sorted and paged by the view state's ui/lists/maints (sort, page,
; pagesize), and the internal schedule (the page's record). Reads the session id.
[list.main]
<%v8.html.once%>
<h1 id="heading">Maintenance Schedules</h1>
<%.sel.load("maints")%><%.sel.sort(switch(.xml.getvalue("ui/lists/maints/sort"),"","nv/ui/name",.xml.getvalue("ui/lists/maints/sort")))%><%.sel.set_pagesize(.xml.getvalue("ui/lists/maints/pagesize"))%><%.sel.set_page(.xml.getvalue("ui/lists/maints/page"))%>
<p id="settings" data-sort="<%encode(.xml.getvalue("ui/lists/maints/sort"))%>" data-page="<%encode(.xml.getvalue("ui/lists/maints/page"))%>" data-pagesize="<%encode(.xml.getvalue("ui/lists/maints/pagesize"))%>"><%switch(.sel.pagemax(),"0","No maintenance windows yet.",join("Page ",.sel.page()," of ",.sel.pagemax()))%></p>
<%switch(.sel.pagemax(),"0","",v8_maints.list.form)%>
<p id="internal">Internal maintenance: <%encode(.rmaint.tasks)%> task(s), next run <%encode(.rmaint.nextRun)%> <%switch(accesscheck("maints","3"),"true",v8_maints.list.internal,"")%></p>
<%switch(.rmaint.nv/tasks/backup/enabled,"true","",v8_maints.list.nobackup)%>
<p class="actions"><%switch(accesscheck("maints","6"),"true",v8_maints.list.add,"")%><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=list&amp;cancel=true">Back to the configuration</a></p>
[/list.main]

; The rows of list.main with the commands that act on ticked ones, written only when there are
; rows: an empty list offers only the way to add one.
[list.form]
<form method="post" id="maints" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=del">
<table id="rows" class="list"><thead><tr><th></th><th><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=list&amp;sort=nv/ui/name">Name</a></th><th>Kind</th><th>Mode</th><th>Next window</th><th>Status</th><th>Runs left</th></tr></thead>
<tbody><%.sel.foreach_items("v8_maints.list.row",.sel.pagesize())%></tbody></table>
<p class="actions"><%switch(accesscheck("maints","7"),"true",v8_maints.list.clone,"")%><%switch(accesscheck("maints","16"),"true",v8_maints.list.del,"")%></p>
</form>
[/list.form]

; One schedule of list.main: its next window in the schedule's own zone, the one its hours are
; given in. Reads the listed schedule and the session id.
[list.row]
<tr data-id="<%encode(.sel.id)%>"><td><%switch(accesscheck("maints","7"),"true",v8_maints.list.pick,switch(accesscheck("maints","16"),"true",v8_maints.list.pick,""))%></td><td><%switch(accesscheck("maints","3"),"true",v8_maints.list.link,v8_maints.list.name)%></td><td class="kind" data-kind="<%encode(.sel.maint.type)%>"><%switch(.sel.maint.type,"daily","Daily",switch(.sel.maint.type,"weekly","Weekly",switch(.sel.maint.type,"monthly","Monthly","Once")))%></td><td class="mode" data-mode="<%encode(.sel.nv/actiontype)%>"><%switch(.sel.nv/actiontype,"doaction","Runs the actions","Holds the targets in maintenance")%></td><td class="next" data-utc="<%encode(.sel.maint.nextrun)%>"><%encode(switch(.sel.maint.nextrun,"0","",tzdate("yyyy-MM-dd HH:mm (UTCzzz)",.sel.maint.nextrun,.sel.tz)))%></td><td class="status" data-status="<%encode(.sel.maint.status)%>"><%switch(.sel.maint.status,"expired","Expired",switch(.sel.maint.status,"active",v8_maints.list.active,"Waiting for its next window"))%></td><td class="runs"><%encode(switch(.sel.maint.until,"runs",.sel.maint.timesremaining,""))%></td></tr>
[/list.row]

; The commands of list.main, each shown to a user with its right. Read the session id.
[list.clone]
<button type="submit" id="clone" data-ticked="clone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=clone">Clone</button> 
[/list.clone]

; The delete command of list.main.
[list.del]
<button type="submit" id="del" data-ticked="delete">Delete</button>
[/list.del]

; The notice of list.main while the internal maintenance makes no configuration backup.
[list.nobackup]
<p class="warning" id="nobackup">No configuration backup is scheduled: the internal maintenance sets one (its Edit, Configuration backup).</p>
[/list.nobackup]

; The way to the internal schedule's form (list.main). Reads the session id.
[list.internal]
<a id="editinternal" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=internal">Edit</a>
[/list.internal]

; The way to a new schedule (list.main). Reads the session id.
[list.add]
<a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=add">New schedule</a> 
[/list.add]

; The choice of one schedule of list.row. Reads the listed schedule.
[list.pick]
<input type="checkbox" name="id" value="<%encode(.sel.id)%>" aria-label="Choose <%encode(.sel.nv/ui/name)%>">
[/list.pick]

; A schedule's name in list.row: a link to its form for a user who may change it.
[list.link]
<a class="name" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a>
[/list.link]

; A schedule's name in list.row for a user who may not open its form.
[list.name]
<span class="name"><%encode(.sel.nv/ui/name)%></span>
[/list.name]

; A schedule in its window (list.row): its targets are in maintenance now. Reads nothing.
[list.active]
<span class="state-mark state-maintenance">In its window now</span>
[/list.active]

; maints/add and maints/edit: the name, the mode, the window (the fields schedule_parse reads), the
; actions and the targets, and a stored schedule's custom tags. Reads .title, .action, the session
; id and the view state's "object".
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%switch(.formerror,"","",v8_maints.edit.error)%>
<form method="post" id="maint" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/listing">
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>In the window <select name="object/nv/actiontype" id="nv-actiontype"><option value="wait" <%selected(.xml.getvalue("object/nv/actiontype"),"wait")%>>hold the targets in maintenance</option><option value="doaction" <%selected(.xml.getvalue("object/nv/actiontype"),"doaction")%>>run the actions</option></select></label>
<fieldset id="window"><legend>Window</legend>
<label>Repeats <select name="object/type" id="type"><option value="daily" <%selected(.xml.getvalue("object/type"),"daily")%>>daily</option><option value="weekly" <%selected(.xml.getvalue("object/type"),"weekly")%>>weekly</option><option value="monthly" <%selected(.xml.getvalue("object/type"),"monthly")%>>monthly</option><option value="once" <%selected(.xml.getvalue("object/type"),"once")%>>never</option></select></label>
<label>Time zone <select name="object/tz" id="tz"><%tzopts(.xml.getvalue("object/tz"))%></select></label>
<label><span class="kind" data-kinds="once">Day of the window (year/month/day)</span><span class="kind" data-kinds="daily weekly monthly">Active from (year/month/day,hour:minute)</span> <input type="text" name="object/activefrom" id="activefrom" value="<%encode(switch(.xml.getvalue("object/activefrom"),"",tzdate("yyyy/M/d,H:mm","",.xml.getvalue("object/tz")),.xml.getvalue("object/activefrom")))%>"></label>
<p id="hours">
<label><span class="kind" data-kinds="once">Starts at hour</span><span class="kind" data-kinds="daily weekly monthly">Each window starts at hour</span> <input type="text" name="object/start/hours" id="start-hours" size="3" value="<%encode(.xml.getvalue("object/start/hours"))%>"></label>
<label>minute <input type="text" name="object/start/minutes" id="start-minutes" size="3" value="<%encode(.xml.getvalue("object/start/minutes"))%>"></label>
<label>Lasts hours <input type="text" name="object/duration/hours" id="duration-hours" size="3" value="<%encode(.xml.getvalue("object/duration/hours"))%>"></label>
<label>minutes <input type="text" name="object/duration/minutes" id="duration-minutes" size="3" value="<%encode(.xml.getvalue("object/duration/minutes"))%>"></label>
</p>
<p class="kind" data-kinds="daily"><label>Every n days <input type="text" name="object/daily/recurrence" id="daily-recurrence" size="3" value="<%encode(switch(.xml.getvalue("object/daily/recurrence"),"","1",.xml.getvalue("object/daily/recurrence")))%>"></label></p>
<div class="kind" data-kinds="weekly"><p><label>Every n weeks <input type="text" name="object/weekly/recurrence" id="weekly-recurrence" size="3" value="<%encode(switch(.xml.getvalue("object/weekly/recurrence"),"","1",.xml.getvalue("object/weekly/recurrence")))%>"></label></p>
<span id="weekdays"><%exec("v8_fields.check","weekly/sunday","Sunday","weekly-sunday")%><%exec("v8_fields.check","weekly/monday","Monday","weekly-monday")%><%exec("v8_fields.check","weekly/tuesday","Tuesday","weekly-tuesday")%><%exec("v8_fields.check","weekly/wednesday","Wednesday","weekly-wednesday")%><%exec("v8_fields.check","weekly/thursday","Thursday","weekly-thursday")%><%exec("v8_fields.check","weekly/friday","Friday","weekly-friday")%><%exec("v8_fields.check","weekly/saturday","Saturday","weekly-saturday")%></span></div>
<div class="kind" data-kinds="monthly"><p><label>Every n months <input type="text" name="object/monthly/recurrence" id="monthly-recurrence" size="3" value="<%encode(switch(.xml.getvalue("object/monthly/recurrence"),"","1",.xml.getvalue("object/monthly/recurrence")))%>"></label></p>
<p><label>Monthly on <select name="object/monthly/seltype" id="monthly-seltype"><option value="day" <%selected(.xml.getvalue("object/monthly/seltype"),"day")%>>a day number</option><option value="wday" <%selected(.xml.getvalue("object/monthly/seltype"),"wday")%>>a weekday</option></select></label></p>
<p class="monthly-by" data-by="day"><label>Day number <input type="text" name="object/monthly/day" id="monthly-day" size="3" value="<%encode(switch(.xml.getvalue("object/monthly/day"),"","1",.xml.getvalue("object/monthly/day")))%>"></label></p>
<p class="monthly-by" data-by="wday"><label>Weekday <select name="object/monthly/wday/pos" id="monthly-wday-pos"><option value="1" <%selected(.xml.getvalue("object/monthly/wday/pos"),"1")%>>first</option><option value="2" <%selected(.xml.getvalue("object/monthly/wday/pos"),"2")%>>second</option><option value="3" <%selected(.xml.getvalue("object/monthly/wday/pos"),"3")%>>third</option><option value="4" <%selected(.xml.getvalue("object/monthly/wday/pos"),"4")%>>fourth</option><option value="5" <%selected(.xml.getvalue("object/monthly/wday/pos"),"5")%>>last</option></select>
<select name="object/monthly/wday/name" id="monthly-wday-name"><option value="mon" <%selected(.xml.getvalue("object/monthly/wday/name"),"mon")%>>Monday</option><option value="tue" <%selected(.xml.getvalue("object/monthly/wday/name"),"tue")%>>Tuesday</option><option value="wed" <%selected(.xml.getvalue("object/monthly/wday/name"),"wed")%>>Wednesday</option><option value="thu" <%selected(.xml.getvalue("object/monthly/wday/name"),"thu")%>>Thursday</option><option value="fri" <%selected(.xml.getvalue("object/monthly/wday/name"),"fri")%>>Friday</option><option value="sat" <%selected(.xml.getvalue("object/monthly/wday/name"),"sat")%>>Saturday</option><option value="sun" <%selected(.xml.getvalue("object/monthly/wday/name"),"sun")%>>Sunday</option></select></label></p></div>
<div class="kind" data-kinds="daily weekly monthly"><p><label>Ends <select name="object/until/type" id="until-type"><option value="never" <%selected(.xml.getvalue("object/until/type"),"never")%>>never</option><option value="date" <%selected(.xml.getvalue("object/until/type"),"date")%>>on a date</option><option value="loop" <%selected(.xml.getvalue("object/until/type"),"loop")%>>after a number of runs</option></select></label></p>
<p class="until-by" data-by="date"><label>End date (year/month/day) <input type="text" name="object/until/date" id="until-date" value="<%encode(.xml.getvalue("object/until/date"))%>"></label></p>
<p class="until-by" data-by="loop"><label>Runs <input type="text" name="object/until/loop/count" id="until-loop-count" size="4" value="<%encode(.xml.getvalue("object/until/loop/count"))%>"></label></p></div>
<div class="kind" data-kinds="daily weekly monthly"><%exec("v8_fields.window","","The window in the week","type=weekly")%></div>
<p id="next"><%switch(.action,"edit",v8_maints.edit.next,"")%></p>
</fieldset>
<fieldset id="actions"><legend>Actions (when the window runs the actions)</legend>
<table id="actionrows" class="list"><thead><tr><th>Action</th><th>Server</th><th>Services (comma separated)</th><th>Minutes</th><th>Seconds</th><th>Credential</th></tr></thead><tbody><%.xml.foreach_node("v8_maints.edit.action","object/nv/actions")%>
<tr id="newaction" data-count="<%encode(.xml.nodes("object/nv/actions"))%>"><td><select data-field="action" id="newaction-kind"><option value="">(add an action)</option><option value="reboot">reboot</option><option value="restart">restart services</option><option value="stop">stop services</option><option value="pause">pause</option></select></td><td><input type="text" data-field="target"></td><td><input type="text" data-field="services"></td><td><input type="text" data-field="minutes" size="3"></td><td><input type="text" data-field="seconds" size="3"></td><td><select data-field="creds" data-credpicker="maints" data-sid="<%encode(.vs.id)%>" aria-label="Credential"><option value="0" selected>(none)</option></select></td></tr>
</tbody></table>
<script src="/js/kxcredpick.js"></script>
</fieldset>
<%exec("v8_fields.targets","Targets")%>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/listing&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clearvs=object/listing&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<%push("tags.area","maints")%><%v8_tags.section.edit%><%pop("tags.area")%>
<script>
(function () {
  // Only the fields of the chosen repeat kind, day choice and end show; the others keep their values.
  function show(list, selector, attribute) {
    var parts = document.querySelectorAll(selector);
    for (var i = 0; i < parts.length; i++)
      parts[i].hidden = (" " + parts[i].getAttribute(attribute) + " ").indexOf(" " + list.value + " ") < 0;
  }
  var kinds = [[document.getElementById("type"), "#window .kind", "data-kinds"],
               [document.getElementById("monthly-seltype"), "#window .monthly-by", "data-by"],
               [document.getElementById("until-type"), "#window .until-by", "data-by"]];
  kinds.forEach(function (k) {
    k[0].addEventListener("change", function () { show(k[0], k[1], k[2]); });
    show(k[0], k[1], k[2]);
  });
  // A window that happens once is asked for its day here and its start in the hour fields alone:
  // the day is posted as its midnight, so no time of day in it moves the window.
  var type = document.getElementById("type"), from = document.getElementById("activefrom");
  function dayOnly() {
    var m = /^\s*(\d+\/\d+\/\d+),/.exec(from.value);
    if (type.value === "once" && m) from.value = m[1];
  }
  type.addEventListener("change", dayOnly);
  dayOnly();
  document.getElementById("maint").addEventListener("submit", function () {
    if (type.value === "once" && /^\s*\d+\/\d+\/\d+\s*$/.test(from.value)) from.value = from.value.trim() + ",0:00";
  });
})();
(function () {
  // The new action's fields are posted only once a kind is chosen, under the first free item name.
  var form = document.getElementById("maint"), row = document.getElementById("newaction");
  form.addEventListener("submit", function () {
    var kind = document.getElementById("newaction-kind");
    if (!kind.value) return;
    var n = Number(row.getAttribute("data-count")) || 0;
    while (form.querySelector("[data-action='i" + n + "']")) n++;
    var inputs = row.querySelectorAll("[data-field]");
    for (var i = 0; i < inputs.length; i++) inputs[i].name = "object/nv/actions/i" + n + "/" + inputs[i].getAttribute("data-field");
  });
})();
</script>
<script src="/js/kxvalidate.js"></script>
[/edit]

; Why the posted window was not stored (edit): the field and what it needs, which also stands
; beside the field whose id .formfield names (/js/kxvalidate.js). Reads .formerror and .formfield.
[edit.error]
<p class="error" data-field="<%encode(.formfield)%>" data-message="<%encode(.formerror)%>" id="formerror" role="alert">Not saved. <%encode(.formerror)%>.</p>
[/edit.error]

; The window the stored schedule computed (edit), in the schedule's zone. Reads the page's record.
[edit.next]
Status <span id="status" data-status="<%encode(.maint.status)%>"><%switch(.maint.status,"expired","Expired",switch(.maint.status,"active",v8_maints.list.active,"Waiting for its next window"))%></span>
; next window <span id="nextrun" data-utc="<%encode(.maint.nextrun)%>"><%encode(switch(.maint.nextrun,"0","not planned",tzdate("yyyy-MM-dd HH:mm (UTCzzz)",.maint.nextrun,.maint.tz)))%></span><%switch(.maint.until,"runs",v8_maints.edit.runs,"")%>
[/edit.next]

; The remaining runs of a schedule that ends after a number of runs (edit.next).
[edit.runs]
, <span id="runsleft"><%encode(.maint.timesremaining)%></span> run(s) left
[/edit.runs]

; One action of the schedule (edit): its item name is the current node's. Reads the node's values.
[edit.action]
<tr class="action" data-action="<%encode(.xml.name)%>"><td><select name="object/nv/actions/<%encode(.xml.name)%>/action"><option value="reboot" <%selected(.xml.getvalue("action"),"reboot")%>>reboot</option><option value="restart" <%selected(.xml.getvalue("action"),"restart")%>>restart services</option><option value="stop" <%selected(.xml.getvalue("action"),"stop")%>>stop services</option><option value="pause" <%selected(.xml.getvalue("action"),"pause")%>>pause</option></select></td><td><input type="text" name="object/nv/actions/<%encode(.xml.name)%>/target" value="<%encode(.xml.getvalue("target"))%>"></td><td><input type="text" name="object/nv/actions/<%encode(.xml.name)%>/services" value="<%encode(.xml.getvalue("services"))%>"></td><td><input type="text" size="3" name="object/nv/actions/<%encode(.xml.name)%>/minutes" value="<%encode(.xml.getvalue("minutes"))%>"></td><td><input type="text" size="3" name="object/nv/actions/<%encode(.xml.name)%>/seconds" value="<%encode(.xml.getvalue("seconds"))%>"></td><td><select class="creds" name="object/nv/actions/<%encode(.xml.name)%>/creds" data-credpicker="maints" data-sid="<%encode(.vs.id)%>" aria-label="Credential"><option value="<%encode(switch(.xml.getvalue("creds"),"","0",.xml.getvalue("creds")))%>" selected><%encode(switch(.xml.getvalue("creds"),"","(none)",switch(.xml.getvalue("creds"),"0","(none)","(the chosen credential)")))%></option></select></td></tr>
[/edit.action]

; maints/internal: the service's own nightly maintenance - its weekdays and the backup, log archive
; and log roll tasks. Reads .title, the session id, the page's record and the view state's "object".
[edit.internal]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="internalmaint" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=internal">
<p id="nextrun">Next run: <%encode(.rmaint.nextRun)%></p>
<%switch(.xml.getvalue("object/nv/tasks/backup/enabled"),"true","",v8_maints.edit.internal.nobackup)%>
<fieldset id="days"><legend>Days</legend>
<%exec("v8_fields.check","weekly/sunday","Sunday","weekly-sunday")%><%exec("v8_fields.check","weekly/monday","Monday","weekly-monday")%><%exec("v8_fields.check","weekly/tuesday","Tuesday","weekly-tuesday")%><%exec("v8_fields.check","weekly/wednesday","Wednesday","weekly-wednesday")%><%exec("v8_fields.check","weekly/thursday","Thursday","weekly-thursday")%><%exec("v8_fields.check","weekly/friday","Friday","weekly-friday")%><%exec("v8_fields.check","weekly/saturday","Saturday","weekly-saturday")%>
</fieldset>
<fieldset id="backup"><legend>Configuration backup</legend>
<%exec("v8_fields.check","nv/tasks/backup/enabled","Enabled","backup-enabled")%>
<label>Folder <input type="text" name="object/nv/tasks/backup/loc" id="backup-loc" value="<%encode(.xml.getvalue("object/nv/tasks/backup/loc"))%>"></label>
<label>Credential <select name="object/nv/tasks/backup/credid" id="backup-credid" data-credpicker="maints" data-sid="<%encode(.vs.id)%>"><option value="<%encode(switch(.xml.getvalue("object/nv/tasks/backup/credid"),"","0",.xml.getvalue("object/nv/tasks/backup/credid")))%>" selected><%switch(.xml.getvalue("object/nv/tasks/backup/credid"),"","(none)",switch(.xml.getvalue("object/nv/tasks/backup/credid"),"0","(none)","(the chosen credential)"))%></option></select><script src="/js/kxcredpick.js"></script></label>
</fieldset>
<fieldset id="arclogs"><legend>Log archive</legend>
<%exec("v8_fields.check","nv/tasks/arclogs/enabled","Enabled","arclogs-enabled")%>
<label>Folder <input type="text" name="object/nv/tasks/arclogs/loc" id="arclogs-loc" value="<%encode(.xml.getvalue("object/nv/tasks/arclogs/loc"))%>"></label>
<label>Age in days <input type="text" name="object/nv/tasks/arclogs/age" id="arclogs-age" value="<%encode(.xml.getvalue("object/nv/tasks/arclogs/age"))%>"></label>
</fieldset>
<fieldset id="rolllogs"><legend>Log roll</legend>
<%exec("v8_fields.check","nv/tasks/rolllogs/enabled","Enabled","rolllogs-enabled")%>
<label>Logs <input type="text" name="object/nv/tasks/rolllogs/logs" id="rolllogs-logs" value="<%encode(.xml.getvalue("object/nv/tasks/rolllogs/logs"))%>"></label>
</fieldset>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=internal&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=internal&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=internal&amp;cancel=true">Cancel</a></p>
</form>
[/edit.internal]

; The notice of edit.internal while the configuration backup is off (as a new installation has it).
[edit.internal.nobackup]
<p class="warning" id="nobackup">No configuration backup is scheduled. To have one made each night, tick Enabled under Configuration backup, choose its days and save; the backup goes into the folder named there (below the installation folder unless the path names another).</p>
[/edit.internal.nobackup]
