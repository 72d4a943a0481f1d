; The tools area. Texts from records, the view state and requests pass through encode() (markup) or
; json_encode() (script strings).

; The selection form of the Server Control page (control and control.event). Reads the session id
; and the view state's ui2/target, ui2/cred and ui2/services.
[control.form]
<form method="post" id="control" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control">
<label>Server <input type="text" name="ui2/target" id="target" value="<%encode(.xml.getvalue("ui2/target"))%>"></label>
<label>Credential <input type="text" name="ui2/cred" id="cred" value="<%encode(.xml.getvalue("ui2/cred"))%>"></label>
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
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tools : WMI Resources</title></head>
<body>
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
</body></html>
[/gwmi.list]

; One entry of the listing. Reads its name.
[gwmi.entry]
<li class="entry <%encode(.xml.name)%>"><%encode(.xml.getvalue("name"))%></li>
[/gwmi.entry]

; The last listing, whichever session asked for it: its kind, the selection and the entries. Reads
; the record's wmirc.
[event.gwmi.completed]
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tools : WMI Resources</title></head>
<body>
<h1 id="heading">Tools : WMI Resources</h1>
<p id="selected" data-type="<%encode(.xml.getvalue("wmirc/selected/type"))%>">Selected <%encode(.xml.getvalue("wmirc/selected/type"))%> <%encode(.xml.getvalue("wmirc/selected/value"))%></p>
<p id="total">Found: <%encode(.xml.getvalue("wmirc/total"))%></p>
<p id="lastscan" data-time="<%encode(.xml.getvalue("wmirc/lastscan"))%>"></p>
<ul id="entries"><%.xml.foreach_node("v8_tools.gwmi.entry","wmirc","namespace")%><%.xml.foreach_node("v8_tools.gwmi.entry","wmirc","class")%><%.xml.foreach_node("v8_tools.gwmi.entry","wmirc","property")%></ul>
</body></html>
[/event.gwmi.completed]
