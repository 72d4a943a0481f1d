; What the browser's discovery found (device/device, type discoveryResultPage): the devices, each
; with a box that chooses it for the scan for monitors, and the subnets, filled in by
; /js/kxdiscover.js from the results step. The form hands the chosen devices to the scan list, which
; scans them for the monitors to recommend. Reads the session id.
[devices]
<%v8.html.header%>
<h1 id="heading">Discovery wizard result</h1>
<div id="results" data-sid="<%encode(.vs.id)%>">
<form method="post" id="importform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist&amp;cmd=fromdiscov">
<input type="hidden" name="wiz/discover/dofilter" value="true">
<input type="hidden" name="wiz/discover/limitby" value="device">
<h2>Devices</h2>
<ul id="devices"></ul>
<h2>Subnets</h2>
<ul id="subnets"></ul>
<p class="buttons"><button type="submit" id="import" disabled>Scan the ticked devices for monitors</button></p>
</form>
<p id="message"></p>
<p class="actions"><a id="again" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=device&amp;type=discoverPage">Discover again</a> <a id="manage" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Device Manager</a></p>
</div>
<script src="/js/kxdiscover.js"></script>
<script>KX.discover.results(document.getElementById("results"));</script>
<%v8.html.footer%>
[/devices]
