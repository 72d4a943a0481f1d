; What the browser's discovery found (device/device, type discoveryResultPage): the devices, the
; subnets and the device types, filled in by /js/kxdiscover.js from the results step. Reads the
; session id.
[devices]
<%v8.html.header%>
<h1 id="heading">Discovery wizard result</h1>
<div id="results" data-sid="<%encode(.vs.id)%>">
<h2>Devices</h2>
<ul id="devices"></ul>
<h2>Subnets</h2>
<ul id="subnets"></ul>
<h2>Device types</h2>
<ul id="types"></ul>
<p id="message"></p>
<p class="actions"><a id="again" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=device&amp;type=discoverPage">Discover again</a> <a id="manage" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Device Manager</a></p>
</div>
<script src="/js/kxdiscover.js"></script>
<script>KX.discover.results(document.getElementById("results"));</script>
<%v8.html.footer%>
[/devices]
