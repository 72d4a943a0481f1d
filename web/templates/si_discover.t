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

; The finished upgrade: the devices made. Reads the event's results and the session id.
[v9upgrade.done]
<p id="done">The upgrade is complete.</p>
<ul id="devices"><%.sel.push()%><%.xml.foreach_leaf("si_discover.v9upgrade.made","event/results/upgrade")%><%.sel.foreach_items("si_discover.v9upgrade.item")%><%.sel.pop()%></ul>
<p class="actions"><a id="next" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=v9upgrade&amp;event=cancel">Back</a> <a id="manage" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Device Manager</a></p>
[/v9upgrade.done]

; Takes one device made by the run into the current list.
[v9upgrade.made]
<%.sel.add("groups",.xml.value)%>
[/v9upgrade.made]
