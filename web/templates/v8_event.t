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
