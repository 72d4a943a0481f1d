; The wait pages of the settings scans (self/wait2). Texts from records, the view state and requests
; pass through encode().

; self/wait2 while the scan still runs: the page asks again. Reads the event's desc.
[sub.wait]
<div id="wait" class="wait" data-state="wait">
<p id="desc"><%encode(.xml.getvalue("event/desc"))%>: scanning...</p>
</div>
<script>
(function () {
  setTimeout(function () { location.reload(); }, 500);
})();
</script>
[/sub.wait]

; self/wait2 once the scan ended (or when there is none). Reads the event's desc and results.
[sub.done]
<div id="wait" class="wait" data-state="done">
<p id="desc"><%encode(.xml.getvalue("event/desc"))%></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
</div>
[/sub.done]

; devices/scancontinue, pages 2 to 5 after a network scan. Read parentid and the session id.
[2]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="scancontinue" data-page="2">
<p>Create the scanned devices with the monitors chosen for them.</p>
<p class="actions"><a id="createall" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scancontinue&amp;cmd=createall">Create all</a> <a id="createconv" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scancontinue&amp;cmd=createconv">Name them first</a> <a id="close" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scancontinue&amp;cmd=close">Close</a></p>
</div>
[/2]

; 3: step 3 of the scan continuation.
[3]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="scancontinue" data-page="3"><p>Choose the devices to create.</p></div>
[/3]

; 4: step 4 of the scan continuation: the devices ticked in the scan list with the monitors chosen
; for them, and the creation. Reads the view state's "addserver" and "addserver2", the session id.
[4]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="scancontinue" data-page="4" data-parentid="<%encode(.xml.getvalue("addserver2/parentid"))%>">
<p id="counts">Devices to add: <span id="devicecount"><%encode(.xml.getvalue("addserver/groupcreatecount"))%></span>, with <span id="monitorcount"><%encode(.xml.getvalue("addserver/moncreatecount"))%></span> <%switch(.xml.getvalue("addserver/moncreatecount"),"1","monitor","monitors")%> in all.</p>
<%switch(.xml.getvalue("addserver/groupcreatecount"),"0","<p class=warning id=noneticked>No device is ticked: go back to the scan list and tick the devices to add.</p>","")%>
<ul id="chosen"><%.xml.foreach_node("v8_scan2.4.device","addserver","group")%></ul>
<p class="actions"><a id="createall" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scancontinue&amp;cmd=createall">Add them</a> <a id="back" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist">Back to the scan list</a></p>
</div>
[/4]

; One device to add (page 4's iteration). Reads the current "group" element.
[4.device]
<li class="device"><%encode(.xml.getvalue("name"))%></li>
[/4.device]

; 5: step 5 of the scan continuation.
[5]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="scancontinue" data-page="5"><p>The scan wizard is finished.</p><p class="actions"><a id="dashboard" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scancontinue&amp;cancel=true">Done</a></p></div>
[/5]

; devices/scanlist while a scheduled scan runs: the page asks again until the scan ends.
[2.event]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="wait" class="wait" data-state="waiting"><p>Waiting for another scan to complete...</p>
<p class="actions"><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist&amp;cancel=true">Cancel</a></p></div>
<script>
(function () {
  setTimeout(function () { location.reload(); }, 2000);
})();
</script>
[/2.event]
