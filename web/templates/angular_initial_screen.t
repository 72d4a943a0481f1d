; The getting-started page of a fresh installation (device/device, type initialPage): the ways to
; begin, and the choice not to see it again. Reads the session id.
[methods]
<%v8.html.header%>
<h1 id="heading">Getting started</h1>
<div id="start" data-sid="<%encode(.vs.id)%>">
<p>Welcome. Choose how to add the devices you want to monitor.</p>
<ul id="methods">
<li><a id="discover" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=device&amp;type=discoverPage">Discover the devices of your networks</a></li>
<li><a id="adddevice" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Add devices by hand</a></li>
</ul>
<p class="actions"><button type="button" id="dismiss">Do not show this page again</button></p>
<p id="message"></p>
</div>
<script src="/js/kxdiscover.js"></script>
<script>KX.discover.start(document.getElementById("start"));</script>
<%v8.html.footer%>
[/methods]
