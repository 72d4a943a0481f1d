; The getting-started page of a fresh installation (device/device, type initialPage): the ways to
; begin, how many monitors the network scan has ready to add, a dialog that adds one monitor under
; a device with a stored credential (the device chosen in the walk of the containers, kxmonpick.js,
; which gives its address), and the choice not to see it again. Reads the session id and the root
; group's id.
[methods]
<%v8.html.header%>
<h1 id="heading">Getting started</h1>
<div id="start" data-sid="<%encode(.vs.id)%>">
<p>Welcome. Choose how to add the devices you want to monitor.</p>
<ul id="methods">
<li><a id="discover" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=device&amp;type=discoverPage">Discover the devices of your networks</a></li>
<li><a id="adddevice" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=addserver">Add devices by hand</a></li>
</ul>
<p id="toadd"></p>
<p class="actions"><button type="button" id="openadd">Add a monitor</button></p>
<dialog id="addmonitor">
<h2>Add a monitor</h2>
<p><label>Device <select id="parentid"><option value="">(choose a device)</option></select></label></p>
<div class="monpick" data-for="parentid" data-pick="containers" data-choose-types="3899973" data-addr="true" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
<p><label>Monitor type <select id="typeid"><option value="16">Ping</option></select></label></p>
<p><label>Address <input id="deviceip"></label></p>
<p><label>Credential <select id="credid"></select></label></p>
<p class="actions"><button type="button" id="create">Create</button> <button type="button" id="closeadd">Close</button></p>
<p id="added"></p>
</dialog>
<p class="actions"><button type="button" id="dismiss">Do not show this page again</button></p>
<p id="message"></p>
</div>
<script src="/js/kxmonpick.js"></script><script src="/js/kxdiscover.js"></script>
<script>KX.discover.start(document.getElementById("start"));</script>
<%v8.html.footer%>
[/methods]
