; The wait pages of page jobs (self/wait). Texts from records, the view state and requests pass
; through encode() (markup) or json_encode() (script strings).

; self/wait while the job still runs: the page asks again. Reads fromwiz, the session id and the
; event's desc.
[subframe.wait]
<div id="wait" class="wait" data-state="wait" data-fromwiz="<%encode(get("fromwiz"))%>">
<p id="desc"><%encode(.xml.getvalue("event/desc"))%>: working...</p>
</div>
<script>
(function () {
  setTimeout(function () { location.reload(); }, 500);
})();
</script>
[/subframe.wait]

; self/wait once the job ended (or when there is none). Reads fromwiz and the event's desc and
; results (errortext).
[subframe.done]
<div id="wait" class="wait" data-state="done" data-fromwiz="<%encode(get("fromwiz"))%>">
<p id="desc"><%encode(.xml.getvalue("event/desc"))%></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
</div>
[/subframe.done]

; self/updateinfo while and after a check: .eventstatus ("inprogress", "completed", "rejected") and the
; event's results ("newbuilds", or "errorcode" and "errortext" from the update server or the client).
[event.updates.start]
<%v8.html.once%>
<div id="event" class="wait" data-status="<%encode(.eventstatus)%>">
<h1 id="heading">Check for Updates</h1>
<p id="state"><%switch(.eventstatus,"inprogress","Contacting the update server...",switch(.eventstatus,"rejected","The check has failed.","The check has completed."))%></p>
<p id="newbuilds"><%encode(.xml.getvalue("event/results/newbuilds"))%></p>
<p id="errorcode"><%encode(.xml.getvalue("event/results/errorcode"))%></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p class="actions"><a id="list" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updates">Known builds</a> <a id="again" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updateinfo&amp;init=true">Back</a></p>
</div>
<%switch(.eventstatus,"inprogress","<script>setTimeout(function () { location.reload(); }, 500);</script>","")%>
[/event.updates.start]

; self/updatetips while and after a check: as event.updates.start, with "newtips".
[event.tips.start]
<%v8.html.once%>
<div id="event" class="wait" data-status="<%encode(.eventstatus)%>">
<h1 id="heading">Check for Tips</h1>
<p id="state"><%switch(.eventstatus,"inprogress","Contacting the update server...",switch(.eventstatus,"rejected","The check has failed.","The check has completed."))%></p>
<p id="newtips"><%encode(.xml.getvalue("event/results/newtips"))%></p>
<p id="errorcode"><%encode(.xml.getvalue("event/results/errorcode"))%></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p class="actions"><a id="list" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=tips">Known tips</a> <a id="again" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updatetips&amp;init=true">Back</a></p>
</div>
<%switch(.eventstatus,"inprogress","<script>setTimeout(function () { location.reload(); }, 500);</script>","")%>
[/event.tips.start]
