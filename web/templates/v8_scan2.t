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
