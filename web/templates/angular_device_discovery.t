; The browser's device discovery wizard (device/device, type discoverPage): the address ranges of
; this host's networks, which the user may change, the start, the progress and the cancel. The
; script /js/kxdiscover.js sends the steps; names and addresses from the network are set as text.
; Reads the session id.
[wiz]
<%v8.html.header%>
<h1 id="heading">Discovery wizard</h1>
<div id="discovery" data-sid="<%encode(.vs.id)%>">
<p>Choose the address ranges to search for devices.</p>
<table id="ranges"><thead><tr><th>Start</th><th>End</th><th></th></tr></thead><tbody></tbody></table>
<p class="actions"><button type="button" id="addrange">Add range</button> <button type="button" id="start">Start discovery</button> <button type="button" id="cancel">Cancel</button></p>
<div id="progress" hidden>
<p id="status"></p>
<p id="counts"></p>
</div>
<p id="message"></p>
</div>
<script src="/js/kxdiscover.js"></script>
<script>KX.discover.wizard(document.getElementById("discovery"));</script>
<%v8.html.footer%>
[/wiz]
